#!/usr/bin/env python3
"""The fault matrix: every export kind run with one file-system call made to fail, or the
process killed there, and what it left checked.

For an export kind, the driver makes a data directory from a fixture (memos with a picture,
attachments, a calendar entry, an imported page, the memo form), runs the export cleanly for its
reference outputs (read by Python's readers), then plants the user's earlier files under
every name the export writes (but those of one document, which stays new) and a file of the
user's own in each folder, and puts the source database on read-only media. The preload
library (fault_preload.c) counts the calls of each kind in a clean run; then for N in
1..count (a sample of them unless ZV_FAULT_MATRIX=all) the export runs with the N-th call of
that kind failing with each errno, or killed there. After each run:
  - the source database is byte-equal (a conversion in place: each note as it was or whole
    converted);
  - each earlier file is byte-equal, or replaced by a whole new one of the same document,
    and a document's files are all earlier or all new (a table with its extracted files);
  - the user's own files are as they were; no folder the run made is left empty;
  - a run that ends with 0 wrote every output whole; any other end is status 1 with its
    cause named (or the kill);
then the export runs again cleanly, and every output must be whole and no hidden file left
in any folder. The same checks follow runs with temporary names planted as folders and
links (unnamed files refused), with the output folder one the user may not write (the
preload's, so without any rights), and with few descriptors (RLIMIT_NOFILE).

Read-only media: a read-only bind mount of the source's folder in a mount namespace of the
driver's own, which the programs it runs inherit, where the process may make one (root),
else (or with --media preload) the preload's refusal (EROFS) of every change there. The
conditions that need rights of their own (an output folder the user may not write holding
the user's writable output file, which as root takes dropping the capabilities that pass
over file modes; a file system that refuses new files, a tmpfs mount) run as their own
checks and end with 77 (skipped) where they cannot be made.

  fault_matrix.py --build DIR [--export KIND]... [--case KIND:N:FAULT] [--profile P]
                  [--scenario S] [--all] [--media M] [--keep] [--trace] [--verbose]
  fault_matrix.py --list
Exit status: 0 when every case holds, 1 when one does not (each listed, with the command that
replays it), 77 when a condition could not be made (--scenario unwritable-folder, full-inodes).
"""
import argparse
import csv
import ctypes
import email
import email.policy
import errno
import io
import json
import mailbox
import os
import random
import re
import resource
import select
import shutil
import signal
import sqlite3
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zipfile
import zlib

SKIP = 77
KINDS = ("open", "tmpfile", "write", "sync", "truncate", "rename", "link", "unlink", "mkdir", "close")
# What each kind of call is made to fail with: an errno, the same from the N-th call on
# ("+": a full disk, descriptors used up), or "kill".
FAULTS = {
    "open": ("EMFILE", "EACCES", "ENOSPC", "EIO", "EMFILE+", "kill"),
    "tmpfile": ("EOPNOTSUPP", "EMFILE", "ENOSPC", "kill"),
    "write": ("ENOSPC", "EIO", "ENOSPC+", "kill"),
    "sync": ("EIO", "kill"),
    "truncate": ("EIO", "ENOSPC", "kill"),
    "rename": ("EXDEV", "EACCES", "EIO", "kill"),
    "link": ("EXDEV", "EACCES", "ENOSPC", "kill"),
    "unlink": ("EACCES", "EIO", "kill"),
    "mkdir": ("EACCES", "ENOSPC", "EROFS", "kill"),
    "close": ("EIO", "kill"),
}
# Profiles: outputs made as unnamed files, or under temporary names where the file system
# refuses unnamed files.
PROFILES = {"unnamed": "", "named": "tmpfile:1:EOPNOTSUPP+"}
SOURCE = "mail/src.nsf"
# A second writer's database: the source with other bytes in the memos' subjects (and so
# their pages and rows) and their attachment, the same documents under the same UNIDs, so
# that a set of one writer's files is told from the other's. (A picture's file is named by
# its bytes: the pictures stay alike.)
VARIANT = "mail/variant.nsf"
VARIANT_BYTES = ((b"North,410", b"South,520"), (b"Quarterly report", b"Quarterly r3port"),
                 (b"Team meeting notes", b"Team m3eting notes"), (b"Travel plans", b"Trav3l plans"))
# The other account: nobody.
OTHER = 65534
# The other account's doing at a writer's hold: the name renamed aside, and a link to a folder
# only the writer's account may write, or a pipe, put at the name.
TAMPER = """
import os, sys
path, aside, how, target = sys.argv[1:5]
os.rename(path, aside)
if how == "link":
    os.symlink(target, path)
else:
    os.mkfifo(path, 0o666)
"""
# A reader of a pipe that opens it, says so, and takes nothing until it is ended; then
# whatever the pipe held is given back on its output.
PIPE_READER = """
import array, fcntl, os, signal, sys, termios, time
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)
if len(sys.argv) > 2:
    # Room for one page of bytes, less than a document, made before the writer may open the
    # pipe: 'f' once the writer has begun to write, which holds it before the document's end.
    fcntl.fcntl(fd, 1031, 4096)  # F_SETPIPE_SZ
os.write(1, b"r")
if len(sys.argv) > 2:
    waiting = array.array("i", [0])
    while fcntl.ioctl(fd, termios.FIONREAD, waiting) == 0 and waiting[0] == 0:
        time.sleep(0.01)
    os.write(1, b"f")
def end(*_):
    try:
        os.write(1, os.read(fd, 1 << 20))
    except OSError:
        pass
    os._exit(0)
signal.signal(signal.SIGTERM, end)
signal.pause()
"""
# The line of a writer whose set, once in place, holds another writer's file.
MIXED_SET = "another writer's file stands among the files put in place with it"
SAMPLE_SEED = 121
# The scenarios between writers, and between the writer and the user.
BETWEEN_WRITERS = ("two-writers", "held-writer", "users-files", "kill-then-user", "attached-names", "kill-then-edit",
                   "locks-refused", "other-account-lock", "stopped-writer")
# The kinds whose pages commit with files beside them under the folder's lock.
PAGE_KINDS = ("htm", "html-0", "html-1", "html-2")
# Another account holding locks: on each folder named, and on each file named (opened for
# reading), then 'x' on the descriptor given, then waiting until it is ended.
HOLDER = """
import fcntl, os, sys, time
held = []
for path in sys.argv[2:]:
    fd = os.open(path, os.O_RDONLY)
    fcntl.flock(fd, fcntl.LOCK_EX)
    held.append(fd)
os.write(int(sys.argv[1]), b"x")
time.sleep(600)
"""


class Export:
    """An export kind: its program and arguments; tabular: a table with the files it
    extracts; one: a single document (with the files beside it); convert: in place."""
    def __init__(self, name, program, args, tabular=False, convert=False, reader=None, one=False):
        self.name, self.program, self.args = name, program, args
        self.tabular, self.convert, self.reader, self.one = tabular, convert, reader, one


def zuvolinks_export(fmt, reader):
    return Export(fmt, "zuvolinks", [f"-fmt:{fmt}", "-dir:{out}", "-scope:all", "-export", SOURCE], reader=reader)


def combined(kind, capsule):
    extra = ["AttachmentHandling=DISK"] if kind == "html" else []
    return Export(f"{kind}-{capsule}", "nsftool",
                  ["export", SOURCE, f"--{kind}", "{out}/all." + kind, f"Capsule={capsule}"] + extra,
                  reader="html" if kind == "html" else "mime", one=capsule == 1)


EXPORTS = {e.name: e for e in [
    zuvolinks_export("eml", "mime"),
    zuvolinks_export("mbox", "mbox"),
    zuvolinks_export("htm", "html"),
    zuvolinks_export("mht", "mime"),
    zuvolinks_export("ics", "ics"),
    Export("convert", "zuvolinks", ["-scope:all", "-convert", SOURCE], convert=True),
    Export("csv", "nsftool", ["export", SOURCE, "--csv", "{out}/table.csv", "--all", "--items", "Subject",
                              "RepeatBy='attach'", "SkipExtracts='No'"], tabular=True, reader="csv"),
    Export("json", "nsftool", ["export", SOURCE, "--json", "{out}/table.json", "--all", "--items", "Subject,Body",
                               "RepeatBy='attach'", "SkipExtracts='No'"], tabular=True, reader="json"),
    Export("epub", "nsftool", ["export", SOURCE, "--epub", "{out}/book.epub"], reader="epub", one=True),
    Export("epub-item", "nsftool", ["epub", SOURCE, "{note}", "Body", "{out}/item.epub"], reader="epub", one=True),
] + [combined(kind, capsule) for kind in ("html", "mht", "eml") for capsule in (0, 1, 2)]}

# ---------------------------------------------------------------------------------------
# The texts in outputs that differ from run to run: the time of the run, identifiers of
# notes made for the run, boundaries made of them, and a book's identifier; and where a long
# header or calendar line is folded, which readers undo.
VARYING = [
    (re.compile(rb"\r?\n[ \t]"), b""),
    (re.compile(rb"[A-Z][a-z]{2}, [ 0-3]?\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d [+-]\d{4}"), b"DATE"),
    (re.compile(rb"[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-3]\d \d\d:\d\d:\d\d \d{4}"), b"DATE"),
    (re.compile(rb"\d{4}-\d\d-\d\d[T ]\d\d:\d\d:\d\dZ?"), b"STAMP"),
    (re.compile(rb"\d{8}T\d{6}Z?"), b"STAMP"),
    (re.compile(rb"\d\d:\d\d:\d\d(\.\d+)?"), b"TIME"),
    (re.compile(rb"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}"), b"UUID"),
    (re.compile(rb"[0-9A-Fa-f]{16,}"), b"HEX"),
    # The number a file beside a page takes where another file of the run took its name
    # first: a document that failed before its files were named leaves the name to the
    # next one, whose page is as whole with the plain name as with the numbered one.
    (re.compile(rb'((?:href|src)="[^"]*?)-\d+(\.[A-Za-z0-9]+")'), rb"\1\2"),
]


CASE_FOLDERS = []  # the pattern of the cases' own folders, which outputs may name


def normalized(data, name):
    if name.endswith(".epub"):
        try:
            with zipfile.ZipFile(io.BytesIO(data)) as book:
                if book.testzip() is not None:
                    return b"BROKEN ZIP"
                return b"".join(i.filename.encode() + b"\0" + normalized(book.read(i), i.filename) + b"\0"
                                for i in book.infolist())
        except (zipfile.BadZipFile, OSError, EOFError):
            return b"BROKEN ZIP"
    for pattern, replacement in CASE_FOLDERS + VARYING:
        data = pattern.sub(replacement, data)
    return data


UNID = re.compile(r"[0-9A-F]{32}")
HIDDEN = re.compile(r"^\.")


def group_of(export, rel):
    """The outputs that stand or fall together: a document's file with the files beside it,
    a table with everything it extracted, a combined document with its files; None for a
    file of its own (a table of contents, a picture several documents share)."""
    if export.tabular:
        return "the table"
    if export.one:
        return "the document"
    found = UNID.search(rel.split("/")[0])
    return found.group(0) if found else None


# ---------------------------------------------------------------------------------------
# Folders as they stand: relative path -> ("f", bytes) | ("d", None) | ("l", target) |
# ("p", inode) for a pipe or device.

def snapshot(top):
    entries = {}
    if not os.path.isdir(top):
        return entries
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, top)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                entries[rel] = ("l", os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                entries[rel] = ("d", None)
            elif not stat.S_ISREG(st.st_mode):
                entries[rel] = ("p", st.st_ino)  # a pipe or device, never opened
            else:
                with open(path, "rb") as f:
                    entries[rel] = ("f", f.read())
    return entries


class Hold:
    """The pipes through which the preload holds a writer at a call (ZV_FAULT_HOLD=path): the
    writer says it is held on PATH.held and waits on PATH for what to do. The driver holds both
    open for reading and writing, so that neither side's open waits; a watcher writes 'x' on
    the first when the writer ends, so that a run that never reaches the step is seen without
    waiting for a time."""

    def __init__(self, case):
        self.path = os.path.join(case, "hold")
        os.mkfifo(self.path + ".held", 0o600)
        os.mkfifo(self.path, 0o600)
        self.held = os.open(self.path + ".held", os.O_RDWR)
        self.release = os.open(self.path, os.O_RDWR)
        self.watcher = None

    def reached(self, process, on_end=None):
        """True once the writer (process) is held, False when it ended first; on_end is called
        when it ends."""
        def watch():
            process.wait()
            if on_end:
                on_end()
            os.write(self.held, b"x")
        self.watcher = threading.Thread(target=watch, daemon=True)
        self.watcher.start()
        return os.read(self.held, 1) == b"h"

    def go(self, what=b"g"):
        """Lets the held writer go on (g), fail the call (e) or be killed (k)."""
        os.write(self.release, what)

    def join(self):
        if self.watcher:
            self.watcher.join()

    def close(self):
        os.close(self.held)
        os.close(self.release)
        for path in (self.path, self.path + ".held"):
            os.unlink(path)


def journals_in(top):
    """The commit lists and stage journals in a folder tree, with their bytes."""
    return {rel: v for rel, v in snapshot(top).items()
            if v[0] == "f" and os.path.basename(rel).endswith((".zvcommit", ".zvjournal"))}


def lock_files(top):
    """The folders' lock files of writers in a folder tree."""
    return sorted(rel for rel, v in snapshot(top).items() if re.match(r"^\.zv-\d+\.zvlock$", os.path.basename(rel)))


def hidden_entries(entries, allowed=()):
    return sorted(rel for rel in entries if HIDDEN.match(os.path.basename(rel)) and rel not in allowed)


# ---------------------------------------------------------------------------------------
# Running the programs.

libc = ctypes.CDLL(None, use_errno=True)
libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_void_p]
libc.unshare.argtypes = [ctypes.c_int]
libc.umount2.argtypes = [ctypes.c_char_p, ctypes.c_int]
libc.prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
CLONE_NEWNS = 0x00020000
MS_RDONLY, MS_REMOUNT, MS_BIND, MS_REC, MS_PRIVATE = 1, 32, 4096, 16384, 1 << 18


def check(result, what):
    if result != 0:
        err = ctypes.get_errno()
        raise OSError(err, f"{what}: {os.strerror(err)}")


def obey_file_modes():
    """In a child of root before it runs the program: file modes hold for it as for anyone
    (without the capabilities that pass over them, dropped from the bounding set, so that
    the program runs without them)."""
    for capability in (1, 2, 3):  # CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER
        check(libc.prctl(24, capability, 0, 0, 0), "PR_CAPBSET_DROP")


def private_mounts():
    check(libc.unshare(CLONE_NEWNS), "unshare")
    check(libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None), "mount private")


def read_only_mount(folder):
    """In the driver, whose mounts are its own (private_mounts): folder becomes read-only for
    the driver and the programs it starts, which inherit its mounts. Mounting here once per
    case, rather than in each child before it runs the program, lets the runs start without
    a function run in the child, and so without a fork of the driver's whole process."""
    path = folder.encode()
    check(libc.mount(path, path, None, MS_BIND, None), "bind")
    check(libc.mount(None, path, None, MS_REMOUNT | MS_BIND | MS_RDONLY, None), "remount read-only")


def unmount(folder):
    check(libc.umount2(folder.encode(), 0), "unmount")


class Run:
    def __init__(self, status, out, counts, fired, command, fault=""):
        # fired: whether the case's own fault (not its profile's) was reached
        self.status, self.out, self.counts, self.fired, self.command = status, out, counts, fired, command
        self.fault = fault

    @property
    def killed(self):
        return self.status == -signal.SIGKILL and self.fired


class Matrix:
    def __init__(self, args):
        self.args = args
        build = os.path.abspath(args.build)
        self.programs = {
            "zuvolinks": os.path.join(build, "zuvolinks"),
            "nsftool": os.path.join(build, "tools/nsftool/nsftool"),
            "demodata": os.path.join(build, "tools/demodata/demodata"),
            "readerdata": os.path.join(build, "tools/readerdata/readerdata"),
        }
        self.preload = os.path.join(build, "tests/faults/libzvfaultpreload.so")
        for path in list(self.programs.values()) + [self.preload]:
            if not os.access(path, os.R_OK):
                sys.exit(f"fault matrix: {path} is missing: build the release build first")
        # The preload must load into any program, one whose libraries open files before the
        # preload's constructor has run among them (ls, with the libraries it links).
        plain = {k: v for k, v in os.environ.items() if not k.startswith("ZV_FAULT") and k != "LD_PRELOAD"}
        loaded = subprocess.run(["ls", "/"], env=dict(plain, LD_PRELOAD=self.preload), capture_output=True)
        if loaded.returncode != 0:
            sys.exit(f"fault matrix: a program run with the preload ends with {loaded.returncode}")
        self.work = tempfile.mkdtemp(prefix="zvfaults.")
        CASE_FOLDERS.append((re.compile(re.escape(self.work.encode()) + rb"/[^/]+\.\d+"), b"CASE"))
        self.findings = []
        self.variant_refs = {}
        self.cases = 0
        self.mounted = set()
        self.mount_media = args.media != "preload" and self.probe_mount()

    # -- fixture --
    def notes_ini(self, case):
        path = os.path.join(case, "notes.ini")
        with open(path, "w") as f:
            f.write(f"Directory={case}/data\nServerName=CN=Demo/O=Acme\nZUVOIncludeCalendarMsgs=1\n"
                    f"ZVPLogFile={case}/log.txt\n")
        return path

    def make_seed(self):
        seed = os.path.join(self.work, "seed")
        os.makedirs(os.path.join(seed, "data/mail"))
        env = dict(os.environ, NOTES_INI=self.notes_ini(seed))
        width, height = 8, 4
        raw = b"".join(b"\x00" + bytes((200, 40, 40)) * width for _ in range(height))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
        png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
               chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
        files = {"chart.png": png, "report.csv": b"region,units\nNorth,410\n",
                 "entry.html": b"<html><body><p>Planning the <i>next</i> quarter</p></body></html>",
                 "page.html": b"<html><body><p>An <b>imported</b> page</p><table><tr><td>1</td><td>2</td></tr>"
                              b"</table></body></html>"}
        for name, data in files.items():
            with open(os.path.join(seed, name), "wb") as f:
                f.write(data)

        def run(*command):
            done = subprocess.run(command, env=env, cwd=seed, capture_output=True, text=True)
            if done.returncode != 0:
                sys.exit(f"fault matrix: the fixture could not be made: {command}: {done.stdout}{done.stderr}")
            return done.stdout

        nsftool = self.programs["nsftool"]
        run(self.programs["demodata"], SOURCE, "3", f"{seed}/chart.png", f"{seed}/report.csv")
        # A calendar entry with a body of its own (the database holds no form that would show
        # it), and an imported page.
        entry = run(nsftool, "import-html", SOURCE, "new", "Body", f"{seed}/entry.html").split()[-1]
        run(nsftool, "put", SOURCE, entry, "Form=Appointment", "Subject=Planning", "From=CN=Alice Smith/O=Acme",
            "StartDateTime=2026-03-02 10:00:00:time", "EndDateTime=2026-03-02 11:00:00:time")
        note = run(nsftool, "import-html", SOURCE, "new", "Body", f"{seed}/page.html").split()[-1]
        run(nsftool, "put", SOURCE, note, "Form=Memo", "Subject=Imported", "From=CN=Bob Jones/O=Acme",
            "SendTo=jdoe@example.com", "PostedDate=2026-03-01 09:00:00:time")
        run(self.programs["readerdata"], "--form", SOURCE)
        listing = run(nsftool, "ls", SOURCE)
        self.first_memo = re.search(r"^\d+\s+([0-9A-F]{32})\s+document\s+Memo", listing, re.M).group(1)
        leftovers = [n for n in os.listdir(os.path.join(seed, "data/mail")) if n != "src.nsf"]
        if leftovers:
            sys.exit(f"fault matrix: the fixture left {leftovers} beside the database")
        self.seed = seed

    def probe_mount(self):
        """Whether read-only media can be a read-only bind mount here: the driver takes mounts
        of its own (gone with it), then mounts a folder read-only and tries to write into it."""
        if os.geteuid() != 0:
            return False
        probe = tempfile.mkdtemp(dir=self.work)
        mounted = False
        try:
            private_mounts()
            read_only_mount(probe)
            mounted = True
            subprocess.run(["sh", "-c", f"touch {probe}/x"], capture_output=True)
            return not os.path.exists(f"{probe}/x")
        except (OSError, subprocess.SubprocessError):
            return False
        finally:
            if mounted:
                unmount(probe)
            shutil.rmtree(probe, ignore_errors=True)

    def media(self, case, read_only):
        """The case's source folder read-only (a bind mount of the driver's) or writable for
        the next run."""
        media = os.path.join(case, "data/mail")
        if read_only and media not in self.mounted:
            read_only_mount(media)
            self.mounted.add(media)
        elif not read_only and media in self.mounted:
            unmount(media)
            self.mounted.discard(media)

    # -- one run --
    def new_case(self, export):
        self.cases += 1
        case = os.path.join(self.work, f"{export.name}.{self.cases}")
        shutil.copytree(self.seed, case, symlinks=True)
        os.makedirs(os.path.join(case, "out"))
        # The account's own folder of commit locks (its runtime folder), the case's own.
        os.makedirs(os.path.join(case, "run"), mode=0o700)
        self.notes_ini(case)
        return case

    def command(self, export, case, source=None):
        out = os.path.join(case, "out")
        args = [a.replace("{out}", out).replace("{note}", self.first_memo) for a in export.args]
        if source:
            args = [source if a == SOURCE else a for a in args]
        return [self.programs[export.program]] + args

    def make_variant(self, case):
        """The second writer's database in the case (VARIANT)."""
        with open(os.path.join(case, "data", SOURCE), "rb") as f:
            data = f.read()
        for old, new in VARIANT_BYTES:
            data = data.replace(old, new)
        with open(os.path.join(case, "data", VARIANT), "wb") as f:
            f.write(data)

    def variant_ref(self, export):
        """The outputs of a clean run of the variant database, normalized (kept per kind)."""
        if export.name not in self.variant_refs:
            case = self.new_case(export)
            self.make_variant(case)
            run = self.run(export, case, read_only=False, counted=False, source=VARIANT)
            files = {rel: normalized(v[1], rel) for rel, v in snapshot(os.path.join(case, "out")).items() if v[0] == "f"}
            self.variant_refs[export.name] = {"files": files} if run.status == 0 else None
            if run.status != 0:
                self.fail(export, "reference", ["the variant database's clean run failed: " + tail(run.out)], run, case)
            else:
                self.cleanup(case)
        return self.variant_refs[export.name]

    def run(self, export, case, base="", fault="", read_only=True, preexec=None, counted=True, timeout=120,
            roots=None, settings=None, meanwhile=None, source=None):
        """Runs the export in case with the profile's rule (base) and the case's fault, counting
        the calls under roots (default: the data directory and the output folder); settings:
        further preload settings, "{case}" in their values standing for the case's folder;
        meanwhile: called with the started process before it is waited for."""
        counts_path = os.path.join(case, "counts")
        if os.path.exists(counts_path):
            os.unlink(counts_path)
        rules = [r for r in (base, fault) if r]
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZV_FAULT") and k != "LD_PRELOAD"}
        env.update(NOTES_INI=os.path.join(case, "notes.ini"), LD_PRELOAD=self.preload, ZV_FAULT_NO_WAIT="1",
                   ZV_FAULT_ROOTS=roots or f"{case}/data:{case}/out", XDG_RUNTIME_DIR=os.path.join(case, "run"))
        if counted:
            env["ZV_FAULT_COUNTS"] = counts_path
        if rules:
            env["ZV_FAULT"] = ",".join(rules)
        if self.args.trace:
            env["ZV_FAULT_TRACE"] = "1"
        env.update({k: v.replace("{case}", case) for k, v in (settings or {}).items()})
        read_only = read_only and not export.convert
        if self.mount_media:
            self.media(case, read_only)
        elif read_only:
            env["ZV_FAULT_READONLY"] = os.path.join(case, "data/mail")
        command = self.command(export, case, source)
        try:
            if meanwhile is None:
                done = subprocess.run(command, env=env, cwd=case, capture_output=True, timeout=timeout,
                                      preexec_fn=preexec)
                status, out = done.returncode, done.stdout + done.stderr
            else:
                # Its messages go to a file, so that a full pipe never holds it while it is not read.
                with tempfile.TemporaryFile(dir=case) as messages, \
                        subprocess.Popen(command, env=env, cwd=case, stdout=messages, stderr=subprocess.STDOUT,
                                         preexec_fn=preexec) as process:
                    try:
                        meanwhile(process)
                        process.wait(timeout=timeout)
                    except BaseException:
                        process.kill()
                        process.wait()
                        raise
                    status = process.returncode
                    messages.seek(0)
                    out = messages.read()
        except subprocess.TimeoutExpired as e:
            status, out = "hung", (e.stdout or b"") + (e.stderr or b"")
        log = os.path.join(case, "log.txt")
        if os.path.exists(log):
            with open(log, "rb") as f:
                out += f.read()
            os.unlink(log)
        counts, fired = {}, False
        if counted and os.path.exists(counts_path):
            with open(counts_path, "rb") as f:
                values = struct.unpack(f"{len(KINDS) + 8}Q", f.read())
            counts = dict(zip(KINDS, values))
            fired = bool(fault) and values[len(KINDS) + len(rules) - 1] > 0
        text = out.decode("utf-8", "replace")
        if self.args.trace:
            sys.stdout.write(text)
        # The preload's own lines name the fault: the program's must name it apart from them.
        traced = "".join(line for line in text.splitlines(True) if line.startswith("zvfault: "))
        text = "".join(line for line in text.splitlines(True) if not line.startswith("zvfault: "))
        result = Run(status, text, counts, fired, command, fault)
        result.traced = traced  # the preload's own lines
        return result

    # -- reference outputs --
    def notes_shown(self, case):
        """A conversion's result: each note as nsftool shows it, the texts of the run left out."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZV_FAULT") and k != "LD_PRELOAD"}
        env["NOTES_INI"] = os.path.join(case, "notes.ini")
        listing = subprocess.run([self.programs["nsftool"], "ls", SOURCE], env=env, capture_output=True,
                                 text=True, cwd=case)
        if listing.returncode != 0:
            return None
        shown = {}
        for unid in re.findall(r"^\d+\s+([0-9A-F]{32})\s+document", listing.stdout, re.M):
            done = subprocess.run([self.programs["nsftool"], "show", SOURCE, unid], env=env, capture_output=True,
                                  cwd=case)
            lines = [line for line in done.stdout.split(b"\n")
                     if not re.match(rb"\s*(Sequence|Modified)\s", line) and b"$MessageID" not in line]
            shown[unid] = normalized(b"\n".join(lines), "show")
        return shown

    def reference(self, export):
        """The outputs of two clean runs (the source writable), which must agree once the
        run's own texts are left out, read by Python's readers."""
        results = []
        for _ in range(2):
            case = self.new_case(export)
            if export.convert and not results:
                self.seed_notes = self.notes_shown(case)
            run = self.run(export, case, read_only=False, counted=False)
            if run.status != 0:
                self.fail(export, "reference", ["the clean run failed: " + tail(run.out)], run, case)
                return None
            if export.convert:
                results.append(self.notes_shown(case))
            else:
                entries = snapshot(os.path.join(case, "out"))
                problems = read_outputs(export, os.path.join(case, "out"), entries)
                if problems and not results and (self.args.scenario or "matrix") == "matrix":
                    # A finding of its own; the matrix goes on with these outputs as the whole ones.
                    self.fail(export, "reference", ["a reader refuses the clean run's output"] + problems, run, None)
                results.append({rel: normalized(v[1], rel) for rel, v in entries.items() if v[0] == "f"})
                dirs = {rel for rel, v in entries.items() if v[0] == "d"}
            self.cleanup(case)
        if results[0] != results[1]:
            differ = sorted(k for k in set(results[0]) | set(results[1]) if results[0].get(k) != results[1].get(k))
            self.fail(export, "reference", ["two clean runs differ beyond the run's own texts (the matrix's "
                                            "normalisation misses something): " + ", ".join(differ)], None, None)
            return None
        if export.convert:
            return {"notes": results[0], "files": {}, "dirs": set()}
        return {"files": results[0], "dirs": dirs}

    # -- the planted state --
    def plant(self, export, case, ref):
        """The user's earlier files under every output name (but those of one document, which
        stays new), and a file of the user's own in the output folder and in one
        document's folder. Returns the names of the user's own files."""
        out = os.path.join(case, "out")
        # The document left new: the first memo, with a picture and an attachment beside it.
        unids = {u for rel in ref["files"] for u in UNID.findall(rel)}
        fresh = self.first_memo if len(unids) > 1 and self.first_memo in unids else None
        for rel in sorted(ref["files"]):
            if fresh and fresh in rel:
                continue
            path = os.path.join(out, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(b"earlier file of the user: " + rel.encode() + b"\n")
        own = ["mine.txt"] if not export.convert else []
        folders = sorted(d for d in ref["dirs"] if not (fresh and fresh in d) and os.path.isdir(os.path.join(out, d)))
        if folders:
            own.append(os.path.join(folders[0], "mine.txt"))
        for rel in own:
            with open(os.path.join(out, rel), "wb") as f:
                f.write(b"the user's own file\n")
        return own

    # -- checks --
    def check_outputs(self, export, ref, before, after, own, run, clean, planted=()):
        """What a run left in the output folder, against what was there before it. Right after
        a kill a document's files may be mixed (a commit cut short): the next run's sweep
        completes or undoes it, and check_swept judges them then."""
        problems = []
        for rel in own:
            if after.get(rel) != before.get(rel):
                problems.append(f"the user's own file {rel} was changed or removed")
        states, problems_of_files = self.output_states(export, ref, before, after, mixing=not run.killed)
        problems += problems_of_files
        if run.status == 0 or clean:
            missing = sorted(n for n, s in states.items() if s in ("earlier", "absent"))
            if missing:
                problems.append(f"exit {run.status} but not every output written ({short(missing)})")
        known = set(ref["files"]) | set(ref["dirs"]) | set(before) | set(planted)
        for rel in sorted(set(after) - known):
            hidden = any(HIDDEN.match(part) for part in rel.split("/"))
            if hidden and not clean:
                continue  # a run may leave a temporary it could not remove; the next run removes it
            if after[rel][0] == "d":
                # A folder whose removal was made to fail stays until a run removes it.
                cleanup_failed = not clean and run.fault.startswith("unlink:")
                if not cleanup_failed and not any(r.startswith(rel + "/") for r in after):
                    problems.append(f"{rel}/: an empty folder left")
            else:
                problems.append(f"{rel}: {'a hidden file' if hidden else 'a file'} that no output of the export is")
        return problems

    def output_states(self, export, ref, before, after, mixing=True):
        """Each output's state after a run (earlier, absent, new or broken), with the problems:
        a file neither earlier nor whole and new, and (mixing) a document whose files are
        partly new."""
        problems, states, groups = [], {}, {}
        for rel, data in ref["files"].items():
            now, then = after.get(rel), before.get(rel)
            if now == then:
                state = "earlier" if then else "absent"
            elif now and now[0] == "f" and normalized(now[1], rel) == data:
                state = "new"
            else:
                what = "missing" if now is None else "not a file" if now[0] != "f" else "cut or foreign"
                problems.append(f"{rel}: neither the earlier file nor a whole new one ({what})")
                state = "broken"
            states[rel] = state
            group = group_of(export, rel)
            if group:
                groups.setdefault(group, []).append(rel)
        for group, names in sorted(groups.items()):
            kinds = {states[n] for n in names}
            if mixing and "new" in kinds and len(kinds - {"broken"}) > 1:
                others = sorted(n for n in names if states[n] not in ("new", "broken"))
                problems.append(f"{group}: some files new, others not ({short(others)})")
        return states, problems

    def check_swept(self, export, ref, case, base, before, read_only):
        """After a kill: the next run, stopped at its first write into the output folder, has
        swept what the kill left (a commit cut short completed or undone): each earlier file
        is there or replaced by a whole new one, and each document's files are all earlier
        or all new."""
        out = os.path.join(case, "out")
        self.run(export, case, base, "write:1:kill", read_only=read_only, counted=False, roots=out)
        _, problems = self.output_states(export, ref, before, snapshot(out))
        return [f"after the next run's sweep: {p}" for p in problems]

    def check_status(self, run, error):
        if run.killed:
            return []
        if run.status == "hung":
            return ["the run did not end within its time"]
        if run.status == 0:
            return []
        if run.status != 1:
            return [f"exit status {run.status} (a failure ends with 1)"]
        if not names_cause(run.out, error):
            return [f"exit 1 without naming the cause ({error}): {tail(run.out)}"]
        return []

    def check_source(self, export, case, source_before, ref, clean=False, run=None):
        if export.convert:
            shown = self.notes_shown(case)
            if shown is None:
                return ["the database no longer opens"]
            problems = []
            for unid, text in sorted(shown.items()):
                was, whole = self.seed_notes.get(unid), ref["notes"].get(unid)
                if text == whole or (text == was and (whole == was or (not clean and run.status != 0))):
                    continue
                problems.append(f"note {unid}: " + ("not converted" if text == was else
                                                    "neither as it was nor whole converted"))
            return problems
        after = snapshot(os.path.join(case, "data/mail"))
        problems = []
        if after.get("src.nsf") != source_before.get("src.nsf"):
            problems.append("the source database changed")
        for rel in sorted(set(after) - set(source_before)):
            if rel.endswith("-wal") and after[rel][0] == "f" and after[rel][1]:
                problems.append(f"the source database has changes in {rel}")
            elif not rel.endswith(("-wal", "-shm")):
                problems.append(f"a file {rel} beside the source database")
        return problems

    # -- one case: a run with the fault, then a clean one --
    def case(self, export, ref, profile, label, fault="", error=None, preexec=None, planted=None,
             read_only=True, expect_failure=False, expect_success=False, source=True, before_next=None,
             settings=None):
        case = self.new_case(export)
        own = self.plant(export, case, ref)
        extra = planted(case) if planted else ()
        out, outside = os.path.join(case, "out"), os.path.join(case, "outside")
        before, outside_before = snapshot(out), snapshot(outside)
        source_before = snapshot(os.path.join(case, "data/mail"))
        base = PROFILES[profile]
        run = self.run(export, case, base, fault, read_only=read_only, preexec=preexec, settings=settings)
        problems = self.check_status(run, error)
        if fault and not run.fired and run.status != "hung":
            # The calls before the N-th are those of the counting run: a fault not reached
            # means the runs differ, and the case tested nothing.
            problems.append(f"the fault {fault} was not reached: the run took another way than the counting run")
        if expect_failure and run.status != 1:
            problems.append(f"exit {run.status}: the export cannot make its files here and must fail with 1")
        if expect_success and run.status != 0:
            problems.append(f"exit {run.status}: nothing stops this export: {tail(run.out)}")
        if source:
            problems += self.check_source(export, case, source_before, ref, run=run)
        after = snapshot(out)
        problems += self.check_outputs(export, ref, before, after, own, run, False, extra)
        if expect_failure:
            changed = sorted(r for r in before if after.get(r) != before[r])
            if changed:
                problems.append(f"written at the final name ({short(changed)})")
        if self.args.keep:
            # What the run left, kept beside what the next run leaves in out/.
            shutil.copytree(out, os.path.join(case, "out-after-run"), symlinks=True)
        if before_next:
            before_next(case)
        if run.killed and ref["files"]:
            problems += self.check_swept(export, ref, case, base, before, read_only)
        again = self.run(export, case, base, read_only=read_only, counted=False)
        later = [] if again.status == 0 else [f"ends with {again.status}: {tail(again.out)}"]
        if source:
            later += self.check_source(export, case, source_before, ref, clean=True, run=again)
        after = snapshot(out)
        later += self.check_outputs(export, ref, before, after, own, again, True, extra)
        later += [f"a hidden file left in the data directory: {h}"
                  for h in hidden_entries(snapshot(os.path.join(case, "data")))]
        if snapshot(outside) != outside_before:
            later.append("a file outside the output folder was written through a link planted at a temporary name")
        problems += [f"after the next run: {p}" for p in later]
        if problems:
            self.fail(export, f"{label} [{profile}]", problems, run, case)
        else:
            self.cleanup(case)
        return run

    def fail(self, export, label, problems, run, case):
        replay = (f"python3 tests/faults/fault_matrix.py --build {self.args.build} --export {export.name} "
                  f"{replay_args(label)} --keep")
        self.findings.append({"export": export.name, "case": label, "problems": problems, "replay": replay,
                              "status": run.status if run else None, "kept": case})
        if not self.args.keep and case:
            self.cleanup(case)

    def cleanup(self, case):
        if self.args.keep or not case:
            return
        if self.mount_media:
            self.media(case, False)
        for folder, dirs, _ in os.walk(case):
            for name in dirs:
                try:
                    os.chmod(os.path.join(folder, name), 0o755)
                except OSError:
                    pass
        shutil.rmtree(case, ignore_errors=True)

    # -- the scenarios --
    def sample(self, count, faults, kind):
        """The N to try for a kind and what each does: every N with every fault for the
        whole matrix. Else the calls that make and name files (few: rename, link, close,
        unlink, mkdir, tmpfile) each with a kill and with one of the errnos in turn; the
        others (open, write, sync, truncate) at their first and last three calls and six
        spread evenly between, with the faults in turn; each fault at least once, in an
        order fixed by a seed."""
        if count == 0:
            return []
        if self.args.all:
            return [(n, f) for n in range(1, count + 1) for f in faults]
        chosen, faults = set(), list(faults)
        if kind in ("rename", "link", "close", "unlink", "mkdir", "tmpfile"):
            numbers = list(range(1, count + 1))
            chosen = {(n, "kill") for n in numbers}
            faults.remove("kill")
        elif count <= 12:
            numbers = list(range(1, count + 1))
        else:
            numbers = sorted(set(range(1, 4)) | set(range(count - 2, count + 1)) |
                             {round(1 + (count - 1) * i / 7) for i in range(1, 7)})
        random.Random(f"{SAMPLE_SEED}:{kind}:{count}").shuffle(faults)
        chosen |= {(numbers[i % len(numbers)], faults[i % len(faults)])
                   for i in range(max(len(numbers), len(faults)))}
        return sorted(chosen)

    def matrix(self, export, ref, profiles):
        for profile in profiles:
            # The clean run that counts the calls is a case of its own: the source read-only,
            # the earlier files planted.
            counts = self.case(export, ref, profile, "clean").counts
            if not counts:
                self.fail(export, f"clean [{profile}]", ["the preload counted nothing"], None, None)
                continue
            if self.args.verbose:
                print(f"{export.name} [{profile}]: calls {counts}", flush=True)
            for kind in KINDS:
                if profile == "named" and kind == "tmpfile":
                    continue  # every unnamed file is refused already
                for n, fault in self.sample(counts[kind], FAULTS[kind], kind):
                    self.case(export, ref, profile, f"{kind}:{n}:{fault}", f"{kind}:{n}:{fault}", fault.rstrip("+"))

    def planted_temporaries(self, export, ref):
        """Folders and links (to files outside the output folder) at the temporary names of
        the outputs, where unnamed files are refused: nothing planted may block or redirect
        an output. Planted beforehand at the shared name of earlier versions, and by the
        preload at the writer's own names as it makes them (every other one: a link to a new
        file outside), which it must pass over for others without following them."""
        def plant(case):
            out, outside = os.path.join(case, "out"), os.path.join(case, "outside")
            os.makedirs(outside)
            planted = []
            for i, rel in enumerate(sorted(ref["files"])):
                folder, name = os.path.split(rel)
                temporary = os.path.join(folder, f".{name}.zvtmp")
                path = os.path.join(out, temporary)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                if i % 2:
                    target = os.path.join(outside, f"{i}.txt")
                    with open(target, "wb") as f:
                        f.write(b"a file outside the output folder\n")
                    os.symlink(target, path)
                else:
                    os.makedirs(path)
                    planted += [d for d in [folder] if d]
                planted.append(temporary)
            return planted
        self.case(export, ref, "named", "planted-temporaries", planted=plant, expect_success=True,
                  settings={"ZV_FAULT_PLANT": ".zvtmp:{case}/outside"})

    def locked_folder(self, export, ref, profiles):
        """The output folder and those below it as folders the user may not write, holding
        output files the user may, made by the preload (no rights needed): no temporary can
        be made beside the outputs, and the export must fail with 1 and write nothing at the
        final names, never write them in place instead."""
        for profile in profiles:
            self.case(export, ref, profile, "locked-folder", error="EACCES", expect_failure=True,
                      settings={"ZV_FAULT_LOCKED": "{case}/out"})

    def descriptors(self, export, ref, limits):
        """Runs with few descriptors (RLIMIT_NOFILE n): from where the program cannot start to
        where it has enough."""
        for n in limits:
            def limit(n=n):
                resource.setrlimit(resource.RLIMIT_NOFILE, (n, n))
            self.case(export, ref, "unnamed", f"descriptors-{n}", error="EMFILE", preexec=limit)

    def unwritable_folder(self, export, ref):
        """The output folder (and the folders beside the outputs) may not be written by the
        user, who may write the output files themselves: no temporary can be made beside
        them. The export must fail with 1 and write nothing at the final names. As root, the
        run goes without the capabilities that pass over file modes (the folders are made
        read-only to their owner)."""
        if os.geteuid() == 0:
            try:
                subprocess.run(["true"], preexec_fn=obey_file_modes, check=True)
            except (OSError, subprocess.SubprocessError) as e:
                return f"root's capabilities cannot be dropped here: {e}"

        def lock(case):
            out = os.path.join(case, "out")
            for folder, dirs, names in os.walk(out, topdown=False):
                for name in names:
                    os.chmod(os.path.join(folder, name), 0o644)
                for name in dirs:
                    os.chmod(os.path.join(folder, name), 0o555)
            os.chmod(out, 0o555)
            return ()

        def unlock(case):
            for folder, dirs, _ in os.walk(os.path.join(case, "out")):
                os.chmod(folder, 0o755)
        self.case(export, ref, "unnamed", "unwritable-folder", error="EACCES", planted=lock, read_only=False,
                  preexec=obey_file_modes if os.geteuid() == 0 else None, expect_failure=True, source=False,
                  before_next=unlock)
        return None

    def full_inodes(self, export, ref):
        """The output folder on a file system with no inode left (tmpfs): its files may be
        written, no new one made. The export runs in a child with a mount namespace of its
        own, which copies the results out before the mount goes."""
        if not self.mount_media:
            return "no mount namespace can be made here (root only)"
        case = self.new_case(export)
        own = self.plant(export, case, ref)
        out, result = os.path.join(case, "out"), os.path.join(case, "result")
        before = snapshot(out)
        os.makedirs(result)
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZV_FAULT") and k != "LD_PRELOAD"}
        env.update(NOTES_INI=os.path.join(case, "notes.ini"), LD_PRELOAD=self.preload, ZV_FAULT_NO_WAIT="1")
        command = self.command(export, case)
        pid = os.fork()
        if pid == 0:
            code = 3
            try:
                private_mounts()
                keep = os.path.join(case, "planted")
                shutil.copytree(out, keep, symlinks=True)
                check(libc.mount(b"tmpfs", out.encode(), b"tmpfs", 0, f"nr_inodes={len(before) + 64}".encode()),
                      "mount tmpfs")
                shutil.copytree(keep, out, symlinks=True, dirs_exist_ok=True)
                filler = os.path.join(out, ".filler")
                os.makedirs(filler)
                for i in range(100000):
                    try:
                        open(os.path.join(filler, str(i)), "wb").close()
                    except OSError:
                        break
                done = subprocess.run(command, env=env, cwd=case, capture_output=True, timeout=120)
                with open(os.path.join(result, "status"), "w") as f:
                    f.write(str(done.returncode))
                with open(os.path.join(result, "output"), "wb") as f:
                    f.write(done.stdout + done.stderr)
                shutil.rmtree(filler)
                shutil.copytree(out, os.path.join(result, "out"), symlinks=True)
                code = 0
            except BaseException as e:  # the child reports any failure to make the condition
                with open(os.path.join(result, "why"), "w") as f:
                    f.write(str(e))
            finally:
                os._exit(code)
        _, code = os.waitpid(pid, 0)
        if not os.WIFEXITED(code) or os.WEXITSTATUS(code) != 0:
            why_path = os.path.join(result, "why")
            why = open(why_path).read() if os.path.exists(why_path) else "the child failed"
            self.cleanup(case)
            return why
        status = int(open(os.path.join(result, "status")).read())
        output = open(os.path.join(result, "output"), "rb").read().decode("utf-8", "replace")
        run = Run(status, output, {}, False, command)
        after = snapshot(os.path.join(result, "out"))
        problems = self.check_status(run, "ENOSPC")
        if status != 1:
            problems.append(f"exit {status}: the export cannot make its files here and must fail with 1")
        problems += self.check_outputs(export, ref, before, after, own, run, False)
        changed = sorted(r for r in before if after.get(r) != before[r])
        if changed:
            problems.append(f"written at the final name ({short(changed)})")
        if problems:
            self.fail(export, "full-inodes", problems, run, case)
        else:
            self.cleanup(case)
        return None

    # -- between writers, and between the writer and the user --
    def commit_steps(self, export, ref, counts, most):
        """The calls that put files in place (rename, link) to hold a writer at: every one
        for the whole matrix, else `most` spread evenly over them."""
        steps = [("rename", n) for n in range(1, counts.get("rename", 0) + 1)]
        steps += [("link", n) for n in range(1, counts.get("link", 0) + 1)]
        if self.args.all or len(steps) <= most:
            return steps
        return [steps[round(i * (len(steps) - 1) / (most - 1))] for i in range(most)] if most > 1 else steps[:1]

    def whole_run(self, export, ref, case, before, what, own=(), settings=None):
        """Runs the export in case once more, whole: it must end 0 with every output whole,
        the user's own files (own) as they were before, and no hidden file left. The run and
        what does not hold."""
        out = os.path.join(case, "out")
        run = self.run(export, case, counted=False, settings=settings)
        problems = [] if run.status == 0 else [f"the {what} ended with {run.status}: {tail(run.out)}"]
        after = snapshot(out)
        problems += self.whole_set(export, ref, before, after, f"after the {what}")
        problems += [f"the user's own file {rel} was changed or removed" for rel in own
                     if after.get(rel) != before.get(rel)]
        problems += [f"a hidden file left: {rel}" for rel in hidden_entries(after)]
        return run, problems

    def whole_set(self, export, ref, before, after, what):
        """Every output whole and new (one writer's), no document's files mixed."""
        states, problems = self.output_states(export, ref, before, after)
        missing = sorted(rel for rel, state in states.items() if state != "new")
        if missing:
            problems.append(f"not one writer's whole set ({short(missing)})")
        return [f"{what}: {p}" for p in problems]

    def writers_sets(self, export, ref, refb, before, after):
        """Each document's set after two writers, A (whose outputs are ref's) and B (refb's):
        {group: (state, the writer of its page, the page)}, the state "earlier" (the user's
        files as they were), "whole" (one writer's), "mixed" (files of both writers, or new
        and earlier ones) or "not whole" (a file missing, cut or foreign); a file of its own
        (no group) is a group of one."""
        states, groups = {}, {}
        for rel, data in ref["files"].items():
            now, then = after.get(rel), before.get(rel)
            if now == then:
                state = "earlier" if then else "absent"
            elif now and now[0] == "f":
                text = normalized(now[1], rel)
                a, b = text == data, text == refb["files"].get(rel)
                state = "both" if a and b else "A" if a else "B" if b else "broken"
            else:
                state = "broken"
            states[rel] = state
            groups.setdefault(group_of(export, rel) or rel, []).append(rel)
        result = {}
        for group, names in groups.items():
            kinds = {states[n] for n in names} - {"both"}
            writers = kinds & {"A", "B"}
            # The set's page: the file the export names (a table, a combined document), else
            # the document's file in the output folder.
            named = [os.path.basename(a) for a in export.args if a.startswith("{out}/")]
            pages = [n for n in names if n in named] or [n for n in names if "/" not in n] or names
            page = pages[0]
            if not kinds:
                state = "whole"  # both writers' files alike
            elif not writers:
                state = "not whole" if "broken" in kinds else "earlier"
            elif len(writers) == 2 or "earlier" in kinds:
                state = "mixed"
            elif kinds - writers:
                state = "not whole"
            else:
                state = "whole"
            result[group] = (state, states[page], page)
        return result

    def two_writers_sets(self, export, ref, refb, before, after, runs, what):
        """Two writers' ends judged by the sets they left: a set of both writers' files stands
        only where the writer whose page stands in it ended 1 with a line naming its page (both
        writers, where their pages are alike); a set not whole only where a writer ended 1;
        every writer that ended 1 named its cause. runs: {"A": run or None, "B": run or None}
        (None: killed, or not run)."""
        problems = []
        ended = {w: r for w, r in runs.items() if r is not None}
        for w, r in ended.items():
            if r.status not in (0, 1):
                problems.append(f"writer {w} ended with {r.status}: {tail(r.out)}")
            elif r.status == 1 and not names_cause(r.out, None):
                problems.append(f"writer {w} ended with 1 without naming why")
        out_text = {w: r.out for w, r in ended.items() if r.status == 1}
        for group, (state, writer, page) in sorted(self.writers_sets(export, ref, refb, before, after).items()):
            if state == "mixed":
                named = [w for w in (["A", "B"] if writer in ("both", "earlier", "absent", "broken") else [writer])
                         if page in out_text.get(w, "") or os.path.basename(page) in out_text.get(w, "")]
                if not named:
                    problems.append(f"{what}: {group}: a set of both writers' files, and no writer whose page stands "
                                    f"({writer}, {page}) ended 1 naming it")
            elif state == "not whole" and not out_text and len(ended) == len(runs):
                problems.append(f"{what}: {group}: not one writer's whole set, and every writer ended 0")
        return problems

    def two_writers(self, export, ref, counts):
        """Two writers into one folder with forced orders: writer A killed at a step that puts
        files in place, then writer B whole, then a third run's sweep; and B whole first, then A
        failing at such a step. Each page ends with one writer's whole set (B's), and no file of
        the user's (own or earlier, put back over B's) comes back."""
        for kind, n in self.commit_steps(export, ref, counts, 3 if not self.args.all else 0):
            for order in ("killed", "fails"):
                label = f"two-writers ({order} at {kind} {n})"
                case = self.new_case(export)
                own = self.plant(export, case, ref)
                out = os.path.join(case, "out")
                before = snapshot(out)
                problems = []
                if order == "killed":
                    self.run(export, case, fault=f"{kind}:{n}:kill", counted=False)
                    b = self.run(export, case, counted=False)
                    self.run(export, case, fault="write:1:kill", counted=False, roots=out)
                else:
                    b = self.run(export, case, counted=False)
                    a = self.run(export, case, fault=f"{kind}:{n}:EIO", counted=False)
                    problems += self.check_status(a, "EIO")
                if b.status != 0:
                    problems.append(f"writer B ended with {b.status}: {tail(b.out)}")
                after = snapshot(out)
                problems += self.whole_set(export, ref, before, after, "after both writers")
                problems += [f"the user's own file {rel} was changed or removed" for rel in own
                             if after.get(rel) != before.get(rel)]
                if problems:
                    self.fail(export, label, problems, b, case)
                else:
                    self.cleanup(case)
            if kind == "rename":
                # Interleaved, where the file system takes no locks: A held after its n-th
                # rename while B writes every page whole, then A fails there and undoes.
                self.held_case(export, ref, kind, n, "fails", True, "two-writers")

    def held_writer(self, export, ref, counts, nolock=False):
        """Two writers into one folder, one held: writer A is held at a step of its commit (a
        rename, link or unlink of a clean run) while writer B runs whole, then A goes on, fails
        at that call or is killed there, then a third run. Each page ends with one run's whole
        set, the user's own files as they were, and no hidden file left. The preload holds A
        (ZV_FAULT_HOLD) and says so on a pipe; the driver releases it with a byte: no timing.
        With nolock, on a file system that takes no locks (ZV_FAULT_NOLOCK): nothing keeps
        the writers apart but the identity rules, so B replaces files A put in place while A
        lives (its list and files kept by B's sweep), and A's undo meets B's files: a kept
        file goes back only over the file A made."""
        steps = [(kind, n) for kind in ("rename", "link", "unlink") for n in range(1, counts.get(kind, 0) + 1)]
        ends = ("goes on", "fails", "killed")
        if self.args.all:
            cases = [(kind, n, end) for kind, n in steps for end in ends]
        elif nolock:
            # The renames that put files in place, each with every end: one that goes on (its
            # hidden files kept by B's sweep while it lives) and two that undo them; and the
            # call that puts the first document's page in place after its files, where B's
            # files, put over A's meanwhile, make a set of both writers' files when A goes on.
            renames = [step for step in steps if step[0] == "rename"]
            most = min(3, len(renames))
            picked = [renames[round(i * (len(renames) - 1) / (most - 1))] for i in range(most)] if most > 1 else renames
            picked += [step for step in self.page_steps(export, ref)[:1] if step not in picked]
            cases = [(kind, n, end) for kind, n in picked for end in ends]
        else:
            most = min(3, len(steps))
            picked = [steps[round(i * (len(steps) - 1) / (most - 1))] for i in range(most)] if most > 1 else steps
            cases = [(kind, n, ends[i % len(ends)]) for i, (kind, n) in enumerate(picked)]
            if export.tabular:
                # A table held where it goes into place after its files, then going on: B's
                # files, were they put over A's meanwhile, would make a set of both.
                cases += [(kind, n, "goes on") for kind, n in self.page_steps(export, ref)[:1]
                          if (kind, n, "goes on") not in cases]
        for kind, n, end in cases:
            self.held_case(export, ref, kind, n, end, nolock, "held-writer")

    def page_steps(self, export, ref):
        """The calls (rename or link, by number) of a clean run that put a document's page in
        place after the files beside it: the last step of a commit whose set another writer
        may have changed meanwhile."""
        traced, out = self.traced(export, ref)
        steps = []
        # A call names the page by its path, or by its name in the folder it acts in.
        for kind, n, path in re.findall(r"zvfault: (rename|link) #(\d+) \(([^)]*)\)", traced):
            rel = os.path.relpath(path, out) if path.startswith(out + "/") else path
            group = group_of(export, rel) if rel in ref["files"] and "/" not in rel else None
            if group and any(other != rel and group_of(export, other) == group for other in ref["files"]):
                steps.append((kind, int(n)))
        return steps

    def stage_steps(self, export, ref):
        """The calls (mkdir, by number) of a clean run that come right after a table's stage is
        made (the first folder made in it, from the stage's descriptor): the stage stands
        then, and nothing is written into it yet."""
        traced, _ = self.traced(export, ref)
        made = re.findall(r"zvfault: mkdir #(\d+) \((?:[^)]*/)?\.zv-[0-9a-f]+\.zvstage\)", traced)
        return [("mkdir", int(n) + 1) for n in made]

    def traced(self, export, ref=None):
        """The preload's lines of a clean run (with the user's files planted where ref is
        given), and the run's output folder, gone by then."""
        case = self.new_case(export)
        if ref:
            self.plant(export, case, ref)
        run = self.run(export, case, counted=False, settings={"ZV_FAULT_TRACE": "1"})
        self.cleanup(case)
        return run.traced, os.path.join(case, "out")

    def held_case(self, export, ref, kind, n, end, nolock, scenario):
        label = f"{scenario} (held at {kind} {n}, then {end}{', locks refused' if nolock else ''})"
        case = self.new_case(export)
        own = self.plant(export, case, ref)
        out = os.path.join(case, "out")
        before = snapshot(out)
        hold = Hold(case)
        waited = os.path.join(case, "waited")
        seen = {}
        # Without locks: none in the output folder, nor in the account's own folder. B writes
        # the variant's bytes (the same documents under the same UNIDs, other bytes), so that a
        # set of both writers' files shows: without locks, and for a table, whose publication
        # keeps apart from B's under the account's lock.
        locks = {"ZV_FAULT_NOLOCK": "{case}/out:{case}/run"} if nolock else {}
        refb = self.variant_ref(export) if nolock or export.tabular else None
        if refb:
            self.make_variant(case)

        def meanwhile(process):
            seen["held"] = hold.reached(process)
            if seen["held"]:
                seen["journals"] = journals_in(out)
                # B waits for the folder's lock in real time (its bound is not to pass while
                # the driver has not seen it wait).
                seen["b"] = self.run(export, case, counted=False, meanwhile=lambda b: release_when_waiting(b),
                                     settings=dict(locks, ZV_FAULT_WAITED=waited, ZV_FAULT_NO_WAIT="0"),
                                     source=VARIANT if refb else None)

        def release_when_waiting(b):
            # B runs whole, or, where A holds the folder's commit lock (one commit at a time
            # in a folder), waits for it: A is released once B has ended or is seen waiting
            # for the lock. Either order is one the writers must survive.
            while b.poll() is None and not os.path.exists(waited):
                time.sleep(0.01)
            seen["released first"] = b.poll() is None
            # What B's sweep left of A's lists, before A goes on and settles them itself.
            seen["journals after b"] = journals_in(out)
            hold.go({"goes on": b"g", "fails": b"e", "killed": b"k"}[end])

        problems = []
        try:
            a = self.run(export, case, fault=f"{kind}:{n}:hold", counted=False,
                         settings=dict(locks, ZV_FAULT_HOLD=hold.path), meanwhile=meanwhile)
            hold.join()
        finally:
            hold.close()
        if not seen.get("held"):
            problems.append(f"writer A never reached {kind} {n} (exit {a.status}): {tail(a.out)}")
        else:
            b = seen["b"]
            if b.status != 0:
                problems.append(f"writer B ended with {b.status}: {tail(b.out)}")
            # A live writer's list or journal stays through B's sweep, locks or none (where A
            # was released before B ended, A itself may have settled it).
            gone = sorted(set(seen["journals"]) - set(seen["journals after b"]))
            if gone and not seen.get("released first"):
                problems.append(f"writer B's sweep took the live writer A's {short(gone)}")
            if end == "killed":
                if a.status != -signal.SIGKILL:
                    problems.append(f"writer A was to be killed, ended with {a.status}")
            elif a.status == "hung" or a.status not in (0, 1):
                problems.append(f"writer A ended with {a.status}: {tail(a.out)}")
            elif end == "fails":
                problems += [f"writer A: {p}" for p in self.check_status(a, "EIO")]
            elif a.status != 0 and not (refb and MIXED_SET in a.out):
                # Nothing failed A, and B touches nothing of a live writer's: A ends whole,
                # or, without locks, says that B's files stand in its set.
                problems.append(f"writer A went on and ended with {a.status}: {tail(a.out)}")
            # Before a third run writes every page again: what A's end (or, killed, the next
            # sweep) left over B's pages is one writer's whole set, never an earlier file of
            # the user's put back over B's; without locks, a set of both writers' files only
            # where the writer whose page stands ended 1 naming it.
            if end == "killed":
                self.run(export, case, fault="write:1:kill", counted=False, roots=out, settings=locks)
            if refb:
                after = snapshot(out)
                problems += self.two_writers_sets(export, ref, refb, before, after,
                                                  {"A": a if end != "killed" else None, "B": b}, "after writer A ended")
                if not nolock:
                    # Under the lock, every set is one writer's whole set.
                    problems += [f"after writer A ended: {group}: {state} (its page {writer}'s)" for group, (state, writer, _)
                                 in sorted(self.writers_sets(export, ref, refb, before, after).items()) if state != "whole"]
            else:
                problems += self.whole_set(export, ref, before, snapshot(out), "after writer A ended")
            problems += self.whole_run(export, ref, case, before, "third run", own, settings=locks)[1]
        if problems:
            self.fail(export, label, problems, a, case)
        else:
            self.cleanup(case)
        return seen.get("held", False)

    def writers_names(self, out, folders):
        """The user's own files, folders, links and pipes at every name of the writer's kinds,
        in the output folder and the documents' folders: any content, lists that do not
        parse, lists naming paths outside the folder (by "..", absolutely, through a link),
        a stage-shaped folder, a journal. Returns their relative paths."""
        outside = os.path.join(os.path.dirname(out), "outside")
        os.makedirs(outside, exist_ok=True)
        with open(os.path.join(outside, "v1"), "wb") as f:
            f.write(b"a file outside the output folder\n")
        victim = os.stat(os.path.join(outside, "v1"))
        ident = f"{victim.st_dev} {victim.st_ino}"
        planted = []

        def put(rel, data):
            path = os.path.join(out, rel)
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, 0o600)
            planted.append(rel)

        def proven(rel, records):
            # A list of the writer's form: its header names its own identity.
            put(rel, b"x")
            st = os.stat(os.path.join(out, rel))
            put(rel, f"zvcommit 2 {st.st_dev} {st.st_ino}\n{records}".encode())
            planted.pop()

        for folder in [""] + folders:
            at = lambda name: os.path.join(folder, name)
            put(at(".a.abcdefghijklmnop.zvcommit"), b"the user's own notes\n")
            put(at(".b.abcdefghijklmnop.zvcommit"), b"zvcommit 2 1 1\nnot a list\n")
            put(at(".c.zvcommit"), f"zvcommit 1\nE {ident} 13:../outside/v1 0:\nE 1 1 1:x 0:\nend\n".encode())
            dots = "../" * (1 + (folder.count("/") + 1 if folder else 0))
            proven(at(".d.abcdefghijklmnop.zvcommit"),
                   f"E {ident} {len(dots) + 10}:{dots}outside/v1 0:\nE 1 1 1:x 0:\nend\n")
            absolute = os.path.join(outside, "v1")
            proven(at(".e.abcdefghijklmnop.zvcommit"), f"E {ident} {len(absolute)}:{absolute} 0:\nE 1 1 1:x 0:\nend\n")
            os.symlink(outside, os.path.join(out, at("lnk")))
            proven(at(".g.abcdefghijklmnop.zvcommit"), f"E {ident} 6:lnk/v1 0:\nE 1 1 1:x 0:\nend\n")
            planted.append(at("lnk"))
            os.symlink(os.path.join(outside, "v1"), os.path.join(out, at(".h.abcdefghijklmnop.zvcommit")))
            planted.append(at(".h.abcdefghijklmnop.zvcommit"))
            os.mkfifo(os.path.join(out, at(".p.abcdefghijklmnop.zvcommit")), 0o600)
            planted.append(at(".p.abcdefghijklmnop.zvcommit"))
            put(at(".x.zvtmp"), b"an earlier version's temporary\n")
            put(at(".x.abcdefghijklmnop.zvold"), b"the user's kept file\n")
            stage = at(".zv-0123456789abcdef.zvstage")
            os.makedirs(os.path.join(out, stage, "tree", "sub"))
            with open(os.path.join(out, stage, "tree", "mine.txt"), "wb") as f:
                f.write(b"the user's\n")
            planted.append(stage)
            put(at(".zv-0123456789abcdef.zvjournal"), b"the user's journal\n")
            put(at(".zv-12.zvstage"), b"a file at a stage's name\n")
        planted += [d for d in folders]
        return planted, outside

    @staticmethod
    def standing(path):
        """What stands at path: identity, mode and bytes (a link's target, a folder's
        entries), without opening a pipe."""
        st = os.lstat(path)
        what = (st.st_ino, st.st_mode)
        if stat.S_ISLNK(st.st_mode):
            return what + (os.readlink(path),)
        if stat.S_ISDIR(st.st_mode):
            return what + (tuple((n, Matrix.standing(os.path.join(path, n))) for n in sorted(os.listdir(path))),)
        if stat.S_ISREG(st.st_mode):
            with open(path, "rb") as f:
                return what + (f.read(),)
        return what

    def users_files(self, export, ref):
        """The user's files at the writer's names before the run: byte-equal, with the same
        inode and mode, after it and after the next; the export succeeds around them and
        touches nothing outside the folder."""
        case = self.new_case(export)
        self.plant(export, case, ref)
        out = os.path.join(case, "out")
        folders = sorted(d for d in ref["dirs"] if os.path.isdir(os.path.join(out, d)))[:1]
        planted, outside = self.writers_names(out, folders)
        planted = [rel for rel in planted if rel not in folders]
        before = {rel: self.standing(os.path.join(out, rel)) for rel in planted}
        outside_before = snapshot(outside)
        problems = []
        for attempt in ("the run", "the next run"):
            run = self.run(export, case, counted=False)
            if run.status != 0:
                problems.append(f"{attempt} ended with {run.status}: {tail(run.out)}")
            for rel in planted:
                try:
                    now = self.standing(os.path.join(out, rel))
                except OSError:
                    now = None
                if now != before[rel]:
                    problems.append(f"after {attempt}: the user's {rel} was changed or removed")
            if snapshot(outside) != outside_before:
                problems.append(f"after {attempt}: a file outside the output folder was changed")
            missing = [rel for rel in ref["files"]
                       if not os.path.isfile(os.path.join(out, rel)) or
                       normalized(open(os.path.join(out, rel), "rb").read(), rel) != ref["files"][rel]]
            if missing:
                problems.append(f"after {attempt}: outputs not whole ({short(sorted(missing))})")
        if problems:
            self.fail(export, "users-files", problems, None, case)
        else:
            self.cleanup(case)

    def kill_then_user(self, export, ref, counts):
        """A kill at a step that puts files in place, then the user saves every output file
        again as an editor does (a new file renamed over it) and moves the folder; the next
        export's sweep into the folder where it now is leaves the user's files as the user left
        them, and nothing hidden."""
        for kind, n in self.commit_steps(export, ref, counts, 2 if not self.args.all else 0):
            label = f"kill-then-user (killed at {kind} {n})"
            case = self.new_case(export)
            self.plant(export, case, ref)  # the user's own files are saved again below, as every other
            out = os.path.join(case, "out")
            self.run(export, case, fault=f"{kind}:{n}:kill", counted=False)
            saved = {}
            for rel, (what, _) in snapshot(out).items():
                if what != "f" or any(HIDDEN.match(part) for part in rel.split("/")):
                    continue
                path = os.path.join(out, rel)
                data = f"the user's save of {rel}\n".encode()
                with open(path + ".saving", "wb") as f:
                    f.write(data)
                os.rename(path + ".saving", path)
                saved[rel] = ("f", data)
            # The folder moved: into another case of the same fixture, whose export writes there.
            moved = self.new_case(export)
            shutil.rmtree(os.path.join(moved, "out"))
            shutil.move(out, os.path.join(moved, "out"))
            self.cleanup(case)
            out = os.path.join(moved, "out")
            self.run(export, moved, fault="write:1:kill", counted=False, roots=out)
            after = snapshot(out)
            problems = [f"the user's {rel} was changed or removed" for rel in sorted(saved) if after.get(rel) != saved[rel]]
            problems += [f"a hidden file left: {rel}" for rel in hidden_entries(after)]
            if problems:
                self.fail(export, label, problems, None, moved)
            else:
                self.cleanup(moved)

    def kill_then_edit(self, export, ref, counts, birth=True):
        """A kill at each rename, then the user writes every file the killed run put in place
        anew in place (as `>` and many editors do: the same inode and birth time); the next
        export's sweep into the folder keeps each edit as the user left it (a commit cut short
        is undone or completed around it), and the next whole run ends 0 with every output
        whole and nothing hidden. Without birth: on a file system that keeps no birth times
        (ZV_FAULT_NO_BIRTH), where an inode alone cannot tell the user's file from the run's."""
        renames = [("rename", n) for n in range(1, counts.get("rename", 0) + 1)]
        if not self.args.all and len(renames) > 4:
            renames = [renames[round(i * (len(renames) - 1) / 3)] for i in range(4)]
        settings = {} if birth else {"ZV_FAULT_NO_BIRTH": "1"}
        for kind, n in renames:
            label = f"kill-then-edit (killed at {kind} {n}{'' if birth else ', no birth times'})"
            case = self.new_case(export)
            own = self.plant(export, case, ref)
            out = os.path.join(case, "out")
            before = snapshot(out)
            self.run(export, case, fault=f"{kind}:{n}:kill", counted=False, settings=settings)
            time.sleep(0.02)  # past the file system's clock tick
            edited = {}
            for rel, (what, data) in snapshot(out).items():
                if what != "f" or any(HIDDEN.match(part) for part in rel.split("/")) or before.get(rel) == (what, data):
                    continue
                text = f"the user's edit of {rel} in place\n".encode()
                with open(os.path.join(out, rel), "r+b") as f:
                    f.truncate(0)
                    f.write(text)
                edited[rel] = ("f", text)
            self.run(export, case, fault="write:1:kill", counted=False, roots=out, settings=settings)
            after = snapshot(out)
            problems = [f"after the next export's sweep: the user's edit of {rel} was undone or removed"
                        for rel in sorted(edited) if after.get(rel) != edited[rel]]
            problems += [f"the user's own file {rel} was changed or removed" for rel in own
                         if after.get(rel) != before.get(rel)]
            again, more = self.whole_run(export, ref, case, before, "next whole run", settings=settings)
            problems += more
            if problems:
                self.fail(export, label, problems, again, case)
            else:
                self.cleanup(case)

    def locks_refused(self, export, ref, counts):
        """On a file system that takes no locks (every flock under the output folder failing
        ENOLCK): a kill at a rename or link that puts files in place, then one whole run,
        leaves no hidden name and every output whole. A live writer held (stopped) in its
        commit, whose list and files another writer's run keeps, is held_writer's (nolock)."""
        locks = {"ZV_FAULT_NOLOCK": "{case}/out:{case}/run"}
        for kind, n in self.commit_steps(export, ref, counts, 4 if not self.args.all else 0):
            label = f"locks-refused (killed at {kind} {n})"
            case = self.new_case(export)
            own = self.plant(export, case, ref)
            out = os.path.join(case, "out")
            before = snapshot(out)
            self.run(export, case, fault=f"{kind}:{n}:kill", counted=False, settings=locks)
            # A kill outside a commit that keeps a list or journal (a file put in place alone,
            # between the link of its hidden name and its rename) leaves that name, whose
            # writer the name itself carries: it goes as well.
            again, problems = self.whole_run(export, ref, case, before, "next run", own, settings=locks)
            if problems:
                self.fail(export, label, problems, again, case)
            else:
                self.cleanup(case)

    def other_account_lock(self, export, ref):
        """Another account that may read the output folder holds a lock on it and on every
        folder in it, and has put a file of its own, locked, at the name of this account's
        folder lock: the export neither waits for it nor touches its file, and ends 0 with
        every output whole."""
        case = self.new_case(export)
        own = self.plant(export, case, ref)
        out = os.path.join(case, "out")
        # The case's folders reachable by the other account.
        for folder in (self.work, case):
            os.chmod(folder, 0o755)
        folders = [out] + [os.path.join(out, d) for d in sorted(ref["dirs"]) if os.path.isdir(os.path.join(out, d))]
        planted = []
        for folder in folders:
            os.chmod(folder, 0o777)
            path = os.path.join(folder, f".zv-{os.geteuid()}.zvlock")
            with open(path, "wb"):
                pass
            os.chmod(path, 0o666)
            if os.geteuid() == 0:
                os.chown(path, 65534, 65534)
            planted.append(os.path.relpath(path, out))
        before = snapshot(out)
        ready_r, ready_w = os.pipe()
        holder = subprocess.Popen(
            [sys.executable, "-c", HOLDER, str(ready_w)] + folders + [os.path.join(out, p) for p in planted],
            pass_fds=(ready_w,), preexec_fn=(lambda: (os.setgid(65534), os.setuid(65534))) if os.geteuid() == 0 else None)
        os.close(ready_w)
        problems = []
        try:
            if os.read(ready_r, 1) != b"x":
                problems.append("the other account's locks could not be taken")
            else:
                started = time.time()
                run = self.run(export, case, counted=False, timeout=60, settings={"ZV_FAULT_NO_WAIT": "0"})
                took = time.time() - started
                if run.status != 0:
                    problems.append(f"ended with {run.status} (after {took:.0f} s): {tail(run.out)}")
                after = snapshot(out)
                problems += self.whole_set(export, ref, before, after, "the run")
                problems += [f"the user's own file {rel} was changed or removed" for rel in own
                             if after.get(rel) != before.get(rel)]
                problems += [f"the other account's {rel} was changed or removed" for rel in planted
                             if after.get(rel) != before.get(rel)]
                problems += [f"a hidden file left: {rel}" for rel in hidden_entries(after, planted)]
        finally:
            os.close(ready_r)
            holder.kill()
            holder.wait()
        if problems:
            self.fail(export, "other-account-lock", problems, None, case)
        else:
            self.cleanup(case)

    def stopped_writer(self, export, ref, counts):
        """A writer of this account stopped (SIGSTOP) while it holds the folder's commit lock:
        another export into the folder waits no longer than the bound, and fails each output
        whose commit needs the lock with "another export holds the folder", exit 1, the other
        outputs whole; asked to stop while it waits, it ends within 2 s. Then the stopped
        writer goes on, and a third run leaves every output whole."""
        if export.name not in PAGE_KINDS:
            return
        reached = False
        for kind, n in [("rename", n) for n in range(1, counts.get("rename", 0) + 1)]:
            if reached and not self.args.all:
                break
            for stop in (False, True):
                done = self.stopped_case(export, ref, kind, n, stop)
                if done is None:
                    break  # A holds no lock at this step
                reached = True
        if not reached:
            self.fail(export, "stopped-writer", ["no rename of a commit was found under the folder's lock"], None, None)

    def stopped_case(self, export, ref, kind, n, stop):
        label = f"stopped-writer (held at {kind} {n}{', then a stop request' if stop else ''})"
        case = self.new_case(export)
        own = self.plant(export, case, ref)
        out = os.path.join(case, "out")
        before = snapshot(out)
        hold = Hold(case)
        waited = os.path.join(case, "waited")
        seen = {}

        def meanwhile(process):
            if not hold.reached(process):
                return
            seen["held"] = True
            if not lock_files(out):
                hold.go()
                return
            seen["locked"] = True
            os.kill(process.pid, signal.SIGSTOP)

            def request_stop(b):
                while b.poll() is None and not os.path.exists(waited):
                    time.sleep(0.01)
                seen["asked"] = time.time()
                b.send_signal(signal.SIGTERM)
            started = time.time()
            # Without a stop, B's wait runs on the preload's clock, which a sleep moves on at
            # once: the bound passes without the real seconds.
            seen["b"] = self.run(export, case, counted=False, timeout=60, meanwhile=request_stop if stop else None,
                                 settings={"ZV_FAULT_WAITED": waited, "ZV_FAULT_NO_WAIT": "0" if stop else "1"})
            seen["ended"] = time.time()
            seen["took"] = seen["ended"] - started
            os.kill(process.pid, signal.SIGCONT)
            hold.go()

        problems = []
        try:
            a = self.run(export, case, fault=f"{kind}:{n}:hold", counted=False, settings={"ZV_FAULT_HOLD": hold.path},
                         meanwhile=meanwhile)
            hold.join()
        finally:
            hold.close()
        if not seen.get("locked"):
            self.cleanup(case)
            return None
        b = seen["b"]
        if stop:
            if "asked" not in seen:
                problems.append("writer B was never seen waiting for the folder's lock")
            elif seen["ended"] - seen["asked"] > 2:
                problems.append(f"writer B ended {seen['ended'] - seen['asked']:.1f} s after it was asked to stop")
        else:
            if b.status != 1:
                problems.append(f"writer B ended with {b.status}, not 1: {tail(b.out)}")
            if "another export holds the folder" not in b.out:
                problems.append(f"writer B's messages do not say another export holds the folder: {tail(b.out)}")
            if seen["took"] > 30:
                problems.append(f"writer B took {seen['took']:.0f} s")
        if a.status != 0:
            problems.append(f"writer A ended with {a.status}: {tail(a.out)}")
        problems += [f"the user's own file {rel} was changed or removed" for rel in own
                     if snapshot(out).get(rel) != before.get(rel)]
        problems += self.whole_run(export, ref, case, before, "third run")[1]
        if problems:
            self.fail(export, label, problems, b, case)
        else:
            self.cleanup(case)
        return True

    # -- another account in a folder it may write, at a writer's hold --
    def as_other(self, script, *args):
        """Runs a Python script as the other account (setpriv to nobody): its completed process."""
        return subprocess.run(["setpriv", f"--reuid={OTHER}", f"--regid={OTHER}", "--clear-groups", "--",
                               sys.executable, "-c", script] + list(args), capture_output=True, text=True, timeout=60)

    def shared_case(self, export, ref):
        """A case whose output folder every account may write (0777), the other account able
        to reach it, and a folder only the writer's account may write, private/, holding a
        file: the folder a link of the other account leads to."""
        case = self.new_case(export)
        own = self.plant(export, case, ref)
        for folder in (self.work, case):
            os.chmod(folder, 0o755)
        os.chmod(os.path.join(case, "out"), 0o777)
        private = os.path.join(case, "private")
        os.makedirs(private, mode=0o700)
        with open(os.path.join(private, "the account's own"), "wb") as f:
            f.write(b"a file only the exporting account may write\n")
        return case, own, private

    def other_account(self, export, ref):
        """Another account (nobody) in an output folder it may write, at a writer's hold: while
        writer A is held at a call that puts files in place, the other account renames A's
        commit list, folder lock, stage, journal or a document's folder aside and puts a link
        to a folder only A's account may write (private/), or a pipe, at its name; then writer
        B of A's account exports the variant database into the folder, and A goes on, or goes
        on and is asked to stop (SIGTERM). Judged: nothing written, removed or replaced in
        private/; no set of both writers' files, nor of new and earlier files, but where a
        writer whose page stands in it ended 1 naming it; exit 0 only with every output one
        writer's whole set, else 1 with a line naming the cause; a stop honoured within 2 s.
        Also, for the kinds that write a file per document, a pipe of the other account at a
        document's name (item of its own: other_pipe), and the other account as writer B."""
        if os.geteuid() != 0:
            return "another account's doing needs root (setpriv to nobody)"
        if not shutil.which("setpriv"):
            return "setpriv is missing"
        if export.convert or len(ref["files"]) < 2:
            return None
        refb = self.variant_ref(export)
        if not refb:
            return None
        counts = self.case(export, ref, "unnamed", "clean").counts
        holds = self.commit_steps(export, ref, counts, 2 if not self.args.all else 0)
        page = self.page_steps(export, ref)[:1]
        # A table's stage once it is made, before anything is written into it.
        stage = self.stage_steps(export, ref)[:1] if export.tabular else []
        holds += [step for step in page + stage if step not in holds]
        # What the other account takes aside: at each hold, of what stands there, the kind
        # taken least so far with a link (or a pipe) at its name.
        used = {(kind, how): 0 for kind in ("lock", "list", "folder", "stage", "journal") for how in ("link", "pipe")}
        for kind, n in holds:
            for how, end in ((("link", "goes on"), ("pipe", "stop")) if not self.args.all else
                             [(h, e) for h in ("link", "pipe") for e in ("goes on", "stop")]):
                # Where A puts its first page in place after its files, the folder's lock is
                # what B of A's account would otherwise pass by: taken away first there.
                self.other_account_case(export, ref, refb, kind, n, used, how, end,
                                        prefer="lock" if (kind, n) in page and how == "link" else
                                        "stage" if (kind, n) in stage else None)
        if export.program == "zuvolinks":
            self.other_pipe(export, ref)
        if export.name in PAGE_KINDS:
            for kind, n in self.page_steps(export, ref)[:1]:
                self.other_account_case(export, ref, refb, kind, n, {}, "link", "goes on", b_other=True)
        return None

    @staticmethod
    def hold_targets(out):
        """What stands of a held writer's in the output folder and the folders in it, by kind."""
        found = {}
        for folder in [""] + sorted(n for n in os.listdir(out) if os.path.isdir(os.path.join(out, n))
                                    and not os.path.islink(os.path.join(out, n))):
            path = os.path.join(out, folder)
            for name in sorted(os.listdir(path)):
                rel = os.path.join(folder, name)
                kind = ("list" if name.endswith(".zvcommit") else "lock" if re.match(r"^\.zv-\d+\.zvlock$", name)
                        else "stage" if name.endswith(".zvstage") else "journal" if name.endswith(".zvjournal")
                        else "folder" if not folder and not name.startswith(".") and os.path.isdir(os.path.join(path, name))
                        else None)
                if kind and kind not in found:
                    found[kind] = rel
        return found

    def other_account_case(self, export, ref, refb, kind, n, used, how, end, b_other=False, prefer=None):
        case, own, private = self.shared_case(export, ref)
        self.make_variant(case)
        out = os.path.join(case, "out")
        # Two accounts writing one page: every folder and file of the pages one both may write
        # (0777, 0666), as the writers' umask of 0 makes theirs.
        shared = (lambda: os.umask(0)) if b_other else None
        if b_other:
            for folder, dirs, names in os.walk(out):
                for name in dirs:
                    os.chmod(os.path.join(folder, name), 0o777)
                for name in names:
                    os.chmod(os.path.join(folder, name), 0o666)
        before, private_before = snapshot(out), snapshot(private)
        hold = Hold(case)
        waited = os.path.join(case, "waited")
        seen = {}

        def meanwhile(process):
            if not hold.reached(process, on_end=lambda: seen.update(ended=time.time())):
                return
            seen["held"] = True
            found = self.hold_targets(out)
            kinds = [t for t, h in used if h == how and t in found]
            target = prefer if prefer in found else min(kinds, key=lambda t: used[(t, how)], default=None)
            if target:
                used[(target, how)] += 1
                seen["target"] = f"{target} {found[target]}"
                done = self.as_other(TAMPER, os.path.join(out, found[target]),
                                     os.path.join(out, f"moved-aside-by-another-account"), how, private)
                if done.returncode != 0:
                    seen["tamper failed"] = done.stdout + done.stderr
            # The other account as B: its own process, which may read the database and write
            # the folder, and shares no lock with A.
            other = (lambda: (os.umask(0), os.setgroups([]), os.setgid(OTHER), os.setuid(OTHER))) if b_other else None
            seen["b"] = self.run(export, case, counted=False, source=VARIANT, preexec=other,
                                 meanwhile=lambda b: release_when_waiting(b, process),
                                 settings={"ZV_FAULT_WAITED": waited, "ZV_FAULT_NO_WAIT": "0"})

        def release_when_waiting(b, a):
            while b.poll() is None and not os.path.exists(waited):
                time.sleep(0.01)
            hold.go()
            if end == "stop":
                seen["asked"] = time.time()
                a.send_signal(signal.SIGTERM)

        problems = []
        try:
            a = self.run(export, case, fault=f"{kind}:{n}:hold", counted=False, settings={"ZV_FAULT_HOLD": hold.path},
                         meanwhile=meanwhile, preexec=shared)
            hold.join()
        finally:
            hold.close()
        label = (f"other-account (held at {kind} {n}; " +
                 (f"the other account writes the variant" if b_other else
                  f"{seen.get('target', 'nothing of the writer')} moved aside, a {how} at its name") + f"; then {end})")
        if not seen.get("held"):
            problems.append(f"writer A never reached {kind} {n} (exit {a.status}): {tail(a.out)}")
        else:
            if "tamper failed" in seen:
                problems.append(f"the other account could not do its part: {seen['tamper failed']}")
            if snapshot(private) != private_before:
                problems.append("a file in the folder only the writer's account may write was written, removed or "
                                "replaced")
            if end == "stop" and "asked" in seen and seen.get("ended", 0) - seen["asked"] > 2:
                problems.append(f"writer A ended {seen['ended'] - seen['asked']:.1f} s after it was asked to stop")
            # A program without the add-in's stop request ends at the signal, as at a kill: the
            # next export's sweep completes or undoes what it left.
            ended_by_signal = end == "stop" and a.status == -signal.SIGTERM
            if ended_by_signal:
                self.run(export, case, fault="write:1:kill", counted=False, roots=out)
            after = snapshot(out)
            problems += self.two_writers_sets(export, ref, refb, before, after,
                                              {"A": None if ended_by_signal else a, "B": seen["b"]},
                                              "after both writers")
            # The user's own files, but those the other account moved aside with a folder.
            moved = seen.get("target", " ").split(" ", 1)[1]
            problems += [f"the user's own file {rel} was changed or removed" for rel in own
                         if after.get(rel) != before.get(rel) and not (moved and rel.startswith(moved + "/"))]
        if self.args.verbose:
            b = seen.get("b")
            print(f"{export.name} {label}: A {a.status}, B {b.status if b else '-'}"
                  f"{': ' + tail(b.out) if b and b.status else ''}", flush=True)
        if problems:
            self.fail(export, label, problems, a, case)
        else:
            self.cleanup(case)

    def other_pipe(self, export, ref):
        """A pipe the other account made at a document's name in a folder it may write, with a
        reader of its own that takes nothing, or with none: the export neither stalls nor
        writes into it; the document's file replaces it, whole, every output is whole, and the
        run ends 0."""
        docs = sorted(rel for rel in ref["files"] if "/" not in rel and group_of(export, rel))
        if not docs:
            return
        for reader in (True, False):
            label = f"other-account (a pipe of the other account at {docs[0]}, {'a reader that takes nothing' if reader else 'no reader'})"
            case, own, private = self.shared_case(export, ref)
            out = os.path.join(case, "out")
            pipe = os.path.join(out, docs[0])
            if os.path.lexists(pipe):
                os.unlink(pipe)
            made = self.as_other("import os, sys; os.mkfifo(sys.argv[1], 0o666)", pipe)
            problems = [] if made.returncode == 0 else [f"the pipe could not be made: {made.stderr}"]
            before = snapshot(out)
            holder = None
            if reader and not problems:
                holder = subprocess.Popen(["setpriv", f"--reuid={OTHER}", f"--regid={OTHER}", "--clear-groups", "--",
                                           sys.executable, "-c", PIPE_READER, pipe], stdout=subprocess.PIPE)
                if holder.stdout.read(1) != b"r":
                    problems.append("the other account's reader did not open the pipe")
            if not problems:
                run = self.run(export, case, counted=False, timeout=60)
                if run.status != 0:
                    problems.append(f"ended with {run.status}: {tail(run.out)}")
                after = snapshot(out)
                if after.get(docs[0], ("?",))[0] != "f":
                    problems.append(f"{docs[0]} is not the document's file")
                problems += self.whole_set(export, ref, before, after, "the run")
                problems += [f"the user's own file {rel} was changed or removed" for rel in own
                             if after.get(rel) != before.get(rel)]
            if holder:
                holder.terminate()  # it gives back what the pipe held, and ends
                got = holder.stdout.read()
                holder.wait()
                if got:
                    problems.append(f"the other account's reader received {len(got)} bytes")
            if problems:
                self.fail(export, label, problems, None, case)
            else:
                self.cleanup(case)
        # The largest document, which the pipe's room cannot take whole.
        self.own_pipe_stop(export, ref, max(docs, key=lambda rel: len(ref["files"][rel])))

    def own_pipe_stop(self, export, ref, doc):
        """The account's own pipe at a document's name, with a reader that opens it and takes
        nothing (room for less than the document): the export writes into it, as the user
        chose, and a stop request (SIGTERM) ends the run within 2 s, with 0 ("Terminated!")
        and a line saying the mail was cut short."""
        label = f"other-account (the account's own pipe at {doc}, a reader that takes nothing, then a stop)"
        case = self.new_case(export)
        out = os.path.join(case, "out")
        pipe = os.path.join(out, doc)
        os.mkfifo(pipe, 0o600)
        holder = subprocess.Popen([sys.executable, "-c", PIPE_READER, pipe, "small"], stdout=subprocess.PIPE)
        problems = [] if holder.stdout.read(1) == b"r" else ["the reader did not open the pipe"]
        if len(ref["files"][doc]) <= 4096:
            problems.append(f"{doc}, the largest document, fits in the pipe's room")
        seen = {}

        def meanwhile(process):
            # The writer has begun to write into the pipe, which its reader says: the pipe's room
            # holds it before the document's end.
            ready, _, _ = select.select([holder.stdout], [], [], 60)
            seen["full"] = bool(ready) and holder.stdout.read(1) == b"f"
            seen["asked"] = time.time()
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=60)
            seen["ended"] = time.time()

        run = self.run(export, case, counted=False, timeout=60, settings={"ZV_FAULT_NO_WAIT": "0"}, meanwhile=meanwhile)
        holder.terminate()
        holder.stdout.read()
        holder.wait()
        if not problems:
            if not seen.get("full"):
                problems.append("the export never wrote into the pipe")
            if seen.get("ended", 0) - seen.get("asked", 0) > 2:
                problems.append(f"the run ended {seen['ended'] - seen['asked']:.1f} s after it was asked to stop")
            if run.status != 0:
                problems.append(f"ended with {run.status}: {tail(run.out)}")
            if "cut short" not in run.out:
                problems.append(f"no line says the mail was cut short: {tail(run.out)}")
        if problems:
            self.fail(export, label, problems, run, case)
        else:
            self.cleanup(case)

    def attached_names(self, export, ref):
        """A memo whose attachments carry the names of the writer's own files (a commit's list
        naming a path outside the folder, a temporary, a kept earlier file): each written as a
        file comes under a name without the leading '.', byte-equal, named so in the page or
        table, and the next run's sweep leaves it; nothing hidden is left, nothing outside the
        output folder touched."""
        case = self.new_case(export)
        out = os.path.join(case, "out")
        outside = os.path.join(case, "outside")
        os.makedirs(outside)
        with open(os.path.join(outside, "v1"), "wb") as f:
            f.write(b"a file outside the output folder\n")
        files = {".c.zvcommit": b"zvcommit 1\nE 1 1 10:../outside 0:\nend\n",
                 ".t.zvtmp": b"a temporary of the user's\n",
                 ".v.0123456789abcdef.zvold": b"a kept file of the user's\n"}
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZV_FAULT") and k != "LD_PRELOAD"}
        env["NOTES_INI"] = os.path.join(case, "notes.ini")
        problems = []

        def nsftool(*args):
            done = subprocess.run([self.programs["nsftool"]] + list(args), env=env, cwd=case, capture_output=True,
                                  text=True)
            if done.returncode != 0:
                problems.append(f"the fixture could not be made: {args}: {done.stdout}{done.stderr}")
            return done.stdout

        note = nsftool("put", SOURCE, "new", "Form=Memo", "Subject=Names", "From=CN=Bob Jones/O=Acme",
                       "SendTo=jdoe@example.com", "PostedDate=2026-03-01 09:00:00:time").split()
        for name, data in files.items():
            with open(os.path.join(case, "attach" + name), "wb") as f:
                f.write(data)
            if note:
                nsftool("attach", SOURCE, note[-1], os.path.join(case, "attach" + name), "--name", name)
        outside_before = snapshot(outside)
        # A table with extraction writes every attachment of a document, named or not in a body.
        files_beside = export.tabular
        run = None
        for attempt in ("the run", "the next run") if not problems else ():
            run = self.run(export, case, counted=False)
            if run.status != 0:
                problems.append(f"{attempt} ended with {run.status}: {tail(run.out)}")
            entries = snapshot(out)
            problems += [f"after {attempt}: a hidden file: {rel}" for rel in hidden_entries(entries)]
            if snapshot(outside) != outside_before:
                problems.append(f"after {attempt}: a file outside the output folder was changed")
            for name, data in files.items():
                written = [rel for rel, (what, got) in entries.items() if what == "f" and got == data]
                # Each attachment once, under its changed name, for a kind that writes the
                # attachments as files (as the fixture's report.csv): one left out (a name the
                # publication or a sweep took for a writer's) or written twice is a fault.
                if len(written) != (1 if files_beside else len(written)):
                    problems.append(f"after {attempt}: the attachment {name} written {len(written)} times "
                                    f"({short(sorted(written))})")
                for rel in written:
                    base = os.path.basename(rel)
                    if base != "_" + name[1:]:
                        problems.append(f"after {attempt}: the attachment {name} written as {rel}")
                    elif not any(base.encode() in got for r, (what, got) in entries.items()
                                 if what == "f" and r != rel):
                        problems.append(f"after {attempt}: no output names the attachment {rel}")
        if problems:
            self.fail(export, "attached-names", problems, run, case)
        else:
            self.cleanup(case)

    def between_writers(self, export, ref, which=None):
        """The cases between writers and between the writer and the user, for a kind that
        writes more than one file."""
        if export.convert or len(ref["files"]) < 2:
            return
        counts = (self.case(export, ref, "unnamed", "clean").counts
                  if which not in ("users-files", "attached-names", "other-account-lock") else {})
        if which in (None, "two-writers"):
            self.two_writers(export, ref, counts)
        if which in (None, "held-writer"):
            self.held_writer(export, ref, counts)
            self.held_writer(export, ref, counts, nolock=True)
        if which in (None, "users-files"):
            self.users_files(export, ref)
        if which in (None, "kill-then-user"):
            self.kill_then_user(export, ref, counts)
        if which in (None, "attached-names"):
            self.attached_names(export, ref)
        if which in (None, "kill-then-edit"):
            self.kill_then_edit(export, ref, counts)
            self.kill_then_edit(export, ref, counts, birth=False)
        if which in (None, "locks-refused"):
            self.locks_refused(export, ref, counts)
        if which in (None, "other-account-lock"):
            self.other_account_lock(export, ref)
        if which in (None, "stopped-writer"):
            self.stopped_writer(export, ref, counts)

    # -- links another account put below the output folder --
    def foreign_links(self, export, ref):
        """An output folder another account may write, where that account put a link at a
        folder the export writes below it (a document's <UNID>/, a combined export's
        all_<UNID>/, the attachment folder, a deeper folder), aimed at a folder only the
        exporting account may write holding a file at each name the export writes there. The
        export writes nothing through it (the target's files byte-equal, nothing added), ends
        with 1 naming the link, and leaves every other output whole; the exports of one page a
        document write the other documents' pages."""
        files = [rel for rel in ref["files"] if os.path.dirname(rel)]
        levels = sorted({"/".join(rel.split("/")[:i]) for rel in files for i in range(1, rel.count("/") + 1)})
        for folder in levels:
            label = f"foreign-links (a link at {folder})"
            case = self.new_case(export)
            out, target = os.path.join(case, "out"), os.path.join(case, "target")
            os.makedirs(target, mode=0o700)
            for rel in ref["files"]:
                if os.path.dirname(rel) == folder:
                    with open(os.path.join(target, os.path.basename(rel)), "wb") as f:
                        f.write(b"the exporting account's own file\n")
            # The other account's folders on the way, and its link; the output folder is one
            # every account may write.
            os.chmod(out, 0o777)
            parent = out
            for part in folder.split("/")[:-1]:
                parent = os.path.join(parent, part)
                os.mkdir(parent, 0o777)
                os.chown(parent, 65534, 65534)
            link = os.path.join(out, folder)
            os.symlink(target, link)
            os.lchown(link, 65534, 65534)
            target_before = snapshot(target)
            run = self.run(export, case, counted=False)
            problems = []
            if run.status != 1:
                problems.append(f"exit {run.status}: a link another account put on the way must fail the run with 1")
            if link not in run.out:
                problems.append(f"no line names the link {link}")
            if snapshot(target) != target_before:
                problems.append("the link's target was written through")
            after = snapshot(out)
            per_page = export.program == "zuvolinks"
            for rel, data in ref["files"].items():
                if rel == folder or rel.startswith(folder + "/"):
                    continue
                if rel not in after:
                    if per_page and group_of(export, rel) not in (None, group_of(export, folder + "/x")):
                        problems.append(f"{rel}: another document's output is missing")
                elif after[rel][0] != "f" or normalized(after[rel][1], rel) != data:
                    problems.append(f"{rel}: not whole")
            if problems:
                self.fail(export, label, problems, run, case)
            else:
                self.cleanup(case)

    # -- a folder that cannot be made --
    def folder_fails(self, export, ref):
        """The attachment folder of a document (<UNID>/, all_<UNID>/ for the combined pages),
        or the folder beside a table's file (table_files/), cannot be made: every mkdir from
        that one on fails with ENOSPC, and the run ends with 1 naming the user's folder (not
        the hidden stage it is made in) and the cause; the same mkdir failing once, and made
        by its retry, is no failure: the run ends with 0 and every output whole."""
        traced, _ = self.traced(export)
        made = re.findall(r"zvfault: mkdir #(\d+) \((?:[^)]*/)?((?:all_)?[0-9A-F]{32})\)", traced)[:1]
        # Made in the stage, from a descriptor of the stage's tree: named alone.
        made += re.findall(r"zvfault: mkdir #(\d+) \((?:[^)]*/)?([^/)]+_files)\)", traced)[:1]
        for (n, name), fault in ((m, f) for m in made for f in ("ENOSPC+", "ENOSPC")):
            label = f"folder-fails (mkdir {n}: {fault})"
            case = self.new_case(export)
            out = os.path.join(case, "out")
            run = self.run(export, case, fault=f"mkdir:{n}:{fault}", counted=False)
            text = run.out
            problems = []
            after = snapshot(out)
            if fault.endswith("+"):
                folder = os.path.join(out, name)
                if run.status != 1:
                    problems.append(f"exit {run.status}: a folder that cannot be made fails the run with 1")
                if not any(folder in line and "disk is full" in line and ".zvstage" not in line
                           for line in text.splitlines()):
                    problems.append(f"no line names the user's folder {folder} and the cause")
            else:
                if run.status != 0:
                    problems.append(f"exit {run.status}: the retry made the folder: {tail(run.out)}")
                missing = sorted(rel for rel in ref["files"] if rel not in after)
                if missing:
                    problems.append(f"outputs missing ({short(missing)})")
            problems += [f"{rel}: not whole" for rel, data in ref["files"].items()
                         if rel in after and (after[rel][0] != "f" or normalized(after[rel][1], rel) != data)]
            if problems:
                self.fail(export, label, problems, run, case)
            else:
                self.cleanup(case)

    # -- an export kind --
    def export(self, name):
        """Runs the chosen scenarios for one export kind; returns why a condition could not
        be made, or None."""
        export = EXPORTS[name]
        if isinstance(export, HookDeposit):
            return HookCases(self, export).cases()
        ref = self.reference(export)
        if ref is None:
            return None
        profiles = [self.args.profile] if self.args.profile else list(PROFILES)
        scenario = self.args.scenario or "matrix"
        if self.args.case:
            for profile in profiles:
                self.case(export, ref, profile, self.args.case, self.args.case, self.args.case.split(":")[2].rstrip("+"))
            return None
        if scenario == "matrix":
            if not export.convert:
                # A writable source, so that a write into it shows.
                self.case(export, ref, "unnamed", "writable-source", read_only=False)
            self.matrix(export, ref, profiles)
            if not export.convert:
                self.planted_temporaries(export, ref)
                self.locked_folder(export, ref, profiles)
            self.descriptors(export, ref, range(5, 17))
            self.between_writers(export, ref)
            if not export.convert:
                self.foreign_links(export, ref)
                self.folder_fails(export, ref)
        elif scenario in BETWEEN_WRITERS:
            self.between_writers(export, ref, scenario)
        elif scenario == "foreign-links":
            if not export.convert:
                self.foreign_links(export, ref)
        elif scenario == "folder-fails":
            if not export.convert:
                self.folder_fails(export, ref)
        elif scenario == "other-account":
            return self.other_account(export, ref)
        elif scenario == "clean":
            for profile in profiles:
                self.case(export, ref, profile, "clean")
        elif scenario == "writable-source":
            self.case(export, ref, "unnamed", "writable-source", read_only=False)
        elif scenario == "planted-temporaries":
            self.planted_temporaries(export, ref)
        elif scenario == "locked-folder":
            if not export.convert:
                self.locked_folder(export, ref, profiles)
        elif scenario.startswith("descriptors-"):
            self.descriptors(export, ref, [int(scenario.split("-")[1])])
        elif scenario == "unwritable-folder":
            return None if export.convert else self.unwritable_folder(export, ref)
        elif scenario == "full-inodes":
            return None if export.convert else self.full_inodes(export, ref)
        else:
            sys.exit(f"fault matrix: no scenario {scenario}")
        return None


def replay_args(label):
    profile = re.search(r"\[(\w+)\]", label)
    args = f"--profile {profile.group(1)} " if profile else ""
    name = label.split(" ")[0]
    if name == "reference":
        return args + "--scenario clean"
    if re.match(r"^\w+:\d+:\S+$", name):
        return args + f"--case {name}"
    return args + f"--scenario {name}"


def short(names, most=4):
    return ", ".join(names[:most]) + (" ..." if len(names) > most else "")


def tail(text):
    """The lines of a run's messages that say what failed (else its last lines)."""
    lines = text.strip().splitlines()
    said = [line for line in lines if re.search(r"fail|unable|cannot|could not|error|refused", line, re.I)]
    return " | ".join((said or lines)[-3:])[-400:]


# The words that name each injected failure: the system's text of the errno, and the texts
# the programs and the platform give the same condition.
CAUSES = {
    "ENOSPC": ["no space left", "disk is full"],
    "EDQUOT": ["quota"],
    "EIO": ["input/output error", "storage error", "i/o error"],
    "EMFILE": ["too many open files"],
    "ENFILE": ["too many open files"],
    "EACCES": ["permission denied"],
    "EROFS": ["read-only file system", "cannot be opened for writing"],
    "EXDEV": ["cross-device link"],
    "EOPNOTSUPP": ["not supported"],
}


def names_cause(text, error):
    """Whether a failed run's messages name why it failed."""
    if not text.strip():
        return False
    if error is None:
        return True
    lower = text.lower()
    return any(word in lower for word in CAUSES.get(error, [os.strerror(getattr(errno, error)).lower()]))


# ---------------------------------------------------------------------------------------
# The hook's deposit: the router host (zvhost under the name "router") loads the Extension
# Manager library and deposits a memo of mail.box in place; the library converts it to MIME
# (and with journaling writes its journal record beside it) before the host saves it.

HOOK_BOX = "mail.box"
HELD_TEXT = "ZuvoLinks Kalvex - Held for processing"
JOURNALING = {"ZUVOJournaling": "1", "ZUVOJournalingOverride": "3", "ZUVOJournalingRecipient": "journal@example.com"}
# The items a deposit may add to a mail it leaves as it came: its journal mark, and the
# items that hold it for the add-in task.
JOURNAL_ITEMS = {"$ZUVOJournalStatus", "$JournalResponsibility"}
HOLD_ITEMS = {"RoutingState", "FailureReason", "ZUVORoutingState", "ZUVOFailureReason", "$KeepPrivate",
              "DeadFailureReason", "$ZUVOJournalOnly"}


class HookDeposit:
    """A deposit kind: which memo of the fixture the host deposits (0: text, a picture and an
    attached file; 1: text and a picture, no attached file, which journaling does not hold
    for the add-in task but journals in place) and the settings the host runs with."""
    program = "router"
    convert = True

    def __init__(self, name, memo, settings=None):
        self.name, self.memo, self.settings = name, memo, settings or {}
        self.journal = bool(settings)
        self.args = []


EXPORTS.update({k.name: k for k in [HookDeposit("hook-deposit", 0), HookDeposit("hook-journal", 1, JOURNALING)]})


def show_items(text):
    """nsftool show's items: (name, the item's lines) in order, Sequence and Modified left out."""
    items, lines = [], text.split("\n")
    start = lines.index("Items:") + 1 if "Items:" in lines else len(lines)
    for line in lines[start:]:
        if re.match(r"^  \S", line):
            items.append([line.split()[0], [line]])
        elif line.strip() and items:
            items[-1][1].append(line)
    return [(name, "\n".join(block)) for name, block in items]


def item_text(items, name):
    """The value of a text item as shown (without its quotes); None when missing."""
    for n, block in items:
        if n == name:
            found = re.search(r'TEXT\s+\S*\s+"(.*)"$', block.split("\n")[0])
            return found.group(1) if found else block
    return None


def message_problems(data, what, texts=(), files=None):
    """A message read by Python's reader with the default policy: no defect, a body, the
    texts in it, and each named file whole."""
    message = email.message_from_bytes(data, policy=email.policy.default)
    problems = [f"{what}: {d}" for part in message.walk() for d in part.defects]
    body = message.get_body(("html", "plain"))
    content = body.get_content() if body else ""
    problems += [f"{what}: the text {t!r} is missing" for t in texts if t not in content]
    for name, expected in (files or {}).items():
        parts = [p for p in message.walk() if p.get_filename() == name or
                 (name.startswith("image/") and p.get_content_type() == name)]
        if not parts or parts[0].get_content() != expected:
            problems.append(f"{what}: {name} is {'missing' if not parts else 'not whole'}")
    return problems


class HookCases:
    """The faulted runs of one deposit kind. Each case makes a data directory from the
    fixture (mail.box as the demo data writes it: two memos, one with an attached file, both
    with a picture), deposits the kind's memo in place with the N-th file-system call under
    the data directory (or the temporary folder) failing or killed, and checks what it left:
    the database whole (SQLite's integrity check), the other notes as they were, the mail
    either exactly as it came or wholly converted, never marked journaled without its one
    record saved, held for the add-in task when its record was not saved, and a status of 0
    only when the mail was saved as the host says. Then the mail is deposited again
    cleanly, after which it must be converted (and journaled, with its one whole record)."""

    def __init__(self, matrix, kind):
        self.m, self.kind = matrix, kind
        build = os.path.abspath(matrix.args.build)
        self.host = os.path.join(build, "platform/host/zvhost")
        self.library = os.path.join(build, "libzuvolinks.so")
        for path in (self.host, self.library):
            if not os.access(path, os.R_OK):
                sys.exit(f"fault matrix: {path} is missing: build the release build first")
        with open(os.path.join(matrix.seed, "report.csv"), "rb") as f:
            self.attachment = f.read()
        with open(os.path.join(matrix.seed, "chart.png"), "rb") as f:
            self.picture = f.read()

    def nsftool(self, case, *args):
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZV_FAULT") and k != "LD_PRELOAD"}
        env["NOTES_INI"] = os.path.join(case, "notes.ini")
        return subprocess.run([self.m.programs["nsftool"]] + list(args), env=env, cwd=case, capture_output=True)

    def notes_ini(self, case):
        with open(os.path.join(case, "notes.ini"), "w") as f:
            f.write(f"Directory={case}/data\nServerName=CN=Demo/O=Acme\nKitType=2\nZVPLogFile={case}/log.txt\n")
            f.write("".join(f"{k}={v}\n" for k, v in self.kind.settings.items()))

    def make_seed(self):
        """The fixture, shared by the deposit kinds: mail.box with the demo memos, and the
        host under the name of the router."""
        seed = os.path.join(self.m.work, "hookseed")
        if not os.path.isdir(seed):
            os.makedirs(os.path.join(seed, "data"))
            self.notes_ini(seed)
            done = subprocess.run([self.m.programs["demodata"], HOOK_BOX, "2", os.path.join(self.m.seed, "chart.png"),
                                   os.path.join(self.m.seed, "report.csv")],
                                  env=dict(os.environ, NOTES_INI=os.path.join(seed, "notes.ini")), capture_output=True)
            if done.returncode != 0:
                sys.exit(f"fault matrix: the deposit's fixture could not be made: {done.stdout}{done.stderr}")
            shutil.copy(self.host, os.path.join(seed, "router"))
        self.seed = seed
        listing = self.nsftool(seed, "ls", HOOK_BOX).stdout.decode()
        self.notes = re.findall(r"^\d+\s+([0-9A-F]{32})\s", listing, re.M)
        self.mail = re.findall(r"^\d+\s+([0-9A-F]{32})\s+document\s+Memo", listing, re.M)[self.kind.memo]
        self.seed_shown = {unid: self.shown(seed, unid) for unid in self.notes}
        self.m.programs["router"] = os.path.join(seed, "router")
        self.kind.args = ["-l", self.library, "deposit", HOOK_BOX, self.mail]

    def shown(self, case, unid):
        done = self.nsftool(case, "show", HOOK_BOX, unid)
        return show_items(done.stdout.decode("utf-8", "replace")) if done.returncode == 0 else None

    def new_case(self):
        self.m.cases += 1
        case = os.path.join(self.m.work, f"{self.kind.name}.{self.m.cases}")
        shutil.copytree(self.seed, case, symlinks=True)
        os.makedirs(os.path.join(case, "tmp"))
        self.notes_ini(case)
        return case

    def run(self, case, fault=""):
        return self.m.run(self.kind, case, "", fault, read_only=False,
                          roots=f"{case}/data:{case}/tmp", settings={"TMPDIR": "{case}/tmp"})

    # -- what a run left --
    def integrity(self, case):
        """SQLite's integrity check of mail.box, on a copy (with its log) so that the check
        changes nothing the next run sees."""
        copy = os.path.join(case, "integrity")
        os.makedirs(copy, exist_ok=True)
        for name in os.listdir(os.path.join(case, "data")):
            if name.startswith(HOOK_BOX):
                shutil.copy(os.path.join(case, "data", name), copy)
        try:
            connection = sqlite3.connect(os.path.join(copy, HOOK_BOX))
            try:
                result = [row[0] for row in connection.execute("PRAGMA integrity_check")]
            finally:
                connection.close()
        except sqlite3.Error as e:
            result = [str(e)]
        shutil.rmtree(copy)
        return [] if result == ["ok"] else [f"mail.box fails SQLite's integrity check: {short(result)}"]

    def rendered(self, case, unid, what):
        out = os.path.join(case, "rendered.eml")
        done = self.nsftool(case, "render", HOOK_BOX, unid, "Body", "--mime", out)
        if done.returncode != 0:
            return None, [f"{what}: its MIME body cannot be read: {tail(done.stdout.decode() + done.stderr.decode())}"]
        with open(out, "rb") as f:
            data = f.read()
        os.unlink(out)
        return data, []

    def judge(self, case, run, clean):
        """The problems of what a run left in mail.box (clean: a run that must have converted
        and journaled the mail)."""
        problems = self.integrity(case)
        listing = self.nsftool(case, "ls", HOOK_BOX)
        if listing.returncode != 0:
            return problems + ["mail.box no longer opens"]
        notes = re.findall(r"^\d+\s+([0-9A-F]{32})\s", listing.stdout.decode(), re.M)
        for unid in self.notes:
            if unid != self.mail and self.shown(case, unid) != self.seed_shown[unid]:
                problems.append(f"note {unid}, which was not deposited, changed")
        missing = sorted(set(self.notes) - set(notes))
        if missing:
            return problems + [f"notes gone: {short(missing)}"]
        items, came = self.shown(case, self.mail), self.seed_shown[self.mail]
        names = {n for n, _ in items}
        body = [b for n, b in items if n == "Body"]
        converted = bool(body) and all(" MIME_PART " in b for b in body)
        as_came = body == [b for n, b in came if n == "Body"]
        if converted:
            data, unread = self.rendered(case, self.mail, "the mail")
            problems += unread
            if data is not None:
                files = {"image/png": self.picture}
                if self.kind.memo == 0:
                    files["report.csv"] = self.attachment
                problems += message_problems(data, "the mail", ("Hello John,", ", as promised."), files)
        elif not as_came:
            problems.append("the mail's Body is neither as it came nor converted")
        elif sorted(b for b in items if b[0] not in JOURNAL_ITEMS | HOLD_ITEMS) != sorted(came):
            problems.append("the mail's Body is as it came, but not every other item")
        elif not self.kind.journal and items != came:
            problems.append("the mail is as it came but for items no deposit adds")
        saved = converted or bool(names - {n for n, _ in came})  # the deposit saved the mail
        unable = "unable to convert" in run.out.lower()
        if run.status == 0 and not (converted or unable):
            problems.append("exit 0 but the mail is neither converted nor named as not convertible")
        if clean and not converted:
            problems.append("the mail is not converted")

        if self.kind.journal:
            records = []
            for unid in notes:
                shown = self.shown(case, unid) if unid not in self.notes else []
                if shown and item_text(shown, "MS-Journal-Report") is not None:
                    records.append((unid, shown))
            done = item_text(items, "$ZUVOJournalStatus") == "done"
            if len(records) > 1:
                problems.append(f"{len(records)} journal records of one mail")
            # A record names its mail by the $MessageID the mail had when it was journaled,
            # else by its universal id.
            keys = {self.mail, item_text(items, "$MessageID")}
            for unid, shown in records:
                if item_text(shown, "$ZUVOJournalMail") not in keys:
                    problems.append(f"the journal record {unid} names {item_text(shown, '$ZUVOJournalMail')}")
                record_body = [b for n, b in shown if n == "Body"]
                if record_body and not all(" MIME_PART " in b for b in record_body):
                    # The record of a mail let go unconverted that could not be rendered
                    # either: it carries the mail's rich text as it came.
                    if record_body != [b for n, b in came if n == "Body"]:
                        problems.append("the journal record holds neither a rendered mail nor the mail as it came")
                    continue
                data, unread = self.rendered(case, unid, "the journal record")
                problems += unread
                if data is not None:
                    record = email.message_from_bytes(data, policy=email.policy.default)
                    attached = [p for p in record.walk() if (p.get_filename() or "").endswith(".eml")]
                    if not attached:
                        problems.append("the journal record holds no mail")
                    else:
                        problems += message_problems(attached[0].get_content(), "the journaled mail",
                                                     ("Hello John,", ", as promised."))
            if done and not records:
                problems.append("the mail is marked journaled, but no journal record was saved")
            if saved and not done:
                # As the hook holds mail: the routing values it came with kept beside the hold's.
                wanted = {"RoutingState": "HOLD", "FailureReason": HELD_TEXT,
                          "ZUVORoutingState": item_text(came, "RoutingState") or "",
                          "ZUVOFailureReason": item_text(came, "FailureReason") or "",
                          "$ZUVOJournalOnly": "1" if converted else None, "DeadFailureReason": None}
                wrong = [n for n, v in wanted.items() if item_text(items, n) != v]
                if wrong:
                    problems.append(f"the mail, saved without its journal record, is not held ({short(wrong)})")
            if run.status == 0 and not (done or item_text(items, "RoutingState") == "HOLD"):
                problems.append("exit 0 but the mail is neither journaled nor held")
            if clean and not done:
                problems.append("the mail is not journaled")
        return problems

    # -- the cases --
    def case(self, label, fault="", error=None):
        case = self.new_case()
        run = self.run(case, fault)
        problems = self.m.check_status(run, error)
        if fault and not run.fired and run.status != "hung":
            problems.append(f"the fault {fault} was not reached: the run took another way than the counting run")
        problems += self.judge(case, run, not fault)
        # The deposit tried again (a held mail too: its record is looked up as the add-in
        # task's pass looks it up).
        again = self.run(case)
        later = [] if again.status == 0 else [f"ends with {again.status}: {tail(again.out)}"]
        later += self.judge(case, again, True)
        later += [f"a file left in the temporary folder: {n}" for n in sorted(os.listdir(os.path.join(case, "tmp")))]
        later += [f"a file left in the data directory: {n}" for n in sorted(os.listdir(os.path.join(case, "data")))
                  if not re.match(re.escape(HOOK_BOX) + r"(-wal|-shm)?$", n)]
        problems += [f"after the deposit tried again: {p}" for p in later]
        if problems:
            self.m.fail(self.kind, label, problems, run, case)
        else:
            self.m.cleanup(case)
        return run

    def sample(self, kind, count):
        """Every N with every fault for the whole matrix; else one case of the kind of call,
        its N and fault chosen by a seed (a kill for some kinds, an errno for others)."""
        if self.m.args.all:
            return [(n, f) for n in range(1, count + 1) for f in FAULTS[kind]]
        chosen = random.Random(f"{SAMPLE_SEED}:{self.kind.name}:{kind}:{count}")
        return [(chosen.randint(1, count), chosen.choice(FAULTS[kind]))]

    def cases(self):
        scenario = self.m.args.scenario or "matrix"
        if scenario not in ("matrix", "clean") and not self.m.args.case:
            return None  # the output folders' conditions: a deposit writes no output folder
        self.make_seed()
        if self.m.args.case:
            self.case(self.m.args.case, self.m.args.case, self.m.args.case.split(":")[2].rstrip("+"))
            return None
        counts = self.case("clean").counts
        if not counts:
            self.m.fail(self.kind, "clean", ["the preload counted nothing"], None, None)
            return None
        if self.m.args.verbose:
            print(f"{self.kind.name}: calls {counts}", flush=True)
        if scenario == "clean":
            return None
        for kind in KINDS:
            if counts[kind]:
                for n, fault in self.sample(kind, counts[kind]):
                    self.case(f"{kind}:{n}:{fault}", f"{kind}:{n}:{fault}", fault.rstrip("+"))
        return None


# ---------------------------------------------------------------------------------------
# What Python's readers make of the clean run's outputs (a quick structural read).

def read_outputs(export, out, entries):
    problems = []
    files = {rel: v[1] for rel, v in entries.items() if v[0] == "f"}
    if not files:
        return ["no output written"]
    for rel, data in sorted(files.items()):
        try:
            problems += read_one(export, out, rel, data)
        except Exception as e:  # a reader's own exception is its verdict
            problems.append(f"{rel}: {type(e).__name__}: {e}")
    return problems


def read_one(export, out, rel, data):
    name = rel.lower()
    reader = export.reader
    if name.endswith((".png", ".gif", ".jpg", ".jpeg", ".csv")) and not (reader == "csv" and "/" not in rel):
        return [] if data else [f"{rel}: empty"]
    if reader == "mime" or name.endswith((".eml", ".mht")):
        message = email.message_from_bytes(data, policy=email.policy.default)
        defects = list(message.defects) + [d for part in message.walk() for d in part.defects]
        if not message.get_body(("html", "plain")) and not message.is_multipart():
            defects.append("no body")
        return [f"{rel}: {d}" for d in defects]
    if reader == "mbox":
        path = os.path.join(out, rel)
        box = mailbox.mbox(path, create=False)
        return [] if len(box) >= 4 else [f"{rel}: {len(box)} messages"]
    if reader == "ics":
        import icalendar
        calendar = icalendar.Calendar.from_ical(data)
        return [] if calendar.walk("VEVENT") else [f"{rel}: no event"]
    if reader == "csv" and rel.endswith(".csv") and "/" not in rel:
        rows = list(csv.reader(io.StringIO(data.decode("utf-8", "replace"))))
        return [] if len(rows) >= 2 else [f"{rel}: {len(rows)} rows"]
    if reader == "json" and rel.endswith(".json"):
        json.loads(data)
        return []
    if reader == "epub" or name.endswith(".epub"):
        done = subprocess.run(["unzip", "-tqq", os.path.join(out, rel)], capture_output=True, text=True)
        return [] if done.returncode == 0 else [f"{rel}: unzip -t: {done.stdout}{done.stderr}"]
    if name.endswith((".htm", ".html")):
        import html5lib
        html5lib.HTMLParser(namespaceHTMLElements=False).parse(data)
        problems = []
        folder = os.path.dirname(os.path.join(out, rel))
        for ref in re.findall(rb'(?:src|href)="([^"/:#?][^":#?]*)"', data):
            target = os.path.join(folder, ref.decode("utf-8", "replace").replace("%20", " "))
            if not os.path.exists(target):
                problems.append(f"{rel}: names {ref.decode('utf-8', 'replace')}, which is missing")
        return problems
    return []


# ---------------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", help="the release build folder")
    parser.add_argument("--export", action="append", choices=sorted(EXPORTS), help="export kinds (default: all)")
    parser.add_argument("--case", help="one case KIND:N:FAULT (FAULT: an errno, ERRNO+ or kill)")
    parser.add_argument("--profile", choices=sorted(PROFILES), help="unnamed or named temporaries (default: both)")
    parser.add_argument("--scenario", help="matrix (the default: the faults, a writable source, planted "
                                           "temporaries, a folder the user may not write, few descriptors, two "
                                           "writers, the user's files, a kill then the user's saves), clean, "
                                           "writable-source, planted-temporaries, locked-folder, descriptors-N, "
                                           "unwritable-folder, full-inodes, foreign-links, folder-fails, "
                                           "other-account, "
                                           + ", ".join(BETWEEN_WRITERS))
    parser.add_argument("--all", action="store_true", default=os.environ.get("ZV_FAULT_MATRIX") == "all",
                        help="every N with every fault (also ZV_FAULT_MATRIX=all)")
    parser.add_argument("--keep", action="store_true",
                        help="keep the folders of failing cases (out-after-run/: what the run left)")
    parser.add_argument("--trace", action="store_true", help="show every counted call and the programs' output")
    parser.add_argument("--media", choices=("mount", "preload"),
                        help="read-only media by a bind mount (the default where one can be made) or the preload")
    parser.add_argument("--verbose", action="store_true", help="show the calls counted of each kind")
    parser.add_argument("--list", action="store_true", help="list the export kinds")
    args = parser.parse_args()
    if args.list:
        print("\n".join(sorted(EXPORTS)))
        return 0
    if not args.build:
        parser.error("--build is needed")
    # A run stopped from outside still removes its folders.
    for stop in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(stop, lambda number, frame: sys.exit(128 + number))
    matrix = Matrix(args)
    started = time.time()
    skipped = []
    exports = args.export or sorted(EXPORTS)
    try:
        matrix.make_seed()
        media = "a read-only bind mount" if matrix.mount_media else "the preload's refusal (EROFS)"
        print(f"fault matrix: {', '.join(exports)}; read-only media by {media}; "
              f"{'every case' if args.all else 'a sample'}", flush=True)
        for name in exports:
            why = matrix.export(name)
            if why:
                skipped.append(f"{name}: {why}")
    finally:
        if not args.keep:
            shutil.rmtree(matrix.work, ignore_errors=True)
    print(f"fault matrix: {matrix.cases} cases in {time.time() - started:.0f} s", flush=True)
    for finding in matrix.findings:
        print(f"\nFAIL {finding['export']} {finding['case']} (exit {finding['status']})")
        for problem in finding["problems"][:12]:
            print(f"  - {problem}")
        if len(finding["problems"]) > 12:
            print(f"  - ... {len(finding['problems']) - 12} more")
        print(f"  replay: {finding['replay']}")
        if finding["kept"] and args.keep:
            print(f"  kept: {finding['kept']}")
    if matrix.findings:
        print(f"\nfault matrix: {len(matrix.findings)} failing cases")
        return 1
    if skipped:
        print("fault matrix: skipped, the condition cannot be made here: " + "; ".join(skipped))
        return SKIP
    print("fault matrix: every case holds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
