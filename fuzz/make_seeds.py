#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_reader into OUTDIR: small archives made by
python's zipfile and Info-ZIP zip covering zip64 records, data descriptors
(zip -fd and streamed `zip -`), stored and deflated entries, comments, extra
fields, duplicate names, directory and empty entries, other methods, an
encrypted entry and names that try to leave the destination.
    fuzz/make_seeds.py OUTDIR"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import warnings
import zipfile
import zlib

warnings.simplefilter("ignore")

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
text = b"".join(b"line %d of a small text\n" % i for i in range(40))
noise = bytes((i * 131 + (i >> 3) * 17) % 251 for i in range(700))


def info(name, method=zipfile.ZIP_STORED, when=(2010, 6, 15, 12, 0, 0)):
    i = zipfile.ZipInfo(name, when)
    i.compress_type = method
    return i


def python_zip(name, build, **options):
    with zipfile.ZipFile(os.path.join(out, name), "w", **options) as z:
        build(z)


def basic(z):
    z.writestr(info("stored.txt"), text)
    z.writestr(info("dir/deflated.bin", zipfile.ZIP_DEFLATED), text + noise)
    z.writestr(info("dir/"), b"")
    z.writestr(info("empty.txt"), b"")


python_zip("basic.zip", basic)


def zip64(z):
    with z.open(info("big/forced.bin", zipfile.ZIP_DEFLATED), "w", force_zip64=True) as f:
        f.write(text)
    with z.open(info("forced-stored.txt"), "w", force_zip64=True) as f:
        f.write(noise[:100])


python_zip("zip64.zip", zip64)


def comments(z):
    z.comment = b"an archive comment"
    i = info("commented.txt", zipfile.ZIP_DEFLATED)
    i.comment = b"an entry comment"
    z.writestr(i, text[:200])
    i = info("extra.txt")
    # An unknown extra field and an extended-timestamp field.
    i.extra = struct.pack("<HH4s", 0xCAFE, 4, b"abcd") + struct.pack("<HHBI", 0x5455, 5, 1, 1276603200)
    z.writestr(i, b"extra")


python_zip("comments.zip", comments)


def duplicates(z):
    z.writestr(info("same.txt"), b"first")
    z.writestr(info("same.txt", zipfile.ZIP_DEFLATED), b"second" * 20)
    z.writestr(info("Same.txt"), b"case")
    z.writestr(info("a\\b.txt"), b"backslash")
    z.writestr(info("a/b.txt"), b"slash")


python_zip("duplicates.zip", duplicates)


def traversal(z):
    for name in ["../evil.txt", "a/../../evil.txt", "..\\evil.txt", "/abs/evil.txt",
                 "\\abs\\evil.txt", "C:evil.txt", "c:/evil.txt", "a/..", ".", "./ok.txt",
                 "x/./y.txt", "..a", "a//b.txt", "a/.", "x\\"]:
        z.writestr(info(name), b"payload")


python_zip("traversal.zip", traversal)


def methods(z):
    z.writestr(info("bz.txt", zipfile.ZIP_BZIP2), text)
    z.writestr(info("xz.txt", zipfile.ZIP_LZMA), text)
    z.writestr(info("bad-date.txt", when=(2010, 15, 31, 31, 60, 58)), b"date")
    z.writestr(info("level9.txt", zipfile.ZIP_DEFLATED), text * 3)


python_zip("methods.zip", methods)


def many(z):
    for i in range(60):
        z.writestr(info("m/%02d" % i, zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED),
                   b"%d" % i)


python_zip("many.zip", many)


def names_and_times(z):
    # Extended timestamps that are short, overrun the extra area, announce no
    # time, or hold one with the top bit set; a Unicode path field, right and
    # wrong; a name flagged UTF-8 and one from an MS-DOS host.
    for name, extra in [
        ("ut-short.txt", b"UT\x03\x00\x01\x10\x20"),
        ("ut-huge.txt", b"UT\xff\xff\x01\x00\x00\x00\x00"),
        ("ut-no-time.txt", struct.pack("<HHBi", 0x5455, 5, 0, 1000000000)),
        ("ut-top-bit.txt", struct.pack("<HHBI", 0x5455, 5, 1, 0x80000000)),
        ("up-right.txt", struct.pack("<HHBI", 0x7075, 13, 1, zlib.crc32(b"up-right.txt"))
         + "ünï.txt".encode()[:8]),
        ("up-wrong.txt", struct.pack("<HHBI", 0x7075, 9, 1, 1234) + b"\xff\xfe\xfd\xfc"),
        ("up-short.txt", struct.pack("<HHB", 0x7075, 1, 1)),
    ]:
        i = info(name)
        i.extra = extra
        z.writestr(i, b"x")
    z.writestr(info("flagged-ü.txt"), b"utf-8")
    i = info("dos-name.txt")
    i.create_system = 0
    z.writestr(i, b"dos")
    i = info("link")
    i.external_attr = 0o120777 << 16
    z.writestr(i, b"target")


python_zip("names-times.zip", names_and_times)

# Info-ZIP archives: plain, forced data descriptors, streamed, encrypted.
work = tempfile.mkdtemp()
try:
    os.makedirs(os.path.join(work, "src/sub"))
    with open(os.path.join(work, "src/a.txt"), "wb") as f:
        f.write(text)
    with open(os.path.join(work, "src/sub/b.bin"), "wb") as f:
        f.write(noise)
    src = os.path.join(work, "src")

    def info_zip(name, arguments, stdin=None, stdout=None):
        subprocess.run(["zip", "-q"] + arguments, cwd=src, check=True, stdin=stdin, stdout=stdout)
        if stdout is None:
            shutil.move(os.path.join(src, "out.zip"), os.path.join(out, name))

    info_zip("infozip.zip", ["-r", "out.zip", "a.txt", "sub"])
    info_zip("infozip-fd.zip", ["-fd", "-r", "out.zip", "a.txt", "sub"])
    info_zip("infozip-store.zip", ["-0", "-r", "out.zip", "a.txt", "sub"])
    info_zip("infozip-encrypted.zip", ["-P", "pw", "out.zip", "a.txt"])
    info_zip("infozip-zip64.zip", ["-fz", "out.zip", "a.txt", "sub/b.bin"])
    with open(os.path.join(out, "infozip-zip64.zip"), "rb") as f:
        plain = f.read()
    # A zip64 archive behind bytes its offsets do not count.
    with open(os.path.join(out, "zip64-prefixed.zip"), "wb") as f:
        f.write(b"#!/bin/sh\nexit 0\n" + plain)
    # Streamed through a pipe: no seeking back, so sizes follow the data.
    with open(os.path.join(out, "infozip-stream.zip"), "wb") as target:
        zipper = subprocess.Popen(["zip", "-q", "-", "a.txt", "sub/b.bin"], cwd=src,
                                  stdout=subprocess.PIPE)
        shutil.copyfileobj(zipper.stdout, target)
        if zipper.wait() != 0:
            sys.exit("zip - failed")
    with open(os.path.join(out, "infozip-stdin.zip"), "wb") as target:
        zipper = subprocess.Popen(["zip", "-q", "-", "-"], cwd=src, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE)
        produced, _ = zipper.communicate(text)
        if zipper.returncode != 0:
            sys.exit("zip - - failed")
        target.write(produced)
finally:
    shutil.rmtree(work)
