# A bare serial client: writes each argument as one line (CR appended) and
# prints the adapter's answer to it as "answer|<line>|<answer in hex>".
import sys
import time

import serial

port = serial.Serial(sys.argv[1], 115200, timeout=0.5)
for line in sys.argv[2:]:
    port.write(line.encode() + b"\r")
    answer = b""
    deadline = time.monotonic() + 30
    while not answer.endswith((b"\r", b"\a")) and time.monotonic() < deadline:
        answer += port.read(1)
    print("answer|%s|%s" % (line, answer.hex()))
port.close()
