#!/usr/bin/env python3
"""Runs deVivA's benchmarks against the peers and the zlib limits.

Called by bench/run.sh, which builds the programs first. Makes the seeded
corpus under --corpus (once per shape), runs every measure interleaved with its
anchors (ours, anchor 1, anchor 2, ..., round after round, the order reversed
every other round), and writes a markdown table and a chart.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

# Sizes of the corpus: the full run and --tiny.
SHAPES = {
    "full": dict(big=256 << 20, huge=1 << 30, files=20000, listed=100000,
                 lookups=(1000, 4000, 16000), rounds=9, slow_rounds=5),
    "tiny": dict(big=4 << 20, huge=16 << 20, files=400, listed=2000,
                 lookups=(100, 400, 1600), rounds=3, slow_rounds=3),
}
CORPUS_VERSION = "1"


def log(message):
    print(message, file=sys.stderr, flush=True)


def python_interpreter():
    return "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else shutil.which("python3")


TIMER = None  # bench_time, set by main()


def run_once(command, cwd=None):
    """Runs command; answers (seconds, peak resident KiB). Raises on failure."""
    with tempfile.TemporaryFile() as err:
        done = subprocess.run([TIMER] + command, stdout=subprocess.PIPE, stderr=err, cwd=cwd)
        if done.returncode != 0:
            err.seek(0)
            raise RuntimeError("%s exited %d: %s" % (" ".join(command), done.returncode,
                                                    err.read().decode(errors="replace")[-2000:]))
    seconds, peak = done.stdout.split()[:2]
    return float(seconds), int(peak)


def remove(*paths):
    for path in paths:
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        elif os.path.lexists(path):
            os.remove(path)


# ---------------------------------------------------------------- the corpus

def make_corpus(bin_dir, corpus, shape):
    """Writes the inputs once; a stamp file names the shape and version."""
    stamp = os.path.join(corpus, "stamp")
    want = "%s %s\n" % (CORPUS_VERSION, shape)
    if os.path.exists(stamp) and open(stamp).read() == want:
        return
    log("bench: making the %s corpus in %s" % (shape, corpus))
    remove(corpus)
    os.makedirs(corpus)
    s = SHAPES[shape]
    make = os.path.join(bin_dir, "make_corpus")
    path = lambda name: os.path.join(corpus, name)

    run_once([make, "big", path("big.bin"), str(s["big"]), "1"])
    run_once(["zip", "-q", "-6", "-j", path("big.zip"), path("big.bin")])

    # The 1 GiB entry: only its archive is kept.
    run_once([make, "big", path("huge.bin"), str(s["huge"]), "2"])
    run_once(["zip", "-q", "-1", "-j", path("huge.zip"), path("huge.bin")])
    remove(path("huge.bin"))

    run_once([make, "tree", path("tree"), str(s["files"]), "3"])
    run_once(["zip", "-q", "-r", "tree.zip", "tree"], cwd=corpus)

    # Many tiny entries, as python's zipfile writes them.
    with zipfile.ZipFile(path("listed.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(s["listed"]):
            z.writestr("list/d%03d/entry-%06d.txt" % (i // 1000, i), "entry %d\n" % i)
    for n in s["lookups"]:
        with zipfile.ZipFile(path("lookup-%d.zip" % n), "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(n):
                z.writestr("k%03d/e%05d.txt" % (i // 500, i), "lookup entry %d\n" % i)
    with open(stamp, "w") as f:
        f.write(want)


MASK64 = (1 << 64) - 1
MUL = 0xc6a4a7935bd1e995  # libstdc++'s std::hash<std::string>: MurmurHash64A
MUL_INVERSE = pow(MUL, -1, 1 << 64)


def shift_mix(v):
    return v ^ (v >> 47)  # its own inverse: 2 * 47 > 64


def colliding_names(count):
    """count names of 16 bytes with one libstdc++ std::hash value. The hash
    folds each 8-byte block into the state through a bijection, so for any
    first block there is exactly one second block that reaches a chosen state;
    names holding a zero byte or a separator are passed over."""
    seed = 0xc70f6907
    start = (seed ^ (16 * MUL)) & MASK64
    goal = 0x0123456789abcdef  # the state after both blocks, before the final mix
    names, first = [], 0
    while len(names) < count:
        first += 1
        k1 = int.from_bytes(b"c%07d" % first, "little")
        h1 = ((start ^ ((shift_mix((k1 * MUL) & MASK64) * MUL) & MASK64)) * MUL) & MASK64
        data2 = ((goal * MUL_INVERSE) & MASK64) ^ h1
        k2 = (shift_mix((data2 * MUL_INVERSE) & MASK64) * MUL_INVERSE) & MASK64
        name = k1.to_bytes(8, "little") + k2.to_bytes(8, "little")
        if not any(b in name for b in (0, ord("/"), ord("\\"))):
            names.append(name)
    return names


def write_stored_zip(path, names):
    """An archive of stored entries under names given as bytes, as they stand
    (python's zipfile takes names as text only)."""
    import struct
    import zlib
    local, central = bytearray(), bytearray()
    for name in names:
        data = b"x"
        crc = zlib.crc32(data)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 10, 0, 0, 0, 0x21, crc,
                               len(data), len(data), len(name), 0, 0, 0, 0, 0, len(local)) + name
        local += struct.pack("<IHHHHHIIIHH", 0x04034b50, 10, 0, 0, 0, 0x21, crc, len(data),
                             len(data), len(name), 0) + name + data
    end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, len(names), len(names), len(central),
                      len(local), 0)
    with open(path, "wb") as f:
        f.write(local + central + end)


def make_collision_archives(corpus, count):
    """The colliding names and as many ordinary ones of the same length."""
    collide, plain = os.path.join(corpus, "collide.zip"), os.path.join(corpus, "plain-names.zip")
    if not os.path.exists(collide):
        write_stored_zip(collide, colliding_names(count))
        write_stored_zip(plain, [b"name-%011d" % i for i in range(count)])
    return collide, plain


# -------------------------------------------------------------- the measures

class Program:
    """One command of a measure. Before each run, untimed, its outputs are
    removed; those without an extension are folders and are made again empty."""

    def __init__(self, label, command, outputs=(), cwd=None):
        self.label = label
        self.command = command
        self.outputs = outputs
        self.cwd = cwd
        self.times = []
        self.peaks = []

    def prepare(self):
        remove(*self.outputs)
        for out in self.outputs:
            if not os.path.splitext(out)[1]:
                os.makedirs(out)

    def run(self):
        self.prepare()
        seconds, peak = run_once(self.command, self.cwd)
        self.times.append(seconds)
        self.peaks.append(peak)


class Measure:
    def __init__(self, name, ours, anchors, targets=None, rounds=5, warmup=True):
        self.name = name
        self.warmup = warmup
        self.ours = ours
        self.anchors = anchors
        self.targets = targets or {}  # anchor label -> largest ratio ours/anchor
        self.rounds = rounds

    def programs(self):
        # The peers with a target run right next to deVivA in every round, so
        # that their ratios see the least drift of a noisy machine.
        near = [a for a in self.anchors if a.label in self.targets]
        return [self.ours] + near + [a for a in self.anchors if a.label not in self.targets]

    def run(self):
        log("bench: %s" % self.name)
        for p in self.programs() if self.warmup else []:  # untimed: page cache, libraries
            p.prepare()
            run_once(p.command, p.cwd)
        for r in range(self.rounds):
            order = self.programs() if r % 2 == 0 else self.programs()[::-1]
            for p in order:
                p.run()
        for p in self.programs():
            remove(*p.outputs)

    def ratio(self, anchor):
        return statistics.median(a / b for a, b in zip(self.ours.times, anchor.times))


def build_measures(bin_dir, corpus, shape):
    s = SHAPES[shape]
    rounds = s["rounds"]
    py = python_interpreter()
    c = lambda name: os.path.join(corpus, name)
    b = lambda name: os.path.join(bin_dir, name)
    out = c("out")
    measures = []

    # Extract the large entry to a file.
    dest = os.path.join(out, "x")
    py_extract = "import sys, zipfile\nzipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])"
    measures.append(Measure(
        "extract %d MiB entry" % (s["big"] >> 20),
        Program("deVivA", [b("bench_extract"), c("big.zip"), "big.bin", dest], [dest]),
        [Program("bsdtar", ["bsdtar", "-xf", c("big.zip"), "-C", dest], [dest]),
         Program("unzip", ["unzip", "-qq", "-o", c("big.zip"), "-d", dest], [dest]),
         Program("python zipfile", [py, "-c", py_extract, c("big.zip"), dest], [dest]),
         Program("7zz", ["7zz", "x", "-y", "-bd", "-bso0", "-bsp0", "-o" + dest, c("big.zip")],
                 [dest]),
         Program("limit inflate+CRC", [b("limit_inflate"), c("big.zip")]),
         Program("limit ISA-L inflate+CRC", [b("limit_inflate"), c("big.zip"), "isal"])],
        {"bsdtar": 0.65, "limit inflate+CRC": 0.75, "limit ISA-L inflate+CRC": 1.35}, rounds))

    # Create an archive from the large file at levels 6 and 1.
    py_create = ("import sys, zipfile\n"
                 "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, "
                 "compresslevel=int(sys.argv[2])) as z:\n"
                 "    z.write(sys.argv[3], 'big.bin')")
    for level, target in ((6, 1.05), (1, 1.10)):
        made = os.path.join(out, "made.zip")
        lv = str(level)
        # At level 6 also pigz on one thread (reported): the same zlib and
        # method, into a gzip file.
        gz = os.path.join(out, "made.gz")
        pigz = [Program("pigz -p 1", ["sh", "-c", "pigz -6 -p 1 -c -- \"$1\" >\"$2\"", "sh",
                                      c("big.bin"), gz], [gz])] if level == 6 else []
        measures.append(Measure(
            "create from %d MiB, level %d" % (s["big"] >> 20, level),
            Program("deVivA", [b("bench_create"), made, lv, c("big.bin")], [made]),
            [Program("zip", ["zip", "-q", "-" + lv, "-j", made, c("big.bin")], [made]),
             Program("bsdtar", ["bsdtar", "-c", "-f", made, "--format", "zip", "--options",
                                "zip:compression-level=" + lv, "-C", corpus, "big.bin"], [made]),
             Program("python zipfile", [py, "-c", py_create, made, lv, c("big.bin")], [made]),
             Program("7zz", ["7zz", "a", "-tzip", "-mx=" + lv, "-bd", "-bso0", "-bsp0", made,
                             c("big.bin")], [made]),
             Program("limit deflate", [b("limit_deflate"), c("big.bin"), lv])] + pigz,
            {"limit deflate": target}, s["slow_rounds"], warmup=False))

    # Pack the tree of small files (default level everywhere).
    packed = os.path.join(out, "packed.zip")
    py_pack = ("import os, sys, zipfile\n"
               "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
               "    for d, _, files in os.walk(sys.argv[2]):\n"
               "        for f in files:\n"
               "            z.write(os.path.join(d, f))")
    measures.append(Measure(
        "pack %d small files" % s["files"],
        Program("deVivA", [b("bench_pack"), packed, "tree"], [packed], cwd=corpus),
        [Program("zip -r", ["zip", "-q", "-r", packed, "tree"], [packed], cwd=corpus),
         Program("bsdtar", ["bsdtar", "-c", "-f", packed, "--format", "zip", "tree"], [packed],
                 cwd=corpus),
         Program("python zipfile", [py, "-c", py_pack, packed, "tree"], [packed], cwd=corpus),
         Program("7zz", ["7zz", "a", "-tzip", "-bd", "-bso0", "-bsp0", packed, "tree"], [packed],
                 cwd=corpus)],
        {"zip -r": 0.8}, rounds))

    # Unpack the same tree entry by entry.
    dest = os.path.join(out, "u")
    measures.append(Measure(
        "unpack %d small files" % s["files"],
        Program("deVivA", [b("bench_unpack"), c("tree.zip"), dest], [dest]),
        [Program("unzip", ["unzip", "-qq", "-o", c("tree.zip"), "-d", dest], [dest]),
         Program("bsdtar", ["bsdtar", "-xf", c("tree.zip"), "-C", dest], [dest]),
         Program("python zipfile", [py, "-c", py_extract, c("tree.zip"), dest], [dest]),
         Program("7zz", ["7zz", "x", "-y", "-bd", "-bso0", "-bsp0", "-o" + dest, c("tree.zip")],
                 [dest])],
        {"unzip": 0.95}, rounds))

    # List many entries.
    py_list = "import sys, zipfile\nprint(len(zipfile.ZipFile(sys.argv[1]).namelist()))"
    listed = c("listed.zip")
    measures.append(Measure(
        "list %d entries" % s["listed"],
        Program("deVivA", [b("bench_list"), listed]),
        [Program("unzip -l", ["unzip", "-l", listed]),
         Program("bsdtar", ["bsdtar", "-tf", listed]),
         Program("python zipfile", [py, "-c", py_list, listed]),
         Program("7zz", ["7zz", "l", "-bd", listed])],
        {"unzip -l": 0.8}, rounds))

    # Extract, one by one, entries whose names all share one std::hash value,
    # against entries of ordinary names: the index's keyed hash must not care.
    collide, plain = make_collision_archives(corpus, 3000)
    dest = os.path.join(out, "h")
    measures.append(Measure(
        "unpack 3000 entries of colliding names",
        Program("deVivA", [b("bench_unpack"), collide, dest], [dest]),
        [Program("ordinary names", [b("bench_unpack"), plain, dest], [dest])],
        {"ordinary names": 1.5}, rounds))
    measures.append(append_measure(bin_dir, corpus, shape))
    return measures


def parallel_measures(bin_dir, corpus, shape):
    """Creation from the large file at level 6 with 2, 4 and 8 deflate threads,
    against pigz with as many (the same zlib and method, into a file) and, at
    4, zlib's raw deflate on one thread."""
    s = SHAPES[shape]
    c = lambda name: os.path.join(corpus, name)
    b = lambda name: os.path.join(bin_dir, name)
    made = os.path.join(corpus, "out", "made.zip")
    gz = os.path.join(corpus, "out", "made.gz")
    pigz = "pigz -6 -p \"$1\" -c -- \"$2\" >\"$3\""
    measures = []
    for threads in (2, 4, 8):
        n = str(threads)
        anchors = [Program("pigz -p %d" % threads, ["sh", "-c", pigz, "sh", n, c("big.bin"), gz],
                           [gz])]
        targets = {anchors[0].label: 1.1}
        if threads == 4:
            anchors.append(Program("limit deflate", [b("limit_deflate"), c("big.bin"), "6"]))
            targets["limit deflate"] = 0.35
        measures.append(Measure(
            "create from %d MiB, level 6, %d threads" % (s["big"] >> 20, threads),
            Program("deVivA", [b("bench_create"), "--threads", n, made, "6", c("big.bin")],
                    [made]),
            anchors, targets, s["slow_rounds"], warmup=False))
    return measures


def parallel_sizes(bin_dir, corpus):
    """The archive's size from the large file at level 6 with 1 and 4 threads."""
    made = os.path.join(corpus, "out", "sized.zip")
    sizes = {}
    for threads in (1, 4):
        remove(made)
        run_once([os.path.join(bin_dir, "bench_create"), "--threads", str(threads), made, "6",
                  os.path.join(corpus, "big.bin")])
        sizes[threads] = os.path.getsize(made)
    remove(made)
    return sizes


def isal_level1(bin_dir, corpus, shape):
    """ISA-L's raw deflate at level 1 against zlib's, both into memory, on the
    large file: the median per-round time ratio and the size growth. ISA-L
    would deflate level 1 only within 2% of zlib's size and faster. None
    where the bench was built without ISA-L."""
    limit = [os.path.join(bin_dir, "limit_deflate"), os.path.join(corpus, "big.bin"), "1"]
    size = lambda command: int(subprocess.run(command, stdout=subprocess.PIPE,
                                              check=True).stdout.split()[0])
    if subprocess.run(limit + ["isal"], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        return None
    ratios = []
    for _ in range(SHAPES[shape]["slow_rounds"]):
        ratios.append(run_once(limit + ["isal"])[0] / run_once(limit)[0])
    return {"time": statistics.median(ratios), "size": size(limit + ["isal"]) / size(limit) - 1}


def build_detail_measures(bin_dir, corpus, shape):
    """Every entry's details through the position lookup, and an entry read
    into memory."""
    s = SHAPES[shape]
    py = python_interpreter()
    c = lambda name: os.path.join(corpus, name)
    b = lambda name: os.path.join(bin_dir, name)
    listed = c("listed.zip")
    py_info = ("import sys, zipfile\n"
               "print(sum(i.file_size for i in zipfile.ZipFile(sys.argv[1]).infolist()))")
    return [
        Measure("list %d entries with details" % s["listed"],
                Program("deVivA", [b("bench_details"), listed]),
                [Program("unzip -v", ["unzip", "-v", listed]),
                 Program("python infolist", [py, "-c", py_info, listed])],
                {"unzip -v": 0.8}, s["rounds"]),
        Measure("read %d MiB entry into memory" % (s["big"] >> 20),
                Program("deVivA", [b("bench_read"), c("big.zip"), "big.bin"]),
                [Program("limit inflate+CRC", [b("limit_inflate"), c("big.zip")]),
                 Program("limit ISA-L inflate+CRC", [b("limit_inflate"), c("big.zip"), "isal"])],
                {"limit inflate+CRC": 1.15}, s["rounds"]),
    ]



class CopiedProgram(Program):
    """A program that changes an archive in place: before each run, untimed,
    the archive is a fresh copy of the original, flushed to the disk with all
    else, so that no earlier run's dirty pages are left for the timed one."""

    def __init__(self, label, command, original, copy, outputs=(), cwd=None):
        super().__init__(label, command, outputs, cwd)
        self.original = original
        self.copy = copy

    def prepare(self):
        super().prepare()
        remove(self.copy)
        shutil.copyfile(self.original, self.copy)
        os.sync()


def append_measure(bin_dir, corpus, shape):
    """Appends one small entry to a 1 GiB archive (stored, made here once) with
    addInZip: the archive is written into a copy that replaces it once
    flushed, so the floor is `cp` of the archive and a `sync` of the copy;
    `cp`, `sync` and `mv` over the archive is the same transaction by hand.
    `zip -g` appends in place, unflushed."""
    s = SHAPES[shape]
    out = os.path.join(corpus, "out")
    original = os.path.join(corpus, "append.zip")
    if not os.path.exists(original):
        data = os.path.join(corpus, "append.bin")
        run_once([os.path.join(bin_dir, "make_corpus"), "big", data, str(s["huge"]), "4"])
        run_once(["zip", "-q", "-0", "-j", original + ".part", data])
        remove(data)
        os.rename(original + ".part", original)
    archive = os.path.join(out, "appended.zip")
    copy = os.path.join(out, "copied.zip")
    small = os.path.join(corpus, "small.txt")
    with open(small, "w") as f:
        f.write("one small entry\n" * 64)
    cp_sync = "cp -- \"$1\" \"$2\" && sync -- \"$2\""
    cp_sync_mv = cp_sync + " && mv -- \"$2\" \"$1\""
    return Measure(
        "append to %d MiB archive" % (os.path.getsize(original) >> 20),
        CopiedProgram("deVivA", [os.path.join(bin_dir, "bench_append"), archive, small],
                      original, archive),
        [CopiedProgram("cp+sync", ["sh", "-c", cp_sync, "sh", archive, copy], original, archive,
                       [copy]),
         CopiedProgram("cp+sync+mv", ["sh", "-c", cp_sync_mv, "sh", archive, copy], original,
                       archive, [copy]),
         CopiedProgram("zip -g", ["zip", "-q", "-g", "-j", archive, small], original, archive)],
        {"cp+sync": 1.2}, s["slow_rounds"])


def run_lookups(bin_dir, corpus, shape):
    """Extracts every entry by name from archives of growing size."""
    s = SHAPES[shape]
    out = os.path.join(corpus, "out")
    programs = []
    for n in s["lookups"]:
        dest = os.path.join(out, "l%d" % n)
        programs.append(Program("N=%d" % n, [os.path.join(bin_dir, "bench_unpack"),
                                             os.path.join(corpus, "lookup-%d.zip" % n), dest],
                                [dest]))
    m = Measure("extract every entry by name", programs[0], programs[1:], rounds=s["rounds"])
    m.run()
    return s["lookups"], programs


def run_memory(bin_dir, corpus, shape):
    s = SHAPES[shape]
    dest = os.path.join(corpus, "out", "m")
    ours = Program("deVivA", [os.path.join(bin_dir, "bench_extract"),
                              os.path.join(corpus, "huge.zip"), "huge.bin", dest], [dest])
    floor = Program("floor", [os.path.join(bin_dir, "bench_extract")])
    unzip = Program("unzip", ["unzip", "-qq", "-o", os.path.join(corpus, "huge.zip"), "-d", dest],
                    [dest])
    bsdtar = Program("bsdtar", ["bsdtar", "-xf", os.path.join(corpus, "huge.zip"), "-C", dest],
                     [dest])
    m = Measure("peak memory, %d MiB entry" % (s["huge"] >> 20), ours, [floor, unzip, bsdtar],
                rounds=min(3, s["rounds"]))
    m.run()
    return m


def run_index_memory(bin_dir, corpus):
    log("bench: index memory")
    scratch = os.path.join(corpus, "out", "one.zip")
    os.makedirs(os.path.dirname(scratch), exist_ok=True)
    result = subprocess.run([os.path.join(bin_dir, "bench_index_memory"),
                             os.path.join(corpus, "listed.zip"), scratch],
                            check=True, capture_output=True, text=True).stdout.split()
    fields = dict(zip(result[0::2], (int(v) for v in result[1::2])))
    return fields


# ------------------------------------------------------------------ reporting

def mib(kib):
    return "%.1f" % (kib / 1024.0)


def verdict(value, limit):
    return "met" if value <= limit else "**not met**"


def write_report(out_dir, shape, measures, lookups, memory, index, thread_sizes=None,
                 level1=None):
    lines = ["Shape `%s`, %d rounds (creation %d, peak memory 3), %s, %d cores. Times are "
             "medians; a ratio is the median "
             "of the per-round ratios deVivA / that program (below 1: deVivA is faster)."
             % (shape, SHAPES[shape]["rounds"], SHAPES[shape]["slow_rounds"],
                time.strftime("%Y-%m-%d"), os.cpu_count()),
             "",
             "| measure | program | median s | deVivA / it | target | peak MiB |",
             "|---|---|---:|---:|---|---:|"]
    chart = []
    for m in measures:
        lines.append("| %s | **deVivA** | %.3f | | | %s |"
                     % (m.name, statistics.median(m.ours.times), mib(max(m.ours.peaks))))
        for a in m.anchors:
            r = m.ratio(a)
            target = m.targets.get(a.label)
            lines.append("| | %s | %.3f | %.2f | %s | %s |"
                         % (a.label, statistics.median(a.times), r,
                            "≤ %.2f %s" % (target, verdict(r, target)) if target else "",
                            mib(max(a.peaks))))
            chart.append((m.name, a.label, r, target))

    eight = [m for m in measures if m.name.endswith(", 8 threads")]
    if eight:
        peak = max(eight[0].ours.peaks)
        lines.append("| peak memory, create with 8 threads | **deVivA** | | | ≤ 32 MiB %s | %s |"
                     % (verdict(peak, 32 * 1024), mib(peak)))
    if thread_sizes:
        growth = thread_sizes[4] / thread_sizes[1] - 1
        lines.append("| archive size, level 6, 4 threads vs 1 | **deVivA** | | %+.2f%% | "
                     "within 0.50%% %s | |" % (growth * 100, verdict(abs(growth), 0.005)))
    if level1:
        adopt = level1["size"] <= 0.02 and level1["time"] < 1
        lines.append("| level 1 limits: ISA-L's deflate / zlib's | ISA-L | | %.2f, size %+.2f%% | "
                     "within 2%% and faster: %s | |"
                     % (level1["time"], level1["size"] * 100,
                        "ISA-L would deflate level 1" if adopt else "zlib stays"))

    if lookups:
        sizes, programs = lookups
        base = programs[1]  # the middle size
        lines.append("| extract every entry by name | **deVivA** | | | | |")
        for n, p in zip(sizes, programs):
            per = statistics.median(p.times) / n * 1e6
            row = "| | N=%d | %.3f | | %.1f µs/entry | %s |" % (n, statistics.median(p.times), per,
                                                                mib(max(p.peaks)))
            lines.append(row)
        growth = statistics.median(a / b for a, b in zip(programs[2].times, base.times))
        expected = sizes[2] / sizes[1]
        lines.append("| | N=%d / N=%d | | %.2f | ≤ %.1f %s | |"
                     % (sizes[2], sizes[1], growth, expected * 1.1, verdict(growth, expected * 1.1)))
        chart.append(("lookup", "N=%d/N=%d (÷%d)" % (sizes[2], sizes[1], expected), growth / expected,
                      1.1))

    if memory:
        floor = max(memory.anchors[0].peaks)
        ours = max(memory.ours.peaks)
        lines.append("| %s | **deVivA** | %.3f | | +%s MiB over floor: ≤ 4 %s | %s |"
                     % (memory.name, statistics.median(memory.ours.times), mib(ours - floor),
                        verdict(ours - floor, 4096), mib(ours)))
        for a in memory.anchors:
            lines.append("| | %s | %.3f | | | %s |" % (a.label, statistics.median(a.times),
                                                       mib(max(a.peaks))))

    if index:
        n = index["entries"]
        ratio = index["index_bytes"] / index["list_bytes"]
        lines.append("| name index memory, %d entries | index | | %.2f | ≤ 1.00 %s | %.1f B/entry |"
                     % (n, ratio, verdict(ratio, 1.0), index["index_bytes"] / n))
        lines.append("| | name list | | | | %.1f B/entry |" % (index["list_bytes"] / n))
        chart.append(("index memory", "name list", ratio, 1.0))

    table = "\n".join(lines) + "\n"
    print(table)
    report = os.path.join(out_dir, "results.md")
    begin, end = "<!-- results begin -->\n", "<!-- results end -->\n"
    text = "# Benchmark results\n\n" + begin + end
    if os.path.exists(report):
        text = open(report).read()
    if begin in text and end in text:
        text = text[:text.index(begin) + len(begin)] + table + text[text.index(end):]
    with open(report, "w") as f:
        f.write(text)

    data = os.path.join(out_dir, "ratios.dat")
    with open(data, "w") as f:
        for measure, anchor, r, target in chart:
            label = "%s vs %s" % (measure, anchor)
            f.write('"%s" %.4f %s\n' % (label.replace('"', "'"), r,
                                         "%.2f" % target if target else "NaN"))
    gp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ratios.gp")
    subprocess.run(["gnuplot", "-e", "data='%s'; out='%s'" % (data, os.path.join(out_dir,
                                                                                  "ratios.png")),
                    gp], check=True)
    os.remove(data)
    log("bench: wrote %s and %s" % (report, os.path.join(out_dir, "ratios.png")))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="folder of the built bench programs")
    parser.add_argument("--corpus", required=True, help="where the corpus goes")
    parser.add_argument("--out", required=True, help="where results.md and ratios.png go")
    parser.add_argument("--tiny", action="store_true")
    parser.add_argument("--only", help="run only the measures whose name holds this text")
    parser.add_argument("--rounds", type=int, help="rounds of every measure instead of the shape's")
    args = parser.parse_args()
    shape = "tiny" if args.tiny else "full"
    if args.rounds:
        SHAPES[shape]["rounds"] = SHAPES[shape]["slow_rounds"] = args.rounds
    corpus = os.path.abspath(args.corpus)
    args.bin = os.path.abspath(args.bin)
    global TIMER
    TIMER = os.path.join(args.bin, "bench_time")
    make_corpus(args.bin, corpus, shape)
    remove(os.path.join(corpus, "out"))
    os.makedirs(os.path.join(corpus, "out"))
    wanted = lambda name: args.only is None or args.only in name
    measures = [m for m in build_measures(args.bin, corpus, shape) if wanted(m.name)]
    measures += [m for m in build_detail_measures(args.bin, corpus, shape) if wanted(m.name)]
    measures += [m for m in parallel_measures(args.bin, corpus, shape) if wanted(m.name)]
    for m in measures:
        m.run()
    lookups = run_lookups(args.bin, corpus, shape) if wanted("lookup") else None
    memory = run_memory(args.bin, corpus, shape) if wanted("peak memory") else None
    index = run_index_memory(args.bin, corpus) if wanted("index memory") else None
    thread_sizes = parallel_sizes(args.bin, corpus) if wanted("threads") else None
    level1 = isal_level1(args.bin, corpus, shape) if wanted("level 1") else None
    remove(os.path.join(corpus, "out"))
    os.makedirs(args.out, exist_ok=True)
    write_report(args.out, shape, measures, lookups, memory, index, thread_sizes, level1)


if __name__ == "__main__":
    main()
