"""Minimal WAV reading and writing with the standard library only.

Writes 32-bit IEEE float WAV (format 3) and 16-bit PCM; reads 16/24/32-bit PCM and 32/64-bit
float, which covers what hosts and users produce.
"""

import array
import struct
import sys

FORMAT_PCM = 1
FORMAT_FLOAT = 3
FORMAT_EXTENSIBLE = 0xFFFE


class WavError(Exception):
    pass


def _interleaved(channels, typecode, scale):
    """The samples frame by frame, as little-endian values of the array type;
    numpy arrays and plain sequences alike, and quickly for long ones."""
    if not channels or len(channels[0]) == 0:
        return b""
    if len(channels) == 1:
        values = channels[0]
    else:
        values = [c[i] for i in range(len(channels[0])) for c in channels]
    if scale is not None:
        values = [max(-32768, min(32767, round(v * scale))) for v in values]
    frames = array.array(typecode, values)
    if sys.byteorder == "big":
        frames.byteswap()
    return frames.tobytes()


def _write(path, tag, bits, rate, channels, frames):
    n = len(channels)
    width = bits // 8
    count = len(channels[0]) if channels else 0
    fmt = struct.pack("<HHIIHH", tag, n, int(rate), int(rate) * width * n, width * n, bits)
    # A float file also says its length in frames (a fact chunk), as the
    # format requires of every format but PCM.
    fact = b"fact" + struct.pack("<II", 4, count) if tag != FORMAT_PCM else b""
    body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + fact
            + b"data" + struct.pack("<I", len(frames)) + frames)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def write_float(path, rate, channels):
    """channels: list of equally long sequences of floats, one per channel."""
    _write(path, FORMAT_FLOAT, 32, rate, channels, _interleaved(channels, "f", None))


def write_pcm16(path, rate, channels):
    """16-bit PCM, the format most users' files have; samples in [-1, 1]
    scaled by 32767 and rounded."""
    _write(path, FORMAT_PCM, 16, rate, channels, _interleaved(channels, "h", 32767))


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
