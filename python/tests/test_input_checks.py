"""Bad input gets a clear exception; what the controller absorbs is not an error."""

import pytest

import zoda_ttl24 as z


@pytest.fixture
def c(make_controller):
    return make_controller()


@pytest.fixture
def sim():
    return z.Simulation()


@pytest.mark.parametrize("call, error, match", [
    pytest.param(lambda c: c.USBportWrite(2**32), ValueError, r"word must be within 0\.\.0xFFFFFFFF",
                 id="word-beyond-32-bits"),
    pytest.param(lambda c: c.USBportWrite(-1), ValueError, r"0\.\.0xFFFFFFFF, not -1", id="negative-word"),
    pytest.param(lambda c: c.USBportWrite(1.0), TypeError, "word takes an int, not float", id="float-word"),
    pytest.param(lambda c: c.USBportWrite("0x10"), TypeError, "not str", id="hex-text-word"),
    pytest.param(lambda c: c.USBportWrite(True), TypeError, "not bool", id="bool-word"),
    pytest.param(lambda c: setattr(c, "USBportactive", 1), TypeError, "USBportactive takes True or False",
                 id="int-for-USBportactive"),
    pytest.param(lambda c: setattr(c, "USBportTest", "yes"), TypeError, "USBportTest takes True or False",
                 id="str-for-USBportTest"),
    pytest.param(lambda c: setattr(c, "USBportAddr", 2.0), TypeError, "USBportAddr takes a card number",
                 id="float-card-number"),
    pytest.param(lambda c: setattr(c, "USBportAddr", "2"), TypeError, "USBportAddr takes a card number",
                 id="str-card-number"),
    pytest.param(lambda c: setattr(c, "USBPortCMD", "output"), TypeError, "takes a TQUSBcommand",
                 id="str-for-an-enum"),
    pytest.param(lambda c: setattr(c, "USBPortCMD", z.TQUSBConnect.user), TypeError, "takes a TQUSBcommand",
                 id="member-of-another-enum"),
    pytest.param(lambda c: setattr(c, "USBportconnect", 2), ValueError, "2 is no value of TQUSBConnect",
                 id="int-outside-an-enum"),
    pytest.param(lambda c: setattr(c, "USBLanguage", None), TypeError, "takes a TQUSBLanguage",
                 id="none-for-an-enum"),
    pytest.param(lambda c: setattr(c, "USBprocess", True), AttributeError, "", id="USBprocess-is-read-only"),
    pytest.param(lambda c: c.card(0), ValueError, "card numbers are 1..8, not 0", id="slot-of-card-0"),
    pytest.param(lambda c: c.card(9), ValueError, "card numbers are 1..8, not 9", id="slot-of-card-9"),
    pytest.param(lambda c: c.USBMessage(5, "\udc80"), ValueError, "detail must be encodable as UTF-8",
                 id="lone-surrogate-in-a-message-detail"),
    pytest.param(lambda c: c.USBMessageText(5, "x\ud800"), ValueError, "detail must be encodable as UTF-8",
                 id="lone-surrogate-in-a-text-detail"),
    pytest.param(lambda c: c.USBMessage("5"), TypeError, "code takes an int", id="str-message-code"),
    pytest.param(lambda c: c.USBMessage(5, 5), TypeError, "detail takes a str", id="int-message-detail"),
    pytest.param(lambda c: setattr(c, "on_message", "print"), TypeError, "on_message must be a callable",
                 id="handler-not-callable"),
])
def test_controller_refuses_bad_input(c, call, error, match):
    with pytest.raises(error, match=match):
        call(c)
    assert not c.closed, "bad input is refused before the controller is asked"


@pytest.mark.parametrize("call, error, match", [
    pytest.param(lambda s: s.plug(0), ValueError, "card numbers are 1..8, not 0", id="plug-card-0"),
    pytest.param(lambda s: s.unplug(9), ValueError, "card numbers are 1..8, not 9", id="unplug-card-9"),
    pytest.param(lambda s: s.card(-1), ValueError, "card numbers are 1..8", id="card-minus-1"),
    pytest.param(lambda s: s.set_inputs(1, 0x1000000), ValueError, r"levels must be within 0\.\.0xFFFFFF",
                 id="inputs-beyond-24-lines"),
    pytest.param(lambda s: s.set_inputs("1", 0), TypeError, "card takes a card number", id="str-card"),
    pytest.param(lambda s: setattr(s, "loopback", 0), TypeError, "loopback takes True or False",
                 id="int-for-loopback"),
])
def test_simulation_refuses_bad_input(sim, call, error, match):
    with pytest.raises(error, match=match):
        call(sim)


@pytest.mark.parametrize("make, error, match", [
    pytest.param(lambda: z.Simulation("2,9"), ValueError, "'2,9' not understood", id="card-9"),
    pytest.param(lambda: z.Simulation("2,"), ValueError, "not understood", id="trailing-comma"),
    pytest.param(lambda: z.Simulation(26), TypeError, "cards takes a str", id="int-for-cards"),
    pytest.param(lambda: z.Simulation("2\udc80"), ValueError, "cards must be encodable as UTF-8",
                 id="lone-surrogate-in-cards"),
    pytest.param(lambda: z.Controller("sim\udc80"), ValueError, "driver must be encodable as UTF-8",
                 id="lone-surrogate-in-the-driver-name"),
    pytest.param(lambda: z.Controller("hardware"), ValueError, "driver must be None, \"sim\", \"library\"",
                 id="unknown-driver-name"),
    pytest.param(lambda: z.Controller(3), TypeError, "driver must be None", id="int-for-driver"),
    pytest.param(lambda: z.Controller(z.Simulation(), trace=True), ValueError, "Simulation\\(..., trace=True\\)",
                 id="trace-of-a-simulation-goes-to-the-simulation"),
])
def test_construction_refuses_bad_arguments(make, error, match):
    with pytest.raises(error, match=match):
        make()


@pytest.mark.parametrize("word", [0, 1, 0xFFFFFFFF, 0x80000000])
def test_every_32_bit_word_is_accepted(c, word):
    c.USBportactive = True
    c.USBportWrite(word)
