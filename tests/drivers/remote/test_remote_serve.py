"""The remote cards against our own server, `vantrel --sim serve`, end to end: eight simulated
cards with their loopback plugs, served on 127.0.0.1, driven through the Python module, the
loopback bench and the tool. Skipped where the tool has no serve command."""

import os
import subprocess
import sys

import pytest

import zoda_ttl24 as z
from conftest import assert_read_fails_loudly, open_card, requires_remote_option, vantrel

BENCH = os.path.join(os.path.dirname(__file__), "..", "..", "..", "examples", "python", "test_loopback_bench.py")



@pytest.mark.parametrize("card", [1, 5, 8])
def test_a_served_card_drives_like_a_local_one(served, card):
    c, messages = open_card(z.Remote(served.address()), card)
    with c:
        assert c.USBportactive, messages
        c.USBPortCMD = z.TQUSBcommand.output
        c.USBportWrite(0xA55A3C)
        assert c.USBportRead() == 0xA55A3C
        c.USBPortCMD = z.TQUSBcommand.input
        assert c.USBportRead() == 0xA55A3C


def test_the_server_keeps_outputs_between_controllers(served):
    c, messages = open_card(z.Remote(served.address()), 2)
    with c:
        c.USBPortCMD = z.TQUSBcommand.output
        c.USBportWrite(0x123456)
    c, messages = open_card(z.Remote(served.address()), 2)
    with c:
        assert c.USBportactive, messages
        c.USBPortCMD = z.TQUSBcommand.input
        assert c.USBportRead() == 0x123456


def test_the_server_killed_and_restarted_fails_loudly_then_works_again(served):
    c, messages = open_card(z.Remote(served.address(), timeout_ms=300), 1)
    with c:
        assert c.USBportactive, messages
        c.USBPortCMD = z.TQUSBcommand.output
        c.USBportWrite(0x0000FF)
        served.kill()
        assert_read_fails_loudly(c)
        served.start()
        assert_read_fails_loudly(c)
        c.USBportactive = False
        c.USBportactive = True
        assert c.USBportactive, messages
        c.USBPortCMD = z.TQUSBcommand.output
        c.USBportWrite(0x00FF00)
        assert c.USBportRead() == 0x00FF00


def test_the_loopback_bench_passes_over_a_served_card(served):
    environment = dict(os.environ, ZODA_BENCH_DRIVER="remote:" + served.address(), ZODA_BENCH_CARD="3")
    result = subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-q", BENCH],
                            env=environment, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stdout + result.stderr
    assert " passed" in result.stdout


@requires_remote_option
def test_the_tool_writes_and_reads_a_served_card(served):
    written = vantrel("--remote", served.address(), "write", "4", "0x00C3C3")
    assert written.returncode == 0, written.stderr
    read = vantrel("--remote", served.address(), "read", "4", "--direction", "input")
    assert read.returncode == 0, read.stderr
    assert int(read.stdout.split()[0], 0) == 0x00C3C3
