"""`vantrel run` on remote cards whose server hangs (SIGSTOP of a real `vantrel --sim serve` on
127.0.0.1) while a step waits for its answer: every data step fails, naming the card and why, and
never passes with the 0 a lost card reads. A write whose answer never came may have been carried
out, and is said to be so: the server holds the word once it runs again.

Every process here has a deadline; the server ends with the test however the test ends."""

import os
import re
import signal
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from served_process import DEADLINE, ServedProcess  # noqa: E402

VANTREL = os.environ["VANTREL"]
TIMEOUT_MS = 300
# The script sleeps here while the test stops the server; far longer than the test needs to.
PAUSE_MS = 1500


def environment(**extra):
    env = dict(os.environ)
    for name in ("ZODA_SIM_CARDS", "ZODA_TRACE", "ZODA_REMOTE"):
        env.pop(name, None)
    env.update(extra)
    return env


@pytest.fixture
def served():
    server = ServedProcess([VANTREL, "--sim", "serve", "--listen", "127.0.0.1:0"], environment())
    yield server
    server.stop()


def run_with_server_stopped(served, setup, step):
    """Runs `setup`, a read, a pause and `step` on card 1 of `served`, stopping the server in the
    pause. The tool's trace of the read, the last call before the pause, says when it has begun."""
    script = "\n".join(["open", *setup, "read", f"sleep {PAUSE_MS}", step]) + "\n"
    remote = f"{served.address()}?timeout={TIMEOUT_MS}"
    tool = subprocess.Popen([VANTREL, "--remote", remote, "run", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=environment(ZODA_TRACE="1"))
    try:
        tool.stdin.write(script)
        tool.stdin.close()
        tool.stdin = None  # written whole; communicate() reads the rest
        stderr = []
        for line in tool.stderr:
            stderr.append(line)
            if re.search(r"\] QAPIExtReadDI32\(", line):
                break
        assert "QAPIExtReadDI32(" in "".join(stderr), "".join(stderr)
        served.process.send_signal(signal.SIGSTOP)
        rest_out, rest_err = tool.communicate(timeout=DEADLINE + PAUSE_MS / 1000)
    finally:
        if tool.poll() is None:
            tool.kill()
            tool.wait()
    return tool.returncode, rest_out, "".join(stderr) + rest_err


def messages(stderr):
    """The tool's own lines, without the trace."""
    return "\n".join(line for line in stderr.splitlines() if line.startswith("vantrel:") and "remote cards at" not in line)


# setup, the step the server hangs in, and what its line must say after the card's name
STEPS = [
    (["direction input"], "read", "cannot read card 1: it is lost"),
    (["direction input"], "expect 0x000000", "cannot read card 1: it is lost"),
    (["direction input"], "wait 0x000000 within 1000", "cannot read card 1: it is lost"),
    (["direction input"], "get 3", "cannot read card 1: it is lost"),
    (["direction output"], "write 0x000005", "may have been written"),
    (["direction output"], "set 3=1", "may have been written"),
    (["direction input"], "direction output", "cannot set the direction of card 1 for certain"),
    (["direction output"], "linetest", "card 1 may have been written"),
]


@pytest.mark.parametrize("setup,step,says", STEPS, ids=[s[1] for s in STEPS])
def test_a_step_the_server_hangs_in_fails_naming_the_card(served, setup, step, says):
    status, stdout, stderr = run_with_server_stopped(served, setup, step)
    lines = messages(stderr)
    assert status == 1, f"stdout:\n{stdout}\nstderr:\n{stderr}"
    assert re.search(r"stdin:5: .*card 1", lines), lines
    assert f"no answer from {served.address()} in {TIMEOUT_MS} ms" in lines, lines
    assert says in lines, lines
    assert "not written" not in lines, lines


def holding_registers(port, unit, address, count):
    from pymodbus.client import ModbusTcpClient
    client = ModbusTcpClient("127.0.0.1", port=port, timeout=2, retries=0)
    assert client.connect()
    try:
        answer = client.read_holding_registers(address, count=count, slave=unit)
        assert not answer.isError(), answer
        return list(answer.registers)
    finally:
        client.close()


def test_a_write_whose_answer_never_came_may_have_been_written_and_was(served):
    status, _, stderr = run_with_server_stopped(served, ["direction output"], "write 0x00A5C3")
    lines = messages(stderr)
    assert status == 1
    assert f"card 1 may have been written: no answer from {served.address()} in {TIMEOUT_MS} ms" in lines, lines
    served.process.send_signal(signal.SIGCONT)
    deadline = time.monotonic() + DEADLINE
    while holding_registers(served.port, 1, 0, 2) != [0xA5C3, 0x0000] and time.monotonic() < deadline:
        time.sleep(0.02)
    assert holding_registers(served.port, 1, 0, 2) == [0xA5C3, 0x0000], "the server carried the write out"
