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
    """Runs command; answers (seconds, peak resident KiB, bytes it wrote to
    files). Raises on failure."""
    with tempfile.TemporaryFile() as err:
        done = subprocess.run([TIMER] + command, stdout=subprocess.PIPE, stderr=err, cwd=cwd)
        if done.returncode != 0:
            err.seek(0)
            raise RuntimeError("%s exited %d: %s" % (" ".join(command), done.returncode,
                                                    err.read().decode(errors="replace")[-2000:]))
    seconds, peak, _, written = done.stdout.split()[:4]
    return float(seconds), int(peak), int(written)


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
    removed; those without an extension are folders and are made again empty.
    The files of reads are read through once before the first run, so that
    they are in the page cache without a warm-up run."""

    def __init__(self, label, command, outputs=(), cwd=None, reads=()):
        self.label = label
        self.command = command
        self.outputs = outputs
        self.cwd = cwd
        self.reads = list(reads)
        self.times = []
        self.peaks = []
        self.written = []

    def prepare(self):
        remove(*self.outputs)
        for out in self.outputs:
            if not os.path.splitext(out)[1]:
                os.makedirs(out)
        for path in self.reads:
            with open(path, "rb") as f:
                while f.read(1 << 20):
                    pass
        self.reads = []

    def run(self):
        self.prepare()
        seconds, peak, written = run_once(self.command, self.cwd)
        self.times.append(seconds)
        self.peaks.append(peak)
        self.written.append(written)

    def finish(self):
        remove(*self.outputs)


class Partner(Program):
    """The second side of a TimedPair: it runs nothing, its times come from
    the pair's runs."""

    def __init__(self, label):
        super().__init__(label, ["true"])

    def run(self):
        pass


class TimedPair(Program):
    """One process that times two ways of one piece of work in itself,
    alternately, and writes the seconds of each to a file of its own (its last
    two arguments): the first are this program's time, the second those of
    partner, in the same round. The rest of its run (starting, loading what it
    needs) is not counted."""

    def __init__(self, label, command, partner, time_files):
        super().__init__(label, command + list(time_files), time_files)
        self.partner = partner
        self.time_files = time_files

    def run(self):
        super().run()
        seconds = []
        for path in self.time_files:
            with open(path) as f:
                seconds.append(float(f.read()))
        self.times[-1] = seconds[0]
        self.partner.times.append(seconds[1])
        self.partner.peaks.append(self.peaks[-1])
        self.partner.written.append(0)


def tree_state(tree):
    """Every file and every folder below tree, each with its inode, last-write
    and change times."""
    files, folders = {}, {}
    for d, _, names in os.walk(tree):
        st = os.stat(d)
        folders[d] = (st.st_ino, st.st_mtime_ns, st.st_ctime_ns)
        for f in names:
            st = os.stat(os.path.join(d, f))
            files[os.path.join(d, f)] = (st.st_ino, st.st_mtime_ns, st.st_ctime_ns)
    return files, folders


class OverTreeProgram(Program):
    """A program that extracts over a tree already extracted: the tree is made
    once, untimed, by `unzip` before the first run and kept between runs.
    After the runs, untouched tells whether every file kept its inode,
    last-write and change time, and restamped counts the folders whose change
    time moved (their times set again)."""

    def __init__(self, label, command, archive, tree):
        super().__init__(label, command)
        self.archive = archive
        self.tree = tree
        self.before = None
        self.untouched = None
        self.restamped = None

    def prepare(self):
        if self.before is None:
            remove(self.tree)
            run_once(["unzip", "-qq", self.archive, "-d", self.tree])
            os.sync()  # the tree's writeback is no timed run's
            self.before = tree_state(self.tree)

    def finish(self):
        files, folders = tree_state(self.tree)
        self.untouched = files == self.before[0]
        self.restamped = sum(folders[d] != self.before[1][d] for d in folders)
        remove(self.tree)


class Rounds:
    """What runs programs round after round: a measure, or a group of them."""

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
            p.finish()


class Measure(Rounds):
    def __init__(self, name, ours, anchors, targets=None, rounds=5, warmup=True, peak_target=None):
        self.name = name
        self.warmup = warmup
        self.ours = ours
        self.anchors = anchors
        self.targets = targets or {}  # anchor label -> largest ratio ours/anchor
        self.rounds = rounds
        self.peak_target = peak_target  # MiB: the largest peak resident set of ours

    def programs(self):
        # The peers with a target run right next to deVivA in every round, so
        # that their ratios see the least drift of a noisy machine.
        near = [a for a in self.anchors if a.label in self.targets]
        return [self.ours] + near + [a for a in self.anchors if a.label not in self.targets]

    def ratio(self, anchor):
        return statistics.median(a / b for a, b in zip(self.ours.times, anchor.times))


class Group(Rounds):
    """Measures whose anchors are the same programs, run as one: each round
    runs every program once (a shared anchor once for all), so that every
    measure's ratios pair runs of the same round."""

    def __init__(self, name, measures):
        self.name = name
        self.measures = measures
        self.rounds = measures[0].rounds
        self.warmup = measures[0].warmup

    def programs(self):
        seen = []
        for m in self.measures:
            seen += [p for p in m.programs() if all(p is not q for q in seen)]
        return seen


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
        {"bsdtar": 0.65, "limit inflate+CRC": 0.75, "limit ISA-L inflate+CRC": 1.15}, rounds))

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



# Thread counts of the scaling curves of extractAll and filesToZip.
THREADS = (1, 2, 4, 8, 15)


def stream_measures(bin_dir, corpus, shape):
    """The large entry through the tool's cat (to /dev/null) against `unzip
    -p`, with its peak resident set; through the pull stream against
    readToMemory and ISA-L's limit; the 100,000-entry listing from memory
    against from the file, both timed in one process (bench_list_timed)."""
    s = SHAPES[shape]
    c = lambda name: os.path.join(corpus, name)
    b = lambda name: os.path.join(bin_dir, name)
    tool = os.path.join(os.path.dirname(bin_dir), "tools", "deviva")
    big = s["big"] >> 20
    out = os.path.join(corpus, "out")
    from_file = Partner("from the file")
    return [
        Measure("deviva cat of %d MiB entry" % big,
                Program("deVivA", [tool, "cat", c("big.zip"), "big.bin"]),
                [Program("unzip -p", ["unzip", "-p", c("big.zip"), "big.bin"])],
                {"unzip -p": 0.6}, s["rounds"], peak_target=16),
        Measure("stream %d MiB entry in 256 KiB reads" % big,
                Program("deVivA", [b("bench_stream"), c("big.zip"), "big.bin"]),
                [Program("readToMemory", [b("bench_read"), c("big.zip"), "big.bin"]),
                 Program("limit ISA-L inflate+CRC", [b("limit_inflate"), c("big.zip"), "isal"])],
                {"readToMemory": 1.05}, s["rounds"]),
        Measure("list %d entries from memory, in the process" % s["listed"],
                TimedPair("deVivA", [b("bench_list_timed"), c("listed.zip")], from_file,
                          [os.path.join(out, "memory.time"), os.path.join(out, "file.time")]),
                [from_file], {"from the file": 1.0}, s["rounds"]),
    ]


def thread_groups(bin_dir, corpus, shape):
    """extractAll of the tree on each count of THREADS against `unzip`, and
    filesToZip of it against `zip -r`: one measure per count, the peer shared
    in one group; then extractAll with skipUnchanged over the tree already
    there against `unzip -o` over it, with the bytes each wrote."""
    s = SHAPES[shape]
    c = lambda name: os.path.join(corpus, name)
    b = lambda name: os.path.join(bin_dir, name)
    out = os.path.join(corpus, "out")
    plural = lambda n: "%d thread%s" % (n, "" if n == 1 else "s")

    dest = os.path.join(out, "u")
    unzip = Program("unzip", ["unzip", "-qq", "-o", c("tree.zip"), "-d", dest], [dest])
    unpack = []
    for n in THREADS:
        mine = os.path.join(out, "a%d" % n)
        unpack.append(Measure(
            "unpack %d small files, extractAll, %s" % (s["files"], plural(n)),
            Program("deVivA", [b("bench_extract_all"), "--threads", str(n), c("tree.zip"), mine],
                    [mine]),
            [unzip], {"unzip": {1: 0.8, 8: 0.3}[n]} if n in (1, 8) else {}, s["rounds"]))

    packed = os.path.join(out, "packed.zip")
    zip_r = Program("zip -r", ["zip", "-q", "-r", packed, "tree"], [packed], cwd=corpus)
    pack = []
    for n in THREADS:
        mine = os.path.join(out, "packed-%d.zip" % n)
        pack.append(Measure(
            "pack %d small files, filesToZip, %s" % (s["files"], plural(n)),
            Program("deVivA", [b("bench_pack"), "--threads", str(n), mine, "tree"], [mine],
                    cwd=corpus),
            [zip_r], {"zip -r": 0.3} if n == 8 else {}, s["rounds"]))

    mine, theirs = os.path.join(out, "s-deviva"), os.path.join(out, "s-unzip")
    again = Measure(
        "unpack %d small files again over them, skipUnchanged, 8 threads" % s["files"],
        OverTreeProgram("deVivA", [b("bench_extract_all"), "--threads", "8", "--skip-unchanged",
                                   c("tree.zip"), mine], c("tree.zip"), mine),
        [OverTreeProgram("unzip -o", ["unzip", "-qq", "-o", c("tree.zip"), "-d", theirs],
                         c("tree.zip"), theirs)],
        {"unzip -o": 0.15}, s["rounds"])
    return [Group("extractAll", unpack), Group("filesToZip", pack), again]


def make_edit_archive(bin_dir, corpus, shape):
    """A stored archive of 1,000 entries, as large as the 1 GiB entry, by
    python's zipfile: 999 pieces of a seeded file and, at position 500, the
    1 KiB entry small.txt."""
    original = os.path.join(corpus, "edit.zip")
    if os.path.exists(original):
        return original
    size = SHAPES[shape]["huge"]
    data = os.path.join(corpus, "edit.bin")
    run_once([os.path.join(bin_dir, "make_corpus"), "big", data, str(size), "5"])
    piece = (size - 1024) // 999
    with open(data, "rb") as f, zipfile.ZipFile(original + ".part", "w") as z:
        for i in range(1000):
            if i == 500:
                z.writestr("small.txt", ("the small entry %d\n" % i * 64)[:1024])
            else:
                z.writestr("e%04d.bin" % i, f.read(piece))
    remove(data)
    os.rename(original + ".part", original)
    return original


def edit_group(bin_dir, corpus, shape, wanted):
    """Replaces the 1 KiB entry of the 1,000-entry archive (addInZip,
    setReplace, stringToZip of 1 KiB, close) and removes it (removeEntry),
    each on a fresh copy, against `cp` + `sync` of the archive (the floor of
    the transaction, as for append), the same with `mv` over the archive (the
    transaction by hand), and against `zip` replacing the entry from a file
    and `zip -d` (in a new file that zip renames over the archive,
    unflushed). Nothing when neither is wanted: the archive is made only for them."""
    out = os.path.join(corpus, "out")
    if not wanted("replace 1 KiB entry") and not wanted("remove 1 KiB entry"):
        return []
    original = make_edit_archive(bin_dir, corpus, shape)
    archive, copy = os.path.join(out, "edited.zip"), os.path.join(out, "copied.zip")
    source = os.path.join(corpus, "replace")
    os.makedirs(source, exist_ok=True)
    with open(os.path.join(source, "small.txt"), "w") as f:
        f.write(("the replaced entry\n" * 64)[:1024])
    bench_edit = os.path.join(bin_dir, "bench_edit")
    mib = os.path.getsize(original) >> 20
    copy_sync = "cp -- \"$1\" \"$2\" && sync -- \"$2\""
    by_hand = CopiedProgram("cp+sync+mv", ["sh", "-c", copy_sync + " && mv -- \"$2\" \"$1\"",
                                           "sh", archive, copy], original, archive, [copy])
    cp_sync = CopiedProgram("cp+sync", ["sh", "-c", copy_sync, "sh", archive, copy], original,
                            archive, [copy])
    rounds = SHAPES[shape]["slow_rounds"]
    return [Group("edit", [
        Measure("replace 1 KiB entry of %d MiB archive of 1000 entries" % mib,
                CopiedProgram("deVivA", [bench_edit, "replace", archive, "small.txt", "1024"],
                              original, archive),
                [cp_sync, by_hand, CopiedProgram("zip", ["zip", "-q", archive, "small.txt"],
                                                 original, archive, cwd=source)],
                {"cp+sync": 1.2}, rounds),
        Measure("remove 1 KiB entry of %d MiB archive of 1000 entries" % mib,
                CopiedProgram("deVivA", [bench_edit, "remove", archive, "small.txt"], original,
                              archive),
                [cp_sync, by_hand, CopiedProgram("zip -d", ["zip", "-q", "-d", archive,
                                                             "small.txt"], original, archive)],
                {"cp+sync": 1.2}, rounds)])]


# python's zipfile writes LZMA at preset 6, which takes minutes on the 256 MiB
# file: its compressor is given preset 0 instead (the same layout: properties
# header, end marker).
PY_METHOD = """import lzma, struct, sys, zipfile
class Fast(zipfile.LZMACompressor):
    def _init(self):
        props = lzma._encode_filter_properties({"id": lzma.FILTER_LZMA1, "preset": 0})
        self._comp = lzma.LZMACompressor(lzma.FORMAT_RAW, filters=[
            lzma._decode_filter_properties(lzma.FILTER_LZMA1, props)])
        return struct.pack("<BBH", 9, 4, len(props)) + props
zipfile.LZMACompressor = Fast
method = {"bzip2": zipfile.ZIP_BZIP2, "LZMA": zipfile.ZIP_LZMA}[sys.argv[3]]
with zipfile.ZipFile(sys.argv[1], "w", method) as z:
    z.write(sys.argv[2], "big.bin")
"""


def write_zstd_zip(path, source):
    """method 93 (Zstandard), by hand: python's zipfile stores the stream of
    the zstd tool as the entry's data, and the headers' method, version
    needed, CRC-32 and uncompressed size are then set to the file's."""
    import struct
    import zlib
    stream = subprocess.run(["zstd", "-q", "-3", "-T0", "-c", source], stdout=subprocess.PIPE,
                            check=True).stdout
    crc, size = 0, 0
    with open(source, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            crc, size = zlib.crc32(block, crc), size + len(block)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        z.writestr(zipfile.ZipInfo("big.bin", (2020, 1, 1, 0, 0, 0)), stream)
    with open(path, "r+b") as f:
        f.seek(-22, os.SEEK_END)
        end = f.read(22)
        central = struct.unpack("<I", end[16:20])[0]
        for offset, fields in ((0, 4), (central, 6)):  # local header, central record
            f.seek(offset)
            assert f.read(4) in (b"PK\3\4", b"PK\1\2")
            f.seek(offset + fields)
            f.write(struct.pack("<H", 63))  # version needed: 6.3
            f.seek(offset + fields + 4)
            f.write(struct.pack("<H", 93))
            f.seek(offset + fields + 10)
            f.write(struct.pack("<III", crc, len(stream), size))


# The archives of the large file by compression method: (method, producer,
# whether python's zipfile reads it, how it is made). All by other programs
# than this library; 7zz at fast levels where its default takes minutes.
METHODS = (
    ("deflate", "zip -6", True, None),  # big.zip, for reference
    ("Deflate64", "7zz", False, ["-mm=Deflate64", "-mx=1"]),
    ("bzip2", "7zz", True, ["-mm=BZip2"]),
    ("bzip2", "python", True, ["bzip2"]),
    ("LZMA", "7zz", True, ["-mm=LZMA", "-mx=1"]),
    ("LZMA", "python", True, ["LZMA"]),
    ("xz", "7zz", False, ["-mm=XZ", "-mx=1"]),
    ("zstd", "hand", False, []),
)


def make_method_archive(corpus, method, producer, make):
    """The large file in an archive of one method (once), checked by `7zz t`
    and, where libarchive reads the method (all but Deflate64), by bsdtar
    against the file."""
    big = os.path.join(corpus, "big.bin")
    if make is None:
        return os.path.join(corpus, "big.zip")
    path = os.path.join(corpus, "method-%s-%s.zip" % (method, producer))
    if os.path.exists(path):
        return path
    log("bench: making %s" % os.path.basename(path))
    part = path + ".part"
    remove(part)
    if producer == "7zz":
        run_once(["7zz", "a", "-tzip", "-bd", "-bso0", "-bsp0"] + make + [part, big])
    elif producer == "python":
        run_once([python_interpreter(), "-c", PY_METHOD, part, big] + make)
    else:
        write_zstd_zip(part, big)
    run_once(["7zz", "t", "-bd", "-bso0", "-bsp0", part])
    if method != "Deflate64":
        # The bytes, not bsdtar's status: libarchive 3.6.2 calls a zstd entry
        # of exactly 4 MiB (the tiny shape's) truncated after giving all of it.
        with tempfile.TemporaryFile() as f:
            subprocess.run(["bsdtar", "-xOf", part, "big.bin"], stdout=f, stderr=subprocess.DEVNULL)
            f.seek(0)
            with open(big, "rb") as g:
                if f.read() != g.read():
                    raise RuntimeError("bsdtar reads %s otherwise" % part)
    os.rename(part, path)
    return path


def method_measures(bin_dir, corpus, shape, wanted):
    """The large entry extracted from each archive of METHODS, by
    copyFromZip, `7zz x` and, where it reads the method, python's zipfile
    (reported only; 3 rounds: bzip2 takes some 40 s a round). An archive is
    made only when its measure is wanted."""
    s = SHAPES[shape]
    dest = os.path.join(corpus, "out", "x")
    py_extract = "import sys, zipfile\nzipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])"
    measures = []
    for method, producer, python_reads, make in METHODS:
        name = "extract %d MiB entry, %s by %s" % (s["big"] >> 20, method, producer)
        if not wanted(name):
            continue
        archive = make_method_archive(corpus, method, producer, make)
        python = [Program("python zipfile", [python_interpreter(), "-c", py_extract, archive,
                                             dest], [dest])] if python_reads else []
        measures.append(Measure(
            name,
            Program("deVivA", [os.path.join(bin_dir, "bench_extract"), archive, "big.bin", dest],
                    [dest], reads=[archive]),
            [Program("7zz x", ["7zz", "x", "-y", "-bd", "-bso0", "-bsp0", "-o" + dest, archive],
                     [dest])] + python,
            {}, min(3, s["rounds"]), warmup=False))
    return measures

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


def write_report(out_dir, shape, measures, curves, lookups, memory, index, thread_sizes=None,
                 level1=None):
    lines = ["Shape `%s`, %d rounds (creation and edits %d, peak memory and other "
             "compression methods 3), %s, %d cores. Times are "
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
        if m.peak_target:
            peak = max(m.ours.peaks)
            lines.append("| | peak memory | | | ≤ %d MiB %s | %s |"
                         % (m.peak_target, verdict(peak, m.peak_target * 1024), mib(peak)))
        if isinstance(m.ours, OverTreeProgram):
            theirs = m.anchors[0]
            lines.append("| | files written | | | %s: 0 B, every file's inode, last-write "
                         "and change time unchanged | |"
                         % ("met" if m.ours.untouched else "**not met**"))
            lines.append("| | written by the process | | | deVivA %.1f KiB at most (folders "
                         "stamped again: %d of %d); %s %.1f MiB | |"
                         % (max(m.ours.written) / 1024.0, m.ours.restamped,
                            len(m.ours.before[1]), theirs.label,
                            statistics.median(theirs.written) / 1048576.0))

    for title, curve in curves:
        one = curve[0][1].ours
        lines.append("| %s, scaling | **deVivA** | | | | |" % title)
        for n, m in curve:
            speedup = statistics.median(a / b for a, b in zip(one.times, m.ours.times))
            lines.append("| | %d thread%s | %.3f | | %.2fx the speed of 1 thread | %s |"
                         % (n, "" if n == 1 else "s", statistics.median(m.ours.times), speedup,
                            mib(max(m.ours.peaks))))
            if n != 1:
                chart.append((title, "%d threads / 1" % n, 1 / speedup, None))

    eight = [m for m in measures if m.name.startswith("create") and m.name.endswith(", 8 threads")]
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
    subprocess.run(["gnuplot", "-e", "data='%s'; out='%s'; height=%d"
                    % (data, os.path.join(out_dir, "ratios.png"), max(900, 120 + 17 * len(chart))),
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
    members = lambda run: run.measures if isinstance(run, Group) else [run]
    runs = (build_measures(args.bin, corpus, shape) +
            build_detail_measures(args.bin, corpus, shape) +
            parallel_measures(args.bin, corpus, shape) + stream_measures(args.bin, corpus, shape) +
            thread_groups(args.bin, corpus, shape) + edit_group(args.bin, corpus, shape, wanted) +
            method_measures(args.bin, corpus, shape, wanted))
    runs = [r for r in runs if any(wanted(m.name) for m in members(r))]
    for r in runs:
        r.run()
    measures = [m for r in runs for m in members(r)]
    curves = [(r.name, [(n, m) for n, m in zip(THREADS, r.measures)]) for r in runs
              if isinstance(r, Group) and len(r.measures) == len(THREADS)]
    lookups = run_lookups(args.bin, corpus, shape) if wanted("lookup") else None
    memory = run_memory(args.bin, corpus, shape) if wanted("peak memory") else None
    index = run_index_memory(args.bin, corpus) if wanted("index memory") else None
    thread_sizes = parallel_sizes(args.bin, corpus) if wanted("threads") else None
    level1 = isal_level1(args.bin, corpus, shape) if wanted("level 1") else None
    remove(os.path.join(corpus, "out"))
    os.makedirs(args.out, exist_ok=True)
    write_report(args.out, shape, measures, curves, lookups, memory, index, thread_sizes, level1)


if __name__ == "__main__":
    main()
