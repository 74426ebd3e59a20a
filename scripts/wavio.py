"""Minimal WAV reading and writing with the standard library only.

Writes 32-bit IEEE float WAV (format 3); reads 16/24/32-bit PCM and 32/64-bit
float, which covers what hosts and users produce.
"""

import struct

FORMAT_PCM = 1
FORMAT_FLOAT = 3
FORMAT_EXTENSIBLE = 0xFFFE


class WavError(Exception):
    pass


def write_float(path, rate, channels):
    """channels: list of equally long sequences of floats."""
    count = len(channels[0])
    n = len(channels)
    frames = bytearray()
    pack = struct.Struct("<" + "f" * n).pack
    for i in range(count):
        frames += pack(*(c[i] for c in channels))
    fmt = struct.pack("<HHIIHH", FORMAT_FLOAT, n, int(rate), int(rate) * 4 * n, 4 * n, 32)
    fact = struct.pack("<I", count)
    body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
            + b"fact" + struct.pack("<I", 4) + fact
            + b"data" + struct.pack("<I", len(frames)) + bytes(frames))
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def read(path):
    """Returns (rate, channels) with channels a list of lists of floats."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise WavError("not a WAV file (no RIFF/WAVE header)")
    pos = 12
    fmt = None
    payload = None
    while pos + 8 <= len(data):
        chunk_id = data[pos:pos + 4]
        size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        chunk = data[pos + 8:pos + 8 + size]
        if chunk_id == b"fmt ":
            fmt = chunk
        elif chunk_id == b"data":
            payload = chunk
        pos += 8 + size + (size & 1)
    if fmt is None or len(fmt) < 16:
        raise WavError("WAV file has no format chunk")
    if payload is None:
        raise WavError("WAV file has no data chunk")
    tag, n, rate, _, align, bits = struct.unpack("<HHIIHH", fmt[:16])
    if tag == FORMAT_EXTENSIBLE and len(fmt) >= 26:
        tag = struct.unpack("<H", fmt[24:26])[0]
    if n < 1 or align < 1:
        raise WavError("WAV file has no channels")
    frames = len(payload) // align
    width = align // n
    values = []
    if tag == FORMAT_FLOAT and bits == 32:
        values = struct.unpack("<%df" % (frames * n), payload[:frames * align])
    elif tag == FORMAT_FLOAT and bits == 64:
        values = struct.unpack("<%dd" % (frames * n), payload[:frames * align])
    elif tag == FORMAT_PCM and bits == 16:
        values = [v / 32768.0 for v in struct.unpack("<%dh" % (frames * n), payload[:frames * align])]
    elif tag == FORMAT_PCM and bits == 32:
        values = [v / 2147483648.0 for v in struct.unpack("<%di" % (frames * n), payload[:frames * align])]
    elif tag == FORMAT_PCM and bits == 24 and width == 3:
        raw = payload[:frames * align]
        values = [int.from_bytes(raw[i:i + 3], "little", signed=True) / 8388608.0
                  for i in range(0, len(raw), 3)]
    else:
        raise WavError("unsupported WAV sample format (format %d, %d bits)" % (tag, bits))
    channels = [list(values[c::n]) for c in range(n)]
    return rate, channels
