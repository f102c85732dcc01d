"""Fixtures of the remote cards' end-to-end tests: Modbus TCP servers on 127.0.0.1 (a pymodbus
module, our own `vantrel serve`), each in a process of its own that a test can kill and start
again on the same port, and the tool `vantrel` run against them.

Every server ends by itself after a bounded lifetime, and every wait here has a deadline."""

import ctypes
import os
import re
import signal
import socket
import subprocess
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
VANTREL = os.environ.get("ZODA_VANTREL", "")
# Far longer than a server on loopback needs to start, far shorter than the test's timeout.
START_DEADLINE = 10.0
SERVER_LIFETIME = 60.0


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, process):
    deadline = time.monotonic() + START_DEADLINE
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"the server ended at start with status {process.returncode}: "
                               f"{process.stderr.read().decode(errors='replace')}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError(f"no server listening on 127.0.0.1:{port} after {START_DEADLINE} s")


def die_with_the_test():
    """In the child: the kernel kills it when the test process ends, however that ends."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Server:
    """A server process on a fixed port of 127.0.0.1 that can be killed and started again."""

    def __init__(self, command):
        self.port = free_port()
        self._command = command
        self.process = None

    def start(self):
        self.process = subprocess.Popen(self._command(self.port), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        preexec_fn=die_with_the_test)
        wait_listening(self.port, self.process)

    def kill(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=START_DEADLINE)
        if self.process is not None:
            self.process.stderr.close()
        self.process = None

    def address(self, query=""):
        return f"127.0.0.1:{self.port}" + (f"?{query}" if query else "")


# The module the generic-module tests speak to: unit 3, 24 lines, coils from 16 and discrete
# inputs from 32 (so that an address base that is not applied, or applied to the wrong kind of
# line, shows), with its inputs wired back from its coils.
MODULE = {"unit": 3, "coils": 16, "inputs": 32, "lines": 24}
MODULE_QUERY = "&".join(f"{key}={value}" for key, value in MODULE.items())


def module_command(loopback):
    def command(port):
        line = [sys.executable, os.path.join(HERE, "module_server.py"), "--port", str(port),
                "--lifetime", str(SERVER_LIFETIME)]
        for key, value in MODULE.items():
            line += [f"--{key}", str(value)]
        return line + (["--loopback"] if loopback else [])
    return command


@pytest.fixture
def module():
    """A pymodbus module with the loopback wiring, listening."""
    server = Server(module_command(loopback=True))
    server.start()
    yield server
    server.kill()


def open_card(driver, card=1):
    """A controller on `driver` with `card` opened in user mode (or not, where it did not open),
    and the list of the messages it reported."""
    import zoda_ttl24 as z
    messages = []
    c = z.Controller(driver, on_message=lambda code, caption, text: messages.append((code, text)))
    c.USBportconnect = z.TQUSBConnect.user
    c.USBportAddr = card
    try:
        c.USBportactive = True
    except z.ZodaError:
        pass
    return c, messages


def assert_read_fails_loudly(c):
    """A read of the controller's current card, whose server stopped answering, must fail.

    Where the module raises for a card that is not ready, the read raises with the state "lost";
    a module without that error still reads the dead handle, which gives 0."""
    import zoda_ttl24 as z
    if not hasattr(z, "CardNotReadyError"):
        assert c.USBportRead() == 0
        return
    with pytest.raises(z.CardNotReadyError) as raised:
        c.USBportRead()
    assert raised.value.state == "lost"


def vantrel(*arguments, timeout=20):
    """Runs the tool; its CompletedProcess with text output."""
    return subprocess.run([VANTREL, *arguments], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=timeout)


def vantrel_help(*command):
    """The tool's help text (of `command`), or None where it has none (no tool, no such command)."""
    if not VANTREL or not os.access(VANTREL, os.X_OK):
        return None
    result = vantrel(*command, "--help")
    return result.stdout if result.returncode == 0 else None


def vantrel_has_remote_option():
    return "--remote" in (vantrel_help() or "")


def vantrel_has_serve_command():
    return re.search(r"^\s+serve\s", vantrel_help() or "", re.MULTILINE) is not None


requires_remote_option = pytest.mark.skipif(not vantrel_has_remote_option(),
                                            reason="vantrel has no --remote option in this build")


def serve_command(port):
    return [VANTREL, "--sim=all", "serve", "--listen", f"127.0.0.1:{port}", "--quiet"]


@pytest.fixture
def served():
    """Our own server, `vantrel --sim serve`, on eight simulated cards, listening."""
    if not vantrel_has_serve_command():
        pytest.skip("vantrel has no serve command in this build")
    server = Server(serve_command)
    server.start()
    yield server
    server.kill()
