#!/usr/bin/env python3
"""Writes the demo's ELF inputs: a directory of per-tile images, or a
bootloader. Both are 32-bit little-endian executables with one program
header per segment.

  demo-inputs.py tiles DIR COUNT
  demo-inputs.py bootloader FILE
"""
import os
import struct
import sys


def elf(segments, entry):
    header_size, phdr_size = 52, 32
    offset = header_size + phdr_size * len(segments)
    phdrs, data = b"", b""
    for address, payload, memory_size in segments:
        phdrs += struct.pack("<IIIIIIII", 1, offset + len(data), address, address, len(payload),
                             max(memory_size, len(payload)), 7, 4)
        data += payload
    ident = b"\x7fELF" + bytes([1, 1, 1]) + bytes(9)
    header = ident + struct.pack("<HHIIIIIHHHHHH", 2, 0, 1, entry, header_size, 0, 0, header_size,
                                 phdr_size, len(segments), 40, 0, 0)
    return header + phdrs + data


def tiles(directory, count):
    os.makedirs(directory, exist_ok=True)
    code = bytes((i * 37 + 11) & 0xFF for i in range(8192))
    for tile in range(count):
        table = b"".join(struct.pack("<II", tile, i) for i in range(256))
        image = elf([(0x4C010, code, 0), (0x60000, table, 4096)], 0x4C010)
        with open(os.path.join(directory, f"t_{tile}.elf"), "wb") as out:
            out.write(image)


def bootloader(path):
    with open(path, "wb") as out:
        out.write(elf([(0x4C000, bytes(range(256)) * 4, 0)], 0x4C000))


if __name__ == "__main__":
    if sys.argv[1] == "tiles":
        tiles(sys.argv[2], int(sys.argv[3]))
    else:
        bootloader(sys.argv[2])
