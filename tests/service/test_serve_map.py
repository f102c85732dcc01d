"""`vantrel serve` read and written by clients we did not write: pymodbus and mbpoll."""
import re
import signal
import subprocess
import time

import pytest
from pymodbus.other_message import ReadExceptionStatusRequest
from pymodbus.pdu import ExceptionResponse
from pymodbus.register_read_message import ReadWriteMultipleRegistersRequest

from conftest import DEADLINE, VANTREL, mbpoll, refused

ABSENT, OPEN_INPUT, OPEN_OUTPUT = 0, 1, 2


def on_unit(request, unit):
    """A request made by hand, for the unit: this pymodbus takes `slave=` only in its helpers."""
    request.unit_id = unit
    return request


def exception_code(response):
    assert isinstance(response, ExceptionResponse), response
    return response.exception_code


def test_every_function_code_through_pymodbus(serve):
    served = serve()
    client = served.client()
    unit = 3
    assert client.read_input_registers(2, 1, slave=unit).registers == [OPEN_INPUT]
    assert not client.write_register(2, 1, slave=unit).isError()
    assert client.read_input_registers(2, 1, slave=unit).registers == [OPEN_OUTPUT]
    assert not client.write_registers(0, [0xA55A, 0x0042], slave=unit).isError()
    assert client.read_holding_registers(0, 3, slave=unit).registers == [0xA55A, 0x0042, 1]
    # The loopback plug carries the outputs to the inputs of the card's 24 lines.
    assert client.read_input_registers(0, 2, slave=unit).registers == [0xA55A, 0x0042]
    assert not client.write_coil(0, True, slave=unit).isError()
    assert not client.write_coils(8, [False, True, True], slave=unit).isError()
    word = (0x42A55A | 1) & ~(1 << 8) | (1 << 9) | (1 << 10)
    assert client.read_coils(0, 32, slave=unit).bits[:32] == [bool(word >> bit & 1) for bit in range(32)]
    assert client.read_discrete_inputs(0, 24, slave=unit).bits[:24] == [bool(word >> bit & 1) for bit in range(24)]
    response = client.execute(on_unit(ReadWriteMultipleRegistersRequest(
        read_address=0, read_count=2, write_address=1, write_registers=[0x0001]), unit))
    assert response.registers == [word & 0xFFFF, 0x0001]
    # Only the addressed card changed.
    for other in (1, 2, 4, 5, 6, 7, 8):
        assert client.read_holding_registers(0, 3, slave=other).registers == [0, 0, 0]
    client.close()


@pytest.mark.parametrize("name, call, code", [
    ("unknown function", lambda c: c.execute(on_unit(ReadExceptionStatusRequest(), 1)), 0x01),
    ("coil past the map", lambda c: c.read_coils(31, 2, slave=1), 0x02),
    ("input past the map", lambda c: c.read_discrete_inputs(32, 1, slave=1), 0x02),
    ("holding register past the map", lambda c: c.read_holding_registers(3, 1, slave=1), 0x02),
    ("input register past the map", lambda c: c.read_input_registers(1, 3, slave=1), 0x02),
    ("write past the map", lambda c: c.write_register(3, 0, slave=1), 0x02),
    ("too many registers", lambda c: c.read_holding_registers(0, 126, slave=1), 0x03),
    ("bad direction", lambda c: c.write_register(2, 5, slave=1), 0x03),
    ("outputs of an input card", lambda c: c.write_coil(0, True, slave=1), 0x01),
    ("output word of an input card", lambda c: c.write_registers(0, [1, 2], slave=1), 0x01),
    ("unit 0 is no card", lambda c: c.read_coils(0, 1, slave=0), 0x0A),
    ("unit 9 is no card", lambda c: c.read_coils(0, 1, slave=9), 0x0A),
])
def test_exceptions(serve, name, call, code):
    served = serve()
    client = served.client()
    assert exception_code(call(client)) == code, name
    # Nothing changed, and the connection still serves.
    assert client.read_holding_registers(0, 3, slave=1).registers == [0, 0, 0]
    client.close()


@pytest.mark.parametrize("arguments, expected", [
    (["-a", "2", "-t", "3", "-r", "2", "-c", "1"], r"\[2\]:\s+1"),           # card state: open, input
    (["-a", "2", "-t", "4", "-r", "0", "-c", "3"], r"\[0\]:\s+0\s+\[1\]:\s+0\s+\[2\]:\s+0"),
    (["-a", "2", "-t", "0", "-r", "0", "-c", "8"], r"(\[\d\]:\s+0\s+){8}"),
    (["-a", "2", "-t", "1", "-r", "0", "-c", "4"], r"(\[\d\]:\s+0\s+){4}"),
])
def test_mbpoll_reads(serve, arguments, expected):
    served = serve()
    status, output = mbpoll(served.port, *arguments)
    assert status == 0, output
    assert re.search(expected, output), output


def test_mbpoll_writes_and_reads_back(serve):
    served = serve()
    assert mbpoll(served.port, "-a", "5", "-t", "4", "-r", "2", values=["1"])[0] == 0
    status, output = mbpoll(served.port, "-a", "5", "-t", "4", "-r", "0", values=["0x0F0F", "0x0001"])
    assert status == 0, output
    status, output = mbpoll(served.port, "-a", "5", "-t", "0", "-r", "4", values=["1", "0", "1"])
    assert status == 0, output
    # 0x0F0F with coils 4 and 6 set, 5 clear: 0x0F5F.
    status, output = mbpoll(served.port, "-a", "5", "-t", "4", "-r", "0", "-c", "2")
    assert status == 0, output
    assert re.search(r"\[0\]:\s+3935\s+\[1\]:\s+1\b", output), output
    status, output = mbpoll(served.port, "-a", "5", "-t", "3", "-r", "0", "-c", "1")
    assert re.search(r"\[0\]:\s+3935\b", output), output


def test_mbpoll_sees_the_exception_of_a_write_to_an_input_card(serve):
    served = serve()
    status, output = mbpoll(served.port, "-a", "1", "-t", "0", "-r", "0", values=["1"])
    assert status != 0
    assert "Illegal function" in output, output


def test_read_only_refuses_writes_and_answers_reads(serve):
    served = serve("--read-only")
    client = served.client()
    assert exception_code(client.write_register(2, 1, slave=1)) == 0x01
    assert exception_code(client.write_coils(0, [True], slave=1)) == 0x01
    assert client.read_input_registers(2, 1, slave=1).registers == [OPEN_INPUT]
    client.close()
    assert "read-only" in served.log()


def test_absent_card_answers_gateway_target_failed(serve):
    served = serve(sim="2")
    client = served.client()
    assert client.read_input_registers(2, 1, slave=1).registers == [ABSENT]
    assert exception_code(client.read_holding_registers(0, 1, slave=1)) == 0x0B
    assert exception_code(client.write_register(2, 1, slave=1)) == 0x0B
    assert client.read_input_registers(2, 1, slave=2).registers == [OPEN_INPUT]
    client.close()
    served.wait_for(r"cards? 1\b.*not answer")


def test_cards_not_listed_are_not_served(serve):
    served = serve("--cards", "2")
    client = served.client()
    assert exception_code(client.read_input_registers(2, 1, slave=1)) == 0x0B
    assert client.read_input_registers(2, 1, slave=2).registers == [OPEN_INPUT]
    client.close()


def test_allow_refuses_and_logs_other_peers(serve):
    served = serve("--allow", "10.0.0.0/8")
    assert refused(served.client())
    served.wait_for(r"refused 127\.0\.0\.1:\d+: not in --allow")


def test_allow_accepts_its_network(serve):
    served = serve("--allow", "10.0.0.0/8", "--allow", "127.0.0.0/8")
    client = served.client()
    assert not client.read_coils(0, 1, slave=1).isError()
    client.close()


def test_max_clients_refuses_the_one_too_many(serve):
    served = serve("--max-clients", "1")
    first = served.client()
    assert not first.read_coils(0, 1, slave=1).isError()
    second = served.client()
    assert refused(second)
    served.wait_for(r"refused .*--max-clients")
    assert not first.read_coils(0, 1, slave=1).isError()
    first.close()
    second.close()


def test_idle_timeout_closes_a_silent_client(serve):
    served = serve("--idle-timeout", "0.2")
    client = served.client()
    served.wait_for(r"disconnect .*--idle-timeout")
    client.close()


def test_quiet_logs_no_connections(serve):
    served = serve("--quiet")
    client = served.client()
    client.read_coils(0, 1, slave=1)
    client.close()
    served.stop()
    assert "connect" not in served.log()


@pytest.mark.parametrize("signal_number", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
def test_signals_close_every_card_and_end_it(serve, signal_number):
    served = serve(env={"ZODA_TRACE": "1"})
    client = served.client()
    assert not client.write_register(2, 1, slave=4).isError()
    assert served.stop(signal_number) == 0
    log = served.log()
    opened = set(re.findall(r"QAPIExtOpenCard\(92, \d\) = (\d+)", log))
    closed = re.findall(r"QAPIExtCloseCard\((\d+)\)", log)
    # Every handle given out closed exactly once.
    assert sorted(closed) == sorted(opened - {"0"}), log
    assert "every card closed" in log
    client.close()


TRACED_OPEN = re.compile(r"^\[\s*(\d+\.\d+)\] QAPIExtOpenCard\(92, (\d)\) = (\d+)(?: refused: .*)?$")


def open_rounds(lines):
    """The traced opens, grouped into the service's rounds of tries (a second apart): for each
    round, the card numbers (0..7) in the order they were opened."""
    rounds, last = [], None
    for line in lines:
        match = TRACED_OPEN.match(line)
        if not match:
            continue
        at = float(match.group(1))
        if last is None or at - last > 0.5:
            rounds.append([])
        rounds[-1].append(int(match.group(2)))
        last = at
    return rounds


@pytest.mark.parametrize("tracing", [{"env": {"ZODA_TRACE": "1"}}, {"globals_": ("--trace",)}],
                         ids=["ZODA_TRACE", "--trace"])
def test_absent_cards_are_tried_with_one_open_a_second_and_nothing_else(serve, tracing):
    served = serve(sim="2", **tracing)
    deadline = time.monotonic() + DEADLINE
    while len(open_rounds(served.log().splitlines())) < 3:
        assert time.monotonic() < deadline, served.log()
        time.sleep(0.05)
    before_signal = served.log()
    # No probe: nothing is closed, and nothing written, before anything asks for it.
    assert "QAPIExtCloseCard" not in before_signal, before_signal
    assert "QAPIExtWriteDO32" not in before_signal, before_signal
    assert served.stop(signal.SIGTERM) == 0
    log = served.log()
    rounds = open_rounds(log.splitlines())
    # The first round opens every card once; each retry opens each absent card once, card 2
    # (open all along) never again.
    assert rounds[0] == list(range(8)), log
    for later in rounds[1:]:
        assert later == [0, 2, 3, 4, 5, 6, 7], log
    given = [handle for handle in re.findall(r"QAPIExtOpenCard\(92, \d\) = (\d+)", log) if handle != "0"]
    assert re.findall(r"QAPIExtCloseCard\((\d+)\)", log) == given, log
    assert len(given) == 1, log
    # Each absent card said once (on a line of its own or shared with cards of the same reason).
    said = [int(card) for cards in re.findall(r"vantrel: cards? ([\d,]+) do(?:es)? not answer", log)
            for card in cards.split(",")]
    assert sorted(said) == [1, 3, 4, 5, 6, 7, 8], log


@pytest.mark.parametrize("arguments, complaint", [
    (["--listen", "localhost:1502"], "numeric address"),
    (["--cards", "9"], "card numbers"),
    (["--allow", "10.0.0.0/40"], "network"),
    (["--cards", "1,"], "card numbers"),
    # The one card-list reader knows "none"; a service of no card is refused.
    (["--cards", "none"], "card numbers"),
    (["--max-clients", "0"], "at least 1"),
    # Numbers past the bounds are refused by the parser, never wrapped around.
    (["--max-clients", "2147483648"], "--max-clients: \"2147483648\" is too big (at most 4096)"),
    (["--max-clients", "4097"], "at most 4096"),
    (["--idle-timeout", "4294968"], "--idle-timeout: \"4294968\" is too big (at most 86400)"),
    (["--idle-timeout", "0"], "seconds above 0"),
    (["--safe-word", "0x1", "--safe-after", "4294967296"], "too big (at most 86400000)"),
    (["--safe-word", "0x100000000", "--safe-after", "5"], "too big"),
    (["--safe-word", "0x1"], "go together"),
])
def test_usage_errors(arguments, complaint):
    done = subprocess.run([VANTREL, "--sim", "serve", *arguments], capture_output=True, text=True, timeout=10,
                          stdin=subprocess.DEVNULL)
    assert done.returncode == 2
    assert complaint in done.stderr, done.stderr


def test_the_largest_values_of_the_options_are_taken(serve):
    served = serve("--max-clients", "4096", "--idle-timeout", "86400", "--safe-word", "0xFFFFFFFF",
                   "--safe-after", "86400000", "--cards", "8,1")
    assert still_open(served)
    assert "serving cards 1,8 on" in served.log()


def test_an_address_in_use_ends_it_with_status_1(serve):
    served = serve()
    done = subprocess.run([VANTREL, "--sim", "serve", "--listen", f"127.0.0.1:{served.port}"], capture_output=True,
                          text=True, timeout=10, stdin=subprocess.DEVNULL)
    assert done.returncode == 1
    assert f"cannot listen on 127.0.0.1:{served.port}" in done.stderr, done.stderr
    assert still_open(served)


def still_open(served):
    client = served.client()
    try:
        return client.read_input_registers(2, 1, slave=1).registers == [OPEN_INPUT]
    finally:
        client.close()
