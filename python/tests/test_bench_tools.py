"""What a bench script does with a card beyond words: the loopback line test, single lines, and
waiting for the device under test to answer."""

import _thread
import sys
import threading
import time

import pytest

import zoda_ttl24 as z
from conftest import user_mode_on


@pytest.fixture
def card2(make_controller):
    """A controller with card 2 open and current (user mode), loopback plug on."""
    c = make_controller(z.Simulation("2"))
    user_mode_on(c, 2)
    c.USBportactive = True
    return c


@pytest.mark.parametrize("faults, failures", [
    pytest.param({}, [], id="sound-card-passes"),
    pytest.param({5: "stuck0"}, [(5, "stuck at 0", None, "line 5 stuck at 0")], id="stuck-at-0"),
    pytest.param({7: "stuck1"}, [(7, "stuck at 1", None, "line 7 stuck at 1")], id="stuck-at-1"),
    pytest.param({3: ("tied", 4)}, [(3, "tied", 4, "line 3 tied to line 4"), (4, "tied", 3, "line 4 tied to line 3")],
                 id="tied-lines"),
    pytest.param({0: "stuck1", 23: "stuck0"},
                 [(0, "stuck at 1", None, "line 0 stuck at 1"), (23, "stuck at 0", None, "line 23 stuck at 0")],
                 id="faults-at-both-ends"),
])
def test_line_test_finds_and_names_every_fault_class(card2, faults, failures):
    for line, fault in faults.items():
        card2.simulation.set_line_fault(2, line, fault)
    result = card2.line_test()
    assert (result.passed, result.lines, result.patterns) == (not failures, 24, 52)
    assert [(f.line, f.fault, f.other_line, str(f)) for f in result.failures] == failures
    assert str(result).startswith("passed: 24 lines, 52 patterns" if not failures else "failed: 24 lines, 52 patterns; ")
    assert card2.USBPortCMD == z.TQUSBcommand.input, "the card is left set to input"


def test_line_test_with_the_plug_pulled_fails_where_the_self_test_passes(card2, messages):
    card2.simulation.loopback = False
    card2.simulation.set_inputs(2, 0)
    card2.USBportTest = True
    assert messages.codes[-1] == 7, "the window's timed sequence reports done"
    result = card2.line_test()
    assert not result.passed
    assert {f.fault for f in result.failures} == {"stuck at 0"} and len(result.failures) == 24


@pytest.mark.parametrize("lines", [1, 16])
def test_line_test_covers_the_lines_asked_for(card2, lines):
    card2.simulation.set_line_fault(2, 20, "stuck1")
    result = card2.line_test(lines)
    assert (result.passed, result.lines) == (True, lines), "line 20 is outside the test"


@pytest.mark.parametrize("fault, seen", [
    pytest.param("stuck0", "stuck0", id="stuck0"),
    pytest.param("stuck1", "stuck1", id="stuck1"),
    pytest.param(("tied", 9), ("tied", 9), id="tied"),
    pytest.param(None, None, id="cleared"),
])
def test_a_line_fault_reads_back_as_it_was_set(fault, seen):
    sim = z.Simulation()
    sim.set_line_fault(1, 8, "stuck1")
    sim.set_line_fault(1, 8, fault)
    assert sim.line_fault(1, 8) == seen
    assert sim.line_fault(1, 9) == (("tied", 8) if fault == ("tied", 9) else None)
    sim.clear_line_faults(1)
    assert sim.line_fault(1, 8) is None


@pytest.mark.parametrize("call, error, match", [
    pytest.param(lambda s: s.set_line_fault(1, 24, "stuck0"), ValueError, "lines are 0..23, not 24", id="line-24"),
    pytest.param(lambda s: s.set_line_fault(1, 3, "stuck"), ValueError, "fault takes None", id="unknown-fault"),
    pytest.param(lambda s: s.set_line_fault(1, 3, ("tied", 3)), ValueError, "cannot be tied to itself",
                 id="tied-to-itself"),
    pytest.param(lambda s: s.set_line_fault(1, 3, ("tied", -1)), ValueError, "lines are 0..23", id="tied-to-no-line"),
    pytest.param(lambda s: s.set_line_fault(1, 3, 0), TypeError, "fault takes None", id="int-fault"),
    pytest.param(lambda s: s.set_line_fault(9, 3, None), ValueError, "card numbers are 1..8", id="card-9"),
])
def test_a_bad_line_fault_is_refused(call, error, match):
    with pytest.raises(error, match=match):
        call(z.Simulation())


@pytest.mark.parametrize("lines", [0, 33, -1])
def test_line_test_refuses_a_line_count_outside_1_to_32(card2, lines):
    with pytest.raises(ValueError, match="lines"):
        card2.line_test(lines)


def test_set_lines_changes_only_the_named_lines_of_the_last_word_written(card2):
    card2.USBPortCMD = z.TQUSBcommand.output
    card2.USBportWrite(0x0000F0)
    card2.set_lines({0: 1, 5: 0, 7: True})
    assert card2.simulation.card(2).latch == 0x0000D1
    assert [card2.get_line(line) for line in (0, 4, 5, 7, 8)] == [1, 1, 0, 1, 0]


def test_set_lines_on_a_card_never_written_starts_from_0(card2):
    card2.set_lines({3: 1})
    assert card2.simulation.card(2).latch == 0x000008


@pytest.mark.parametrize("call, error, match", [
    pytest.param(lambda c: c.set_lines({32: 1}), ValueError, "lines are 0..31, not 32", id="line-32"),
    pytest.param(lambda c: c.set_lines({1: 2}), ValueError, "set to 0 or 1, not 2", id="level-2"),
    pytest.param(lambda c: c.set_lines({1: 2**70}), ValueError, "set to 0 or 1, not", id="huge-level"),
    pytest.param(lambda c: c.set_lines({1: 1.0}), TypeError, "set to 0 or 1, not float", id="float-level"),
    pytest.param(lambda c: c.set_lines({}), ValueError, "no lines given", id="no-lines"),
    pytest.param(lambda c: c.set_lines([(1, 1)]), TypeError, "takes a dict", id="list-of-pairs"),
    pytest.param(lambda c: c.set_lines({"1": 1}), TypeError, "line takes a line number", id="str-line"),
    pytest.param(lambda c: c.get_line(-1), ValueError, "lines are 0..31, not -1", id="get-line-minus-1"),
    pytest.param(lambda c: c.wait_for(0x10, 0x01, 0), ValueError, "outside mask", id="word-outside-mask"),
    pytest.param(lambda c: c.wait_for(0, timeout=-1), ValueError, "0 seconds or more", id="negative-timeout"),
    pytest.param(lambda c: c.wait_for(0, timeout="1"), TypeError, "seconds", id="str-timeout"),
    pytest.param(lambda c: c.wait_for(0, interval=0), ValueError, "above 0 seconds", id="zero-interval"),
])
def test_line_access_refuses_bad_input(card2, call, error, match):
    with pytest.raises(error, match=match):
        call(card2)


def test_wait_for_returns_once_the_masked_inputs_match(card2):
    sim = card2.simulation
    sim.loopback = False
    # Another thread plays the device under test: it answers on line 4 a little later.
    answer = threading.Timer(0.05, sim.set_inputs, (2, 0x000013))
    answer.start()
    waited = card2.wait_for(0x000010, 0x000010, 5.0)
    answer.join()
    assert 0.04 < waited < 5.0
    assert card2.wait_for(0x000003, 0x000003, 0) < 0.1, "a match at the first read returns at once"


def test_wait_for_that_runs_out_names_the_lines_the_word_and_the_time(card2):
    sim = card2.simulation
    sim.loopback = False
    sim.set_inputs(2, 0x000024)
    started = time.monotonic()
    with pytest.raises(z.WaitTimeoutError) as raised:
        card2.wait_for(0x000003, 0x000007, 0.05, interval=0.01)
    error = raised.value
    assert isinstance(error, TimeoutError)
    assert (error.word, error.mask, error.last_read, error.lines) == (0x03, 0x07, 0x24, [0, 1, 2])
    assert 0.05 <= error.waited <= time.monotonic() - started
    assert str(error) == f"wait_for(0x000003, mask 0x000007): lines 0, 1, 2 still differ after {error.waited:.3f} s; " \
                         "last read 0x000024"
    assert not card2.closed


def test_wait_for_lets_other_threads_run_between_its_reads(card2):
    card2.simulation.loopback = False
    ran_during_the_wait = []
    before = sys.getswitchinterval()
    sys.setswitchinterval(30.0)  # the other thread gets the GIL only when the wait lets it go
    try:
        thread = threading.Thread(target=lambda: ran_during_the_wait.append(True))
        thread.start()
        with pytest.raises(z.WaitTimeoutError):
            card2.wait_for(1, 1, 0.05)
        ran = list(ran_during_the_wait)
    finally:
        sys.setswitchinterval(before)
    thread.join()
    assert ran == [True]


def test_ctrl_c_ends_a_wait_and_leaves_the_controller_usable(card2):
    card2.simulation.loopback = False
    interrupt = threading.Timer(0.05, _thread.interrupt_main)
    interrupt.start()
    with pytest.raises(KeyboardInterrupt):
        card2.wait_for(1, 1, 30.0)
    interrupt.join()
    assert not card2.closed and card2.get_line(0) == 0
