"""`vantrel --remote B serve`, a gateway in front of another `vantrel serve`: it passes the back
server's refusals on and changes nothing in its own view, and when a back server comes back it
gives a card the safe word it is due, else leaves the card as it finds it. Every server is a real
process on 127.0.0.1."""
import re
import time

import pytest
from pymodbus.pdu import ExceptionResponse
from pymodbus.register_read_message import ReadWriteMultipleRegistersRequest

from conftest import DEADLINE, has_remote_option

pytestmark = pytest.mark.skipif(not has_remote_option(), reason="vantrel has no --remote option in this build")

OPEN_INPUT, OPEN_OUTPUT = 1, 2
# A direction job or a word written, in a trace.
CHANGES = re.compile(r"QAPIExt(Special|WriteDO32)\(")
# A card set to output or a word written, in the trace of a simulated card server (whose own
# start sets its cards to input).
TO_OUTPUT = re.compile(r"QAPIExtSpecial\(\d+, 154, 7|QAPIExtWriteDO32")


def exception_code(response):
    assert isinstance(response, ExceptionResponse), response
    return response.exception_code


def gateway(serve, behind, *arguments):
    return serve("--quiet", *arguments, sim=None, globals_=("--remote", behind.address(), "--trace"))


def set_output(client, card, word):
    assert not client.write_registers(0, [word & 0xFFFF, word >> 16, 1], slave=card).isError()


def view(client, card):
    """What a client of the gateway sees of a card: coils, holding registers, state register."""
    return (client.read_coils(0, 24, slave=card).bits[:24], client.read_holding_registers(0, 3, slave=card).registers,
            client.read_input_registers(2, 1, slave=card).registers)


def read_write(client, card, values):
    request = ReadWriteMultipleRegistersRequest(read_address=0, read_count=3, write_address=0, write_registers=values)
    request.unit_id = card
    return client.execute(request)


def until(condition, what):
    deadline = time.monotonic() + DEADLINE
    while not condition():
        assert time.monotonic() < deadline, what
        time.sleep(0.05)


def test_a_gateway_answers_a_read_only_back_servers_refusal_and_changes_nothing(serve):
    cards = serve("--quiet")
    setter = cards.client()
    set_output(setter, 1, 0x000005)
    back = serve("--quiet", "--read-only", sim=None, globals_=("--remote", cards.address()))
    front = gateway(serve, back)
    client = front.client()
    before = {card: view(client, card) for card in (1, 2)}
    assert before[1][2] == [OPEN_OUTPUT] and before[2][2] == [OPEN_INPUT]
    writes = [
        ("FC6 word", 1, lambda: client.write_register(0, 0x1234, slave=1)),
        ("FC6 direction to input", 1, lambda: client.write_register(2, 0, slave=1)),
        ("FC6 direction to output", 2, lambda: client.write_register(2, 1, slave=2)),
        ("FC16 word", 1, lambda: client.write_registers(0, [0x1234, 0x0056], slave=1)),
        ("FC16 word and direction to output", 2, lambda: client.write_registers(0, [7, 0, 1], slave=2)),
        ("FC5 coil", 1, lambda: client.write_coil(3, True, slave=1)),
        ("FC15 coils", 1, lambda: client.write_coils(0, [True] * 8, slave=1)),
        ("FC23 word", 1, lambda: read_write(client, 1, [0xFFFF])),
    ]
    for name, card, write in writes:
        assert exception_code(write()) in (0x01, 0x04), name
        assert view(client, card) == before[card], name
    client.close()
    # Nothing reached the cards behind either.
    assert setter.read_holding_registers(0, 3, slave=1).registers == [5, 0, 1]
    assert setter.read_input_registers(2, 1, slave=2).registers == [OPEN_INPUT]
    setter.close()


def test_a_fresh_back_server_finds_its_input_card_left_alone(serve):
    back = serve("--quiet")
    front = gateway(serve, back)
    client = front.client()
    set_output(client, 1, 0x000021)
    lost_at = len(front.lines)
    port = back.port
    back.process.kill()
    back.stop()
    until(lambda: client.read_input_registers(0, 1, slave=1).isError(), "card 1 never lost")
    fresh = serve("--quiet", listen=f"127.0.0.1:{port}", globals_=("--trace",))
    until(lambda: client.read_input_registers(2, 1, slave=1).registers == [OPEN_INPUT], "card 1 never back as input")
    time.sleep(0.3)
    checker = fresh.client()
    assert checker.read_holding_registers(0, 3, slave=1).registers == [0, 0, 0]
    assert checker.read_input_registers(2, 1, slave=1).registers == [OPEN_INPUT]
    checker.close()
    client.close()
    after = "\n".join(front.lines[lost_at:])
    assert not CHANGES.search(after.split("card 1 lost", 1)[-1]), after
    assert not TO_OUTPUT.search(fresh.log()), fresh.log()


def test_the_safe_word_is_logged_only_where_it_was_written_and_is_given_when_the_card_is_back(serve):
    cards = serve("--quiet")
    back = serve("--quiet", sim=None, globals_=("--remote", cards.address()))
    front = gateway(serve, back, "--safe-word", "0x00000F", "--safe-after", "1500")
    client = front.client()
    set_output(client, 1, 0x000003)
    checker = cards.client()
    assert checker.read_holding_registers(0, 3, slave=1).registers == [3, 0, 1]
    port = back.port
    back.process.kill()
    back.stop()
    # The safe word falls due while the back server is away: it is not written, and not said to be.
    front.wait_for(r"cannot write card 1|card 1 (lost|did not answer|may have been written)")
    assert "set to the safe word" not in front.log(), front.log()
    serve("--quiet", sim=None, globals_=("--remote", cards.address()), listen=f"127.0.0.1:{port}")
    front.wait_for(r"outputs set to the safe word 0x00000F: it was still due \(card 1\)")
    assert checker.read_holding_registers(0, 3, slave=1).registers == [0x000F, 0, 1]
    # Cards 2 to 8 were inputs: left as they were.
    for card in range(2, 9):
        assert checker.read_input_registers(2, 1, slave=card).registers == [OPEN_INPUT], card
    checker.close()
    client.close()


def test_a_safe_word_refused_behind_is_logged_as_refused_not_applied(serve):
    cards = serve("--quiet")
    setter = cards.client()
    set_output(setter, 1, 0x000005)
    back = serve("--quiet", "--read-only", sim=None, globals_=("--remote", cards.address()))
    front = gateway(serve, back, "--safe-word", "0x00000F", "--safe-after", "200")
    front.wait_for(r"cannot write card 1: refused")
    time.sleep(1.5)  # a retry round or more: a refused safe word is not tried again
    assert len(re.findall(r"cannot write card 1", front.log())) == 1, front.log()
    assert "set to the safe word" not in front.log(), front.log()
    assert setter.read_holding_registers(0, 3, slave=1).registers == [5, 0, 1]
    setter.close()
