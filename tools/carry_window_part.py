#!/usr/bin/env python3
"""Makes the command carry its window part, for builds that can be updated (see
src/lib/window_part.h for the layout).

  seal PART          appends the window part's digest and mark, once
  carry COMMAND PART appends the sealed window part, its length and the mark to the command,
                     in place of one it carried before
"""
import hashlib
import struct
import sys

CARRIED = b"vesko:window-part:carried"
PART = b"vesko:window-part:digest"


def seal(part):
    with open(part, "rb") as f:
        data = f.read()
    if data.endswith(PART):
        return
    with open(part, "ab") as f:
        f.write(hashlib.sha256(data).digest() + PART)


def carry(command, part):
    with open(command, "rb") as f:
        data = f.read()
    if data.endswith(CARRIED):
        (length,) = struct.unpack("<Q", data[-len(CARRIED) - 8 : -len(CARRIED)])
        data = data[: len(data) - len(CARRIED) - 8 - length]
    with open(part, "rb") as f:
        window = f.read()
    if not window.endswith(PART):
        sys.exit(f"{part} is not sealed")
    with open(command, "wb") as f:
        f.write(data + window + struct.pack("<Q", len(window)) + CARRIED)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "seal":
        seal(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "carry":
        carry(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
