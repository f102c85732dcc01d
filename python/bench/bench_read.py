"""USBportRead from Python against the cheapest pybind11 call that looks like it (a method
of an object returning a word), side by side in one run.

    PYTHONPATH=build/python:build/python/bench /usr/bin/python3 python/bench/bench_read.py

The figure is the best of several repeats of a timeit loop, in nanoseconds per call.
"""

import argparse
import timeit

import zoda_bench_floor
import zoda_ttl24 as z


def best_ns(call, number, repeat):
    return min(timeit.repeat(call, number=number, repeat=repeat)) / number * 1e9


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--number", type=int, default=1_000_000, help="calls per repeat")
    parser.add_argument("--repeat", type=int, default=7, help="repeats; the best counts")
    args = parser.parse_args()

    with z.Controller("sim") as c:
        c.USBportconnect = z.TQUSBConnect.user
        c.USBportactive = True
        c.USBPortCMD = z.TQUSBcommand.output
        c.USBportWrite(0x00A55A)
        assert c.USBportRead() == 0x00A55A
        floor = zoda_bench_floor.Empty()
        # Interleaved, so both see the same machine state.
        rows = {"empty pybind11 method": [], "USBportRead (simulated card)": []}
        for _ in range(3):
            rows["empty pybind11 method"].append(best_ns(floor.read, args.number, args.repeat))
            rows["USBportRead (simulated card)"].append(best_ns(c.USBportRead, args.number, args.repeat))
    floor_ns = min(rows["empty pybind11 method"])
    for name, times in rows.items():
        print(f"{name:32s} {min(times):7.1f} ns/call  {min(times) / floor_ns:5.2f}x")


if __name__ == "__main__":
    main()
