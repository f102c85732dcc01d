"""A controller's life: the context manager, close, several controllers, garbage collection."""

import gc

import pytest

import zoda_ttl24 as z
from conftest import run_python, user_mode_on


def open_all_answering(c):
    for _ in range(8):
        c.USBportactive = True


def test_the_context_manager_closes_every_card(messages):
    sim = z.Simulation("1,3,8")
    with z.Controller(sim, on_message=messages) as c:
        open_all_answering(c)
        assert [n for n in range(1, 9) if sim.card(n).open] == [1, 3, 8]
    assert c.closed
    assert not any(sim.card(n).open for n in range(1, 9))


def test_the_context_manager_closes_cards_when_the_block_raises():
    sim = z.Simulation("2")
    with pytest.raises(ValueError, match="bench failed"):
        with z.Controller(sim) as c:
            c.USBportactive = True
            raise ValueError("bench failed")
    assert not sim.card(2).open


@pytest.mark.parametrize("call", [
    pytest.param(lambda c: c.USBportRead(), id="USBportRead"),
    pytest.param(lambda c: c.USBportWrite(1), id="USBportWrite"),
    pytest.param(lambda c: c.USBportCancel(), id="USBportCancel"),
    pytest.param(lambda c: c.USBportReady(), id="USBportReady"),
    pytest.param(lambda c: c.USBMessage(10), id="USBMessage"),
    pytest.param(lambda c: c.USBportAddr, id="read-USBportAddr"),
    pytest.param(lambda c: setattr(c, "USBportactive", True), id="write-USBportactive"),
    pytest.param(lambda c: setattr(c, "USBportTest", True), id="write-USBportTest"),
    pytest.param(lambda c: setattr(c, "USBPortCMD", z.TQUSBcommand.output), id="write-USBPortCMD"),
    pytest.param(lambda c: c.card(1), id="card"),
    pytest.param(lambda c: c.__enter__(), id="with"),
])
def test_a_closed_controller_refuses_every_call(call):
    c = z.Controller("sim")
    c.close()
    with pytest.raises(z.ControllerClosedError, match="closed"):
        call(c)


def test_close_is_idempotent_and_the_simulation_stays_readable():
    c = z.Controller("sim")
    c.USBportactive = True
    c.close()
    c.close()
    assert c.closed and c.simulation.card(8).open is False
    assert repr(c) == "<zoda_ttl24.Controller closed>"


def test_a_close_from_the_handler_takes_effect_when_the_operation_returns(make_controller, messages):
    c = make_controller(z.Simulation("2"))
    user_mode_on(c, 2)
    c.USBportactive = True
    messages.on(5, c.close)
    c.USBportTest = True
    assert messages.codes == [5, 7], "the self-test ran to its end"
    assert c.closed and not c.simulation.card(2).open


def test_controllers_on_one_simulation_share_its_cards(messages):
    sim = z.Simulation("2,6")
    first = z.Controller(sim, on_message=messages)
    second = z.Controller(sim, on_message=messages)
    first.USBportactive = True
    second.USBportactive = True
    assert (first.USBportAddr, second.USBportAddr) == (6, 2), "an open card answers no second open"
    first.close()
    assert not sim.card(6).open and sim.card(2).open
    second.close()
    assert not sim.card(2).open


def test_controllers_keep_their_own_drivers_whatever_order_they_end_in():
    sims = [z.Simulation(cards) for cards in ("1", "2", "3")]
    a, b = z.Controller(sims[0]), z.Controller(sims[1])
    del a
    gc.collect()
    c = z.Controller(sims[2])
    del b
    gc.collect()
    d = z.Controller("sim")
    for controller, sim, card in ((c, sims[2], 3), (d, d.simulation, 8)):
        controller.USBportactive = True
        assert controller.USBportAddr == card and sim.card(card).open
    assert not sims[0].card(1).open and not sims[1].card(2).open
    e = z.Controller(sims[0])
    e.USBportactive = True
    assert e.USBportAddr == 1 and sims[0].card(1).open, "a Simulation made long before still drives its controller"
    for controller in (c, d, e):
        controller.close()


def test_a_handler_that_refers_to_its_controller_does_not_keep_the_cards_open():
    sim = z.Simulation("4")
    c = z.Controller(sim)
    c.on_message = lambda code, caption, text: c.USBportAddr
    c.USBportactive = True
    assert sim.card(4).open
    del c
    gc.collect()
    assert not sim.card(4).open


def test_cards_are_closed_when_the_interpreter_exits_with_the_controller_open():
    # Handlers run last registered first: this one, registered before the module's, runs after it.
    result = run_python("""
        import atexit
        atexit.register(lambda: print("card open at exit:", sim.card(5).open))
        import zoda_ttl24 as z
        sim = z.Simulation("5")
        c = z.Controller(sim)
        c.USBportactive = True
        print("card open:", sim.card(5).open)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "card open: True\ncard open at exit: False\n"
