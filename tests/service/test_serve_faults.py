"""Faults and load on `vantrel serve`: bad clients, slow clients, many clients, many connections."""
import os
import socket
import struct
import subprocess
import sys
import threading
import time

import pytest

from conftest import has_remote_option

DEADLINE = 10.0


def frame(tid, unit, pdu):
    return struct.pack(">HHHB", tid, 0, len(pdu) + 1, unit) + pdu


def read_state(unit=1, tid=1):
    return frame(tid, unit, bytes([0x04, 0, 2, 0, 1]))


def connect(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def answer(sock):
    header = b""
    while len(header) < 7:
        part = sock.recv(7 - len(header))
        if not part:
            return None
        header += part
    length = struct.unpack(">H", header[4:6])[0]
    rest = b""
    while len(rest) < length - 1:
        part = sock.recv(length - 1 - len(rest))
        if not part:
            return None
        rest += part
    return header + rest


def closed_by_server(sock):
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True


def still_serves(served):
    client = served.client()
    try:
        return client.read_input_registers(2, 1, slave=1).registers == [1]
    finally:
        client.close()


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def settled_descriptors(pid, wanted=None):
    """The server's open descriptors once it has seen the last client go: a close reaches it a
    moment after the client made it. Waits until the count is at most `wanted` (or, without it,
    the same three times running) within the deadline, then returns the count."""
    deadline = time.monotonic() + DEADLINE
    seen = [descriptors(pid)]
    while time.monotonic() < deadline:
        if wanted is not None and seen[-1] <= wanted:
            return seen[-1]
        if wanted is None and len(seen) >= 3 and len(set(seen[-3:])) == 1:
            return seen[-1]
        time.sleep(0.05)
        seen.append(descriptors(pid))
    return seen[-1]


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def test_client_killed_mid_frame(serve):
    served = serve()
    # A separate process sends half a request and dies without a word.
    script = ("import socket,os,sys; s=socket.create_connection(('127.0.0.1',int(sys.argv[1])));"
              "s.sendall(bytes([0,1,0,0,0,6,1,3])); os.kill(os.getpid(), 9)")
    subprocess.run([sys.executable, "-c", script, str(served.port)], timeout=DEADLINE)
    served.wait_for(r"disconnect .*(closed by the client|reset)")
    assert still_serves(served)


def test_half_closed_client_with_a_partial_frame(serve):
    served = serve()
    sock = connect(served.port)
    sock.sendall(read_state()[:5])
    sock.shutdown(socket.SHUT_WR)
    assert closed_by_server(sock)
    sock.close()
    assert still_serves(served)


def test_silent_half_open_client_is_closed_by_the_idle_timeout(serve):
    served = serve("--idle-timeout", "0.3")
    sock = connect(served.port)
    sock.sendall(read_state()[:3])
    assert closed_by_server(sock)
    sock.close()
    served.wait_for(r"disconnect .*--idle-timeout")


def test_one_byte_a_second_holds_up_nobody_and_the_idle_timeout_ends_it(serve):
    served = serve("--idle-timeout", "2.5")
    slow = connect(served.port)
    client = served.client()
    closed = False
    # A request of 12 bytes at one a second: the idle timeout ends it before it is whole.
    for byte in read_state(tid=9):
        try:
            slow.sendall(bytes([byte]))
        except (BrokenPipeError, ConnectionResetError):
            closed = True
            break
        # Meanwhile every other request is answered.
        started = time.monotonic()
        while time.monotonic() - started < 1.0:
            assert client.read_input_registers(2, 1, slave=1).registers == [1]
            time.sleep(0.05)
    assert closed or closed_by_server(slow)
    client.close()
    slow.close()
    served.wait_for(r"disconnect .*--idle-timeout")


@pytest.mark.parametrize("name, data", [
    ("other protocol", struct.pack(">HHHB", 1, 7, 6, 1) + bytes([3, 0, 0, 0, 1])),
    ("length zero", struct.pack(">HHH", 1, 0, 0) + b"\x01"),
    ("oversized", struct.pack(">HHHB", 1, 0, 300, 1) + bytes(299)),
    ("garbage", bytes(range(256)) * 4),
    ("text", b"GET / HTTP/1.0\r\n\r\n"),
])
def test_garbage_and_oversized_frames_close_that_connection(serve, name, data):
    served = serve()
    sock = connect(served.port)
    try:
        sock.sendall(data)
    except (BrokenPipeError, ConnectionResetError):
        pass
    assert closed_by_server(sock), name
    sock.close()
    served.wait_for(r"disconnect .*not a Modbus TCP frame")
    assert still_serves(served)


def test_out_of_descriptors_it_serves_on_and_accepts_again(serve):
    served = serve("--max-clients", "64", "--quiet", descriptors=16)
    first = served.client()
    # More connections than it has descriptors for: the kernel completes them, it cannot accept them.
    waiting = [socket.create_connection(("127.0.0.1", served.port), timeout=DEADLINE) for _ in range(24)]
    for _ in range(20):
        assert first.read_input_registers(2, 1, slave=1).registers == [1]
    for sock in waiting:
        sock.close()
    first.close()
    # Once descriptors are free again, a new client is served.
    deadline = time.monotonic() + DEADLINE
    while True:
        try:
            if still_serves(served):
                break
        except Exception:  # pymodbus raises for a connection the server closed at once
            pass
        assert time.monotonic() < deadline
        time.sleep(0.05)


def test_a_thousand_connections_leave_descriptors_and_memory_flat(serve):
    # Under AddressSanitizer freed memory would sit in its quarantine and look like growth.
    asan = os.environ.get("ASAN_OPTIONS", "")
    served = serve("--quiet", env={"ASAN_OPTIONS": (asan + ":" if asan else "") + "quarantine_size_mb=0"})
    pid = served.process.pid

    def cycles(count):
        for tid in range(count):
            sock = connect(served.port)
            sock.sendall(read_state(tid=tid & 0xFFFF))
            assert answer(sock) is not None
            sock.close()

    cycles(100)  # warm-up: allocator and buffers at their working size
    assert still_serves(served)
    fds, rss = settled_descriptors(pid), rss_kib(pid)
    cycles(1000)
    assert still_serves(served)
    assert settled_descriptors(pid, fds) <= fds
    # A leak of a kibibyte a connection would show as a mebibyte.
    assert rss_kib(pid) - rss < 1024, (rss, rss_kib(pid))


def test_sixty_four_clients_never_lose_or_cross_a_write(serve):
    served = serve("--max-clients", "64", "--quiet")
    setup = served.client()
    for unit in range(1, 9):
        assert not setup.write_register(2, 1, slave=unit).isError()
    setup.close()
    failures = []
    until = time.monotonic() + 2.0

    def work(index):
        unit, coil = 1 + index % 8, index // 8
        client = served.client()
        try:
            for round_ in range(100):
                if time.monotonic() > until:
                    break
                value = bool((round_ + index) % 2)
                if client.write_coil(coil, value, slave=unit).isError():
                    failures.append((index, "write"))
                    return
                bits = client.read_coils(coil, 1, slave=unit)
                if bits.isError() or bits.bits[0] != value:
                    failures.append((index, "read", round_))
                    return
            if client.write_coil(coil, True, slave=unit).isError():
                failures.append((index, "last write"))
        finally:
            client.close()

    threads = [threading.Thread(target=work, args=(i,)) for i in range(64)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=DEADLINE * 3)
    assert not failures
    check = served.client()
    for unit in range(1, 9):
        assert check.read_holding_registers(0, 1, slave=unit).registers == [0xFF]
    check.close()


def test_safe_word_after_silence(serve):
    served = serve("--safe-word", "0x000100", "--safe-after", "200")
    client = served.client()
    assert not client.write_register(2, 1, slave=6).isError()
    assert not client.write_register(0, 0x00AA, slave=6).isError()
    served.wait_for(r"outputs set to the safe word 0x000100: no write for 200 ms")
    assert client.read_holding_registers(0, 1, slave=6).registers == [0x0100]
    assert client.read_input_registers(0, 1, slave=6).registers == [0x0100]
    client.close()


def test_safe_word_when_the_last_client_leaves(serve):
    served = serve("--safe-word", "0", "--safe-after", "600000")
    client = served.client()
    assert not client.write_register(2, 1, slave=2).isError()
    assert not client.write_register(0, 0x00AA, slave=2).isError()
    client.close()
    served.wait_for(r"safe word 0x000000: the last client went away")
    other = served.client()
    assert other.read_holding_registers(0, 1, slave=2).registers == [0]
    other.close()


@pytest.mark.skipif(not has_remote_option(), reason="vantrel has no --remote option in this build")
def test_a_card_lost_and_back_through_a_server_of_remote_cards(serve):
    """A server of remote cards loses its cards when the server behind it dies, and serves them
    again once it is back: the card lost at the level of whole processes."""
    behind = serve("--quiet")
    port = behind.port
    front = serve("--quiet", sim=None, globals_=("--remote", f"127.0.0.1:{port}"))
    client = front.client()
    assert client.read_input_registers(2, 1, slave=1).registers == [1]
    behind.process.kill()
    behind.stop()
    deadline = time.monotonic() + DEADLINE
    while True:
        response = client.read_input_registers(0, 1, slave=1)
        if response.isError():
            assert response.exception_code == 0x0B
            break
        assert time.monotonic() < deadline
        time.sleep(0.05)
    front.wait_for(r"card 1 lost")
    serve("--quiet", listen=f"127.0.0.1:{port}")
    deadline = time.monotonic() + DEADLINE
    while client.read_input_registers(2, 1, slave=1).registers != [1]:
        assert time.monotonic() < deadline
        time.sleep(0.05)
    client.close()
