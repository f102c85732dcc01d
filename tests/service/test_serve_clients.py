"""`vantrel serve` under clients that hold on: tricklers in every slot, a peer that retries for
ever where it is refused, and a standard error that nobody reads."""
import os
import re
import select
import socket
import struct
import subprocess
import time

from conftest import VANTREL, refused
from served_process import DEADLINE


def raw_connection(port):
    connection = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return connection


def read_holding(connection, tid):
    """FC3 for register 0 of unit 1 on a raw connection; the answer's transaction and value."""
    connection.sendall(struct.pack(">HHHBBHH", tid, 0, 6, 1, 3, 0, 1))
    answer = b""
    while len(answer) < 11:
        chunk = connection.recv(11 - len(answer))
        assert chunk, "the server closed the connection"
        answer += chunk
    return struct.unpack(">H", answer[:2])[0], struct.unpack(">H", answer[9:11])[0]


def read_until(fd, wanted):
    """What comes on `fd` until `wanted` has come (None: until the end), within the deadline."""
    os.set_blocking(fd, False)
    text = b""
    deadline = time.monotonic() + DEADLINE
    while time.monotonic() < deadline and (wanted is None or wanted not in text):
        select.select([fd], [], [], 0.1)
        try:
            chunk = os.read(fd, 65536)
        except BlockingIOError:
            continue
        if not chunk:
            break
        text += chunk
    return text


def test_default_idle_timeout_is_documented_in_help():
    done = subprocess.run([VANTREL, "serve", "--help"], capture_output=True, text=True, timeout=DEADLINE,
                          stdin=subprocess.DEVNULL)
    assert re.search(r"--idle-timeout.*default 60", done.stdout), done.stdout


def test_tricklers_in_every_slot_leave_room_for_a_new_client(serve):
    # No --idle-timeout: the default one is far longer than this test.
    served = serve()
    tricklers = [raw_connection(served.port) for _ in range(32)]
    request = struct.pack(">HHHBBHH", 9, 0, 6, 1, 3, 0, 1)
    for byte in range(6):  # the first bytes of a request, slowly, and never the rest
        for trickler in tricklers:
            trickler.send(request[byte:byte + 1])
        time.sleep(0.25)
    client = served.client()
    try:
        assert not client.read_holding_registers(0, count=1, slave=1).isError()
    finally:
        client.close()
    served.wait_for(r"disconnect 127\.0\.0\.1:\d+: no request for \d+ ms; its slot given to a new client")
    for trickler in tricklers:
        trickler.close()


def test_a_refusal_repeated_is_logged_once(serve):
    served = serve("--allow", "10.0.0.0/8")
    for _ in range(30):
        assert refused(served.client())
    served.stop()
    refusals = [line for line in served.lines if "not in --allow" in line]
    assert len(refusals) == 2, served.log()
    assert re.search(r"refused 127\.0\.0\.1:\d+: not in --allow", refusals[0])
    assert refusals[1] == "vantrel: refused 127.0.0.1: not in --allow: 29 times more"


def test_a_standard_error_nobody_reads_stops_nothing():
    environment = dict(os.environ, ZODA_SIM_CARDS="", ZODA_TRACE="")
    process = subprocess.Popen([VANTREL, "--sim=all", "serve", "--listen", "127.0.0.1:0"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=environment)
    try:
        port = None
        while port is None:
            line = process.stderr.readline().decode()
            assert line, "the server ended before it listened"
            found = re.search(r"serving cards .* on 127\.0\.0\.1:(\d+) ", line)
            port = int(found.group(1)) if found else None
        # From here on nobody reads its standard error. Each connection logs two lines, so the
        # 2000 connections log some 240 kB, far more than the pipe and the service's buffer hold.
        answered = 0
        for round_ in range(2000):
            with raw_connection(port) as connection:
                for request in range(5):
                    tid = (round_ * 5 + request) % 65536
                    assert read_holding(connection, tid) == (tid, 0)
                    answered += 1
        assert answered == 10_000
        # pymodbus too, after all that.
        from pymodbus.client import ModbusTcpClient
        client = ModbusTcpClient("127.0.0.1", port=port, timeout=DEADLINE, retries=0)
        assert client.connect()
        assert not client.read_coils(0, count=1, slave=1).isError()
        client.close()
        # Read again, the lines kept come, then the count of those dropped.
        log = read_until(process.stderr.fileno(), b"log lines dropped")
        process.terminate()
        log += read_until(process.stderr.fileno(), None)
        assert process.wait(timeout=DEADLINE) == 0
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    log = log.decode()
    assert re.search(r"vantrel: \d+ log lines dropped: the log was not read", log), log[-2000:]
    assert "every card closed" in log.splitlines()[-1]
