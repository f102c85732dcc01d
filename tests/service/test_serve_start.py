"""Starting `vantrel serve` changes no card: the addresses are bound before a card is opened, and a
read-only service neither sends a direction nor writes a word, and refuses every write function
with the one exception 01."""
import os
import re
import socket
import subprocess

import pytest
from pymodbus.pdu import ExceptionResponse
from pymodbus.register_read_message import ReadWriteMultipleRegistersRequest

from conftest import DEADLINE, VANTREL, has_remote_option

OPEN_INPUT, OPEN_OUTPUT = 1, 2
CHANGES = re.compile(r"QAPIExt(Special|WriteDO32)\(")


def exception_code(response):
    assert isinstance(response, ExceptionResponse), response
    return response.exception_code


def run_serve(*listen):
    """`vantrel --sim --trace serve` on the addresses given, expected to stop by itself."""
    command = [VANTREL, "--sim", "--trace", "serve"]
    for address in listen:
        command += ["--listen", address]
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=DEADLINE,
                          env=dict(os.environ, ZODA_SIM_CARDS="", ZODA_TRACE=""))


@pytest.mark.parametrize("taken_first", [True, False], ids=["the-only-address-taken", "the-second-address-taken"])
def test_a_bind_that_fails_calls_no_driver(taken_first):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        busy = f"127.0.0.1:{taken.getsockname()[1]}"
        done = run_serve(busy) if taken_first else run_serve("127.0.0.1:0", busy)
    assert done.returncode == 1, done.stderr
    assert f"cannot listen on {busy}: Address already in use" in done.stderr, done.stderr
    assert "QAPIExt" not in done.stderr, done.stderr
    assert "serving cards" not in done.stderr, done.stderr


def test_a_service_opens_its_cards_after_it_listens_and_logs_in_the_same_order(serve):
    served = serve(globals_=("--trace",))
    log = served.log()
    assert log.index("QAPIExtOpenCard(92, 0)") < log.index("cards 1,2,3,4,5,6,7,8 open") < log.index("serving cards")


def test_read_only_on_simulated_cards_sends_no_direction_nor_word(serve):
    served = serve("--read-only", globals_=("--trace",))
    client = served.client()
    assert client.read_input_registers(0, 3, slave=1).registers == [0, 0, OPEN_INPUT]
    assert exception_code(client.write_register(2, 1, slave=1)) == 0x01
    client.close()
    served.stop()
    log = served.log()
    assert len(re.findall(r"QAPIExtOpenCard\(92, \d\) = [1-9]", log)) == 8, log
    assert not CHANGES.search(log), log


@pytest.mark.skipif(not has_remote_option(), reason="vantrel has no --remote option in this build")
def test_read_only_in_front_of_cards_set_to_output_keeps_them_as_they_are(serve):
    behind = serve("--quiet")
    setter = behind.client()
    for card, word in ((1, 0x00A5A5A5), (4, 0x00000F)):
        assert not setter.write_registers(0, [word & 0xFFFF, word >> 16, 1], slave=card).isError()
    front = serve("--read-only", sim=None, globals_=("--remote", behind.address(), "--trace"))
    client = front.client()
    # The front adopts what the cards are, and says it.
    assert client.read_input_registers(2, 1, slave=1).registers == [OPEN_OUTPUT]
    assert client.read_input_registers(2, 1, slave=2).registers == [OPEN_INPUT]
    assert exception_code(client.write_registers(0, [0, 0, 0], slave=1)) == 0x01
    client.close()
    front.stop()
    assert not CHANGES.search(front.log()), front.log()
    # Behind, nothing moved.
    assert setter.read_holding_registers(0, 3, slave=1).registers == [0xA5A5, 0x00A5, 1]
    assert setter.read_holding_registers(0, 3, slave=4).registers == [0x000F, 0, 1]
    assert setter.read_input_registers(2, 1, slave=2).registers == [OPEN_INPUT]
    setter.close()


# Every write function, well formed or not, on a card, on unit 0 and on a unit that is no card.
WRITES = [
    ("FC5 coil on", lambda c, unit: c.write_coil(0, True, slave=unit)),
    ("FC5 coil off", lambda c, unit: c.write_coil(23, False, slave=unit)),
    ("FC5 outside the map", lambda c, unit: c.write_coil(24, True, slave=unit)),
    ("FC6 word", lambda c, unit: c.write_register(0, 0x1234, slave=unit)),
    ("FC6 direction", lambda c, unit: c.write_register(2, 1, slave=unit)),
    ("FC6 bad direction value", lambda c, unit: c.write_register(2, 7, slave=unit)),
    ("FC6 outside the map", lambda c, unit: c.write_register(9, 1, slave=unit)),
    ("FC15 coils", lambda c, unit: c.write_coils(0, [True] * 24, slave=unit)),
    ("FC15 beyond the map", lambda c, unit: c.write_coils(20, [True] * 8, slave=unit)),
    ("FC16 word and direction", lambda c, unit: c.write_registers(0, [1, 0, 1], slave=unit)),
    ("FC16 beyond the map", lambda c, unit: c.write_registers(2, [1, 1], slave=unit)),
]


def read_write(client, unit, write_values):
    request = ReadWriteMultipleRegistersRequest(read_address=0, read_count=3, write_address=0,
                                                write_registers=write_values)
    request.unit_id = unit
    return client.execute(request)


WRITES += [
    ("FC23 word", lambda c, unit: read_write(c, unit, [0xFFFF, 0x00FF])),
    ("FC23 direction", lambda c, unit: read_write(c, unit, [0, 0, 1])),
]


@pytest.mark.parametrize("unit", [1, 0, 9], ids=["card-1", "unit-0", "unit-9"])
def test_read_only_answers_every_write_function_with_exception_01(serve, unit):
    served = serve("--read-only", globals_=("--trace",))
    client = served.client()
    for name, write in WRITES:
        assert exception_code(write(client, unit)) == 0x01, name
    # Reads are answered as before, and nothing changed.
    assert client.read_holding_registers(0, 3, slave=1).registers == [0, 0, 0]
    assert client.read_coils(0, 24, slave=1).bits[:24] == [False] * 24
    assert client.read_input_registers(2, 1, slave=1).registers == [OPEN_INPUT]
    client.close()
    served.stop()
    assert not CHANGES.search(served.log()), served.log()


def test_safe_word_does_not_go_with_read_only():
    done = subprocess.run([VANTREL, "--sim", "serve", "--listen", "127.0.0.1:0", "--read-only", "--safe-word", "0",
                           "--safe-after", "100"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=DEADLINE, env=dict(os.environ, ZODA_SIM_CARDS="", ZODA_TRACE=""))
    assert done.returncode != 0
    assert "--safe-word cannot go with --read-only" in done.stderr, done.stderr
