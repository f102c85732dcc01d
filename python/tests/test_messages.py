"""The controller's messages: the script's handler, logging by default, code 4's exception."""

import logging

import pytest

import zoda_ttl24 as z
from conftest import user_mode_on

ERROR = "SELF TVantrel Component - Error"
TEST = "SELF TVantrel - Component test message."
LF_CR = "\n\r"


def test_handler_receives_code_caption_and_exact_text(make_controller, messages):
    c = make_controller(z.Simulation("none"))
    user_mode_on(c, 3)
    c.USBportactive = True
    assert messages.seen == [(11, ERROR, "Sorry, Vantrel has not found qlibxdrv.sys." + LF_CR
                              + "Please, check your Windows 98, W2K or XP system" + LF_CR
                              + "of these DLL and executation program." + LF_CR)]
    assert (c.MsgCaption, c.MsgText) == messages.seen[0][1:]


@pytest.mark.parametrize("language, code, detail, caption, text", [
    pytest.param(z.TQUSBLanguage.English, 5, "", TEST,
                 "Selftest of your USB card: 3 are started" + LF_CR + "If there an error, please check your card."
                 + LF_CR + LF_CR, id="english-5-names-the-current-card"),
    pytest.param(z.TQUSBLanguage.German, 5, "", TEST,
                 "Selbsttest vo der USB-Kart: 3 wurde gestartet" + LF_CR
                 + "Wenn hier ein Fehler auftritt, so überprüfen Sie bitte die USB-Karte." + LF_CR,
                 id="german-5-keeps-its-letters"),
    pytest.param(z.TQUSBLanguage.English, 6, "5", TEST,
                 "Attation, these selftest are check your input channel." + LF_CR
                 + "Push an Bit5 to 0 voltage on your USB card, please" + LF_CR + LF_CR,
                 id="6-inserts-its-detail"),
    pytest.param(z.TQUSBLanguage.English, 12, "", ERROR, LF_CR, id="unknown-code-gives-an-empty-text"),
    pytest.param(z.TQUSBLanguage.English, 0, "", ERROR, LF_CR, id="code-0-gives-an-empty-text"),
])
def test_messages_the_script_reports(make_controller, messages, language, code, detail, caption, text):
    c = make_controller()
    c.USBLanguage = language
    c.USBportAddr = 3
    c.USBMessage(code, detail)
    assert messages.seen == [(code, caption, text)]
    assert c.USBMessageText(code, detail) == text


@pytest.mark.parametrize("language, text", [
    pytest.param(z.TQUSBLanguage.English, "Sorry, ZODA.DLL are not in your" + LF_CR
                 + "current path. Check your system, please." + LF_CR + LF_CR, id="english"),
    pytest.param(z.TQUSBLanguage.German, "Leider fehlt die ZODA.DLL Sie befindet sich nicht" + LF_CR
                 + "im aktuellen System32 - Verzeichnis." + LF_CR + "Bitte überpüfenn Sie ihr System." + LF_CR,
                 id="german"),
])
def test_code_4_raises_instead_of_showing_a_box(make_controller, messages, language, text):
    c = make_controller()
    c.USBLanguage = language
    with pytest.raises(z.EVantrelComponentExists) as raised:
        c.USBMessage(4)
    assert str(raised.value) == text == c.MsgText
    assert isinstance(raised.value, z.ZodaError)
    assert messages.seen == []
    assert not c.closed, "code 4 leaves the controller usable"


def test_without_a_handler_messages_go_to_logging(make_controller, caplog):
    c = make_controller(z.Simulation("2"), on_message=None)
    user_mode_on(c, 3)
    with caplog.at_level(logging.INFO, logger="zoda_ttl24"):
        c.USBportactive = True
        c.USBportAddr = 2
        c.USBportactive = True
        c.USBportTest = True
    records = [(r.name, r.levelno, r.getMessage()) for r in caplog.records]
    assert records == [
        ("zoda_ttl24", logging.WARNING, ERROR + ": Sorry, Vantrel has not found qlibxdrv.sys.\n"
         "Please, check your Windows 98, W2K or XP system\nof these DLL and executation program."),
        ("zoda_ttl24", logging.INFO, TEST + ": Selftest of your USB card: 2 are started\n"
         "If there an error, please check your card."),
        ("zoda_ttl24", logging.INFO, TEST + ": Self test was closed at these moment.\n"
         "If there an error, please check your card."),
    ]


def test_handler_can_be_replaced_and_removed(make_controller, messages):
    c = make_controller()
    other = []
    c.on_message = lambda *message: other.append(message[0])
    c.USBMessage(10)
    assert c.on_message is not messages
    c.on_message = None
    assert c.on_message is None
    c.USBMessage(10)
    assert (messages.codes, other) == ([], [10])


def test_an_exception_from_the_handler_propagates_and_closes_the_controller(make_controller, messages):
    c = make_controller(z.Simulation("2"))
    c.USBportactive = True
    sim = c.simulation
    assert sim.card(2).open

    def fail():
        raise RuntimeError("bench stops here")

    messages.on(8, fail)
    c.USBportAddr = 5
    with pytest.raises(RuntimeError, match="bench stops here"):
        c.USBportTest = True
    assert c.closed and not sim.card(2).open
    with pytest.raises(z.ControllerClosedError):
        c.USBportRead()


def test_an_exception_from_the_handler_of_USBMessage_keeps_the_controller(make_controller, messages):
    c = make_controller()

    def fail():
        raise RuntimeError("handler failed")

    messages.on(10, fail)
    with pytest.raises(RuntimeError):
        c.USBMessage(10)
    assert not c.closed


def test_each_box_reaches_the_handler_of_the_controller_that_shows_it(make_controller, messages):
    outer = make_controller(z.Simulation("none"))
    user_mode_on(outer, 3)
    inner_seen = []
    inner = make_controller(z.Simulation("none"), on_message=lambda code, caption, text: inner_seen.append(code))
    user_mode_on(inner, 5)

    def inner_requests():
        inner.USBportactive = True
        inner.USBMessage(10)
        outer.USBMessage(6, "2")

    messages.on(11, inner_requests)
    outer.USBportactive = True
    assert (messages.codes, inner_seen) == ([11, 6], [11, 10])


@pytest.mark.parametrize("language", [z.TQUSBLanguage.English, z.TQUSBLanguage.German])
@pytest.mark.parametrize("card", [1, 8])
def test_boxes_of_a_self_test_carry_their_codes_in_either_language(make_controller, messages, language, card):
    # The code comes with the box; its text (which names the card) is never looked up.
    c = make_controller()
    c.USBLanguage = language
    user_mode_on(c, card)
    c.USBportactive = True
    c.USBportTest = True
    assert messages.codes == [5, 7]
