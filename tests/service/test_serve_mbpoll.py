"""`vantrel serve` through mbpoll alone: every exception it can ask for, the options that refuse
clients, the idle timeout, absent and lost cards, and the quick start as the README gives it
(mbpoll's 1-based references)."""
import os
import queue
import re
import shlex
import subprocess
import threading
import time

import pytest

from conftest import DEADLINE, has_remote_option, mbpoll

# libmodbus' texts for the exception codes, as mbpoll prints them.
ILLEGAL_FUNCTION = "Illegal function"                     # 01
ILLEGAL_ADDRESS = "Illegal data address"                  # 02
ILLEGAL_VALUE = "Illegal data value"                      # 03
GATEWAY_PATH = "Gateway path unavailable"                 # 0A
GATEWAY_TARGET = "Target device failed to respond"        # 0B


def unchanged(port, unit):
    """Whether the card's output word and direction are still 0, 0, input."""
    status, output = mbpoll(port, "-a", str(unit), "-t", "4", "-r", "0", "-c", "3")
    return status == 0 and re.search(r"\[0\]:\s+0\s+\[1\]:\s+0\s+\[2\]:\s+0\b", output) is not None


@pytest.mark.parametrize("name, arguments, values, text", [
    ("holding register past the map", ["-a", "1", "-t", "4", "-r", "3"], [], ILLEGAL_ADDRESS),
    ("input register past the map", ["-a", "1", "-t", "3", "-r", "2", "-c", "2"], [], ILLEGAL_ADDRESS),
    ("coils past the map", ["-a", "1", "-t", "0", "-r", "31", "-c", "2"], [], ILLEGAL_ADDRESS),
    ("discrete input past the map", ["-a", "1", "-t", "1", "-r", "32"], [], ILLEGAL_ADDRESS),
    ("write past the map", ["-a", "1", "-t", "4", "-r", "3"], ["0"], ILLEGAL_ADDRESS),
    ("direction other than 0 or 1", ["-a", "1", "-t", "4", "-r", "2"], ["5"], ILLEGAL_VALUE),
    ("coils of an input card (15)", ["-a", "1", "-t", "0", "-r", "0"], ["1", "0"], ILLEGAL_FUNCTION),
    ("output word of an input card (16)", ["-a", "1", "-t", "4", "-r", "0"], ["1", "2"], ILLEGAL_FUNCTION),
    ("output word of an input card (6)", ["-a", "1", "-t", "4", "-r", "0"], ["1"], ILLEGAL_FUNCTION),
    ("unit that is no card", ["-a", "9", "-t", "0", "-r", "0"], [], GATEWAY_PATH),
])
def test_exceptions_through_mbpoll(serve, name, arguments, values, text):
    served = serve()
    status, output = mbpoll(served.port, *arguments, values=values)
    assert status != 0, name
    assert text in output, output
    assert unchanged(served.port, 1)


def test_absent_card_through_mbpoll(serve):
    served = serve(sim="2")
    status, output = mbpoll(served.port, "-a", "1", "-t", "4", "-r", "0", "-c", "2")
    assert status != 0
    assert GATEWAY_TARGET in output, output
    status, output = mbpoll(served.port, "-a", "1", "-t", "4", "-r", "2", values=["1"])
    assert GATEWAY_TARGET in output, output
    # The state register alone answers: 0, absent.
    status, output = mbpoll(served.port, "-a", "1", "-t", "3", "-r", "2")
    assert status == 0, output
    assert re.search(r"\[2\]:\s+0\b", output), output


def test_single_coil_write_through_mbpoll(serve):
    served = serve()
    assert mbpoll(served.port, "-a", "7", "-t", "4", "-r", "2", values=["1"])[0] == 0
    status, output = mbpoll(served.port, "-a", "7", "-t", "0", "-r", "9", values=["1"])
    assert status == 0, output
    status, output = mbpoll(served.port, "-a", "7", "-t", "4", "-r", "0", "-c", "1")
    assert re.search(r"\[0\]:\s+512\b", output), output
    # The loopback plug carries it to the inputs.
    status, output = mbpoll(served.port, "-a", "7", "-t", "1", "-r", "8", "-c", "3")
    assert re.search(r"\[8\]:\s+0\s+\[9\]:\s+1\s+\[10\]:\s+0\b", output), output


def test_read_only_through_mbpoll(serve):
    served = serve("--read-only")
    for arguments, values in ((["-t", "4", "-r", "2"], ["1"]), (["-t", "0", "-r", "0"], ["1"]),
                              (["-t", "4", "-r", "0"], ["1", "2"]), (["-t", "0", "-r", "0"], ["1", "1"])):
        status, output = mbpoll(served.port, "-a", "1", *arguments, values=values)
        assert status != 0, arguments
        assert ILLEGAL_FUNCTION in output, output
    status, output = mbpoll(served.port, "-a", "1", "-t", "3", "-r", "2")
    assert status == 0, output
    assert re.search(r"\[2\]:\s+1\b", output), output
    assert unchanged(served.port, 1)


def test_allow_refuses_mbpoll_from_another_network(serve):
    served = serve("--allow", "10.0.0.0/8")
    status, output = mbpoll(served.port, "-a", "1", "-t", "0", "-r", "0")
    assert status != 0, output
    served.wait_for(r"refused 127\.0\.0\.1:\d+: not in --allow")


def test_allow_lets_mbpoll_of_its_network_in(serve):
    served = serve("--allow", "127.0.0.1/32")
    status, output = mbpoll(served.port, "-a", "1", "-t", "3", "-r", "2")
    assert status == 0, output


def test_max_clients_refuses_mbpoll_while_the_slot_is_held(serve):
    served = serve("--max-clients", "1")
    holder = served.client()
    assert not holder.read_coils(0, 1, slave=1).isError()
    status, output = mbpoll(served.port, "-a", "1", "-t", "0", "-r", "0")
    assert status != 0, output
    served.wait_for(r"refused .*--max-clients")
    holder.close()
    served.wait_for(r"disconnect .*\(0 clients\)")
    status, output = mbpoll(served.port, "-a", "1", "-t", "0", "-r", "0")
    assert status == 0, output


def test_idle_timeout_closes_mbpoll_polling_slower_than_it(serve):
    served = serve("--idle-timeout", "0.3")
    # mbpoll keeps its connection between polls; a poll a second is silence longer than 0.3 s.
    poller = subprocess.Popen(["mbpoll", "-m", "tcp", "-p", str(served.port), "-0", "-o", "2", "-l", "1000",
                               "-a", "1", "-t", "3", "-r", "2", "127.0.0.1"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              text=True)
    # Its complaints are read as they come: the poll after the disconnect may come late on a
    # loaded machine, so the test waits for it instead of for a fixed time.
    complaints = queue.Queue()
    reader = threading.Thread(target=lambda: [complaints.put(line) for line in poller.stderr], daemon=True)
    reader.start()
    errors = ""
    try:
        served.wait_for(r"disconnect .*no request for 300 ms \(--idle-timeout\)")
        deadline = time.monotonic() + DEADLINE
        while "failed" not in errors and time.monotonic() < deadline:
            try:
                errors += complaints.get(timeout=0.1)
            except queue.Empty:
                pass
    finally:
        poller.terminate()
        poller.wait(timeout=DEADLINE)
    assert "failed" in errors, errors


@pytest.mark.skipif(not has_remote_option(), reason="vantrel has no --remote option in this build")
def test_lost_card_through_mbpoll(serve):
    """A server of remote cards whose server behind dies: its cards are lost, mbpoll is told 0B."""
    behind = serve("--quiet")
    front = serve("--quiet", sim=None, globals_=("--remote", f"127.0.0.1:{behind.port}"))
    assert mbpoll(front.port, "-a", "3", "-t", "3", "-r", "0", "-c", "3")[0] == 0
    behind.process.kill()
    behind.stop()
    deadline = time.monotonic() + DEADLINE
    while True:
        status, output = mbpoll(front.port, "-a", "3", "-t", "3", "-r", "0", "-c", "2")
        if status != 0:
            break
        assert time.monotonic() < deadline, output
        time.sleep(0.05)
    assert GATEWAY_TARGET in output, output
    front.wait_for(r"card 3 lost")


README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def readme_quick_start():
    """The mbpoll command lines of the README's quick start, as word lists."""
    with open(README, encoding="utf-8") as readme:
        text = readme.read()
    section = text[text.index("### Quick start"):text.index("### The map")]
    return [shlex.split(line) for line in re.findall(r"^mbpoll .*$", section, re.M)]


def quick_start(port, command):
    """One of the README's mbpoll lines against this server's port, polling once."""
    command = list(command)
    assert command[command.index("-p") + 1] == "1502", command
    command[command.index("-p") + 1] = str(port)
    if "-1" not in command:  # the README's first line polls until Ctrl-C
        command.insert(1, "-1")
    done = subprocess.run([*command[:1], "-o", "5", *command[1:]], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=DEADLINE * 2)
    return done.returncode, done.stdout + done.stderr


def test_the_quick_start_of_the_readme(serve):
    """The README's lines as they stand (mbpoll's 1-based references), then the word they wrote
    read back."""
    served = serve()
    commands = readme_quick_start()
    assert len(commands) == 4, commands
    status, output = quick_start(served.port, commands[0])
    assert status == 0, output
    assert re.search(r"(\[\d\]:\s+0\s+){8}", output), output
    for command in commands[1:3]:
        status, output = quick_start(served.port, command)
        assert status == 0, output
    status, output = quick_start(served.port, commands[3])
    assert status == 0, output
    # Input registers 0..2 of card 2 at mbpoll's references 1..3: the word the loopback plug
    # carries back, then the state, open as output.
    assert re.search(r"\[1\]:\s+170\s+\[2\]:\s+0\s+\[3\]:\s+2\b", output), output
