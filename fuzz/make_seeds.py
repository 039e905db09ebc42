#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed corpora of the fuzz targets from small inputs:
fuzz/make_seeds.py <cruncher> <archiver>.

The built programs make the streams and archives; the other seeds are cut
from such streams or written here.

decrunch_stream: crunched streams of every method with and without the
delta filter and -g, several PPM orders, one stream of two blocks, a
hand-made BWT block in the selector layout (the coder writes only the block
list layout) and empty STORE blocks. archive_read: archives with members of
every method. round_trip: four option bytes (method, order, delta and
level, -g and verbosity) followed by the data. huffman_table: a byte for the shape and
the length method, then table descriptions and codes as the LZH and BWT
coders write them, and a few written here. bwt_inverse: a mode byte, a
length byte, three row bytes, then a block or a last column. ppm_decode:
the block length in two bytes, a memory budget byte, then the PPM data of a
block. decode_threads: streams of full blocks of repetitive data, whole,
or damaged in the middle and followed by a byte that asks for the roomy
memory limit (and pushed decoding); two streams one after the other;
archives of several members."""
import heapq
import os
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CRUNCHER, ARCHIVER = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
DATA = os.path.join(HERE, "..", "tests", "data")


def sample(name, size, start=0):
    with open(os.path.join(DATA, name), "rb") as f:
        data = f.read()[start:start + size]
    if len(data) < size:
        sys.exit(f"make_seeds.py: {name} in {DATA} is missing or shorter than {start + size} bytes")
    return data


def noise(n, seed=12345):
    x, out = seed | 1, bytearray()
    for _ in range(n):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out.append((x >> 8) & 0xFF)
    return bytes(out)


INPUTS = {
    "empty": b"",
    "one": b"x",
    "banana": b"banana",
    "text": sample("alice29.txt", 700, 3000),
    "code": sample("fields.c", 1500),
    "runs": b"a" * 300 + b"ab" * 200 + bytes(range(256)) + b"\0" * 500,
    "noise": noise(600),
    "table": sample("kennedy-head.xls", 2000, 10000),
}


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def crunch(data, options):
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, "in"), os.path.join(tmp, "out")
        with open(src, "wb") as f:
            f.write(data)
        r = subprocess.run([CRUNCHER] + options + [src, dst], stderr=subprocess.DEVNULL)
        if r.returncode != 0:
            return None  # a method this build lacks
        with open(dst, "rb") as f:
            return f.read()


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, n, v):
        self.bits += [(v >> i) & 1 for i in range(n - 1, -1, -1)]

    def data(self):
        b = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, b[i:i + 8])), 2) for i in range(0, len(b), 8))


def two_symbol_table(w, first, second):
    """Length method 1 table of 257 symbols with two codes of length 1."""
    w.put(9, second)
    previous = 1 if first == 0 else 0
    w.put(5, previous)
    for s in range(1, second + 1):
        if s not in (first, second):
            w.put(1, 1)
        elif previous == 1:
            w.put(2, 1)
        else:
            w.put(4, 2)
            previous = 1


def selector_stream():
    """banana as one BWT block in the selector layout, as a crunched stream."""
    w = Bits()
    w.put(1, 1)
    w.put(25, 6)
    w.put(25, 3)   # rotation index
    w.put(25, 4)   # FullBlockSize - 1
    w.put(16, 1)   # BlockSize - 1
    w.put(3, 2)    # table count width - 1
    w.put(3, 1)    # TableNb - 1
    two_symbol_table(w, 0, 111)
    two_symbol_table(w, 1, 100)
    for k in (0, 1, 0):
        w.put(k + 1, (1 << (k + 1)) - 2)
    for bit in (1, 0, 1, 1, 0):
        w.put(1, bit)
    w.put(3, 0)    # delta
    crc = zlib.adler32(b"banana")
    w.put(16, crc >> 16)
    w.put(16, crc & 0xFFFF)
    w.put(1, 0)
    return b"SCr2" + w.data()


def empty_blocks_stream():
    """Two empty STORE blocks, the first with a wrong checksum: each warns
    once about its empty buffer, the first when there is no buffer yet."""
    w = Bits()
    for crc in (0x21181301, zlib.adler32(b"")):
        w.put(1, 1)
        w.put(25, 0)
        w.put(-len(w.bits) % 8, 0)
        w.put(16, crc >> 16)
        w.put(16, crc & 0xFFFF)
    w.put(1, 0)
    return b"SCr0" + w.data()


def stream_bits(stream):
    return "".join(f"{b:08b}" for b in stream[4:])


def two_blocks():
    """Two STORE-free LZH blocks in one stream, spliced at the bit level."""
    first = stream_bits(crunch(INPUTS["banana"], ["-a", "lzh"]))
    second = stream_bits(crunch(INPUTS["code"][:200], ["-a", "lzh"]))
    # Each ends with its block, the 0 end bit and the padding; find the end
    # bit by decoding lengths would need the coder, so search for the split
    # that the cruncher accepts.
    for cut in range(len(first) - 1, 0, -1):
        if first[cut] != "0":
            continue
        bits = first[:cut] + second
        bits += "0" * (-len(bits) % 8)
        data = b"SCr1" + bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "s")
            with open(path, "wb") as f:
                f.write(data)
            r = subprocess.run([CRUNCHER, "-d", path], capture_output=True)
            if r.returncode == 0 and not r.stderr and r.stdout == INPUTS["banana"] + INPUTS["code"][:200]:
                return data
    raise SystemExit("no split found for the two-block seed")


def decrunch_seeds():
    runs = [("store", ["-a", "store"]), ("lzh", ["-a", "lzh"]), ("lzh-g", ["-a", "lzh", "-g"]),
            ("lzh-t", ["-a", "lzh", "-t", "1"]), ("bwt", ["-a", "bwt"]), ("bwt-g", ["-a", "bwt", "-g"]),
            ("bwt-t", ["-a", "bwt", "-t", "2"]), ("ppm", ["-a", "ppm"]), ("ppm-o0", ["-a", "ppm", "-o", "0"]),
            ("ppm-o15", ["-a", "ppm", "-o", "15"]), ("ppm-t", ["-a", "ppm", "-t", "1"])]
    for label, options in runs:
        for name in ("empty", "one", "banana", "text", "runs", "noise", "table"):
            if name in ("one", "noise") and label.endswith(("-g", "-t", "-o0")):
                continue
            stream = crunch(INPUTS[name], options)
            if stream is not None:
                write("decrunch_stream", f"{label}-{name}", stream)
    # Two blocks: the second block of a stream follows the first one's
    # checksum without alignment. Two streams joined by hand would not do,
    # so the second block comes from a stream of one and is spliced in.
    write("decrunch_stream", "two-blocks", two_blocks())
    write("decrunch_stream", "bwt-selector-banana", selector_stream())
    write("decrunch_stream", "store-empty-blocks", empty_blocks_stream())


def archive_seeds():
    with tempfile.TemporaryDirectory() as tmp:
        for name, data in INPUTS.items():
            with open(os.path.join(tmp, name), "wb") as f:
                f.write(data)

        def make(label, groups):
            arc = os.path.join(tmp, label + ".sar")
            for i, (options, names) in enumerate(groups):
                r = subprocess.run([ARCHIVER] + options + ["c" if i == 0 else "a", arc] + names, cwd=tmp,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                if r.returncode != 0:
                    return  # a method this build lacks
            with open(arc, "rb") as f:
                write("archive_read", label, f.read())

        write("archive_read", "magic-only", b"SAr0")
        for method in ("store", "lzh", "bwt", "ppm"):
            make(method, [(["-a", method], ["banana", "text", "empty"])])
        make("mixed", [(["-a", "lzh", "-g"], ["code"]), (["-a", "bwt", "-t", "1"], ["table"]),
                       (["-a", "ppm", "-o", "5"], ["runs"]), (["-a", "store"], ["one"])])
        # A changed name byte in the second header: the walk must search on.
        mixed = os.path.join(HERE, "corpus", "archive_read", "mixed")
        if os.path.exists(mixed):
            with open(mixed, "rb") as f:
                arc = bytearray(f.read())
            second = 4 + int.from_bytes(arc[4:6], "big") + int.from_bytes(arc[6:10], "big")
            arc[second + 8] ^= 0x20
            write("archive_read", "mixed-renamed", bytes(arc))


def round_trip_seeds():
    for i, (name, data) in enumerate(INPUTS.items()):
        for algo in range(4):
            # The third byte holds the delta (mod 9) and the level (div 9).
            level = (i + 2 * algo) % 9
            options = bytes([algo, (3 + 5 * i) % 20, i % 9 + 9 * level, i % 8])
            write("round_trip", f"{name}-{algo}", options + data[:800])


def bits_from(stream, offset, count=None):
    """The bits of `stream` from bit `offset` on, packed into bytes."""
    bits = "".join(f"{b:08b}" for b in stream)[offset:]
    if count is not None:
        bits = bits[:count]
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


# Where the parts of the first block of a stream start, in bits: the
# 4-byte header, the block flag and the 25-bit length come first.
METHOD_DATA = 32 + 1 + 25
# LZH: the first Huffman block's flag and 16-bit size, then its table (800
# symbols, run method), whose description starts with the last symbol in 10
# bits, then the 29-symbol length code.
LZH_TABLE = METHOD_DATA + 17
LZH_RUN_TABLE = LZH_TABLE + 10
# BWT: the row in 25 bits, the layout fields (25 + 16 + 3 + 2), then the
# first Huffman block's flag and size and its table (257 symbols, steps).
BWT_TABLE = METHOD_DATA + 25 + 46 + 17


def shape_byte(shape, method):
    """The first byte of a huffman_table input: shape 0 (29 symbols up to 15
    bits), 1 (257 up to 25) or 2 (800 up to 25); length method 0, 1 or 2."""
    return bytes([shape + 3 * method])


def canonical_codes(lens):
    """Codes of the lengths as the library makes them: the longest codes are
    numerically smallest, symbols of one length in order."""
    top = max(lens)
    first, code_min = {}, 0
    for length in range(top, 0, -1):
        first[length] = code_min
        code_min = (code_min + lens.count(length)) // 2
    codes = {}
    for s, length in enumerate(lens):
        if length:
            codes[s] = (first[length], length)
            first[length] += 1
    return codes


def huffman_lengths(counts):
    """Code lengths of a Huffman code for `counts`, all above zero."""
    heap = [(c, [s]) for s, c in enumerate(counts)]
    heapq.heapify(heap)
    lens = [0] * len(counts)
    while len(heap) > 1:
        c1, s1 = heapq.heappop(heap)
        c2, s2 = heapq.heappop(heap)
        for s in s1 + s2:
            lens[s] += 1
        heapq.heappush(heap, (c1 + c2, s1 + s2))
    return lens


def plain_table(symbol_nb, max_len, lens, symbols):
    """A length method 0 description of `lens`, then the codes of
    `symbols`."""
    w = Bits()
    last = max(i for i, length in enumerate(lens) if length) if any(lens) else 0
    w.put((symbol_nb - 1).bit_length(), last)
    for length in lens[:last + 1]:
        w.put(max_len.bit_length(), length)
    codes = canonical_codes(lens)
    for s in symbols:
        code, length = codes[s]
        w.put(length, code)
    return w.data()


def huffman_seeds():
    text = INPUTS["text"]
    lzh = crunch(text, ["-a", "lzh"])
    write("huffman_table", "lzh-table", shape_byte(2, 2) + bits_from(lzh, LZH_TABLE))
    write("huffman_table", "lzh-run-table", shape_byte(0, 0) + bits_from(lzh, LZH_RUN_TABLE))
    write("huffman_table", "lzh-table-as-steps", shape_byte(2, 1) + bits_from(lzh, LZH_TABLE))
    code = crunch(INPUTS["code"], ["-a", "lzh", "-g"])
    write("huffman_table", "lzh-g-code-table", shape_byte(2, 2) + bits_from(code, LZH_TABLE))
    bwt = crunch(text, ["-a", "bwt"])
    write("huffman_table", "bwt-table", shape_byte(1, 1) + bits_from(bwt, BWT_TABLE))
    runs = crunch(INPUTS["runs"], ["-a", "bwt"])
    write("huffman_table", "bwt-runs-table", shape_byte(1, 1) + bits_from(runs, BWT_TABLE))
    write("huffman_table", "bwt-table-as-runs", shape_byte(1, 2) + bits_from(bwt, BWT_TABLE))
    # Written here: a complete code with lengths up to 15, one with codes
    # longer than the decoder's first lookup, and one that is incomplete.
    counts = [900, 500, 300, 200, 100, 90, 80, 70, 60, 50, 40, 30, 20, 10, 9, 8, 7, 6, 5, 4, 3, 2] + [1] * 7
    lens = huffman_lengths(counts)
    assert max(lens) <= 15
    symbols = [0, 1, 2, 28, 27, 0, 13, 24, 25, 26, 3, 0, 0, 1]
    write("huffman_table", "plain-complete", shape_byte(0, 0) + plain_table(29, 15, lens, symbols))
    long_lens = [1] + [k for k in range(2, 25)] + [24] + [0] * 232
    write("huffman_table", "plain-long-codes",
          shape_byte(1, 0) + plain_table(257, 25, long_lens, [24, 23, 12, 11, 10, 0, 1, 22]))
    write("huffman_table", "plain-incomplete",
          shape_byte(0, 0) + plain_table(29, 15, [5] * 29, list(range(29))) + b"\xff\xff\xff")


def bwt_seeds():
    def seed(name, mode, length, row, material):
        write("bwt_inverse", name, bytes([mode, length]) + row.to_bytes(3, "big") + material)

    inverse, repeated, forward = 0, 1, 2
    seed("inverse-banana", inverse, 0, 3, b"nnbaaa")
    seed("inverse-one", inverse, 0, 0, b"x")
    seed("inverse-periodic", inverse, 0, 1, b"bbbbaaaa")
    seed("inverse-noise", inverse, 0, 4321, INPUTS["noise"])
    seed("inverse-repeated-noise", inverse | repeated, 7, 99999, INPUTS["noise"][:61])
    seed("inverse-repeated-text", inverse | repeated, 200, 5, INPUTS["text"][:300])
    seed("forward-banana", forward, 0, 0, b"banana")
    seed("forward-text", forward, 0, 0, INPUTS["text"])
    seed("forward-runs", forward, 0, 0, INPUTS["runs"])
    seed("forward-table", forward, 0, 0, INPUTS["table"])
    seed("forward-repeated-text", forward | repeated, 3, 0, INPUTS["text"][:257])
    seed("forward-repeated-abab", forward | repeated, 0, 0, b"ab")


def ppm_seeds():
    budget_32mib, budget_1mib = 5, 0
    for name in ("one", "banana", "text", "code", "runs", "noise", "table"):
        for order in ("0", "3", "15"):
            stream = crunch(INPUTS[name], ["-a", "ppm", "-o", order])
            n = int(bits_from(stream, 33, 25).hex(), 16) >> 7
            assert n == len(INPUTS[name])
            write("ppm_decode", f"{name}-o{order}", n.to_bytes(2, "big") + bytes([budget_32mib])
                  + bits_from(stream, METHOD_DATA))
    stream = crunch(INPUTS["text"], ["-a", "ppm", "-o", "8"])
    data = bits_from(stream, METHOD_DATA)
    write("ppm_decode", "text-o8-cut", len(INPUTS["text"]).to_bytes(2, "big") + bytes([budget_32mib])
          + data[:len(data) // 2])
    write("ppm_decode", "text-o8-small-budget", (60000).to_bytes(2, "big") + bytes([budget_1mib]) + data)


def thread_seeds():
    """Whole streams, and damaged ones with the roomy memory limit; PPM,
    the slowest to decode, has one full block and a tail only."""
    full = 1 << 21
    zeros, periodic = bytes(2 * full + 777), (b"0123456789" * full)[:2 * full + 5000]
    for method in ("lzh", "bwt"):
        write("decode_threads", f"{method}-zeros", crunch(zeros, ["-a", method]))
        damaged = bytearray(crunch(periodic, ["-a", method]))
        damaged[len(damaged) // 2] ^= 0x10
        write("decode_threads", f"{method}-periodic-damaged-roomy", bytes(damaged) + b"\x80")
        write("decode_threads", f"{method}-periodic-damaged-roomy-pushed", bytes(damaged) + b"\xc0")
    write("decode_threads", "lzh-g-zeros-roomy", crunch(zeros, ["-a", "lzh", "-g"]) + b"\x80")
    ppm = crunch(zeros[:full + 777], ["-a", "ppm", "-o", "2"])
    write("decode_threads", "ppm-zeros", ppm)
    write("decode_threads", "ppm-zeros-roomy", ppm + b"\x80")
    write("decode_threads", "two-streams", crunch(INPUTS["banana"], ["-a", "bwt"]) + crunch(INPUTS["text"], []))
    write("decode_threads", "two-streams-pushed",
          crunch(INPUTS["banana"], ["-a", "bwt"]) + crunch(INPUTS["text"], []) + b"\x40")
    for name in ("mixed", "mixed-renamed", "lzh", "ppm"):
        path = os.path.join(HERE, "corpus", "archive_read", name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                write("decode_threads", f"archive-{name}", f.read())

decrunch_seeds()
archive_seeds()
round_trip_seeds()
huffman_seeds()
bwt_seeds()
ppm_seeds()
thread_seeds()
