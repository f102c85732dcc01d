"""A `vantrel serve` process for the tests of the service and of its clients: started on a port
of 127.0.0.1 the system chooses, its stderr collected line by line, stopped for good at the end."""
import re
import signal
import subprocess
import threading
import time

DEADLINE = 10.0


class ServedProcess:
    """`command` is the whole command line; it must listen on 127.0.0.1:0 and log its address."""

    def __init__(self, command, environment, preexec_fn=None, stdout=subprocess.DEVNULL):
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                                        text=True, env=environment, preexec_fn=preexec_fn)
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

    def address(self):
        return f"127.0.0.1:{self.port}"

    def stop(self, signal_number=signal.SIGTERM):
        """Ends the server (one a test left stopped is let go on first) and gives its status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGCONT)
            self.process.send_signal(signal_number)
        try:
            status = self.process.wait(timeout=DEADLINE)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
        self._reader.join(timeout=DEADLINE)
        return status
