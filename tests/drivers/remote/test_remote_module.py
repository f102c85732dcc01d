"""The remote cards against a Modbus TCP module we did not write: pymodbus serving a generic
digital I/O module (unit 3, coils from 16, discrete inputs from 32, 24 lines, inputs wired back
from the coils), driven through the Python module, the loopback bench and the tool."""

import os
import re
import signal
import subprocess
import sys

import pytest
from pymodbus.client import ModbusTcpClient

import zoda_ttl24 as z
from conftest import (MODULE, MODULE_QUERY, START_DEADLINE, assert_read_fails_loudly, free_port, open_card,
                      requires_remote_option, vantrel)

ALL_LINES = (1 << MODULE["lines"]) - 1
BENCH = os.path.join(os.path.dirname(__file__), "..", "..", "..", "examples", "python", "test_loopback_bench.py")



def coils_of(module):
    """The module's coils as pymodbus reads them, line 0 first."""
    client = ModbusTcpClient("127.0.0.1", port=module.port, timeout=START_DEADLINE)
    assert client.connect()
    try:
        answer = client.read_coils(MODULE["coils"], MODULE["lines"], slave=MODULE["unit"])
        assert not answer.isError(), answer
        return answer.bits[:MODULE["lines"]]
    finally:
        client.close()


def as_lines(word):
    return [bool(word >> line & 1) for line in range(MODULE["lines"])]


# The module's map given as keywords and given in the address text must drive it alike.
DRIVERS = {
    "keywords": lambda module: z.Remote(module.address(), **MODULE),
    "address text": lambda module: z.Remote(module.address(MODULE_QUERY)),
}


@pytest.mark.parametrize("make_driver", DRIVERS.values(), ids=DRIVERS.keys())
@pytest.mark.parametrize("word", [0x000001, 0x800000, 0xA5A5A5, 0x5A5A5A, ALL_LINES, 0])
def test_a_word_written_is_on_the_coils_from_their_base_and_reads_back(module, make_driver, word):
    c, messages = open_card(make_driver(module))
    with c:
        assert c.USBportactive, messages
        c.USBPortCMD = z.TQUSBcommand.output
        c.USBportWrite(word)
        assert coils_of(module) == as_lines(word)
        c.USBPortCMD = z.TQUSBcommand.input
        assert c.USBportRead() == word


MISMAPPED = {
    "inputs at the coils' base": dict(MODULE, inputs=MODULE["coils"]),
    "another unit": dict(MODULE, unit=4),
    "more lines than it has": dict(MODULE, lines=MODULE["lines"] + 1),
}


@pytest.mark.parametrize("mapping", MISMAPPED.values(), ids=MISMAPPED.keys())
def test_a_module_asked_with_a_wrong_map_does_not_open(module, mapping):
    c, messages = open_card(z.Remote(module.address(), timeout_ms=200, **mapping))
    with c:
        assert not c.USBportactive


def test_a_module_is_card_1_only(module):
    c, messages = open_card(z.Remote(module.address(), **MODULE), card=2)
    with c:
        assert not c.USBportactive


def test_the_module_killed_and_restarted_fails_loudly_then_works_again(module):
    c, messages = open_card(z.Remote(module.address(), timeout_ms=300, **MODULE))
    with c:
        assert c.USBportactive, messages
        c.USBPortCMD = z.TQUSBcommand.output
        c.USBportWrite(0x00F00F)
        module.kill()
        assert_read_fails_loudly(c)
        module.start()
        # The handle died with the connection: it stays dead until the card is opened again.
        assert_read_fails_loudly(c)
        c.USBportactive = False
        c.USBportactive = True
        assert c.USBportactive, messages
        c.USBPortCMD = z.TQUSBcommand.output
        c.USBportWrite(0x0FF0F0)
        c.USBPortCMD = z.TQUSBcommand.input
        assert c.USBportRead() == 0x0FF0F0


@pytest.mark.parametrize("write", [
    pytest.param(lambda c: c.USBportWrite(0x0000FF), id="USBportWrite"),
    pytest.param(lambda c: c.set_lines({3: 1}), id="set_lines"),
])
def test_a_write_whose_request_fails_raises_at_once(module, write):
    c, messages = open_card(z.Remote(module.address(), timeout_ms=300, **MODULE))
    with c:
        assert c.USBportactive, messages
        c.USBPortCMD = z.TQUSBcommand.output
        c.USBportWrite(0x00F00F)
        # A server that stops answering keeps its connection: nothing tells the card before the
        # write's own request times out. The module may have taken the write all the same (it
        # is only stopped), so the error says it may have been written, never that it was not.
        module.process.send_signal(signal.SIGSTOP)
        try:
            with pytest.raises(z.CardWriteUncertainError, match="^card 1 may have been written: no answer from "):
                write(c)
        finally:
            module.process.send_signal(signal.SIGCONT)


def test_no_server_at_the_address_does_not_open():
    c, messages = open_card(z.Remote(f"127.0.0.1:{free_port()}", **MODULE))
    with c:
        assert not c.USBportactive


def test_the_loopback_bench_passes_over_the_module(module):
    environment = dict(os.environ, ZODA_BENCH_DRIVER="remote:" + module.address(MODULE_QUERY))
    result = subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-q", BENCH],
                            env=environment, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stdout + result.stderr
    assert " passed" in result.stdout


@requires_remote_option
def test_the_tool_writes_and_reads_through_the_module(module):
    address = module.address(MODULE_QUERY)
    written = vantrel("--remote", address, "write", "1", "0x3C3C3C")
    assert written.returncode == 0, written.stderr
    assert coils_of(module) == as_lines(0x3C3C3C)
    read = vantrel("--remote", address, "read", "1", "--direction", "input")
    assert read.returncode == 0, read.stderr
    assert int(read.stdout.split()[0], 0) == 0x3C3C3C


@requires_remote_option
def test_the_tool_fails_loudly_when_the_module_is_gone(module):
    address = module.address(MODULE_QUERY + "&timeout=200")
    module.kill()
    result = vantrel("--remote", address, "read", "1")
    assert result.returncode == 1, result.stdout + result.stderr
    assert result.stdout == ""


def test_controllers_on_one_remote_share_its_cards(module):
    remote = z.Remote(module.address(), **MODULE)
    first, _ = open_card(remote)
    second, _ = open_card(remote)
    with first, second:
        assert first.USBportactive
        assert not second.USBportactive
        first.USBportactive = False
        second.USBportactive = True
        assert second.USBportactive


@pytest.mark.parametrize("address, options, why", [
    ("127.0.0.1:0", {}, "port must be a number"),
    ("", {}, "expected HOST[:PORT]"),
    ("host?lines=40", {}, "lines must be a number from 1 to 32"),
    ("host", {"lines": 40}, "lines must be a number from 1 to 32"),
    ("host", {"timeout_ms": 0}, "timeout_ms must be from 1 to 60000"),
])
def test_a_remote_not_understood_is_a_value_error(address, options, why):
    with pytest.raises(ValueError, match=re.escape(why)):
        z.Remote(address, **options)


def test_a_remote_says_what_it_is():
    remote = z.Remote("[::1]:502", 900, unit=2, lines=8)
    assert remote.address == "[::1]:502"
    assert remote.timeout_ms == 900
    assert remote.generic == {"unit": 2, "coils": 0, "inputs": 0, "lines": 8}
    assert repr(remote) == "Remote('[::1]:502?unit=2&lines=8', timeout_ms=900)"
    assert z.Remote("host").generic is None
