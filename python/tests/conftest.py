"""Fixtures of the zoda_ttl24 tests: simulated cards, a recorder of the controller's messages,
controllers that are closed after each test, and `vantrel serve` processes on 127.0.0.1."""

import os
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import zoda_ttl24 as z


def pytest_configure(config):
    config.addinivalue_line("markers", "refusals: needs a driver that says how each call went (reports_refusals)")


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


DEADLINE = 10.0


class Served:
    """One `vantrel --sim serve` process on a port of 127.0.0.1 the system chooses; its log is
    collected line by line."""

    def __init__(self, *arguments):
        environment = dict(os.environ, ZODA_SIM_CARDS="", ZODA_TRACE="")
        command = [os.environ["ZODA_TEST_VANTREL"], "--sim", "serve", "--listen", "127.0.0.1:0", *arguments]
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True, env=environment)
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

    def address(self):
        return f"127.0.0.1:{self.port}"

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGCONT)  # one a test left stopped
            self.process.terminate()
        try:
            self.process.wait(timeout=DEADLINE)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
        self._reader.join(timeout=DEADLINE)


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
