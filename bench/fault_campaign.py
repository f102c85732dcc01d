#!/usr/bin/python3
"""A bounded fault campaign against `vantrel serve` and the remote cards, as whole processes on
127.0.0.1 (free ports the system chooses):

  fuzz         random and mutated Modbus TCP frames, pipelined several per send, against a
               simulated server, a read-only one and a gateway (`vantrel --remote ... serve`) in
               front of a third: every answer a well-formed reply or exception for its request,
               a frame that is no Modbus TCP closing the connection, the servers still up;
  connections  many connections opened, trickled byte by byte, reset and dropped, while a client
               checks that the server still answers, and its descriptors back where they were;
  dying        a client writes a counter word while the server (directly, and behind a gateway)
               is stopped, continued, killed and started again at random: every word read back
               is one that was written (or the power-up 0 of a fresh server);
  signals      every end signal with several clients connected: every card closed, every handle
               closed exactly once (the trace), the documented status.

One summary line per part (its counts and the wrong results); status 1 if any part found a fault.
Every part is bounded by a count and by a time (whichever ends first).

  bench/fault_campaign.py --vantrel build/cli/vantrel [--seed N] [--fuzz-frames N] ...
"""
import argparse
import os
import random
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from served_process import ServedProcess  # noqa: E402

DEADLINE = 10.0
KNOWN_EXCEPTIONS = {0x01, 0x02, 0x03, 0x04, 0x06, 0x0A, 0x0B}
WRITE_FUNCTIONS = {5, 6, 15, 16, 23}


# ---------------------------------------------------------------------------------------------
# Servers

class Server(ServedProcess):
    """One `vantrel serve` process on 127.0.0.1 (port 0: the system chooses, unless given)."""

    def __init__(self, vantrel, *arguments, driver=("--sim",), env=None, port=0):
        environment = dict(os.environ, ZODA_SIM_CARDS="", ZODA_TRACE="")
        environment.update(env or {})
        command = [vantrel, *driver, "serve", "--listen", f"127.0.0.1:{port}", "--quiet", *arguments]
        self.command = command
        super().__init__(command, environment)

    def alive(self):
        return self.process.poll() is None


def frame(tid, unit, pdu, protocol=0, length=None):
    return struct.pack(">HHHB", tid, protocol, len(pdu) + 1 if length is None else length, unit) + pdu


def connect(port, timeout=DEADLINE):
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def receive_exactly(sock, count):
    data = b""
    while len(data) < count:
        part = sock.recv(count - len(data))
        if not part:
            return None
        data += part
    return data


def answer(sock):
    """One MBAP answer, None at end of stream."""
    header = receive_exactly(sock, 7)
    if header is None:
        return None
    length = struct.unpack(">H", header[4:6])[0]
    if length < 2 or length > 254:
        return header  # malformed: the checks say why
    rest = receive_exactly(sock, length - 1)
    return None if rest is None else header + rest


def ask(port, adu, timeout=DEADLINE):
    """One request on a connection of its own: its answer (None if none came)."""
    try:
        with connect(port, timeout) as sock:
            sock.sendall(adu)
            return answer(sock)
    except OSError:
        return None


def read_registers(sock, tid, unit, function, first, count):
    """Registers of one read on an open connection; an int (the exception code) or None (no answer)."""
    sock.sendall(frame(tid, unit, struct.pack(">BHH", function, first, count)))
    got = answer(sock)
    if got is None or len(got) < 9 or struct.unpack(">H", got[0:2])[0] != tid:
        return None
    if got[7] & 0x80:
        return got[8]
    return list(struct.unpack(f">{count}H", got[9:9 + 2 * count]))


def healthy(port):
    """Whether the server answers a read of card 1's state register with a present card."""
    got = ask(port, frame(7, 1, bytes([4, 0, 2, 0, 1])))
    return got is not None and len(got) == 11 and got[7] == 4 and got[9:11] in (b"\x00\x01", b"\x00\x02")


def wait_until(condition, timeout=DEADLINE):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


# ---------------------------------------------------------------------------------------------
# (a) Fuzzed frames

def random_pdu(rng):
    """A request PDU: mostly the map's functions with plausible and edge fields, sometimes noise."""
    kind = rng.random()
    if kind < 0.15:
        return bytes(rng.randrange(256) for _ in range(rng.randrange(1, 12)))
    function = rng.choice([1, 2, 3, 4, 5, 6, 15, 16, 23, 7, 8, 17, 43, 0, 0x7F, 0x81])
    address = rng.choice([0, 1, 2, 3, 31, 32, rng.randrange(65536)])
    count = rng.choice([0, 1, 2, 3, 8, 24, 32, 33, 125, 126, 2000, 2001, rng.randrange(65536)])
    if function in (1, 2, 3, 4):
        pdu = struct.pack(">BHH", function, address, count)
    elif function == 5:
        pdu = struct.pack(">BHH", function, address, rng.choice([0xFF00, 0x0000, 0x1234]))
    elif function == 6:
        pdu = struct.pack(">BHH", function, address, rng.choice([0, 1, 2, 0xAA, rng.randrange(65536)]))
    elif function == 15:
        count = rng.choice([1, 8, 24, 32, 33, count])
        size = (count + 7) // 8 if rng.random() < 0.8 else rng.randrange(256)
        data = bytes(rng.randrange(256) for _ in range(min(size, 246)))
        pdu = struct.pack(">BHHB", function, address, count, size & 0xFF) + data
    elif function == 16:
        count = rng.choice([1, 2, 3, count])
        size = 2 * count if rng.random() < 0.8 else rng.randrange(256)
        values = [rng.choice([0, 1, 0xAA, rng.randrange(65536)]) for _ in range(min(size // 2, 123))]
        pdu = struct.pack(">BHHB", function, address, count, size & 0xFF) + b"".join(struct.pack(">H", v) for v in values)
    elif function == 23:
        write_count = rng.choice([1, 2, 3, count])
        size = 2 * write_count if rng.random() < 0.8 else rng.randrange(256)
        values = [rng.choice([0, 1, 0x55, rng.randrange(65536)]) for _ in range(min(size // 2, 120))]
        pdu = struct.pack(">BHHHHB", function, address, rng.choice([1, 2, 3, count]), rng.choice([0, 1, 2, address]),
                          write_count, size & 0xFF) + b"".join(struct.pack(">H", v) for v in values)
    else:
        pdu = bytes([function]) + bytes(rng.randrange(256) for _ in range(rng.randrange(0, 8)))
    if rng.random() < 0.1 and len(pdu) > 1:
        pdu = pdu[:rng.randrange(1, len(pdu))]  # a PDU cut short
    if rng.random() < 0.05:
        pdu += bytes(rng.randrange(256) for _ in range(rng.randrange(1, 8)))  # trailing bytes
    return pdu[:253]


def random_adu(rng, tid):
    pdu = random_pdu(rng)
    unit = rng.choice([1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 0, 9, 255, rng.randrange(256)])
    shape = rng.random()
    # Frames that end the connection are rare, so that most of a pipelined send is answered.
    if shape < 0.015:
        return frame(tid, unit, pdu, protocol=rng.choice([1, 0xFFFF, rng.randrange(1, 65536)]))
    if shape < 0.03:
        return frame(tid, unit, pdu, length=rng.choice([0, 1, 255, 256, 0xFFFF, rng.randrange(255, 65536)]))
    if shape < 0.06:
        return frame(tid, unit, pdu, length=max(0, len(pdu) + 1 + rng.choice([-3, -2, -1, 1, 2, 5])))
    if shape < 0.09:
        return frame(tid, unit, bytes(rng.randrange(256) for _ in range(253)))  # the largest frame
    return frame(tid, unit, pdu)


def split_frames(stream):
    """The stream as the server frames it: (requests, closes). A request is an ADU; `closes` is
    whether a frame that is no Modbus TCP ends the connection (what follows is never answered)."""
    requests, at = [], 0
    while len(stream) - at >= 7:
        protocol, length = struct.unpack(">HH", stream[at + 2:at + 6])
        if protocol != 0 or length < 2 or length > 254:
            return requests, True
        if len(stream) - at < 6 + length:
            break
        adu = stream[at:at + 6 + length]
        if adu[7] & 0x80:
            return requests, True
        requests.append(adu)
        at += 6 + length
    return requests, False


def static_exception(adu, read_only):
    """The exception a request must be answered with whatever the cards' state (None: the state
    decides; a set: any of those)."""
    unit, function, data = adu[6], adu[7], adu[8:]

    def word(at):
        return struct.unpack(">H", data[at:at + 2])[0]

    writes = function in WRITE_FUNCTIONS
    # A read-only service answers every write function 01 before any other check, whatever its
    # unit, address or values.
    if read_only and writes:
        return {0x01}
    if unit < 1 or unit > 8:
        return {0x0A}
    bad = None
    if function in (1, 2, 3, 4):
        if len(data) != 4:
            bad = 0x03
        else:
            first, count = word(0), word(2)
            bits = function in (1, 2)
            size = 32 if bits else 3
            if count < 1 or count > (2000 if bits else 125):
                bad = 0x03
            elif first + count > size:
                bad = 0x02
    elif function == 5:
        if len(data) != 4:
            bad = 0x03
        elif word(2) not in (0xFF00, 0):
            bad = 0x03
        elif word(0) >= 32:
            bad = 0x02
    elif function == 6:
        if len(data) != 4:
            bad = 0x03
        elif word(0) >= 3:
            bad = 0x02
        elif word(0) == 2 and word(2) > 1:
            bad = 0x03
    elif function in (15, 16):
        if len(data) < 5:
            bad = 0x03
        else:
            first, count, size = word(0), word(2), data[4]
            limit, want = (1968, (count + 7) // 8) if function == 15 else (123, 2 * count)
            if count < 1 or count > limit or size != want or len(data) != 5 + size:
                bad = 0x03
            elif first + count > (32 if function == 15 else 3):
                bad = 0x02
            elif function == 16 and first <= 2 < first + count and word(5 + 2 * (2 - first)) > 1:
                bad = 0x03
    elif function == 23:
        if len(data) < 9:
            bad = 0x03
        else:
            read_first, read_count, write_first, write_count, size = word(0), word(2), word(4), word(6), data[8]
            if (read_count < 1 or read_count > 125 or write_count < 1 or write_count > 121 or size != 2 * write_count
                    or len(data) != 9 + size):
                bad = 0x03
            elif read_first + read_count > 3 or write_first + write_count > 3:
                bad = 0x02
            elif write_first <= 2 < write_first + write_count and word(9 + 2 * (2 - write_first)) > 1:
                bad = 0x03
    else:
        return {0x01}
    return {bad} if bad else None


def check_answer(adu, got, read_only):
    """Why `got` is no right answer to `adu` (None if it is one)."""
    if got is None:
        return "no answer"
    tid, unit, function = adu[0:2], adu[6], adu[7]
    if len(got) < 9:
        return f"short answer {got.hex()}"
    if got[0:2] != tid or got[2:4] != b"\0\0" or got[6] != unit:
        return f"header {got[:7].hex()} for {adu[:7].hex()}"
    if struct.unpack(">H", got[4:6])[0] != len(got) - 6:
        return "MBAP length differs from the answer"
    expected = static_exception(adu, read_only)
    if got[7] == function | 0x80:
        if len(got) != 9 or got[8] not in KNOWN_EXCEPTIONS:
            return f"malformed exception {got.hex()}"
        if expected is not None and got[8] not in expected:
            return f"exception {got[8]:02X}, expected {sorted(expected)}"
        if expected is None and got[8] not in (0x01, 0x04, 0x06, 0x0B):
            return f"exception {got[8]:02X} to a well-formed request"
        return None
    if got[7] != function:
        return f"function {got[7]:02X} answers {function:02X}"
    if expected is not None:
        return f"answered {got.hex()} where exception {sorted(expected)} was due"
    data, body = adu[8:], got[8:]
    if function in (1, 2):
        count = struct.unpack(">H", data[2:4])[0]
        size = (count + 7) // 8
        if body[0] != size or len(body) != 1 + size:
            return f"bit read of {count} answered {body.hex()}"
        if count % 8 and body[-1] >> (count % 8):
            return "bits beyond the count set"
    elif function in (3, 4, 23):
        count = struct.unpack(">H", data[2:4])[0]
        first = struct.unpack(">H", data[0:2])[0]
        if body[0] != 2 * count or len(body) != 1 + 2 * count:
            return f"register read of {count} answered {body.hex()}"
        values = struct.unpack(f">{count}H", body[1:])
        state_at = 2 - first
        if function in (3, 23) and 0 <= state_at < count and values[state_at] > 1:
            return f"direction register reads {values[state_at]}"
        if function == 4 and 0 <= state_at < count and values[state_at] > 2:
            return f"card state reads {values[state_at]}"
    elif function in (5, 6):
        if body != data:
            return f"echo {body.hex()} of {data.hex()}"
    elif function in (15, 16):
        if body != data[:4]:
            return f"echo {body.hex()} of {data[:4].hex()}"
    if read_only and function in WRITE_FUNCTIONS:
        return "a write done under --read-only"
    return None


def run_connection(port, stream, read_only, chunks):
    """Sends `stream` in `chunks` sends, half-closes, and checks every answer: (answered, wrong, why)."""
    requests, closes = split_frames(stream)
    wrong = []
    answered = 0
    try:
        sock = connect(port)
    except OSError as error:
        return 0, [f"cannot connect: {error}"]
    with sock:
        try:
            cut = sorted(random.Random(len(stream)).sample(range(1, len(stream)), min(chunks - 1, len(stream) - 1))) \
                if len(stream) > 1 else []
            at = 0
            for end in cut + [len(stream)]:
                sock.sendall(stream[at:end])
                at = end
            sock.shutdown(socket.SHUT_WR)
        except OSError:  # broken pipe, reset, or not connected any more: the server closed it
            if not closes:
                return 0, ["the server closed a connection of well-formed frames while they were sent"]
        for adu in requests:
            try:
                got = answer(sock)
            except (ConnectionResetError, socket.timeout) as error:
                wrong.append(f"{type(error).__name__} before the answer to {adu.hex()}")
                break
            why = check_answer(adu, got, read_only)
            if why:
                wrong.append(f"{why}: request {adu.hex()}")
                break
            answered += 1
        else:
            try:
                rest = sock.recv(64)
                if rest:
                    wrong.append(f"bytes after the last answer: {rest.hex()}")
            except ConnectionResetError:
                pass
            except socket.timeout:
                wrong.append("the connection stayed open after the end of the stream")
    return answered, wrong


def card_words(port):
    """(word, direction) of every card as FC3 over registers 0..2 reads it, or None."""
    words = {}
    try:
        with connect(port) as sock:
            for unit in range(1, 9):
                values = read_registers(sock, unit, unit, 3, 0, 3)
                if not isinstance(values, list):
                    return None
                words[unit] = (values[0] | values[1] << 16, values[2])
    except OSError:
        return None
    return words


def fuzz(options, rng, report):
    vantrel = options.vantrel
    back = Server(vantrel)
    targets = {
        "sim": Server(vantrel),
        "read-only": Server(vantrel, "--read-only"),
        "gateway": Server(vantrel, driver=("--remote", f"127.0.0.1:{back.port}?timeout=3000")),
    }
    start_read_only = card_words(targets["read-only"].port)
    frames = connections = answered = 0
    wrong, resets = [], []
    end = time.monotonic() + options.fuzz_seconds
    tid = 0
    try:
        while frames < options.fuzz_frames and time.monotonic() < end and len(wrong) < 10:
            name = rng.choice(list(targets))
            served = targets[name]
            stream = b""
            for _ in range(rng.choice([1, 1, 2, 3, 5, 8, 16])):
                tid = (tid + 1) & 0xFFFF
                stream += random_adu(rng, tid)
                frames += 1
            if rng.random() < 0.1:
                stream = stream[:rng.randrange(1, len(stream) + 1)]  # truncated at the end
            chunks = rng.choice([1, 1, 2, 4, len(stream)])
            got, faults = run_connection(served.port, stream, name == "read-only", chunks)
            if faults and all("ConnectionResetError" in fault for fault in faults):
                # A reset that the same bytes do not bring again is counted apart (on 127.0.0.1 at
                # thousands of connections a second, a port reused while the server's side of an
                # earlier connection waits out TIME_WAIT can be reset by the system).
                again, faults_again = run_connection(served.port, stream, name == "read-only", chunks)
                if not faults_again:
                    resets.append(faults[0])
                    got, faults = again, []
            connections += 1
            answered += got
            wrong += [f"{name}: {fault} (the connection's bytes: {stream.hex()}, in {chunks} sends)" for fault in faults]
            if connections % 50 == 0:
                for other, server in targets.items():
                    if not server.alive() or not healthy(server.port):
                        wrong.append(f"{other}: the server stopped answering")
        for other, server in list(targets.items()) + [("back", back)]:
            if not server.alive() or not healthy(server.port):
                wrong.append(f"{other}: the server stopped answering")
        if card_words(targets["read-only"].port) != start_read_only:
            wrong.append("read-only: a card changed")
        gateway_view, back_view = card_words(targets["gateway"].port), card_words(back.port)
        if gateway_view != back_view:
            wrong.append(f"gateway: its view {gateway_view} is not the cards' {back_view}")
    finally:
        for server in [*targets.values(), back]:
            server.stop()
    for reset in resets:
        print(f"  fuzz: not brought again by the same bytes: {reset}", flush=True)
    report("fuzz", f"{frames} frames fuzzed, {connections} connections, {answered} answers checked, "
                   f"{len(resets)} resets that the same bytes did not bring again", wrong)


# ---------------------------------------------------------------------------------------------
# (b) Connections opened, trickled and dropped

def one_connection(port, rng, wrong):
    kind = rng.choice(["drop", "partial", "trickle", "reset", "unread", "half"])
    tid = rng.randrange(65536)
    request = frame(tid, rng.randrange(1, 9), bytes([4, 0, 2, 0, 1]))
    try:
        sock = connect(port)
    except OSError as error:
        wrong.append(f"cannot connect: {error}")
        return
    with sock:
        try:
            if kind == "partial":
                sock.sendall(request[:rng.randrange(1, len(request))])
            elif kind == "trickle":
                for byte in request:
                    sock.sendall(bytes([byte]))
                    time.sleep(rng.choice([0, 0.001, 0.003]))
                got = answer(sock)
                if check_answer(request, got, False):
                    wrong.append(f"trickled request: {check_answer(request, got, False)}")
            elif kind == "reset":
                sock.sendall(request[:rng.randrange(1, len(request))])
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            elif kind == "unread":
                sock.sendall(request * rng.randrange(1, 20))
            elif kind == "half":
                sock.sendall(request)
                sock.shutdown(socket.SHUT_WR)
                got = answer(sock)
                if check_answer(request, got, False):
                    wrong.append(f"half-closed request: {check_answer(request, got, False)}")
        except (BrokenPipeError, ConnectionResetError) as error:
            wrong.append(f"{kind}: {error}")


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def connections(options, rng, report):
    served = Server(options.vantrel)
    wrong = []
    opened = batches = checks = 0
    end = time.monotonic() + options.connection_seconds
    try:
        wait_until(lambda: healthy(served.port))
        baseline = descriptors(served.process.pid)
        while opened < options.connections and time.monotonic() < end and len(wrong) < 10:
            size = min(rng.randrange(1, 25), options.connections - opened)
            threads = [threading.Thread(target=one_connection, args=(served.port, random.Random(rng.random()), wrong))
                       for _ in range(size)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(DEADLINE * 2)
            opened += size
            batches += 1
            checks += 1
            if not served.alive() or not healthy(served.port):
                wrong.append(f"the server stopped answering after {opened} connections")
        if not wait_until(lambda: descriptors(served.process.pid) <= baseline):
            wrong.append(f"descriptors {descriptors(served.process.pid)}, {baseline} before the connections")
    finally:
        served.stop()
    report("connections", f"{opened} connections in {batches} batches of up to 24, {checks} health checks", wrong)


# ---------------------------------------------------------------------------------------------
# (c) Writes under a dying server

class Dying:
    """A server that a thread stops, continues, kills and starts again at random, on one port."""

    def __init__(self, vantrel, rng, period):
        self.vantrel, self.rng, self.period = vantrel, rng, period
        self.server = Server(vantrel)
        self.port = self.server.port
        self.epoch = 0
        self.lock = threading.Lock()
        self.stops = self.kills = 0
        self.running = True
        self.thread = threading.Thread(target=self._torment, daemon=True)
        self.thread.start()

    def _torment(self):
        while self.running:
            time.sleep(self.rng.uniform(0, self.period))
            if not self.running:
                break
            action = self.rng.random()
            if action < 0.6:
                self.server.process.send_signal(signal.SIGSTOP)
                self.stops += 1
                time.sleep(self.rng.uniform(0.01, 1.2))  # past the remote cards' 500 ms at times
                self.server.process.send_signal(signal.SIGCONT)
            else:
                with self.lock:
                    self.server.process.kill()
                    self.server.stop()
                    self.kills += 1
                    self.epoch += 1
                    time.sleep(self.rng.uniform(0, 0.3))
                    for _ in range(50):
                        try:
                            self.server = Server(self.vantrel, port=self.port)
                            break
                        except AssertionError:  # the port not free again yet
                            time.sleep(0.1)

    def finish(self):
        self.running = False
        self.thread.join(DEADLINE)
        self.server.process.send_signal(signal.SIGCONT)
        self.server.stop()


class Writer:
    """Writes counter words to card 1 through `port` and reads them back, with a fresh connection
    after any failure; records what each word's write was answered."""

    def __init__(self, port, timeout):
        self.port, self.timeout = port, timeout
        self.sock = None
        self.tid = 0

    def _request(self, pdu):
        self.tid = (self.tid + 1) & 0xFFFF
        adu = frame(self.tid, 1, pdu)
        try:
            if self.sock is None:
                self.sock = connect(self.port, self.timeout)
            self.sock.sendall(adu)
            got = answer(self.sock)
            if got is not None and got[0:2] == adu[0:2] and len(got) >= 9:
                return got
        except OSError:
            pass
        if self.sock is not None:
            self.sock.close()
            self.sock = None
        return None

    def output(self):
        got = self._request(struct.pack(">BHH", 6, 2, 1))
        return got is not None and got[7] == 6

    def write(self, word):
        """'done', 'refused' (an exception), or 'unknown' (no answer)."""
        got = self._request(struct.pack(">BHHBHH", 16, 0, 2, 4, word & 0xFFFF, word >> 16))
        if got is None:
            return "unknown"
        return "done" if got[7] == 16 else f"refused {got[8]:02X}"

    def read_inputs(self):
        got = self._request(struct.pack(">BHH", 4, 0, 2))
        return got is not None and got[7] == 4

    def read(self):
        got = self._request(struct.pack(">BHH", 3, 0, 2))
        if got is None or got[7] != 3:
            return None
        low, high = struct.unpack(">HH", got[9:13])
        return low | high << 16

    def close(self):
        if self.sock is not None:
            self.sock.close()


def writes_under_a_dying_server(options, rng, through_gateway):
    dying = Dying(options.vantrel, random.Random(rng.random()), options.dying_period)
    gateway = Server(options.vantrel, driver=("--remote", f"127.0.0.1:{dying.port}")) if through_gateway else None
    writer = Writer(gateway.port if gateway else dying.port, timeout=3.0)
    # Behind a gateway, the card itself is read too: what the gateway answered written must be there.
    card = Writer(dying.port, timeout=1.0) if gateway else None
    counts = {"done": 0, "refused": 0, "unknown": 0, "skipped": 0, "reads": 0, "known": 0, "taken": 0}
    # `refused`: words whose write was answered with an exception that says it was not done.
    # Those that got no answer, or 04/0B from a gateway, may be applied later still (the server
    # held them while stopped), so they count as written; `uncertain` follows the latter.
    attempted, refused, uncertain = set(), set(), set()
    wrong = []
    end = time.monotonic() + options.dying_seconds
    word = 0
    done_epoch = None  # the server's epoch when a write was last answered done
    try:
        def check_reads():
            for where, reader in (("", writer), (" from the card behind", card)):
                seen = reader.read() if reader is not None else None
                if seen is None:
                    continue
                counts["reads"] += 1
                if seen in uncertain:
                    uncertain.discard(seen)
                    counts["taken"] += 1
                if seen != 0 and seen not in attempted:
                    wrong.append(f"read back 0x{seen:06X}{where}, which was "
                                 f"{'answered with an exception' if seen in refused else 'never written'}")
                # 0 is the power-up word of a server started again, never one left by a write done.
                if seen == 0 and done_epoch is not None and dying.epoch == done_epoch:
                    wrong.append(f"read back 0{where} after a write answered done, with no restart of the"
                                 " server between")

        while word < options.dying_writes and time.monotonic() < end and len(wrong) < 10:
            word += 1
            value = (word * 2654435761) & 0xFFFFFF or 1  # never 0, the power-up word
            # A read of the card's inputs reaches the server behind a gateway, and finds it gone;
            # what a server shows between writes (after a card came back, say) is read too.
            writer.read_inputs()
            check_reads()
            writer.output()
            epoch = dying.epoch
            outcome = writer.write(value) if rng.random() < 0.75 else "skipped"
            counts[outcome.split()[0]] += 1
            if outcome != "skipped":
                # 04 and 0B may be answered for a write that was sent and whose answer did not
                # come in time (the card may have taken it); the others say it was never done.
                definite = outcome.startswith("refused") and outcome.split()[1] not in ("04", "0B")
                (refused if definite else attempted).add(value)
                if outcome.startswith("refused") and not definite:
                    uncertain.add(value)
            if outcome == "done":
                done_epoch = epoch if dying.epoch == epoch else None
            check_reads()
    finally:
        dying.finish()
        writer.close()
        if card:
            card.close()
        if gateway:
            gateway.stop()
    where = "behind a gateway" if through_gateway else "served directly"
    return (f"{where}: {word - counts['skipped']} writes ({counts['done']} done, {counts['refused']} refused, {counts['unknown']} "
            f"unanswered), {counts['taken']} answered 04/0B found taken later, {counts['reads']} read back, "
            f"{dying.stops} stops, {dying.kills} kills"
            + (f", {counts['known']} known faults" if counts["known"] else "")), [f"{where}: {why}" for why in wrong]


def dying(options, rng, report):
    lines, wrong = [], []
    for through_gateway in (False, True):
        line, faults = writes_under_a_dying_server(options, rng, through_gateway)
        lines.append(line)
        wrong += faults
    report("dying", "; ".join(lines), wrong)


# ---------------------------------------------------------------------------------------------
# (d) End signals with clients connected

SIGNAL_STATUS = {signal.SIGINT: 0, signal.SIGTERM: 0, signal.SIGHUP: 0, signal.SIGQUIT: 131}


def signals(options, rng, report):
    wrong = []
    rounds = 0
    end = time.monotonic() + options.signal_seconds
    while rounds < options.signal_rounds and time.monotonic() < end:
        number = list(SIGNAL_STATUS)[rounds % len(SIGNAL_STATUS)]
        behind = None
        if rng.random() < 0.5:
            served = Server(options.vantrel, env={"ZODA_TRACE": "1"})
        else:
            behind = Server(options.vantrel)
            served = Server(options.vantrel, driver=("--remote", f"127.0.0.1:{behind.port}"), env={"ZODA_TRACE": "1"})
        clients = []
        try:
            for unit in range(1, options.signal_clients + 1):
                sock = connect(served.port)
                card = (unit - 1) % 8 + 1
                sock.sendall(frame(unit, card, struct.pack(">BHH", 6, 2, 1)))
                clients.append(sock)
            for sock in clients:
                answer(sock)
            # Some clients in the middle of a frame when the signal comes.
            for sock in clients[::3]:
                sock.sendall(frame(99, 1, bytes([3, 0, 0, 0, 2]))[:5])
            served.process.send_signal(number)
            status = served.process.wait(timeout=DEADLINE)
            served._reader.join(timeout=DEADLINE)
            log = served.log()
            opened = [h for h in re.findall(r"QAPIExtOpenCard\(92, \d\) = (\d+)", log) if h != "0"]
            closed = re.findall(r"QAPIExtCloseCard\((\d+)\)", log)
            name = signal.Signals(number).name
            if status != SIGNAL_STATUS[number]:
                wrong.append(f"{name}: status {status}")
            if sorted(opened) != sorted(closed):
                wrong.append(f"{name}: handles opened {sorted(opened)}, closed {sorted(closed)}")
            if "every card closed" not in log:
                wrong.append(f"{name}: no 'every card closed' in the log")
            for sock in clients:
                try:
                    sock.settimeout(DEADLINE)
                    while sock.recv(64):
                        pass
                except ConnectionResetError:
                    pass
                except socket.timeout:
                    wrong.append(f"{name}: a client left open")
                    break
        except (OSError, subprocess.TimeoutExpired) as error:
            wrong.append(f"{signal.Signals(number).name}: {error}")
        finally:
            for sock in clients:
                sock.close()
            served.stop()
            if behind:
                behind.stop()
        rounds += 1
    report("signals", f"{rounds} servers ended by INT, TERM, HUP, QUIT in turn, {options.signal_clients} clients each",
           wrong)


# ---------------------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--vantrel", required=True, help="the vantrel program")
    parser.add_argument("--seed", type=int, default=None, help="random seed (printed; default: from the time)")
    parser.add_argument("--parts", default="fuzz,connections,dying,signals")
    parser.add_argument("--fuzz-frames", type=int, default=20000)
    parser.add_argument("--fuzz-seconds", type=float, default=60)
    parser.add_argument("--connections", type=int, default=2000)
    parser.add_argument("--connection-seconds", type=float, default=60)
    parser.add_argument("--dying-writes", type=int, default=1000, help="writes per target (direct, gateway)")
    parser.add_argument("--dying-seconds", type=float, default=30, help="seconds per target")
    parser.add_argument("--dying-period", type=float, default=0.3, help="at most this many seconds between faults")
    parser.add_argument("--signal-rounds", type=int, default=8)
    parser.add_argument("--signal-clients", type=int, default=16)
    parser.add_argument("--signal-seconds", type=float, default=60)
    options = parser.parse_args()
    seed = options.seed if options.seed is not None else int(time.time())
    print(f"fault campaign: seed {seed}", flush=True)
    rng = random.Random(seed)
    faults = []

    def report(part, counts, wrong):
        print(f"{part}: {counts}; {len(wrong)} wrong", flush=True)
        for why in wrong:
            print(f"  {part}: {why}", flush=True)
        faults.extend(wrong)

    parts = {"fuzz": fuzz, "connections": connections, "dying": dying, "signals": signals}
    for name in options.parts.split(","):
        started = time.monotonic()
        parts[name](options, rng, report)
        print(f"  ({name}: {time.monotonic() - started:.1f} s)", flush=True)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
