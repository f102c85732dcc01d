"""Open and close requests in both connect modes, on the simulated cards."""

import pytest

import zoda_ttl24 as z
from conftest import user_mode_on

CODE_REFUSED, CODE_WAIT, CODE_NOT_FOUND = 1, 9, 11


def open_cards(controller):
    return [n for n in range(1, 9) if controller.card(n).Active]


def test_user_mode_open_makes_the_card_current_and_ready(make_controller, messages):
    c = make_controller(z.Simulation("3"))
    user_mode_on(c, 3)
    c.USBportactive = True
    assert (c.USBportactive, c.IOActive, c.USBportReady(), c.USBportAddr) == (True, True, True, 3)
    slot = c.card(3)
    assert (slot.Active, slot.CardNo, slot.CMD) == (True, 2, z.TQUSBcommand.input)
    assert slot.Handle == c.simulation.card(3).handle != 0
    assert messages.codes == []


@pytest.mark.parametrize("present, first, then, codes, active, io_active", [
    pytest.param("3", True, False, [], False, False, id="close-after-open-closes-the-card"),
    pytest.param("", False, False, [], False, False, id="close-of-a-card-never-opened-is-silent"),
    pytest.param("none", True, True, [CODE_NOT_FOUND, CODE_NOT_FOUND], False, False,
                 id="open-of-a-card-that-does-not-answer-reports-11-each-time"),
    pytest.param("3", True, True, [], True, True, id="second-open-of-an-open-card-changes-nothing"),
])
def test_user_mode_requests(make_controller, messages, present, first, then, codes, active, io_active):
    sim = z.Simulation(present or "all")
    c = make_controller(sim)
    user_mode_on(c, 3)
    c.USBportactive = first
    handle = c.card(3).Handle
    c.USBportactive = then
    assert messages.codes == codes
    assert (c.USBportactive, c.IOActive, sim.card(3).open) == (active, io_active, active)
    if active:
        assert c.card(3).Handle == handle, "an open card is not opened again"
    assert not c.USBprocess


def test_auto_mode_opens_from_card_8_down_and_closes_all(make_controller, messages):
    sim = z.Simulation("2,6")
    c = make_controller(sim)
    assert c.USBportconnect == z.TQUSBConnect.auto
    c.USBportactive = True
    assert (c.USBportAddr, open_cards(c)) == (6, [6])
    c.USBportactive = True
    assert (c.USBportAddr, open_cards(c)) == (2, [2, 6])
    c.USBportactive = True
    assert (c.USBportAddr, c.IOActive, open_cards(c)) == (2, False, [2, 6])
    c.USBportactive = False
    assert open_cards(c) == [] and not sim.card(2).open and not sim.card(6).open
    assert messages.codes == [], "auto mode passes over cards that do not answer silently"


def test_request_inside_a_transaction_is_refused_with_code_1(make_controller, messages):
    c = make_controller(z.Simulation("none"))
    user_mode_on(c, 4)
    seen_busy = []

    def nested_request():
        seen_busy.append(c.USBprocess)
        c.USBportactive = True

    messages.on(CODE_NOT_FOUND, nested_request)
    c.USBportactive = True
    assert messages.codes == [CODE_NOT_FOUND, CODE_REFUSED]
    assert seen_busy == [True]
    assert not c.USBprocess and not c.IOActive


def test_cancel_inside_a_transaction_reports_9_and_the_next_request_runs(make_controller, messages):
    sim = z.Simulation("none")
    c = make_controller(sim)
    user_mode_on(c, 4)
    messages.on(CODE_NOT_FOUND, c.USBportCancel)
    c.USBportactive = True
    assert messages.codes == [CODE_NOT_FOUND, CODE_WAIT]
    assert not c.USBprocess
    sim.plug(4)
    c.USBportactive = True
    assert c.USBportactive, "the abort was consumed by the cancelled transaction"


def test_cancel_without_a_transaction_does_nothing(make_controller, messages):
    c = make_controller()
    c.USBportCancel()
    assert messages.codes == [] and not c.USBprocess


@pytest.mark.parametrize("selected", [0, 9, -5, 2**40])
def test_card_selection_outside_1_to_8_is_refused_and_changes_nothing(make_controller, selected):
    # The controller itself would select card 1, and a bench would test card 1 in its place.
    c = make_controller()
    c.USBportAddr = 3
    with pytest.raises(ValueError, match=rf"USBportAddr: card numbers are 1\.\.8, not {selected}"):
        c.USBportAddr = selected
    assert c.USBportAddr == 3 and not c.closed


def test_card_selection_is_ignored_during_a_transaction(make_controller, messages):
    c = make_controller(z.Simulation("none"))
    user_mode_on(c, 4)
    messages.on(CODE_NOT_FOUND, lambda: setattr(c, "USBportAddr", 7))
    c.USBportactive = True
    assert c.USBportAddr == 4
