"""The example bench as a user runs it: a card it cannot test fails the run."""

import os
import pathlib
import subprocess
import sys

import pytest

BENCH = pathlib.Path(__file__).resolve().parents[2] / "examples" / "python" / "test_loopback_bench.py"


@pytest.mark.parametrize("card", ["9", "0"])
def test_bench_on_a_card_number_outside_1_to_8_fails_instead_of_testing_card_1(card):
    env = dict(os.environ, ZODA_BENCH_CARD=card, ZODA_BENCH_DRIVER="sim")
    result = subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-q", str(BENCH)], env=env,
                            capture_output=True, text=True, timeout=60)
    assert result.returncode != 0, result.stdout
    assert f"ValueError: USBportAddr: card numbers are 1..8, not {card}" in result.stdout
    assert " passed" not in result.stdout.splitlines()[-1]
