"""A bench for ZODA-TTL24 cards with the loopback plug fitted: every word the card drives on
its outputs must come back when its input word is read.

Run it on the simulated cards (their loopback plug is on) or, with the plug on real cards and
the maker's library installed, on the hardware:

    python3 -m pytest examples/python/test_loopback_bench.py
    ZODA_BENCH_DRIVER=library python3 -m pytest examples/python/test_loopback_bench.py
    ZODA_BENCH_DRIVER=remote:bench-pc:1502 python3 -m pytest examples/python/test_loopback_bench.py

ZODA_BENCH_CARD chooses the card (default 1). Nothing passes that did not reach the card: a card
number outside 1..8 raises ValueError, no usable card library NoCardLibraryError (saying why), a
card that does not open fails the fixture, and a card lost during the run raises
CardNotReadyError.
"""

import os

import pytest

import zoda_ttl24 as z

# The card has 24 lines: walking ones and zeros over all of them, and two mixed patterns.
LINES = 24
ALL_LINES = (1 << LINES) - 1
PATTERNS = [1 << bit for bit in range(LINES)] + [ALL_LINES ^ (1 << bit) for bit in range(LINES)] + [
    0x000000, ALL_LINES, 0xA5A5A5, 0x5A5A5A]


@pytest.fixture(scope="module")
def card():
    """The bench's card, opened in user mode; closed after the last test."""
    messages = []
    driver = os.environ.get("ZODA_BENCH_DRIVER", "sim")
    if driver.startswith("remote:"):
        driver = z.Remote(driver[len("remote:"):])
    with z.Controller(driver, on_message=lambda code, caption, text: messages.append((code, text))) as c:
        c.USBportconnect = z.TQUSBConnect.user
        c.USBportAddr = int(os.environ.get("ZODA_BENCH_CARD", "1"))
        c.USBportactive = True
        assert c.USBportactive, f"card {c.USBportAddr} did not open: {messages}"
        yield c


def test_every_line_passes_the_line_test(card):
    result = card.line_test(LINES)
    assert result.passed, str(result)


@pytest.mark.parametrize("word", PATTERNS, ids=lambda word: f"0x{word:06X}")
def test_output_word_reaches_the_inputs(card, word):
    card.USBPortCMD = z.TQUSBcommand.output
    card.USBportWrite(word)
    # Set to input, the card reads its input lines, where the plug brings the word back.
    card.USBPortCMD = z.TQUSBcommand.input
    assert card.USBportRead() & ALL_LINES == word
