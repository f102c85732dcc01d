"""A write to a remote card whose real `vantrel --sim serve` on 127.0.0.1 hangs (SIGSTOP) while
the answer is due: it raises CardWriteUncertainError, which says the card may have been written,
never that it was not, and the server does hold what was asked once it runs again (SIGCONT)."""

import signal
import time

import pytest
from pymodbus.client import ModbusTcpClient

import zoda_ttl24 as z
from conftest import DEADLINE, user_mode_on

TIMEOUT_MS = 300


def held_registers(served):
    """Card 1's output word (low, high) and direction as the server holds them."""
    client = ModbusTcpClient("127.0.0.1", port=served.port, timeout=DEADLINE, retries=0)
    assert client.connect()
    try:
        answer = client.read_holding_registers(0, count=3, slave=1)
        assert not answer.isError(), answer
        return list(answer.registers)
    finally:
        client.close()


def set_output(c):
    c.USBPortCMD = z.TQUSBcommand.output


# what is asked while the server hangs, the text it raises with, and the registers the server
# holds for card 1 (low word, high word, direction) once it runs again
HUNG_WRITES = [
    pytest.param(z.TQUSBcommand.output, lambda c: c.USBportWrite(0x5A00A5C3), "card 1 may have been written: ",
                 [0xA5C3, 0x5A00, 1], id="USBportWrite"),
    pytest.param(z.TQUSBcommand.output, lambda c: c.set_lines({3: 1}), "card 1 may have been written: ",
                 [0x0008, 0x0000, 1], id="set_lines"),
    pytest.param(z.TQUSBcommand.input, set_output, "cannot set the direction of card 1 for certain: it may or may not have taken effect: ",
                 [0x0000, 0x0000, 1], id="USBPortCMD"),
]


@pytest.mark.parametrize("direction, write, says, held", HUNG_WRITES)
def test_a_write_the_server_hung_in_may_have_been_written_and_was(serve, make_controller, direction, write, says,
                                                                  held):
    served = serve()
    c = make_controller(z.Remote(served.address(), timeout_ms=TIMEOUT_MS))
    user_mode_on(c, 1)
    c.USBportactive = True
    c.USBPortCMD = direction
    served.process.send_signal(signal.SIGSTOP)
    try:
        with pytest.raises(z.CardWriteUncertainError) as raised:
            write(c)
    finally:
        served.process.send_signal(signal.SIGCONT)
    error = raised.value
    assert isinstance(error, z.CardNoAnswerError) and error.card == 1
    assert str(error) == says + f"no answer from {served.address()} in {TIMEOUT_MS} ms", str(error)
    assert "not written" not in str(error)
    assert c.card_state == "lost"
    deadline = time.monotonic() + DEADLINE
    while held_registers(served) != held and time.monotonic() < deadline:
        time.sleep(0.02)
    assert held_registers(served) == held, "the server carried out what was asked"
