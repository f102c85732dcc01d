#!/usr/bin/env python3
"""A standard Modbus TCP digital I/O module for the remote cards' tests, served by pymodbus.

One unit with LINES coils from address COILS and LINES discrete inputs from address INPUTS.
With --loopback the discrete inputs read what the coils hold, as a plug wired from the module's
outputs to its inputs would. Listens on 127.0.0.1 only, and ends by itself after --lifetime
seconds so that a test that loses track of it leaves nothing running.

    module_server.py --port 15020 --unit 3 --coils 16 --inputs 32 --lines 24 --loopback
"""

import argparse
import asyncio
import logging
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartAsyncTcpServer


class LoopbackInputs(ModbusSequentialDataBlock):
    """Discrete inputs that read the coils of the same lines."""

    def __init__(self, coils, first_input, first_coil, lines):
        super().__init__(first_input, [False] * lines)
        self._coils = coils
        self._shift = first_coil - first_input

    def getValues(self, address, count=1):  # noqa: N802 (pymodbus' name)
        return self._coils.getValues(address + self._shift, count)


async def serve(args):
    coils = ModbusSequentialDataBlock(args.coils, [False] * args.lines)
    if args.loopback:
        inputs = LoopbackInputs(coils, args.inputs, args.coils, args.lines)
    else:
        inputs = ModbusSequentialDataBlock(args.inputs, [False] * args.lines)
    # zero_mode: the addresses in the requests are the blocks' addresses, as the module documents them.
    unit = ModbusSlaveContext(di=inputs, co=coils, hr=ModbusSequentialDataBlock(0, [0]),
                              ir=ModbusSequentialDataBlock(0, [0]), zero_mode=True)
    context = ModbusServerContext(slaves={args.unit: unit}, single=False)
    server = await StartAsyncTcpServer(context=context, address=("127.0.0.1", args.port), defer_start=True,
                                       allow_reuse_address=True)
    try:
        await asyncio.wait_for(server.serve_forever(), args.lifetime)
    except asyncio.TimeoutError:
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--unit", type=int, default=1)
    parser.add_argument("--coils", type=int, default=0)
    parser.add_argument("--inputs", type=int, default=0)
    parser.add_argument("--lines", type=int, default=16)
    parser.add_argument("--loopback", action="store_true")
    parser.add_argument("--lifetime", type=float, default=60.0)
    args = parser.parse_args()
    # pymodbus reports each dropped client as an error; the tests drop them on purpose.
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    asyncio.run(serve(args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
