"""The tool's card commands against a real `vantrel --sim serve` on 127.0.0.1: a write the server
refuses fails naming the card, and looking at a card (read, get, watch) leaves its direction as
the server has it.

Every process here has a deadline; the server ends with the test however the test ends."""

import ctypes
import os
import re
import signal
import socket
import subprocess
import time

import pytest

VANTREL = os.environ["VANTREL"]
DEADLINE = 10.0


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def die_with_the_test():
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def environment():
    env = dict(os.environ)
    for name in ("ZODA_SIM_CARDS", "ZODA_TRACE", "ZODA_REMOTE"):
        env.pop(name, None)
    return env


@pytest.fixture
def serve():
    """Starts `vantrel --sim serve` with the given options on a free port; its port."""
    started = []

    def start(*options):
        port = free_port()
        process = subprocess.Popen([VANTREL, "--sim", "--quiet", "serve", "--listen", f"127.0.0.1:{port}", *options],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   env=environment(), preexec_fn=die_with_the_test)
        started.append(process)
        deadline = time.monotonic() + DEADLINE
        while time.monotonic() < deadline:
            assert process.poll() is None, process.stderr.read().decode(errors="replace")
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                    return port
            except OSError:
                time.sleep(0.02)
        raise AssertionError(f"serve did not listen on 127.0.0.1:{port} within {DEADLINE} s")

    yield start
    for process in started:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        process.stderr.close()


def vantrel(port, *arguments):
    done = subprocess.run([VANTREL, "--quiet", "--remote", f"127.0.0.1:{port}", *arguments],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, env=environment(),
                          timeout=DEADLINE)
    return done.returncode, done.stdout, done.stderr


def card_state(port, card):
    """Input register 2 of unit `card`, read with pymodbus: 0 absent, 1 open input, 2 open output."""
    from pymodbus.client import ModbusTcpClient
    client = ModbusTcpClient("127.0.0.1", port=port, timeout=2)
    assert client.connect()
    try:
        answer = client.read_input_registers(2, count=1, slave=card)
        assert not answer.isError(), answer
        return answer.registers[0]
    finally:
        client.close()


OPEN_INPUT = 1
OPEN_OUTPUT = 2


@pytest.mark.parametrize("arguments, action", [
    (("write", "1", "0x1"), "write"),
    (("write", "1", "0x1", "--mask", "0x1"), "write"),
    (("set", "1", "0=1"), "set lines of"),
    (("direction", "1", "output"), "set the direction of"),
])
def test_a_write_the_server_refuses_fails_naming_the_card(serve, arguments, action):
    port = serve("--read-only")
    status, out, errors = vantrel(port, *arguments)
    assert status == 1, errors
    assert out == ""
    lines = [line for line in errors.splitlines() if line.startswith("vantrel: ")]
    assert len(lines) == 1, errors
    # The server's answer is its own text; the card and that it refused are the tool's.
    assert lines[0].startswith(f"vantrel: cannot {action} card 1: refused"), errors
    assert "not written" not in errors


def test_a_card_that_does_not_open_says_why_on_its_line():
    status, out, errors = vantrel(free_port(), "read", "3")
    assert status == 1
    assert out == ""
    assert re.search(r"^vantrel: card 3 did not answer(: .+)?$", errors, re.MULTILINE), errors
    assert "qlibxdrv" not in errors, "message 11 is the window's; the tool names the card and the reason"


@pytest.mark.parametrize("look", [
    ("read", "1"),
    ("get", "1", "0"),
    ("watch", "1", "--duration", "0.05"),
])
def test_looking_at_an_output_card_keeps_its_direction(serve, look):
    port = serve()
    assert vantrel(port, "write", "1", "0x5")[0] == 0
    assert card_state(port, 1) == OPEN_OUTPUT
    status, out, errors = vantrel(port, *look)
    assert status == 0, errors
    assert card_state(port, 1) == OPEN_OUTPUT, "looking at the card released its outputs"
    # Its outputs still drive the word, which the loopback reads back.
    assert vantrel(port, "read", "1")[1] == "0x000005\n"


def test_a_direction_asked_for_is_set(serve):
    port = serve()
    assert vantrel(port, "write", "1", "0x5")[0] == 0
    status, out, errors = vantrel(port, "read", "1", "--direction", "input")
    assert status == 0, errors
    assert card_state(port, 1) == OPEN_INPUT
