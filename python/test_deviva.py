"""Tests of the ctypes module over the C interface: archives of python's
zipfile opened, listed, detailed, extracted and read; archives written and
read back by zipfile; the library's reasons raised as DevivaError.

    DEVIVA_LIBRARY=build/libdeVivA.so.2 python3 -m unittest python/test_deviva.py
"""

import io
import os
import shutil
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import deviva  # noqa: E402

NO_SUCH_ENTRY, NOT_AN_ARCHIVE, DAMAGED_ENTRY, NAME_LEAVES_FOLDER = 3, 2, 9, 10
OVER_CAP, NAME_HOLDS_ZERO, EMPTY_NAME, NAME_TAKEN, STOPPED = 27, 24, 26, 44, 39


class Archives(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="deviva-python-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.made = self.path("made.zip")
        with zipfile.ZipFile(self.made, "w") as z:
            z.comment = b"the archive"
            info = zipfile.ZipInfo("hello.txt", (2021, 6, 7, 8, 9, 10))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.comment = b"about hello"
            z.writestr(info, b"hello\n" * 100)
            z.writestr("zeros.bin", b"\0\1\0\2")
            z.writestr("d\u00e9j\u00e0/", b"")
            z.writestr("d\u00e9j\u00e0/vu.txt", b"seen")
            z.writestr("../out.txt", b"no")

    def path(self, *names):
        return os.path.join(self.dir, *names)


class Reading(Archives):
    def test_lists_and_details_as_zipfile_does(self):
        with deviva.Reader(self.made) as r, zipfile.ZipFile(self.made) as z:
            self.assertEqual(r.names(), z.namelist())
            self.assertEqual(len(r), 5)
            self.assertTrue(r.complete)
            for position, info in enumerate(z.infolist()):
                e = r.entry(position)
                self.assertEqual((e.name, e.size, e.crc, e.method, e.compressed_size),
                                 (info.filename, info.file_size, info.CRC, info.compress_type,
                                  info.compress_size))
                self.assertEqual(e.date_time, info.date_time)
                self.assertEqual(e.is_directory, info.is_dir())
                self.assertEqual(r.entry(info.filename).position, position)
            self.assertEqual(r.comment(), b"the archive")
            self.assertEqual(r.comment("hello.txt"), b"about hello")
            self.assertEqual(r.entry_time(0)[0], 0)  # from the DOS fields
            self.assertTrue(r.entry(3).has_utf8_name)

    def test_reads_whole_in_chunks_and_pushed(self):
        with deviva.Reader(self.made) as r:
            self.assertEqual(r.read("zeros.bin"), b"\0\1\0\2")
            self.assertEqual(r.read("hello.txt"), b"hello\n" * 100)
            with r.open("hello.txt") as s:
                self.assertEqual(s.size, 600)
                self.assertEqual(s.read(7), b"hello\nh")
                self.assertEqual(s.tell(), 7)
                self.assertEqual(s.read(), (b"hello\n" * 100)[7:])
            with r.open("zeros.bin") as s:
                s.seek(2)
                self.assertEqual(s.read(), b"\0\2")
            chunks = []
            r.stream("hello.txt", chunks.append)
            self.assertEqual(b"".join(chunks), b"hello\n" * 100)
            r.test("hello.txt")

    def test_opens_bytes(self):
        with open(self.made, "rb") as f:
            data = f.read()
        with deviva.Reader(data=data) as r:
            self.assertEqual(r.read("d\u00e9j\u00e0/vu.txt"), b"seen")

    def test_extracts_one_and_all(self):
        dest = self.path("out \u016f\u0928")
        out = deviva.Reader(self.made).extract("d\u00e9j\u00e0/vu.txt", dest)
        self.assertEqual(out, dest + "/d\u00e9j\u00e0/vu.txt")
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"seen")
        reason, results = deviva.Reader(self.made).extract_all(self.path("all"), threads=2)
        self.assertEqual(reason, NAME_LEAVES_FOLDER)
        self.assertEqual([r.reason for r in results], [0, 0, 0, 0, NAME_LEAVES_FOLDER])
        self.assertEqual([r.name for r in results], zipfile.ZipFile(self.made).namelist())
        with open(self.path("all", "zeros.bin"), "rb") as f:
            self.assertEqual(f.read(), b"\0\1\0\2")
        self.assertFalse(os.path.exists(self.path("out.txt")))
        reason, results = deviva.Reader(self.made).test_all(select=["d*"])
        self.assertEqual((reason, len(results)), (0, 2))

    def test_progress_may_stop(self):
        told = []
        with deviva.Reader(self.made) as r:
            r.set_progress(lambda *progress: told.append(progress))
            self.assertEqual(r.test_all()[0], 0)
            self.assertTrue(told)
            self.assertEqual(told[-1][2], 5)  # every entry done
            r.set_progress(lambda *progress: False)
            self.assertEqual(r.test_all()[0], STOPPED)

    def test_reasons_come_back(self):
        cases = [
            (lambda: deviva.Reader(self.path("missing.zip")), NOT_AN_ARCHIVE),
            (lambda: deviva.Reader(self.made).read("nothing"), NO_SUCH_ENTRY),
            (lambda: deviva.Reader(self.made).entry(99), NO_SUCH_ENTRY),
            (lambda: deviva.Reader(self.made).name_at(5), NO_SUCH_ENTRY),
            (lambda: deviva.Reader(self.made).read("hello.txt", max_size=10), OVER_CAP),
            (lambda: deviva.Reader(self.made).extract("../out.txt", self.dir), NAME_LEAVES_FOLDER),
        ]
        for call, reason in cases:
            with self.assertRaises(deviva.DevivaError) as caught:
                call()
            self.assertEqual(caught.exception.reason, reason)
            self.assertEqual(str(caught.exception).split(": ")[-1], deviva.describe(reason))

    def test_damaged_entry(self):
        data = bytearray(open(self.made, "rb").read())
        data[data.index(b"seen")] ^= 1
        with deviva.Reader(data=bytes(data)) as r:
            with self.assertRaises(deviva.DevivaError) as caught:
                r.test("d\u00e9j\u00e0/vu.txt")
            self.assertEqual(caught.exception.reason, DAMAGED_ENTRY)


class Writing(Archives):
    def test_writes_what_zipfile_reads(self):
        src = self.path("source \u016f.txt")
        with open(src, "wb") as f:
            f.write(b"from a file")
        target = self.path("new \u0928.zip")
        w = deviva.Writer(target)
        w.set_compression(9)
        w.add_bytes("zeros.bin", b"a\0b\0", unix_time=1700000000, mode=0o100600)
        w.add_bytes(b"caf\xe9.txt", b"odd name")
        w.add_file(src)
        w.add_stream("streamed.txt", io.BytesIO(b"streamed " * 1000))
        w.add_folder("folder/", (2022, 1, 2, 3, 4, 6))
        reason, results = w.add_files([(src, "listed.txt"), (self.path("missing"), "m.txt")])
        self.assertEqual([r.reason for r in results], [0, 19])
        w.set_comment(b"comment\0with zero")
        w.set_comment(b"entry", name="listed.txt")
        w.close()
        w.free()
        with zipfile.ZipFile(target) as z:
            self.assertIsNone(z.testzip())
            i = z.infolist()
            self.assertEqual([x.orig_filename for x in i],
                             ["zeros.bin", "caf\u0398.txt", "source \u016f.txt", "streamed.txt",
                              "folder/", "listed.txt"])
            self.assertEqual(z.read("zeros.bin"), b"a\0b\0")
            self.assertEqual(i[0].external_attr >> 16, 0o100600)
            self.assertEqual(z.read("streamed.txt"), b"streamed " * 1000)
            self.assertEqual(i[4].date_time, (2022, 1, 2, 3, 4, 6))
            self.assertFalse(i[1].flag_bits & 0x800)
            self.assertTrue(i[2].flag_bits & 0x800)
            self.assertEqual(z.comment, b"comment\0with zero")
            self.assertEqual(i[5].comment, b"entry")
        with deviva.Reader(target) as r:
            self.assertEqual(r.name_at(1), "caf\udce9.txt")  # the stored bytes, escaped
            self.assertEqual(r.read(r.name_at(1)), b"odd name")

    def test_memory_and_edits(self):
        w = deviva.Writer()
        w.set_reproducible(True)
        w.set_store_if_not_smaller(True)
        w.add_bytes("a.txt", b"alpha")
        data = w.close()
        w.free()
        self.assertEqual(zipfile.ZipFile(io.BytesIO(data)).read("a.txt"), b"alpha")
        self.assertEqual(zipfile.ZipFile(io.BytesIO(data)).getinfo("a.txt").compress_type, 0)
        w = deviva.Writer(self.made, deviva.ADD_IN_ZIP)
        w.remove("zeros.bin")
        w.rename("hello.txt", "greeting.txt")
        with self.assertRaises(deviva.DevivaError) as caught:
            w.rename("d\u00e9j\u00e0/vu.txt", "../out.txt")
        self.assertEqual(caught.exception.reason, NAME_TAKEN)
        w.copy_entry_from(deviva.Reader(data=data), "a.txt", "copied.txt")
        w.close()
        w.free()
        with zipfile.ZipFile(self.made) as z:
            self.assertEqual(z.namelist(), ["greeting.txt", "d\u00e9j\u00e0/", "d\u00e9j\u00e0/vu.txt",
                                            "../out.txt", "copied.txt"])
            self.assertEqual(z.read("copied.txt"), b"alpha")
            self.assertIsNone(z.testzip())

    def test_refusals(self):
        w = deviva.Writer()
        for name, reason in ((b"a\0b", NAME_HOLDS_ZERO), ("", EMPTY_NAME)):
            with self.assertRaises(deviva.DevivaError) as caught:
                w.add_bytes(name, b"x")
            self.assertEqual(caught.exception.reason, reason)
        w.abandon()
        w.free()

    def test_lists_many_entries_by_position(self):
        w = deviva.Writer()
        w.set_compression(0)
        names = ["entry-%06d" % i for i in range(100000)]
        for name in names:
            w.add_bytes(name, b"x")
        data = w.close()
        w.free()
        with deviva.Reader(data=data) as r:
            self.assertEqual(r.names(), names)


class Library(unittest.TestCase):
    def test_version(self):
        self.assertEqual(deviva.version()[0], 2)
        self.assertEqual(deviva.describe(3), "no such entry")
        self.assertEqual(deviva.describe(12345), "unknown reason")


if __name__ == "__main__":
    unittest.main()
