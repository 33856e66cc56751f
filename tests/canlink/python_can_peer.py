# The PC side of slcan as python-can does it: sends the frames given on the
# command line, then prints every frame it receives until the line is quiet.
# Frames are written as candump does: 123#0102, 1F020100#00, 123#R4.
import sys

import can


def parse(text):
    ident, _, data = text.partition("#")
    extended = len(ident) == 8
    if data.startswith("R"):
        return can.Message(arbitration_id=int(ident, 16), is_extended_id=extended,
                           is_remote_frame=True, dlc=int(data[1:] or "0"))
    return can.Message(arbitration_id=int(ident, 16), is_extended_id=extended,
                       data=bytes.fromhex(data))


def describe(msg):
    ident = ("%08X" if msg.is_extended_id else "%03X") % msg.arbitration_id
    if msg.is_remote_frame:
        return "%s#R%d" % (ident, msg.dlc)
    return "%s#%s" % (ident, msg.data.hex().upper())


def main():
    device, frames = sys.argv[1], sys.argv[2:]
    bus = can.interface.Bus(interface="slcan", channel=device, bitrate=125000, sleep_after_open=0)
    try:
        for text in frames:
            bus.send(parse(text))
        while True:
            msg = bus.recv(timeout=1.0)
            if msg is None:
                break
            print(describe(msg), flush=True)
    finally:
        bus.shutdown()


main()
