"""Direction, reading and writing through the simulated cards."""

import pytest

import zoda_ttl24 as z
from conftest import user_mode_on


@pytest.fixture
def card2(make_controller):
    """A controller with card 2 open and current, user mode."""
    c = make_controller(z.Simulation("2,4"))
    user_mode_on(c, 2)
    c.USBportactive = True
    return c


def test_direction_reaches_the_card_and_survives_a_reopen(card2):
    sim = card2.simulation
    assert card2.USBPortCMD == z.TQUSBcommand.input and not sim.card(2).output
    card2.USBPortCMD = z.TQUSBcommand.output
    assert card2.USBPortCMD == z.TQUSBcommand.output and sim.card(2).output
    card2.USBportactive = False
    assert card2.USBPortCMD == z.TQUSBcommand.input, "a closed card reads input"
    card2.USBPortCMD = z.TQUSBcommand.input
    card2.USBportactive = True
    assert card2.USBPortCMD == z.TQUSBcommand.output and sim.card(2).output


def test_direction_written_as_a_plain_int_is_taken(card2):
    card2.USBPortCMD = 1
    assert card2.USBPortCMD is z.TQUSBcommand.output


@pytest.mark.parametrize("direction, loopback, inputs, written, read", [
    pytest.param(z.TQUSBcommand.output, True, 0x123456, 0x00A55A, 0x00A55A, id="output-reads-back-through-the-plug"),
    pytest.param(z.TQUSBcommand.output, False, 0x123456, 0x00A55A, 0x00A55A, id="output-reads-what-it-drives"),
    pytest.param(z.TQUSBcommand.input, True, 0x123456, 0x00A55A, 0x00A55A, id="input-sees-the-latch-through-the-plug"),
    pytest.param(z.TQUSBcommand.input, False, 0x123456, 0x00A55A, 0x123456, id="input-reads-the-switches"),
    pytest.param(z.TQUSBcommand.output, True, 0, 0xFFFFFFFF, 0xFFFFFF, id="only-24-lines-exist"),
])
def test_read_and_write(card2, direction, loopback, inputs, written, read):
    sim = card2.simulation
    sim.loopback = loopback
    sim.set_inputs(2, inputs)
    card2.USBPortCMD = direction
    card2.USBportWrite(written)
    assert card2.USBportRead() == read


@pytest.mark.parametrize("spoil", [
    pytest.param(lambda c: setattr(c, "USBportactive", False), id="current-card-closed"),
    pytest.param(lambda c: (setattr(c, "USBportAddr", 3), setattr(c, "USBportactive", True),
                            setattr(c, "USBportAddr", 2)),
                 id="failed-open-of-another-card-blocks-the-open-one"),
    pytest.param(lambda c: setattr(c, "USBportAddr", 4), id="another-card-current"),
])
def test_a_card_that_is_not_ready_reads_0_and_ignores_writes(card2, messages, spoil):
    sim = card2.simulation
    card2.USBPortCMD = z.TQUSBcommand.output
    card2.USBportWrite(0x111111)
    spoil(card2)
    assert not card2.USBportReady()
    card2.USBportWrite(0x222222)
    assert card2.USBportRead() == 0
    assert sim.card(2).latch == 0x111111


def test_unplugging_an_open_card_kills_its_handle(card2):
    sim = card2.simulation
    card2.USBPortCMD = z.TQUSBcommand.output
    card2.USBportWrite(0x00FF00)
    sim.unplug(2)
    assert card2.USBportRead() == 0
    card2.USBportWrite(0x0000FF)
    sim.plug(2)
    assert sim.card(2).dead and card2.USBportRead() == 0, "a handle held across the power loss stays dead"
    card2.USBportactive = False
    card2.USBportactive = True
    card2.USBPortCMD = z.TQUSBcommand.output
    card2.USBportWrite(0x0000FF)
    assert card2.USBportRead() == 0x0000FF, "a fresh open gives a working handle"
