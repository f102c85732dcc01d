"""A served simulated card: `vantrel --sim serve` on a port of 127.0.0.1 the system chooses."""
import os
import re
import resource
import signal
import subprocess
import threading
import time

import pytest
from pymodbus.client import ModbusTcpClient
from pymodbus.exceptions import ConnectionException

VANTREL = os.environ["ZODA_TEST_VANTREL"]
DEADLINE = 10.0


class Served:
    """One `vantrel serve` process; its stderr is collected line by line."""

    def __init__(self, *arguments, sim="all", env=None, descriptors=None, globals_=(), listen="127.0.0.1:0"):
        environment = dict(os.environ, ZODA_SIM_CARDS="", ZODA_TRACE="")
        environment.update(env or {})
        command = [VANTREL, *([f"--sim={sim}"] if sim else []), *globals_, "serve", "--listen", listen, *arguments]
        limit = None
        if descriptors is not None:
            def limit():
                resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, env=environment, preexec_fn=limit)
        self.lines = []
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        line = self.wait_for(r"serving cards .* on 127\.0\.0\.1:(\d+) ")
        self.port = int(re.search(r"127\.0\.0\.1:(\d+) ", line).group(1))

    def _read(self):
        for line in self.process.stderr:
            with self._changed:
                self.lines.append(line.rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def wait_for(self, pattern, timeout=DEADLINE):
        """The first log line that matches `pattern`, waiting for it to come."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for line in self.lines:
                    if re.search(pattern, line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or (self.process.poll() is not None and not self._reader.is_alive()):
                    raise AssertionError(f"no line matching {pattern!r} in:\n" + "\n".join(self.lines))
                self._changed.wait(min(left, 0.1))

    def log(self):
        with self._changed:
            return "\n".join(self.lines)

    def client(self, **options):
        client = ModbusTcpClient("127.0.0.1", port=self.port, timeout=DEADLINE, retries=0, **options)
        assert client.connect()
        return client

    def stop(self, signal_number=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(signal_number)
        try:
            status = self.process.wait(timeout=DEADLINE)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
        self._reader.join(timeout=DEADLINE)
        return status


def has_remote_option():
    """Whether this build's vantrel takes --remote HOST:PORT."""
    done = subprocess.run([VANTREL, "--help"], capture_output=True, text=True, timeout=DEADLINE,
                          stdin=subprocess.DEVNULL)
    return "--remote" in done.stdout


def refused(client):
    """Whether the server closed the client's connection instead of answering."""
    try:
        return client.read_coils(0, 1, slave=1).isError()
    except ConnectionException:
        return True


@pytest.fixture
def serve():
    """serve(*arguments, sim=..., env=...) starts a server; every one is stopped at the end."""
    started = []

    def start(*arguments, **options):
        served = Served(*arguments, **options)
        started.append(served)
        return served

    yield start
    for served in started:
        served.stop()


def mbpoll(port, *arguments, values=()):
    """mbpoll once against 127.0.0.1:port with PDU addressing (-0), writing `values` if given; its
    status and output."""
    done = subprocess.run(["mbpoll", "-m", "tcp", "-p", str(port), "-0", "-1", "-o", "5", *arguments, "127.0.0.1",
                           *values],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=DEADLINE * 2)
    return done.returncode, done.stdout + done.stderr
