"""A served simulated card: `vantrel --sim serve` on a port of 127.0.0.1 the system chooses."""
import os
import resource
import subprocess
import sys

import pytest
from pymodbus.client import ModbusTcpClient
from pymodbus.exceptions import ConnectionException

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from served_process import DEADLINE, ServedProcess  # noqa: E402

VANTREL = os.environ["ZODA_TEST_VANTREL"]


class Served(ServedProcess):
    """One `vantrel serve` process; its stderr is collected line by line."""

    def __init__(self, *arguments, sim="all", env=None, descriptors=None, globals_=(), listen="127.0.0.1:0"):
        environment = dict(os.environ, ZODA_SIM_CARDS="", ZODA_TRACE="")
        environment.update(env or {})
        command = [VANTREL, *([f"--sim={sim}"] if sim else []), *globals_, "serve", "--listen", listen, *arguments]
        limit = None
        if descriptors is not None:
            def limit():
                resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))
        super().__init__(command, environment, preexec_fn=limit, stdout=subprocess.PIPE)

    def client(self, **options):
        client = ModbusTcpClient("127.0.0.1", port=self.port, timeout=DEADLINE, retries=0, **options)
        assert client.connect()
        return client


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
