"""The module on the controller's per-card face: each card's own state, the word the controller
holds, and a write that did not happen raising, against simulated cards and a real
`vantrel --sim serve --read-only` on 127.0.0.1."""

import os
import signal

import pytest
from pymodbus.client import ModbusTcpClient

import zoda_ttl24 as z
from conftest import DEADLINE, run_python, user_mode_on


@pytest.fixture
def cards(make_controller):
    """Cards 2 and 4 open (of 2, 4 and 6 plugged in), card 2 current, user mode."""
    c = make_controller(z.Simulation("2,4,6"))
    for card in (4, 2):
        user_mode_on(c, card)
        c.USBportactive = True
    return c


def test_card_state_of_each_card_without_selecting_it(cards):
    cards.simulation.unplug(4)
    states = {card: cards.card_state(card) for card in range(1, 9)}
    assert states == {1: "not open", 2: "ready", 3: "not open", 4: "lost", 5: "not open", 6: "not open",
                      7: "not open", 8: "not open"}
    assert cards.USBportAddr == 2, "asking never selects"
    assert (cards.card_state, cards.card_state(), cards.USBportReady()) == ("ready", "ready", True)


def test_the_ready_flag_of_the_current_card_face_is_no_state_of_another_card(cards):
    # A failed open of card 3 takes the one ready flag down: the current card is not ready for
    # data, while each card as the per-card face holds it is what it is.
    cards.USBportAddr = 3
    cards.USBportactive = True
    cards.USBportAddr = 2
    assert (cards.card_state, cards.card_state(2), cards.card_state(4), cards.USBportReady()) == \
        ("not ready for data", "ready", "ready", False)


def test_card_state_is_still_a_str_that_reads_as_before(cards):
    state = cards.card_state
    assert isinstance(state, str) and isinstance(state, z.CardStateText)
    assert (state, repr(state), f"{state}") == ("ready", "'ready'", "ready")
    cards.close()
    with pytest.raises(z.ControllerClosedError):
        state(2)
    with pytest.raises(TypeError, match="card_state"):
        z.CardStateText("ready")(2)


@pytest.mark.parametrize("card, error", [
    pytest.param(0, ValueError, id="below-1"),
    pytest.param(9, ValueError, id="above-8"),
    pytest.param("2", TypeError, id="str"),
    pytest.param(2.0, TypeError, id="float"),
    pytest.param(True, TypeError, id="bool"),
])
def test_card_state_refuses_what_is_no_card_number(cards, card, error):
    with pytest.raises(error, match="card_state"):
        cards.card_state(card)


def test_set_lines_changes_the_word_the_controller_holds_for_the_card(cards):
    sim = cards.simulation
    cards.USBPortCMD = z.TQUSBcommand.output
    cards.USBportWrite(0x00000F)
    cards.set_lines({4: 1, 0: 0})
    assert sim.card(2).latch == 0x00001E
    cards.USBportAddr = 4
    cards.USBPortCMD = z.TQUSBcommand.output
    cards.set_lines({8: 1})
    assert (sim.card(4).latch, sim.card(2).latch) == (0x000100, 0x00001E), "each card has its own word"


@pytest.mark.skipif(not os.environ.get("ZODA_TEST_QLIB_BLOCKING"), reason="needs the blocking stand-in library")
def test_an_operation_from_inside_a_driver_call_is_refused_and_changes_nothing():
    # While a read waits in the card library, the script's signal handlers run on its thread:
    # a write from one would run inside the controller's own driver call.
    result = run_python("""
        import ctypes
        import signal
        import threading
        import zoda_ttl24 as z
        fake = ctypes.CDLL("libqlib32.so")
        c = z.Controller("library")
        c.USBportconnect = z.TQUSBConnect.user
        c.USBportactive = True
        seen = []

        def write_inside(number, frame):
            try:
                c.USBportWrite(0x5)
                seen.append("written")
            except z.ZodaError as error:
                seen.append(f"{type(error).__name__}: {error}")
            fake.qlib_blocking_release()

        signal.signal(signal.SIGUSR1, write_inside)
        main = threading.get_ident()

        def other_thread():
            fake.qlib_blocking_wait_reading()
            signal.pthread_kill(main, signal.SIGUSR1)

        thread = threading.Thread(target=other_thread)
        thread.start()
        word = c.USBportRead()
        thread.join()
        print(seen, word, c.closed, c.card_state)
    """, env={"LD_LIBRARY_PATH": os.environ.get("ZODA_TEST_QLIB_BLOCKING", "")})
    assert result.returncode == 0, result.stderr
    seen, rest = result.stdout.rsplit("] ", 1)
    assert seen.startswith("['CardError: cannot write card 1: ") and "busy" in seen
    assert rest == "1 False ready\n", "the read went on, and the controller with it"


# ---- a real server on 127.0.0.1 ----------------------------------------------------------

def held_registers(served):
    """Card 1's output word (low, high) and direction as the server holds them."""
    client = ModbusTcpClient("127.0.0.1", port=served.port, timeout=DEADLINE, retries=0)
    assert client.connect()
    try:
        answer = client.read_holding_registers(0, 3, slave=1)
        assert not answer.isError(), answer
        return list(answer.registers)
    finally:
        client.close()


@pytest.fixture
def remote(serve, make_controller):
    """A controller on card 1 of a read-only server, open."""
    served = serve("--read-only")
    c = make_controller(z.Remote(served.address(), timeout_ms=300))
    user_mode_on(c, 1)
    c.USBportactive = True
    assert c.card_state == "ready"
    return served, c


WRITES = [
    pytest.param(lambda c: c.USBportWrite(0x000001), "write", id="USBportWrite"),
    pytest.param(lambda c: c.set_lines({0: 1}), "write", id="set_lines"),
    pytest.param(lambda c: setattr(c, "USBPortCMD", z.TQUSBcommand.output), "set the direction of", id="USBPortCMD"),
    pytest.param(lambda c: c.line_test(), "set the direction of", id="line_test"),
]


@pytest.mark.parametrize("write, action", WRITES)
def test_a_write_the_read_only_server_refuses_raises_naming_the_card_and_the_answer(remote, write, action):
    served, c = remote
    before = held_registers(served)
    with pytest.raises(z.CardRefusedError) as raised:
        write(c)
    error = raised.value
    assert (error.card, error.action) == (1, action)
    assert error.reason and str(error) == f"cannot {action} card 1: refused: {error.reason}"
    assert held_registers(served) == before, "nothing was written"
    assert c.USBPortCMD == (z.TQUSBcommand.output if before[2] else z.TQUSBcommand.input), "the direction the card has"
    assert (c.card_state, c.closed) == ("ready", False)
    assert c.USBportRead() == before[0] | before[1] << 16, "the card still answers"


@pytest.mark.parametrize("write, action", WRITES)
def test_a_write_without_an_answer_may_have_been_written(remote, write, action):
    served, c = remote
    served.process.send_signal(signal.SIGSTOP)
    try:
        with pytest.raises(z.CardWriteUncertainError) as raised:
            write(c)
    finally:
        served.process.send_signal(signal.SIGCONT)
    assert isinstance(raised.value, z.CardNoAnswerError) and raised.value.card == 1
    if action == "write":
        assert str(raised.value).startswith("card 1 may have been written")
    assert "card 1" in str(raised.value)
    assert c.card_state == "lost" and not c.USBportReady()


def test_a_read_without_an_answer_raises_and_leaves_the_card_lost(remote):
    served, c = remote
    served.process.send_signal(signal.SIGSTOP)
    try:
        with pytest.raises(z.CardError, match="card 1"):
            c.USBportRead()
    finally:
        served.process.send_signal(signal.SIGCONT)
    assert (c.card_state, c.card_state(1), c.USBportReady()) == ("lost", "lost", False)
    with pytest.raises(z.CardNotReadyError, match="^card 1 is lost$"):
        c.USBportRead()
