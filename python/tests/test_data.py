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
    with pytest.raises(z.CardNotReadyError, match="card 2 is not open"):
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


NOT_READY_OPERATIONS = [
    pytest.param(lambda c: c.USBportRead(), id="USBportRead"),
    pytest.param(lambda c: c.USBportWrite(0x222222), id="USBportWrite"),
    pytest.param(lambda c: setattr(c, "USBPortCMD", z.TQUSBcommand.input), id="USBPortCMD"),
    pytest.param(lambda c: c.set_lines({1: 1}), id="set_lines"),
    pytest.param(lambda c: c.get_line(1), id="get_line"),
    pytest.param(lambda c: c.wait_for(0, 0, 0), id="wait_for"),
    pytest.param(lambda c: c.line_test(), id="line_test"),
]


@pytest.mark.parametrize("operation", NOT_READY_OPERATIONS)
@pytest.mark.parametrize("spoil, card, state", [
    pytest.param(lambda c: setattr(c, "USBportactive", False), 2, "not open", id="current-card-closed"),
    pytest.param(lambda c: (setattr(c, "USBportAddr", 3), setattr(c, "USBportactive", True),
                            setattr(c, "USBportAddr", 2)),
                 2, "not ready for data", id="failed-open-of-another-card-blocks-the-open-one"),
    pytest.param(lambda c: setattr(c, "USBportAddr", 4), 4, "not open", id="another-card-current"),
    pytest.param(lambda c: c.simulation.unplug(2), 2, "lost", id="card-unplugged-while-held"),
])
def test_an_operation_on_a_card_that_is_not_ready_raises_and_changes_nothing(card2, spoil, card, state, operation):
    # The controller itself would read 0 and write nothing: a bench would take that for a result.
    sim = card2.simulation
    card2.USBPortCMD = z.TQUSBcommand.output
    card2.USBportWrite(0x111111)
    spoil(card2)
    with pytest.raises(z.CardNotReadyError, match=f"^card {card} is {state}$") as raised:
        operation(card2)
    assert (raised.value.card, raised.value.state, card2.card_state) == (card, state, state)
    assert sim.card(2).latch == (0x111111 if state != "lost" else 0)
    assert not card2.closed, "the controller stays usable"


def test_usbportready_is_false_for_a_card_the_driver_reports_lost(card2):
    assert card2.USBportReady()
    card2.simulation.unplug(2)
    assert (card2.USBportReady(), card2.card_state, card2.card_state(2), card2.IOActive) == (False, "lost", "lost", True)


def test_unplugging_an_open_card_kills_its_handle_until_it_is_opened_again(card2):
    sim = card2.simulation
    card2.USBPortCMD = z.TQUSBcommand.output
    card2.USBportWrite(0x00FF00)
    sim.unplug(2)
    sim.plug(2)
    assert sim.card(2).dead
    with pytest.raises(z.CardNotReadyError, match="card 2 is lost"):
        card2.USBportRead()
    card2.USBportactive = False
    card2.USBportactive = True
    card2.USBPortCMD = z.TQUSBcommand.output
    card2.USBportWrite(0x0000FF)
    assert card2.USBportRead() == 0x0000FF and card2.card_state == "ready", "a fresh open gives a working handle"
