# A python-can client on the adapter's port: sends one frame, then prints
# the frames the bus answers with, one "frame|id|extended|remote|dlc|data"
# line each.
import sys
import time

import can

port, expected = sys.argv[1], int(sys.argv[2])
bus = can.Bus(interface="slcan", channel=port, bitrate=125000, sleep_after_open=0)
try:
    bus.send(can.Message(arbitration_id=0x123, data=[1, 2, 3], is_extended_id=False))
    got = []
    deadline = time.monotonic() + 60
    while len(got) < expected and time.monotonic() < deadline:
        m = bus.recv(timeout=1.0)
        if m is not None:
            got.append(m)
    for m in got:
        print("frame|%X|%d|%d|%d|%s" % (m.arbitration_id, m.is_extended_id, m.is_remote_frame, m.dlc,
                                        bytes(m.data).hex()))
finally:
    bus.shutdown()
