"""Fixtures of the zoda_ttl24 tests: simulated cards, a recorder of the controller's messages,
controllers that are closed after each test, and `vantrel serve` processes on 127.0.0.1."""

import os
import subprocess
import sys
import textwrap

import pytest

import zoda_ttl24 as z

# The served process the service's tests use too.
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "support"))
from served_process import DEADLINE, ServedProcess  # noqa: E402,F401 (DEADLINE for the tests)


class Messages:
    """An on_message handler that records (code, caption, text) and can act on a code."""

    def __init__(self):
        self.seen = []
        self.actions = {}

    def __call__(self, code, caption, text):
        self.seen.append((code, caption, text))
        action = self.actions.pop(code, None)
        if action is not None:
            action()

    @property
    def codes(self):
        return [code for code, _, _ in self.seen]

    def on(self, code, action):
        """Runs `action` (once) from inside the box of message `code`."""
        self.actions[code] = action


@pytest.fixture
def messages():
    return Messages()


@pytest.fixture
def make_controller(messages):
    """Controller(driver, on_message=messages), closed at the end of the test."""
    made = []

    def make(driver="sim", **options):
        options.setdefault("on_message", messages)
        controller = z.Controller(driver, **options)
        made.append(controller)
        return controller

    yield make
    for controller in made:
        controller.close()


def user_mode_on(controller, card):
    """Selects `card` in user mode."""
    controller.USBportconnect = z.TQUSBConnect.user
    controller.USBportAddr = card


def run_python(code, env=None, timeout=60):
    """Runs `code` in a fresh interpreter like this one, with this environment changed by `env`
    (a value of None removes the variable)."""
    full_env = dict(os.environ)
    for name, value in (env or {}).items():
        if value is None:
            full_env.pop(name, None)
        else:
            full_env[name] = value
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=full_env, capture_output=True,
                          text=True, timeout=timeout)


class Served(ServedProcess):
    """`vantrel --sim serve ARGUMENTS` on a port of 127.0.0.1 the system chooses."""

    def __init__(self, *arguments):
        environment = dict(os.environ, ZODA_SIM_CARDS="", ZODA_TRACE="")
        command = [os.environ["ZODA_TEST_VANTREL"], "--sim", "serve", "--listen", "127.0.0.1:0", *arguments]
        super().__init__(command, environment)


@pytest.fixture
def serve():
    """serve(*arguments) starts `vantrel --sim serve ARGUMENTS`; every one is stopped at the end."""
    started = []

    def start(*arguments):
        served = Served(*arguments)
        started.append(served)
        return served

    yield start
    for served in started:
        served.stop()
