#!/usr/bin/python3
"""Writes the ELF kernel image that a bzImage carries compressed.

Under software emulation a bzImage spends over a second unpacking itself; qemu boots the
ELF image directly (PVH entry), so the harness unpacks it once and caches the result.

    extract-vmlinux.py BZIMAGE OUT
"""
import lzma
import os
import struct
import subprocess
import sys
import zlib


def payload(image: bytes) -> bytes:
    # x86 boot protocol: the header sits at 0x1f1; protocol 2.08 and later say where the
    # compressed kernel lies inside the protected-mode part.
    if image[0x202:0x206] != b"HdrS":
        raise ValueError("not a bzImage (no HdrS boot header)")
    version = struct.unpack_from("<H", image, 0x206)[0]
    if version < 0x208:
        raise ValueError(f"boot protocol {version:#x} too old to name its payload")
    setup_sects = image[0x1F1] or 4
    offset, length = struct.unpack_from("<II", image, 0x248)
    start = (setup_sects + 1) * 512 + offset
    data = image[start : start + length]
    if len(data) != length:
        raise ValueError("payload runs past the end of the file")
    return data


def decompress(data: bytes) -> bytes:
    # The build appends the unpacked size after the stream: decode the first stream only.
    if data.startswith(b"\xfd7zXZ\x00"):
        return lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(data)
    if data.startswith(b"\x1f\x8b"):
        return zlib.decompressobj(16 + zlib.MAX_WBITS).decompress(data)
    if data.startswith(b"\x28\xb5\x2f\xfd"):
        return subprocess.run(["zstd", "-dc"], input=data, capture_output=True, check=True).stdout
    if data.startswith(b"\x5d\x00\x00"):
        return lzma.LZMADecompressor(format=lzma.FORMAT_ALONE).decompress(data)
    raise ValueError(f"unknown compression (first bytes {data[:6].hex()})")


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    src, out = sys.argv[1], sys.argv[2]
    with open(src, "rb") as f:
        image = f.read()
    try:
        kernel = decompress(payload(image))
    except (ValueError, lzma.LZMAError, zlib.error, OSError, subprocess.CalledProcessError) as e:
        print(f"{src}: {e}", file=sys.stderr)
        return 1
    if not kernel.startswith(b"\x7fELF"):
        print(f"{src}: the unpacked payload is not an ELF image", file=sys.stderr)
        return 1
    tmp = out + ".part"
    with open(tmp, "wb") as f:
        f.write(kernel)
    os.replace(tmp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
