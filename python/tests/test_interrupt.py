"""Ctrl+C during a self-test, and other threads running while the self-test waits."""

import _thread
import os
import signal
import subprocess
import sys
import textwrap
import threading

import pytest

import zoda_ttl24 as z
from conftest import user_mode_on

SELF_TEST_STARTED, SELF_TEST_CLOSED = 5, 7

# A bench script that announces the self-test's start on stdout, then waits in it; on the way
# out it prints what the simulated card saw.
SCRIPT = textwrap.dedent("""
    import sys
    import zoda_ttl24 as z

    def on_message(code, caption, text):
        print("message", code, flush=True)

    sim = z.Simulation("2", trace=True)
    try:
        with z.Controller(sim, on_message=on_message) as c:
            c.USBportconnect = z.TQUSBConnect.user
            c.USBportAddr = 2
            c.USBportactive = True
            c.USBportTest = True
    finally:
        print("card open:", sim.card(2).open, flush=True)
""")


def test_ctrl_c_during_a_self_test_ends_the_script_with_the_card_closed():
    child = subprocess.Popen([sys.executable, "-c", SCRIPT], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        assert child.stdout.readline() == f"message {SELF_TEST_STARTED}\n"
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
    finally:
        child.kill()
    assert out == "card open: False\n", "the self-test did not run to its end, and the card was closed"
    trace = [line.split("] ", 1)[1] for line in err.splitlines() if line.startswith("[")]
    assert trace[0].startswith("QAPIExtOpenCard(92, 1) = ")
    handle = trace[0].rsplit(" ", 1)[1]
    assert trace[-1] == f"QAPIExtCloseCard({handle})"
    assert err.rstrip().endswith("KeyboardInterrupt")
    assert child.returncode == -signal.SIGINT


def test_interrupt_in_process_closes_the_controller_and_its_cards(make_controller, messages):
    c = make_controller(z.Simulation("2"))
    user_mode_on(c, 2)
    c.USBportactive = True
    messages.on(SELF_TEST_STARTED, lambda: threading.Timer(0.05, _thread.interrupt_main).start())
    with pytest.raises(KeyboardInterrupt):
        c.USBportTest = True
    assert messages.codes == [SELF_TEST_STARTED]
    assert c.closed and not c.simulation.card(2).open


@pytest.fixture
def no_forced_gil_handover():
    """Makes a waiting thread get the GIL only when its holder lets it go, not after 5 ms."""
    before = sys.getswitchinterval()
    sys.setswitchinterval(30.0)
    yield
    sys.setswitchinterval(before)


def test_other_threads_run_while_the_self_test_waits(make_controller, messages, no_forced_gil_handover):
    c = make_controller(z.Simulation("2"))
    user_mode_on(c, 2)
    c.USBportactive = True
    started, other_ran = threading.Event(), threading.Event()
    ran_before_the_end = []

    def other_thread():
        started.wait(timeout=60)
        other_ran.set()

    thread = threading.Thread(target=other_thread)
    thread.start()
    messages.on(SELF_TEST_STARTED, started.set)
    messages.on(SELF_TEST_CLOSED, lambda: ran_before_the_end.append(other_ran.is_set()))
    c.USBportTest = True
    thread.join(timeout=60)
    assert ran_before_the_end == [True]


def test_another_thread_may_not_use_the_controller_but_may_close_it(make_controller):
    c = make_controller(z.Simulation("2"))
    c.USBportactive = True
    errors = []

    def use_then_close():
        errors.append(repr(c))
        try:
            c.USBportRead()
        except z.WrongThreadError as error:
            errors.append(str(error))
        c.close()

    thread = threading.Thread(target=use_then_close)
    thread.start()
    thread.join(timeout=60)
    assert errors == ["<zoda_ttl24.Controller on sim>", "a Controller can be used only in the thread that created it"]
    assert c.closed and not c.simulation.card(2).open


def test_a_close_from_another_thread_waits_for_the_running_self_test(make_controller, messages,
                                                                     no_forced_gil_handover):
    c = make_controller(z.Simulation("2"))
    user_mode_on(c, 2)
    c.USBportactive = True
    started, closed_during_test = threading.Event(), threading.Event()

    def close_during_the_test():
        started.wait(timeout=60)
        c.close()
        closed_during_test.set()

    thread = threading.Thread(target=close_during_the_test)
    thread.start()
    messages.on(SELF_TEST_STARTED, started.set)
    messages.on(SELF_TEST_CLOSED, lambda: messages.seen.append(("closed", closed_during_test.is_set(), c.closed)))
    c.USBportTest = True
    thread.join(timeout=60)
    assert messages.seen[-1] == ("closed", True, True)
    assert messages.codes[:2] == [SELF_TEST_STARTED, SELF_TEST_CLOSED], "the test ran to its end"
    assert not c.simulation.card(2).open
