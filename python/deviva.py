"""deVivA's C interface (deVivA_c.h) from Python, through ctypes.

Reader and Writer wrap the C handles; a call that does not succeed raises
DevivaError with the library's reason code and text. Entry names are bytes
in archives: they are given and taken as str (UTF-8, with bytes that are no
UTF-8 carried as surrogate escapes, so that any name comes back as it was
stored) or as bytes. Paths are str (UTF-8 on every platform).

The library is found at $DEVIVA_LIBRARY, else beside this module, else where
the system looks for libdeVivA.so.2 (deVivA.dll on Windows).
"""

import ctypes
import ctypes.util
import os
import sys
from collections import namedtuple

__all__ = ["DevivaError", "Reader", "Writer", "EntryStream", "Entry", "Result", "version",
           "describe", "CREATE", "CREATE_AFTER", "ADD_IN_ZIP"]

CREATE, CREATE_AFTER, ADD_IN_ZIP = 0, 1, 2
_FLAT, _OVERWRITE_NEWER, _OVERWRITE_OLDER, _SKIP_UNCHANGED, _LINKS = 1, 2, 4, 8, 16
_OK = 0
_STRLEN = ctypes.c_size_t(-1).value


def _load():
    named = os.environ.get("DEVIVA_LIBRARY")
    if named:
        return ctypes.CDLL(named)
    here = os.path.dirname(os.path.abspath(__file__))
    for name in ("deVivA.dll",) if sys.platform == "win32" else ("libdeVivA.so.2", "libdeVivA.so"):
        beside = os.path.join(here, name)
        if os.path.exists(beside):
            return ctypes.CDLL(beside)
    found = ctypes.util.find_library("deVivA")
    return ctypes.CDLL(found or ("deVivA.dll" if sys.platform == "win32" else "libdeVivA.so.2"))


_lib = _load()

_p = ctypes.c_void_p
_size = ctypes.c_size_t
_u64 = ctypes.c_uint64
_i64 = ctypes.c_int64
_int = ctypes.c_int
_str = ctypes.c_char_p


class _DateTime(ctypes.Structure):
    _fields_ = [(n, ctypes.c_int32) for n in ("year", "month", "day", "hour", "minute", "second")]


class _EntryTime(ctypes.Structure):
    _fields_ = [("source", ctypes.c_int32), ("unix_seconds", _i64),
                ("nanoseconds", ctypes.c_uint32)]


class _EntryInfo(ctypes.Structure):
    _fields_ = [("name", _p), ("name_length", _size), ("utf8_name", _p),
                ("utf8_name_length", _size), ("position", _u64), ("size", _u64),
                ("compressed_size", _u64), ("crc", ctypes.c_uint32),
                ("method", ctypes.c_uint16), ("flags", ctypes.c_uint16),
                ("version_made_by", ctypes.c_uint16), ("external_attributes", ctypes.c_uint32),
                ("local_header_offset", _u64), ("time", _DateTime), ("unix_time", _i64),
                ("has_unix_time", _int), ("is_directory", _int), ("is_encrypted", _int),
                ("has_data_descriptor", _int), ("has_utf8_name", _int), ("host_system", _int),
                ("unix_mode", ctypes.c_uint32), ("is_symbolic_link", _int)]


class _ProgressInfo(ctypes.Structure):
    _fields_ = [("bytes_done", _u64), ("bytes_total", _u64), ("entries_done", _u64),
                ("entries_total", _u64)]


class _EntryResult(ctypes.Structure):
    _fields_ = [("position", _u64), ("name", _p), ("name_length", _size), ("path", _p),
                ("path_length", _size), ("reason", _int), ("system_error", _int)]


class _Options(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_uint), ("threads", _u64),
                ("select", ctypes.POINTER(_str)), ("select_count", _size)]


class _FileToAdd(ctypes.Structure):
    _fields_ = [("path", _str), ("name", _p), ("name_length", _size)]


_PROGRESS = ctypes.CFUNCTYPE(_int, _p, ctypes.POINTER(_ProgressInfo))
_WRITE = ctypes.CFUNCTYPE(_int, _p, _p, _size)
_READ = ctypes.CFUNCTYPE(_i64, _p, _p, _size)


def _declare(name, restype, *argtypes):
    function = getattr(_lib, name)
    function.restype = restype
    function.argtypes = list(argtypes)
    return function


_P = ctypes.POINTER
_c = {}
for _name, _res, _args in [
    ("deviva_version", ctypes.c_uint, ()),
    ("deviva_describe", _str, (_int,)),
    ("deviva_free", None, (_p,)),
    ("deviva_reader_open", _int, (_str, _P(_p))),
    ("deviva_reader_open_memory_copy", _int, (_p, _size, _P(_p))),
    ("deviva_reader_free", None, (_p,)),
    ("deviva_reader_close", _int, (_p,)),
    ("deviva_reader_is_open", _int, (_p,)),
    ("deviva_reader_last_system_error", _int, (_p,)),
    ("deviva_reader_count", _u64, (_p,)),
    ("deviva_reader_is_complete", _int, (_p,)),
    ("deviva_reader_name_at", _int, (_p, _u64, _P(_p), _P(_size))),
    ("deviva_reader_entry_at", _int, (_p, _u64, _P(_EntryInfo))),
    ("deviva_reader_entry_info", _int, (_p, _p, _size, _P(_EntryInfo))),
    ("deviva_reader_entry_time_at", _int, (_p, _u64, _P(_EntryTime))),
    ("deviva_reader_archive_comment", _int, (_p, _P(_p), _P(_size))),
    ("deviva_reader_entry_comment", _int, (_p, _p, _size, _P(_p), _P(_size))),
    ("deviva_reader_extract", _int, (_p, _p, _size, _str, ctypes.c_uint, _P(_p), _P(_size))),
    ("deviva_reader_create_folder", _int, (_p, _p, _size, _str, _P(_p), _P(_size))),
    ("deviva_reader_extract_all", _int, (_p, _str, _P(_Options), _P(_p), _P(_size))),
    ("deviva_reader_test_all", _int, (_p, _P(_Options), _P(_p), _P(_size))),
    ("deviva_reader_set_progress", _int, (_p, _PROGRESS, _p)),
    ("deviva_reader_read", _int, (_p, _p, _size, _u64, _P(_p), _P(_size))),
    ("deviva_reader_test", _int, (_p, _p, _size)),
    ("deviva_reader_stream", _int, (_p, _p, _size, _WRITE, _p)),
    ("deviva_reader_open_entry", _int, (_p, _p, _size, _P(_p))),
    ("deviva_stream_read", _int, (_p, _p, _size, _P(_size))),
    ("deviva_stream_seek", _int, (_p, _u64)),
    ("deviva_stream_tell", _u64, (_p,)),
    ("deviva_stream_size", _u64, (_p,)),
    ("deviva_stream_free", None, (_p,)),
    ("deviva_writer_open", _int, (_str, _int, _u64, _P(_p))),
    ("deviva_writer_open_memory", _int, (_u64, _P(_p))),
    ("deviva_writer_free", None, (_p,)),
    ("deviva_writer_close", _int, (_p,)),
    ("deviva_writer_close_memory", _int, (_p, _P(_p), _P(_size))),
    ("deviva_writer_abandon", _int, (_p,)),
    ("deviva_writer_last_system_error", _int, (_p,)),
    ("deviva_writer_set_compression", _int, (_p, _u64)),
    ("deviva_writer_set_threads", _int, (_p, _u64)),
    ("deviva_writer_set_store_if_not_smaller", _int, (_p, _int)),
    ("deviva_writer_set_reproducible", _int, (_p, _int, _i64)),
    ("deviva_writer_set_replace", _int, (_p, _int)),
    ("deviva_writer_set_progress", _int, (_p, _PROGRESS, _p)),
    ("deviva_writer_add_file", _int, (_p, _str, _p, _size)),
    ("deviva_writer_add_file_as", _int, (_p, _str, _p, _size, _i64, ctypes.c_uint32)),
    ("deviva_writer_add_bytes", _int, (_p, _p, _size, _p, _size)),
    ("deviva_writer_add_bytes_as", _int, (_p, _p, _size, _p, _size, _i64, ctypes.c_uint32)),
    ("deviva_writer_add_stream", _int, (_p, _READ, _p, _p, _size)),
    ("deviva_writer_add_files", _int, (_p, _P(_FileToAdd), _size, _P(_p), _P(_size))),
    ("deviva_writer_add_folder", _int, (_p, _p, _size, _P(_DateTime))),
    ("deviva_writer_remove_entry", _int, (_p, _p, _size)),
    ("deviva_writer_rename_entry", _int, (_p, _p, _size, _p, _size)),
    ("deviva_writer_copy_entry_from", _int, (_p, _p, _p, _size, _p, _size)),
    ("deviva_writer_set_comment", _int, (_p, _p, _size)),
    ("deviva_writer_set_entry_comment", _int, (_p, _p, _size, _p, _size)),
]:
    _c[_name[len("deviva_"):]] = _declare(_name, _res, *_args)


def version():
    """The loaded library's version, as (major, minor, patch)."""
    v = _c["version"]()
    return (v >> 16, (v >> 8) & 0xff, v & 0xff)


def describe(reason):
    """The library's text for a reason code."""
    return _c["describe"](reason).decode("ascii")


class DevivaError(Exception):
    """A call that did not succeed: reason is the library's code (doRaz::reason),
    system_error the system's code behind it (0 when none)."""

    def __init__(self, reason, system_error=0, what=None):
        self.reason = reason
        self.system_error = system_error
        text = describe(reason)
        super().__init__("%s: %s" % (what, text) if what else text)


def _bytes_of(name):
    if isinstance(name, str):
        return name.encode("utf-8", "surrogateescape")
    return bytes(name)


def _text_of(data):
    return data.decode("utf-8", "surrogateescape")


def _path_of(path):
    return os.fsdecode(path).encode("utf-8", "surrogateescape")


def _taken(block, length):
    """The bytes of a block the library handed out, which is then freed."""
    if not block:
        return b""
    try:
        return ctypes.string_at(block, length)
    finally:
        _c["free"](block)


def _lent(pointer, length):
    return ctypes.string_at(pointer, length) if length else b""


Entry = namedtuple("Entry", "name utf8_name position size compressed_size crc method flags "
                            "version_made_by external_attributes local_header_offset date_time "
                            "unix_time is_directory is_encrypted has_utf8_name unix_mode "
                            "is_symbolic_link")
Result = namedtuple("Result", "position name path reason system_error")


def _entry_of(info):
    t = info.time
    return Entry(_text_of(_lent(info.name, info.name_length)),
                 _text_of(_lent(info.utf8_name, info.utf8_name_length)), info.position,
                 info.size, info.compressed_size, info.crc, info.method, info.flags,
                 info.version_made_by, info.external_attributes, info.local_header_offset,
                 (t.year, t.month, t.day, t.hour, t.minute, t.second),
                 info.unix_time if info.has_unix_time else None, bool(info.is_directory),
                 bool(info.is_encrypted), bool(info.has_utf8_name), info.unix_mode,
                 bool(info.is_symbolic_link))


def _results_of(block, count):
    if not block:
        return []
    try:
        array = ctypes.cast(block, _P(_EntryResult))
        return [Result(r.position, _text_of(_lent(r.name, r.name_length)),
                       _text_of(_lent(r.path, r.path_length)), r.reason, r.system_error)
                for r in (array[i] for i in range(count))]
    finally:
        _c["free"](block)


def _options_of(select, threads, flags):
    options = _Options()
    options.flags = flags
    options.threads = threads
    keep = [_bytes_of(s) for s in (select or [])]
    if keep:
        options.select = (_str * len(keep))(*keep)
        options.select_count = len(keep)
    return options, keep


def _progress_of(callback):
    """A C progress function over callback(bytes_done, bytes_total,
    entries_done, entries_total), which answers False to stop."""
    if callback is None:
        return _PROGRESS()

    def told(_context, info):
        i = info.contents
        return 0 if callback(i.bytes_done, i.bytes_total, i.entries_done,
                             i.entries_total) is False else 1
    return _PROGRESS(told)


class _Closing:
    """A handle freed by close(): at the end of a with block, or when
    collected."""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()


class EntryStream(_Closing):
    """An entry's bytes read in chunks (deviva_stream_*), as a binary file."""

    def __init__(self, handle):
        self._handle = handle

    def read(self, n=-1):
        chunks = []
        while n != 0:
            want = 1 << 16 if n < 0 else min(n, 1 << 16)
            buffer = ctypes.create_string_buffer(want)
            got = _size()
            reason = _c["stream_read"](self._handle, buffer, want, ctypes.byref(got))
            if reason != _OK:
                raise DevivaError(reason, what="read")
            if got.value == 0:
                break
            chunks.append(buffer.raw[:got.value])
            if n > 0:
                n -= got.value
        return b"".join(chunks)

    def seek(self, offset):
        reason = _c["stream_seek"](self._handle, offset)
        if reason != _OK:
            raise DevivaError(reason, what="seek")
        return offset

    def tell(self):
        return _c["stream_tell"](self._handle)

    @property
    def size(self):
        return _c["stream_size"](self._handle)

    def close(self):
        if self._handle:
            _c["stream_free"](self._handle)
            self._handle = None


class Reader(_Closing):
    """An archive opened for reading: from a path, or from bytes (copied)."""

    def __init__(self, path=None, data=None):
        handle = _p()
        if data is not None:
            data = bytes(data)
            reason = _c["reader_open_memory_copy"](data, len(data), ctypes.byref(handle))
        else:
            reason = _c["reader_open"](_path_of(path), ctypes.byref(handle))
        self._handle = handle
        self._progress = None
        if reason != _OK:
            error = _c["reader_last_system_error"](handle)
            self.close()
            raise DevivaError(reason, error, path)

    def _check(self, reason, what=None):
        if reason != _OK:
            raise DevivaError(reason, _c["reader_last_system_error"](self._handle), what)

    def __len__(self):
        return _c["reader_count"](self._handle)

    def name_at(self, position):
        name, length = _p(), _size()
        self._check(_c["reader_name_at"](self._handle, position, ctypes.byref(name),
                                         ctypes.byref(length)), position)
        return _text_of(_lent(name, length.value))

    def names(self):
        """Every listed name, in order."""
        return [self.name_at(i) for i in range(len(self))]

    @property
    def complete(self):
        return bool(_c["reader_is_complete"](self._handle))

    def entry(self, which):
        """The details of the entry at a position (int) or of a name."""
        info = _EntryInfo()
        if isinstance(which, int):
            self._check(_c["reader_entry_at"](self._handle, which, ctypes.byref(info)), which)
        else:
            name = _bytes_of(which)
            self._check(_c["reader_entry_info"](self._handle, name, len(name),
                                                ctypes.byref(info)), which)
        return _entry_of(info)

    def entry_time(self, position):
        """(source, unix_seconds, nanoseconds) as extraction stamps it."""
        t = _EntryTime()
        self._check(_c["reader_entry_time_at"](self._handle, position, ctypes.byref(t)),
                    position)
        return (t.source, t.unix_seconds, t.nanoseconds)

    def comment(self, name=None):
        """The archive's comment, or the entry's of that name."""
        block, length = _p(), _size()
        if name is None:
            self._check(_c["reader_archive_comment"](self._handle, ctypes.byref(block),
                                                     ctypes.byref(length)))
        else:
            n = _bytes_of(name)
            self._check(_c["reader_entry_comment"](self._handle, n, len(n), ctypes.byref(block),
                                                   ctypes.byref(length)), name)
        return _taken(block, length.value)

    def read(self, name, max_size=1 << 40):
        block, length = _p(), _size()
        n = _bytes_of(name)
        self._check(_c["reader_read"](self._handle, n, len(n), max_size, ctypes.byref(block),
                                      ctypes.byref(length)), name)
        return _taken(block, length.value)

    def stream(self, name, write):
        """Hands the entry's bytes to write(chunk) chunk by chunk."""
        def take(_context, data, n):
            write(ctypes.string_at(data, n))
            return 1
        n = _bytes_of(name)
        self._check(_c["reader_stream"](self._handle, n, len(n), _WRITE(take), None), name)

    def open(self, name):
        """The entry as an EntryStream."""
        stream = _p()
        n = _bytes_of(name)
        self._check(_c["reader_open_entry"](self._handle, n, len(n), ctypes.byref(stream)), name)
        return EntryStream(stream)

    def test(self, name):
        n = _bytes_of(name)
        self._check(_c["reader_test"](self._handle, n, len(n)), name)

    def extract(self, name, dest_dir, flat=False, overwrite_newer=False, overwrite_older=False):
        """Extracts the entry below dest_dir: its output path."""
        flags = ((_FLAT if flat else 0) | (_OVERWRITE_NEWER if overwrite_newer else 0) |
                 (_OVERWRITE_OLDER if overwrite_older else 0))
        block, length = _p(), _size()
        n = _bytes_of(name)
        reason = _c["reader_extract"](self._handle, n, len(n), _path_of(dest_dir), flags,
                                      ctypes.byref(block), ctypes.byref(length))
        path = _text_of(_taken(block, length.value))
        self._check(reason, name)
        return path

    def create_folder(self, name, dest_dir):
        block, length = _p(), _size()
        n = _bytes_of(name)
        reason = _c["reader_create_folder"](self._handle, n, len(n), _path_of(dest_dir),
                                            ctypes.byref(block), ctypes.byref(length))
        path = _text_of(_taken(block, length.value))
        self._check(reason, name)
        return path

    def _whole(self, call, *args):
        block, count = _p(), _size()
        reason = call(self._handle, *args, ctypes.byref(block), ctypes.byref(count))
        return reason, _results_of(block, count.value)

    def extract_all(self, dest_dir, select=None, threads=1, flat=False, overwrite_newer=False,
                    overwrite_older=False, skip_unchanged=False):
        """Extracts the entries select selects (all: None): (reason, [Result])."""
        flags = ((_FLAT if flat else 0) | (_OVERWRITE_NEWER if overwrite_newer else 0) |
                 (_OVERWRITE_OLDER if overwrite_older else 0) |
                 (_SKIP_UNCHANGED if skip_unchanged else 0))
        options, _keep = _options_of(select, threads, flags)
        return self._whole(_c["reader_extract_all"], _path_of(dest_dir), ctypes.byref(options))

    def test_all(self, select=None, threads=1):
        options, _keep = _options_of(select, threads, 0)
        return self._whole(_c["reader_test_all"], ctypes.byref(options))

    def set_progress(self, callback):
        """callback(bytes_done, bytes_total, entries_done, entries_total), False
        to stop; None removes it."""
        self._progress = _progress_of(callback)
        self._check(_c["reader_set_progress"](self._handle, self._progress, None))

    def close(self):
        if getattr(self, "_handle", None):
            _c["reader_free"](self._handle)
            self._handle = None


class Writer:
    """A new archive at a path (or one added to, with mode ADD_IN_ZIP), or in
    memory (path None: close() answers its bytes)."""

    def __init__(self, path=None, mode=CREATE, buffer_size=0):
        handle = _p()
        if path is None:
            reason = _c["writer_open_memory"](buffer_size, ctypes.byref(handle))
        else:
            reason = _c["writer_open"](_path_of(path), mode, buffer_size, ctypes.byref(handle))
        self._handle = handle
        self._memory = path is None
        self._progress = None
        if reason != _OK:
            error = _c["writer_last_system_error"](handle)
            _c["writer_free"](handle)
            self._handle = None
            raise DevivaError(reason, error, path)

    def _check(self, reason, what=None):
        if reason != _OK:
            raise DevivaError(reason, _c["writer_last_system_error"](self._handle), what)

    def add_bytes(self, name, data, unix_time=None, mode=None):
        n, data = _bytes_of(name), bytes(data)
        if unix_time is None:
            self._check(_c["writer_add_bytes"](self._handle, data, len(data), n, len(n)), name)
        else:
            self._check(_c["writer_add_bytes_as"](self._handle, data, len(data), n, len(n),
                                                  unix_time, mode or 0o100644), name)

    def add_file(self, src_path, name=None, unix_time=None, mode=None):
        n = _bytes_of(name or "")
        if unix_time is None:
            self._check(_c["writer_add_file"](self._handle, _path_of(src_path), n, len(n)),
                        src_path)
        else:
            self._check(_c["writer_add_file_as"](self._handle, _path_of(src_path), n, len(n),
                                                 unix_time, mode or 0o100644), src_path)

    def add_stream(self, name, source):
        """Adds what source.read(n) yields to its end."""
        def give(_context, buffer, n):
            chunk = source.read(n)
            ctypes.memmove(buffer, chunk, len(chunk))
            return len(chunk)
        n = _bytes_of(name)
        self._check(_c["writer_add_stream"](self._handle, _READ(give), None, n, len(n)), name)

    def add_files(self, files):
        """Adds (path, name) pairs in order (name None: the file's own):
        (reason, [Result])."""
        names = [_bytes_of(name or "") for _path, name in files]
        array = (_FileToAdd * len(files))()
        for i, (path, _name) in enumerate(files):
            array[i].path = _path_of(path)
            array[i].name = ctypes.cast(ctypes.c_char_p(names[i]), _p)
            array[i].name_length = len(names[i])
        block, count = _p(), _size()
        reason = _c["writer_add_files"](self._handle, array, len(files), ctypes.byref(block),
                                        ctypes.byref(count))
        return reason, _results_of(block, count.value)

    def add_folder(self, name, date_time=(1980, 1, 1, 0, 0, 0)):
        n = _bytes_of(name)
        self._check(_c["writer_add_folder"](self._handle, n, len(n),
                                            ctypes.byref(_DateTime(*date_time))), name)

    def remove(self, name):
        n = _bytes_of(name)
        self._check(_c["writer_remove_entry"](self._handle, n, len(n)), name)

    def rename(self, name, new_name):
        n, m = _bytes_of(name), _bytes_of(new_name)
        self._check(_c["writer_rename_entry"](self._handle, n, len(n), m, len(m)), name)

    def copy_entry_from(self, reader, name, new_name=None):
        n, m = _bytes_of(name), _bytes_of(new_name or "")
        self._check(_c["writer_copy_entry_from"](self._handle, reader._handle, n, len(n), m,
                                                 len(m)), name)

    def set_comment(self, comment, name=None):
        c = _bytes_of(comment)
        if name is None:
            self._check(_c["writer_set_comment"](self._handle, c, len(c)))
        else:
            n = _bytes_of(name)
            self._check(_c["writer_set_entry_comment"](self._handle, n, len(n), c, len(c)), name)

    def set_compression(self, level):
        self._check(_c["writer_set_compression"](self._handle, level))

    def set_threads(self, count):
        self._check(_c["writer_set_threads"](self._handle, count))

    def set_store_if_not_smaller(self, on):
        self._check(_c["writer_set_store_if_not_smaller"](self._handle, 1 if on else 0))

    def set_reproducible(self, on, unix_time=315532800):
        self._check(_c["writer_set_reproducible"](self._handle, 1 if on else 0, unix_time))

    def set_replace(self, on):
        self._check(_c["writer_set_replace"](self._handle, 1 if on else 0))

    def set_progress(self, callback):
        self._progress = _progress_of(callback)
        self._check(_c["writer_set_progress"](self._handle, self._progress, None))

    def close(self):
        """Finishes the archive: its bytes for a writer in memory."""
        if self._memory:
            block, length = _p(), _size()
            reason = _c["writer_close_memory"](self._handle, ctypes.byref(block),
                                               ctypes.byref(length))
            data = _taken(block, length.value)
            self._check(reason)
            return data
        self._check(_c["writer_close"](self._handle))
        return None

    def abandon(self):
        self._check(_c["writer_abandon"](self._handle))

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        if kind is not None:
            _c["writer_abandon"](self._handle)
        self.free()

    def free(self):
        """Frees the handle (an open writer finishes its archive first)."""
        if getattr(self, "_handle", None):
            _c["writer_free"](self._handle)
            self._handle = None

    def __del__(self):
        self.free()
