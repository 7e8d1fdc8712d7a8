"""A simulated Modbus TCP device on loopback, for plc-run's --io tests and the example: a pymodbus
server, an independent peer.

    device.py PORT [--delay SECONDS] [--holding N]

Coils, discrete inputs, holding and input registers 0 to 99 (holding 0 to N-1 with --holding N:
a read past them is answered with exception 02, illegal data address), addresses as on the wire.
With --delay every read is answered only after SECONDS. It runs until it is killed.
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
    args = parser.parse_args()
    logging.disable(logging.CRITICAL)
    SlowBlock.delay = args.delay
    store = ModbusSlaveContext(di=ModbusSequentialDataBlock(0, [0] * 100),
                               co=ModbusSequentialDataBlock(0, [0] * 100),
                               hr=SlowBlock(0, [0] * args.holding),
                               ir=ModbusSequentialDataBlock(0, [0] * 100), zero_mode=True)
    context = ModbusServerContext(slaves=store, single=True)
    asyncio.run(StartAsyncTcpServer(context, address=("127.0.0.1", args.port),
                                    allow_reuse_address=True))


if __name__ == "__main__":
    main()
