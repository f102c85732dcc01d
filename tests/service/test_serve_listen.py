"""`vantrel serve` listening on more than one address: every listener serves the one controller,
so a word written through one is read through the other, and a client of each counts against
--max-clients together."""
import re
import time

from pymodbus.client import ModbusTcpClient

from conftest import DEADLINE, refused

SERVING = r"serving cards .* on 127\.0\.0\.1:(\d+) "


def ports(served):
    """The ports of both listeners: each is logged as it listens, before any client is served."""
    deadline = time.monotonic() + DEADLINE
    while True:
        found = [int(m.group(1)) for m in (re.search(SERVING, line) for line in served.log().splitlines()) if m]
        if len(found) == 2 or time.monotonic() > deadline:
            assert len(found) == 2, served.log()
            return found
        time.sleep(0.02)


def client(port):
    c = ModbusTcpClient("127.0.0.1", port=port, timeout=DEADLINE, retries=0)
    assert c.connect()
    return c


def test_two_listeners_serve_one_controller(serve):
    served = serve("--listen", "127.0.0.1:0")
    first, second = ports(served)
    assert first != second
    a, b = client(first), client(second)
    assert not a.write_register(2, 1, slave=4).isError()
    assert not a.write_registers(0, [0x1234, 0x0056], slave=4).isError()
    assert b.read_holding_registers(0, 3, slave=4).registers == [0x1234, 0x0056, 1]
    assert not b.write_coil(0, True, slave=4).isError()
    assert a.read_input_registers(0, 1, slave=4).registers == [0x1235]
    a.close()
    b.close()


def test_max_clients_counts_the_clients_of_every_listener(serve):
    served = serve("--listen", "127.0.0.1:0", "--max-clients", "1")
    first, second = ports(served)
    a = client(first)
    assert not a.read_coils(0, 1, slave=1).isError()
    b = client(second)
    assert refused(b)
    served.wait_for(r"refused .*--max-clients")
    a.close()
    b.close()
