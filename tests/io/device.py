"""A simulated Modbus TCP device on loopback, for plc-run's --io tests and the example: a pymodbus
server, an independent peer.

    device.py PORT [--delay SECONDS] [--holding N] [--tank]

Coils, discrete inputs, holding and input registers 0 to 99 (holding 0 to N-1 with --holding N:
a read past them is answered with exception 02, illegal data address), addresses as on the wire.
With --delay every read is answered only after SECONDS. With --tank it is the I/O coupler of a
vessel (examples/filling_station.st): every 50 ms input register 0, the level in 0.1 % (0 to
1000), rises by 25 while coil 0 (the pump) is on and falls by 25 while coil 1 (the drain valve)
is; coil 9 (the STOP button, normally closed) starts TRUE. It runs until it is killed.
"""

import argparse
import asyncio
import logging
import time

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartAsyncTcpServer


class SlowBlock(ModbusSequentialDataBlock):
    delay = 0.0

    def getValues(self, address, count=1):
        if self.delay:
            time.sleep(self.delay)  # the whole device waits, as a slow one does
        return super().getValues(address, count)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--holding", type=int, default=100)
    parser.add_argument("--tank", action="store_true")
    args = parser.parse_args()
    logging.disable(logging.CRITICAL)
    SlowBlock.delay = args.delay
    store = ModbusSlaveContext(di=ModbusSequentialDataBlock(0, [0] * 100),
                               co=ModbusSequentialDataBlock(0, [0] * 100),
                               hr=SlowBlock(0, [0] * args.holding),
                               ir=ModbusSequentialDataBlock(0, [0] * 100), zero_mode=True)
    context = ModbusServerContext(slaves=store, single=True)
    if args.tank:
        store.setValues(1, 9, [True])
    asyncio.run(serve(context, store, args))


async def serve(context, store, args):
    if args.tank:
        asyncio.get_running_loop().create_task(tank(store))
    await StartAsyncTcpServer(context, address=("127.0.0.1", args.port), allow_reuse_address=True)


async def tank(store):
    """The vessel: its level follows the pump and the drain valve."""
    while True:
        await asyncio.sleep(0.05)
        pump, valve = store.getValues(1, 0, 2)
        level = store.getValues(4, 0, 1)[0]
        level += (25 if pump else 0) - (25 if valve else 0)
        store.setValues(4, 0, [min(max(level, 0), 1000)])


if __name__ == "__main__":
    main()
