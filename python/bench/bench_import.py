"""`import zoda_ttl24` against importing an empty pybind11 module (zoda_bench_floor), each in a
whole fresh interpreter, the two alternating so both see the same machine state.

    PYTHONPATH=build/python:build/python/bench /usr/bin/python3 python/bench/bench_import.py

Wall time: the median and the best of --rounds processes each. Instructions: one run of each
under valgrind's callgrind (when valgrind is installed), which the machine's load does not
change. The interpreter alone (`pass`) is shown as the floor under both.
"""

import argparse
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

CASES = {
    "interpreter alone": "pass",
    "import zoda_bench_floor": "import zoda_bench_floor",
    "import zoda_ttl24": "import zoda_ttl24",
}


def wall_seconds(python, code):
    started = time.perf_counter()
    subprocess.run([python, "-c", code], check=True)
    return time.perf_counter() - started


def instructions(python, code):
    with tempfile.TemporaryDirectory() as folder:
        out = pathlib.Path(folder) / "callgrind.out"
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", python, "-c", code],
                       check=True, capture_output=True)
        summary = re.search(r"^summary:\s+(\d+)", out.read_text(), re.MULTILINE)
        return int(summary.group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=40, help="processes per case")
    parser.add_argument("--python", default=sys.executable, help="the interpreter to start")
    parser.add_argument("--no-callgrind", action="store_true", help="wall times only")
    args = parser.parse_args()

    for code in CASES.values():  # fails early, and warms the page cache
        subprocess.run([args.python, "-c", code], check=True)
    times = {name: [] for name in CASES}
    for _ in range(args.rounds):
        for name, code in CASES.items():
            times[name].append(wall_seconds(args.python, code))
    counts = {}
    if not args.no_callgrind and shutil.which("valgrind"):
        counts = {name: instructions(args.python, code) for name, code in CASES.items()}

    floor = "import zoda_bench_floor"
    print(f"PYTHONPATH={os.environ.get('PYTHONPATH', '')}  {args.rounds} rounds, alternating")
    print(f"{'':26s} {'median':>9s} {'best':>9s} {'ratio':>6s} {'instructions':>14s} {'ratio':>6s}")
    for name, samples in times.items():
        median, best = statistics.median(samples), min(samples)
        ratio = median / statistics.median(times[floor])
        line = f"{name:26s} {median * 1e3:7.2f}ms {best * 1e3:7.2f}ms {ratio:5.2f}x"
        if counts:
            line += f" {counts[name]:14,d} {counts[name] / counts[floor]:5.2f}x"
        print(line)


if __name__ == "__main__":
    main()
