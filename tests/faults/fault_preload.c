/* A library preloaded into the programs under test (LD_PRELOAD) that makes a chosen file-system
 * call fail, or kills the process there. It wraps the C library's file calls, so that the
 * programs' own writes, the storage engine's, the zip writer's and the character tables'
 * alike pass through it, and counts them by kind. Only calls on paths under the test's
 * folders count (and the descriptors and streams opened there), so that reading the
 * programs' own files does not shift the numbers.
 *
 * Settings, from the environment:
 *   ZV_FAULT_ROOTS=DIR:DIR...   the folders whose calls count
 *   ZV_FAULT=KIND:N:WHAT,...    the N-th call of KIND (1 = the first) fails with the errno
 *                               WHAT (ENOSPC, EIO, EMFILE, EACCES, EROFS, EXDEV, EOPNOTSUPP,
 *                               ...), or "kill" ends the process there by SIGKILL; a '+'
 *                               after WHAT fails every call of KIND from the N-th on;
 *                               "hold" holds the process at the call (see ZV_FAULT_HOLD)
 *   ZV_FAULT_HOLD=PATH          for a "hold" rule: PATH.held and PATH are named pipes the
 *                               driver has open. At the call the process writes 'h' to
 *                               PATH.held (it is held), then reads one byte from PATH: 'g'
 *                               goes on with the call, 'e' fails it with EIO, 'k' kills the
 *                               process there
 *   ZV_FAULT_COUNTS=FILE        a file that holds the count of each kind and whether each rule
 *                               fired, shared by the process and its children and kept up
 *                               to date as the calls happen (a killed process leaves it whole)
 *   ZV_FAULT_READONLY=PATH:...  files and folders that act as read-only media: every call that
 *                               would change them fails with EROFS, and access(W_OK) says so
 *   ZV_FAULT_LOCKED=DIR:...     folders that act as folders the user may not write: no name may
 *                               be made, removed or renamed in them or in the folders below
 *                               (EACCES, and access(W_OK) on such a folder says so), while the
 *                               files already there may still be opened, written and truncated
 *   ZV_FAULT_PLANT=SUFFIX:DIR   every other new file opened under the roots whose name begins
 *                               with '.' and ends with SUFFIX (the first, the third, ...) finds
 *                               a symbolic link at its name first, to a new file in DIR: a
 *                               writer that follows links, or opens a name that is there,
 *                               writes into DIR. Where the open fails (the name passed over),
 *                               the link and its file are removed again
 *   ZV_FAULT_TRACE=1            names every counted call on stderr
 *   ZV_FAULT_NOLOCK=DIR:...     a file system that takes no locks: every flock on a file or
 *                               folder under DIR fails with ENOLCK
 *   ZV_FAULT_NO_BIRTH=1         a file system that keeps no birth times: statx reports none
 *   ZV_FAULT_WAITED=PATH        a writer's lock wait shows: where a flock without waiting on a
 *                               folder's lock file (a name ending ".zvlock": the one in the
 *                               folder, ".zv-UID.zvlock", or the account's own) finds it held,
 *                               PATH is made, for a driver to see that the process waits
 *   ZV_FAULT_NO_WAIT=1          sleeps return at once, the monotonic clocks moved on by the
 *                               time slept: a batch run's idle second between databases
 *                               costs nothing, and a wait for a deadline still ends
 * The kinds: open (every open of a file or folder but an unnamed file, fopen and opendir
 * among them), tmpfile (open with O_TMPFILE), write (write, pwrite, writev and the stdio
 * writes and flushes), sync (fsync, fdatasync), truncate, rename, link, unlink (unlink,
 * unlinkat, rmdir, remove), mkdir, close (close, fclose).
 *
 * A stdio write made to fail keeps failing on that stream, as a stream whose buffer could
 * not be written does, until the stream is closed (fclose then fails too). */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

enum Kind { K_OPEN, K_TMPFILE, K_WRITE, K_SYNC, K_TRUNCATE, K_RENAME, K_LINK, K_UNLINK, K_MKDIR, K_CLOSE, K_COUNT };
static const char *const kKindNames[K_COUNT] = {"open",   "tmpfile", "write", "sync",  "truncate",
                                                "rename", "link",    "unlink", "mkdir", "close"};

#define MAX_RULES 8
#define MAX_PATHS 16
#define MAX_FDS 4096

struct Rule {
    int kind;
    uint64_t n;
    int error;  /* 0: kill */
    int from;   /* every call from the n-th on */
    int hold;   /* held until the driver says how to go on */
};

/* The shared counters: one per kind, then one "fired" mark per rule. */
struct Shared {
    uint64_t counts[K_COUNT];
    uint64_t fired[MAX_RULES];
};

static struct Rule g_rules[MAX_RULES];
static int g_ruleCount;
static char *g_roots[MAX_PATHS];
static int g_rootCount;
static char *g_readonly[MAX_PATHS];
static int g_readonlyCount;
static char *g_locked[MAX_PATHS];
static int g_lockedCount;
static char *g_plant[2];  /* ZV_FAULT_PLANT: the suffix, the folder of the links' files */
static unsigned g_plantCount;
static struct Shared g_local;
static struct Shared *g_shared = &g_local;
static int g_trace;
static int g_noWait;
static const char *g_hold;  /* ZV_FAULT_HOLD */
static char *g_nolock[MAX_PATHS];
static int g_nolockCount;
static int g_noBirth;
static const char *g_waited;  /* ZV_FAULT_WAITED */
static int64_t g_slept;  /* nanoseconds the monotonic clocks are moved on by */
static int g_ready;
/* Setup is running: a wrapper it reaches (a sanitizer's allocator reads the clock while
 * Setup's first allocation is made) goes straight to the real call. */
static int g_settingUp;
static unsigned char g_tracked[MAX_FDS];
static int g_sticky[MAX_FDS];  /* errno of a failed stdio write on the descriptor's stream */

#define REAL(name) static __typeof__(name) *real_##name
REAL(open);
REAL(open64);
REAL(openat);
REAL(openat64);
REAL(creat);
REAL(fopen);
REAL(fopen64);
REAL(freopen);
REAL(opendir);
REAL(mkstemp);
REAL(mkostemp);
REAL(write);
REAL(pwrite);
REAL(pwrite64);
REAL(writev);
REAL(pwritev);
REAL(fwrite);
REAL(fputs);
REAL(fputc);
REAL(putc);
REAL(vfprintf);
REAL(fflush);
REAL(fsync);
REAL(fdatasync);
REAL(ftruncate);
REAL(ftruncate64);
REAL(truncate);
REAL(rename);
REAL(renameat);
REAL(renameat2);
REAL(link);
REAL(linkat);
REAL(unlink);
REAL(unlinkat);
REAL(rmdir);
REAL(remove);
REAL(mkdir);
REAL(mkdirat);
REAL(close);
REAL(fclose);
REAL(access);
REAL(faccessat);
REAL(dup);
REAL(dup2);
REAL(dup3);
REAL(nanosleep);
REAL(clock_nanosleep);
REAL(usleep);
REAL(sleep);
REAL(clock_gettime);
REAL(flock);
REAL(statx);

#define BIND(name) real_##name = (__typeof__(name) *)dlsym(RTLD_NEXT, #name)

static void Say(const char *text) {
    if (real_write) (void)!real_write(2, text, strlen(text));
}

static int ErrnoOf(const char *name) {
    static const struct {
        const char *name;
        int value;
    } known[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO},       {"EMFILE", EMFILE}, {"ENFILE", ENFILE},
                 {"EACCES", EACCES}, {"EPERM", EPERM},   {"EROFS", EROFS},   {"EXDEV", EXDEV},
                 {"EOPNOTSUPP", EOPNOTSUPP}, {"EDQUOT", EDQUOT}, {"EFBIG", EFBIG}, {"EMLINK", EMLINK},
                 {"EINTR", EINTR}, {"ENAMETOOLONG", ENAMETOOLONG}, {"EEXIST", EEXIST}, {"ENOENT", ENOENT}};
    for (size_t i = 0; i < sizeof known / sizeof known[0]; ++i)
        if (strcmp(known[i].name, name) == 0) return known[i].value;
    return -1;
}

static int KindOf(const char *name) {
    for (int k = 0; k < K_COUNT; ++k)
        if (strcmp(kKindNames[k], name) == 0) return k;
    return -1;
}

/* The copies of the settings' texts, kept for the process's life: a fixed arena rather than
 * the heap, which a sanitizer's leak check would count and whose allocator reads the clock,
 * a call of this library, while Setup runs. */
static char g_arena[16384];
static size_t g_arenaUsed;

static char *Keep(const char *text) {
    const size_t n = strlen(text) + 1;
    if (n > sizeof g_arena - g_arenaUsed) {
        Say("zvfault: the settings are too long\n");
        abort();
    }
    char *copy = g_arena + g_arenaUsed;
    memcpy(copy, text, n);
    g_arenaUsed += n;
    return copy;
}

/* Splits a copy of text at sep into at most max parts. */
static int Split(const char *text, char sep, char **parts, int max) {
    int count = 0;
    if (!text || !*text) return 0;
    char *copy = Keep(text);
    for (char *p = copy; p && count < max;) {
        char *next = strchr(p, sep);
        if (next) *next++ = '\0';
        if (*p) parts[count++] = p;
        p = next;
    }
    return count;
}

static void ParseRules(const char *text) {
    char *items[MAX_RULES];
    const int count = Split(text, ',', items, MAX_RULES);
    for (int i = 0; i < count; ++i) {
        char *fields[3];
        if (Split(items[i], ':', fields, 3) != 3) {
            Say("zvfault: a rule is KIND:N:WHAT\n");
            abort();
        }
        struct Rule r = {KindOf(fields[0]), strtoull(fields[1], NULL, 10), 0, 0, 0};
        size_t len = strlen(fields[2]);
        if (len && fields[2][len - 1] == '+') {
            r.from = 1;
            fields[2][len - 1] = '\0';
        }
        if (strcmp(fields[2], "hold") == 0)
            r.hold = 1;
        else if (strcmp(fields[2], "kill") != 0)
            r.error = ErrnoOf(fields[2]);
        if (r.kind < 0 || r.n == 0 || r.error < 0) {
            Say("zvfault: unknown kind, number or errno in ZV_FAULT\n");
            abort();
        }
        g_rules[g_ruleCount++] = r;
    }
}

static void MapCounts(const char *path) {
    if (!path || !*path) return;
    const int fd = real_open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size < (off_t)sizeof(struct Shared) &&
        real_ftruncate(fd, sizeof(struct Shared)) != 0) {
        real_close(fd);
        return;
    }
    void *map = mmap(NULL, sizeof(struct Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    real_close(fd);
    if (map != MAP_FAILED) g_shared = (struct Shared *)map;
}

__attribute__((constructor)) static void Setup(void) {
    if (g_ready || g_settingUp) return;
    g_settingUp = 1;
    BIND(open);
    BIND(open64);
    BIND(openat);
    BIND(openat64);
    BIND(creat);
    BIND(fopen);
    BIND(fopen64);
    BIND(freopen);
    BIND(opendir);
    BIND(mkstemp);
    BIND(mkostemp);
    BIND(write);
    BIND(pwrite);
    BIND(pwrite64);
    BIND(writev);
    BIND(pwritev);
    BIND(fwrite);
    BIND(fputs);
    BIND(fputc);
    BIND(putc);
    BIND(vfprintf);
    BIND(fflush);
    BIND(fsync);
    BIND(fdatasync);
    BIND(ftruncate);
    BIND(ftruncate64);
    BIND(truncate);
    BIND(rename);
    BIND(renameat);
    BIND(renameat2);
    BIND(link);
    BIND(linkat);
    BIND(unlink);
    BIND(unlinkat);
    BIND(rmdir);
    BIND(remove);
    BIND(mkdir);
    BIND(mkdirat);
    BIND(close);
    BIND(fclose);
    BIND(access);
    BIND(faccessat);
    BIND(dup);
    BIND(dup2);
    BIND(dup3);
    BIND(nanosleep);
    BIND(clock_nanosleep);
    BIND(usleep);
    BIND(sleep);
    BIND(clock_gettime);
    BIND(flock);
    BIND(statx);
    g_nolockCount = Split(getenv("ZV_FAULT_NOLOCK"), ':', g_nolock, MAX_PATHS);
    const char *noBirth = getenv("ZV_FAULT_NO_BIRTH");
    g_noBirth = noBirth && *noBirth && *noBirth != '0';
    g_waited = getenv("ZV_FAULT_WAITED");
    g_rootCount = Split(getenv("ZV_FAULT_ROOTS"), ':', g_roots, MAX_PATHS);
    g_readonlyCount = Split(getenv("ZV_FAULT_READONLY"), ':', g_readonly, MAX_PATHS);
    g_lockedCount = Split(getenv("ZV_FAULT_LOCKED"), ':', g_locked, MAX_PATHS);
    if (getenv("ZV_FAULT_PLANT") && Split(getenv("ZV_FAULT_PLANT"), ':', g_plant, 2) != 2) {
        Say("zvfault: ZV_FAULT_PLANT is SUFFIX:DIR\n");
        abort();
    }
    ParseRules(getenv("ZV_FAULT"));
    const char *trace = getenv("ZV_FAULT_TRACE");
    g_trace = trace && *trace && *trace != '0';
    const char *noWait = getenv("ZV_FAULT_NO_WAIT");
    g_noWait = noWait && *noWait && *noWait != '0';
    g_hold = getenv("ZV_FAULT_HOLD");
    MapCounts(getenv("ZV_FAULT_COUNTS"));
    g_ready = 1;
    g_settingUp = 0;
}

/* ---- paths ---- */

/* True when path is prefix itself or lies under it. */
static int Under(const char *path, const char *prefix) {
    const size_t n = strlen(prefix);
    return strncmp(path, prefix, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

/* The absolute form of path as seen from dirfd (AT_FDCWD: the working folder), into buf. A
 * file opened again by its name under /proc (an unnamed file, say) is named by where it
 * lies. */
static const char *Absolute(int dirfd, const char *path, char *buf, size_t size) {
    if (!path) return NULL;
    static const char kProc[] = "/proc/self/fd/";
    if (strncmp(path, kProc, sizeof kProc - 1) == 0) {
        const ssize_t n = readlink(path, buf, size - 1);
        if (n <= 0) return path;
        buf[n] = '\0';
        return buf;
    }
    if (path[0] == '/') return path;
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        if (!getcwd(base, sizeof base)) return path;
    } else {
        char proc[64];
        snprintf(proc, sizeof proc, "%s%d", kProc, dirfd);
        const ssize_t n = readlink(proc, base, sizeof base - 1);
        if (n < 0) return path;
        base[n] = '\0';
    }
    snprintf(buf, size, "%s/%s", base, path);
    return buf;
}

static int InList(int dirfd, const char *path, char **list, int count) {
    if (!count || !path) return 0;
    char buf[PATH_MAX * 2];
    const char *abs = Absolute(dirfd, path, buf, sizeof buf);
    for (int i = 0; i < count; ++i)
        if (Under(abs, list[i])) return 1;
    return 0;
}

static int Counted(int dirfd, const char *path) { return InList(dirfd, path, g_roots, g_rootCount); }
static int ReadOnly(int dirfd, const char *path) { return InList(dirfd, path, g_readonly, g_readonlyCount); }

/* True when path names an entry of a locked folder or of a folder below one (not a locked
 * folder itself): a name that may not be made, removed or renamed there. */
static int InLocked(int dirfd, const char *path) {
    if (!g_lockedCount || !path) return 0;
    char buf[PATH_MAX * 2];
    const char *abs = Absolute(dirfd, path, buf, sizeof buf);
    for (int i = 0; i < g_lockedCount; ++i)
        if (Under(abs, g_locked[i]) && abs[strlen(g_locked[i])] == '/') return 1;
    return 0;
}

/* True when path names a locked folder or a folder below one. */
static int LockedFolder(int dirfd, const char *path) {
    if (!g_lockedCount || !path) return 0;
    char buf[PATH_MAX * 2];
    const char *abs = Absolute(dirfd, path, buf, sizeof buf);
    struct stat st;
    if (fstatat(AT_FDCWD, abs, &st, 0) != 0 || !S_ISDIR(st.st_mode)) return 0;
    for (int i = 0; i < g_lockedCount; ++i)
        if (Under(abs, g_locked[i])) return 1;
    return 0;
}

/* An open that makes a file (O_CREAT where nothing is at the name, or an unnamed file in
 * the folder) in a locked folder. */
static int MakesInLocked(int dirfd, const char *path, int flags) {
    if ((flags & __O_TMPFILE) == __O_TMPFILE) return LockedFolder(dirfd, path);
    struct stat st;
    return (flags & O_CREAT) && InLocked(dirfd, path) && fstatat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) != 0;
}
static int TrackedFd(int fd) { return fd >= 0 && fd < MAX_FDS && g_tracked[fd]; }
static void Track(int fd, int on) {
    if (fd >= 0 && fd < MAX_FDS) {
        g_tracked[fd] = (unsigned char)(on != 0);
        g_sticky[fd] = 0;
    }
}

/* ---- the counting and the faults ---- */

static const char *FdName(int fd, char *buf, size_t size) {
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(proc, buf, size - 1);
    buf[n > 0 ? n : 0] = '\0';
    return buf;
}

static void Report(int kind, uint64_t n, const char *path, int fd, const char *what) {
    char name[PATH_MAX], line[PATH_MAX + 96];
    if (!path) path = FdName(fd, name, sizeof name);
    snprintf(line, sizeof line, "zvfault: %s #%llu (%s)%s%s\n", kKindNames[kind], (unsigned long long)n, path,
             what ? ": " : "", what ? what : "");
    Say(line);
}

/* Holds the process at a call: says so on ZV_FAULT_HOLD's pipe PATH.held, then waits for the
 * driver's byte on PATH. Returns the byte ('g', 'e' or 'k'); a pipe that cannot be used ends
 * the process, so that a case never goes on unheld. */
static char Hold(void) {
    char held[PATH_MAX];
    if (!g_hold || snprintf(held, sizeof held, "%s.held", g_hold) >= (int)sizeof held) {
        Say("zvfault: a hold rule needs ZV_FAULT_HOLD\n");
        abort();
    }
    const int out = real_open(held, O_WRONLY | O_CLOEXEC);
    if (out < 0 || real_write(out, "h", 1) != 1) abort();
    real_close(out);
    const int in = real_open(g_hold, O_RDONLY | O_CLOEXEC);
    char what = 0;
    ssize_t got;
    do got = read(in, &what, 1);
    while (got < 0 && errno == EINTR);
    if (in < 0 || got != 1) abort();
    real_close(in);
    return what;
}

/* Counts one call of kind, on path (or, when path is NULL, on the descriptor fd); returns
 * the errno it is to fail with, or 0 to go on. A call to be killed at ends the process here. */
static int Fault(int kind, const char *path, int fd) {
    const uint64_t n = __atomic_add_fetch(&g_shared->counts[kind], 1, __ATOMIC_SEQ_CST);
    int error = 0;
    for (int i = 0; i < g_ruleCount; ++i) {
        const struct Rule *r = &g_rules[i];
        if (r->kind != kind || (r->from ? n < r->n : n != r->n)) continue;
        __atomic_add_fetch(&g_shared->fired[i], 1, __ATOMIC_SEQ_CST);
        if (r->hold) {
            if (g_trace) Report(kind, n, path, fd, "held");
            const char what = Hold();
            if (what == 'k') kill(getpid(), SIGKILL);
            if (what == 'e') error = EIO;
            continue;
        }
        if (g_trace || n == r->n) Report(kind, n, path, fd, r->error ? strerror(r->error) : "killed");
        if (!r->error) kill(getpid(), SIGKILL);
        error = r->error;
    }
    if (g_trace && !error) Report(kind, n, path, fd, NULL);
    return error;
}

/* A counted call on a descriptor: the errno it is to fail with, or 0. */
static int FdFault(int kind, int fd) {
    if (!g_ready) Setup();
    return TrackedFd(fd) ? Fault(kind, NULL, fd) : 0;
}

/* A counted call on a path (dirfd as the *at calls take it). */
static int PathFault(int kind, int dirfd, const char *path) {
    return Counted(dirfd, path) ? Fault(kind, path, -1) : 0;
}

#define FAIL(error, value) \
    do {                   \
        errno = (error);   \
        return (value);    \
    } while (0)

/* ---- links planted at new hidden names (ZV_FAULT_PLANT) ---- */

/* Before an open of flags at path: plants the link when the open is one to plant at, its
 * file's path into target (else target is left empty). */
static void Plant(int dirfd, const char *path, int flags, char *target, size_t size) {
    target[0] = '\0';
    if (!g_plant[0] || !(flags & O_CREAT) || !path || !Counted(dirfd, path)) return;
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    const size_t n = strlen(name), tail = strlen(g_plant[0]);
    if (name[0] != '.' || n <= tail || strcmp(name + n - tail, g_plant[0]) != 0) return;
    struct stat st;
    if (fstatat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) == 0) return;
    const unsigned number = __atomic_fetch_add(&g_plantCount, 1, __ATOMIC_SEQ_CST);
    if (number % 2) return;
    snprintf(target, size, "%s/planted.%d.%u", g_plant[1], (int)getpid(), number);
    const int fd = real_open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        static const char kText[] = "a file outside the output folder\n";
        (void)!real_write(fd, kText, sizeof kText - 1);
        real_close(fd);
    }
    if (fd < 0 || symlinkat(target, dirfd, path) != 0) {
        if (fd >= 0) real_unlink(target);
        target[0] = '\0';
    }
}

/* After the open: where it failed, the link planted for it and its file go again. */
static void Unplant(int dirfd, const char *path, const char *target, int opened) {
    if (!target[0] || opened) return;
    char now[PATH_MAX];
    const ssize_t n = readlinkat(dirfd, path, now, sizeof now - 1);
    if (n > 0 && (now[n] = '\0', strcmp(now, target) == 0)) real_unlinkat(dirfd, path, 0);
    real_unlink(target);
}

/* ---- opens ---- */

static int Writes(int flags) { return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC | __O_TMPFILE)); }

static int OpenAt(int dirfd, const char *path, int flags, mode_t mode, int which) {
    if (!g_ready) Setup();
    if (Writes(flags) && ReadOnly(dirfd, path)) FAIL(EROFS, -1);
    if (MakesInLocked(dirfd, path, flags)) FAIL(EACCES, -1);
    const int kind = (flags & __O_TMPFILE) == __O_TMPFILE ? K_TMPFILE : K_OPEN;
    const int counted = Counted(dirfd, path);
    if (counted) {
        const int error = Fault(kind, path, -1);
        if (error) FAIL(error, -1);
    }
    char planted[PATH_MAX];
    Plant(dirfd, path, flags, planted, sizeof planted);
    int fd;
    switch (which) {
    case 0: fd = real_openat(dirfd, path, flags, mode); break;
    default: fd = real_openat64(dirfd, path, flags, mode); break;
    }
    const int error = errno;
    Unplant(dirfd, path, planted, fd >= 0);
    errno = error;
    if (fd >= 0) Track(fd, counted);
    return fd;
}

static mode_t ModeArg(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenAt(AT_FDCWD, path, flags, mode, 0);
}

int open64(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenAt(AT_FDCWD, path, flags, mode, 1);
}

int openat(int dirfd, const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenAt(dirfd, path, flags, mode, 0);
}

int openat64(int dirfd, const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenAt(dirfd, path, flags, mode, 1);
}

int __open_2(const char *path, int flags) { return OpenAt(AT_FDCWD, path, flags, 0, 0); }
int __open64_2(const char *path, int flags) { return OpenAt(AT_FDCWD, path, flags, 0, 1); }
int __openat_2(int dirfd, const char *path, int flags) { return OpenAt(dirfd, path, flags, 0, 0); }
int __openat64_2(int dirfd, const char *path, int flags) { return OpenAt(dirfd, path, flags, 0, 1); }
int creat(const char *path, mode_t mode) { return OpenAt(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode, 0); }
int creat64(const char *path, mode_t mode) { return OpenAt(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode, 1); }

static int StdioWrites(const char *how) { return how && (strchr(how, 'w') || strchr(how, 'a') || strchr(how, '+')); }

/* large: fopen64. The real function is read only after Setup: a program may call fopen before
 * the preload's constructor has run (another library's constructor, the loader's order). */
static FILE *Fopen(const char *path, const char *how, int large) {
    if (!g_ready) Setup();
    if (StdioWrites(how) && ReadOnly(AT_FDCWD, path)) FAIL(EROFS, NULL);
    if (StdioWrites(how) && MakesInLocked(AT_FDCWD, path, O_CREAT)) FAIL(EACCES, NULL);
    const int counted = Counted(AT_FDCWD, path);
    if (counted) {
        const int error = Fault(K_OPEN, path, -1);
        if (error) FAIL(error, NULL);
    }
    FILE *f = large ? real_fopen64(path, how) : real_fopen(path, how);
    if (f) Track(fileno(f), counted);
    return f;
}

FILE *fopen(const char *path, const char *how) { return Fopen(path, how, 0); }
FILE *fopen64(const char *path, const char *how) { return Fopen(path, how, 1); }

FILE *freopen(const char *path, const char *how, FILE *stream) {
    if (!g_ready) Setup();
    if (path && StdioWrites(how) && ReadOnly(AT_FDCWD, path)) FAIL(EROFS, NULL);
    if (path && StdioWrites(how) && MakesInLocked(AT_FDCWD, path, O_CREAT)) FAIL(EACCES, NULL);
    const int counted = path && Counted(AT_FDCWD, path);
    if (counted) {
        const int error = Fault(K_OPEN, path, -1);
        if (error) FAIL(error, NULL);
    }
    if (stream) Track(fileno(stream), 0);
    FILE *f = real_freopen(path, how, stream);
    if (f) Track(fileno(f), counted);
    return f;
}

DIR *opendir(const char *path) {
    if (!g_ready) Setup();
    const int error = PathFault(K_OPEN, AT_FDCWD, path);
    if (error) FAIL(error, NULL);
    return real_opendir(path);
}

static int TemplateFault(const char *templ) {
    if (!g_ready) Setup();
    if (ReadOnly(AT_FDCWD, templ)) return EROFS;
    if (InLocked(AT_FDCWD, templ)) return EACCES;
    return PathFault(K_OPEN, AT_FDCWD, templ);
}

int mkstemp(char *templ) {
    const int error = TemplateFault(templ);
    if (error) FAIL(error, -1);
    const int fd = real_mkstemp(templ);
    if (fd >= 0) Track(fd, Counted(AT_FDCWD, templ));
    return fd;
}

int mkostemp(char *templ, int flags) {
    const int error = TemplateFault(templ);
    if (error) FAIL(error, -1);
    const int fd = real_mkostemp(templ, flags);
    if (fd >= 0) Track(fd, Counted(AT_FDCWD, templ));
    return fd;
}

int dup(int fd) {
    if (!g_ready) Setup();
    const int copy = real_dup(fd);
    if (copy >= 0) Track(copy, TrackedFd(fd));
    return copy;
}

int dup2(int fd, int to) {
    if (!g_ready) Setup();
    const int copy = real_dup2(fd, to);
    if (copy >= 0) Track(copy, TrackedFd(fd));
    return copy;
}

int dup3(int fd, int to, int flags) {
    if (!g_ready) Setup();
    const int copy = real_dup3(fd, to, flags);
    if (copy >= 0) Track(copy, TrackedFd(fd));
    return copy;
}

/* ---- writes ---- */

ssize_t write(int fd, const void *data, size_t size) {
    const int error = FdFault(K_WRITE, fd);
    if (error) FAIL(error, -1);
    return real_write(fd, data, size);
}

ssize_t pwrite(int fd, const void *data, size_t size, off_t at) {
    const int error = FdFault(K_WRITE, fd);
    if (error) FAIL(error, -1);
    return real_pwrite(fd, data, size, at);
}

ssize_t pwrite64(int fd, const void *data, size_t size, off64_t at) {
    const int error = FdFault(K_WRITE, fd);
    if (error) FAIL(error, -1);
    return real_pwrite64(fd, data, size, at);
}

ssize_t writev(int fd, const struct iovec *iov, int count) {
    const int error = FdFault(K_WRITE, fd);
    if (error) FAIL(error, -1);
    return real_writev(fd, iov, count);
}

ssize_t pwritev(int fd, const struct iovec *iov, int count, off_t at) {
    const int error = FdFault(K_WRITE, fd);
    if (error) FAIL(error, -1);
    return real_pwritev(fd, iov, count, at);
}

/* A stdio call on stream: the errno it is to fail with (the stream's own once one failed),
 * or 0. A failure marks the stream in error, as a failed flush of its buffer would. */
static int StreamFault(FILE *stream, int kind) {
    if (!g_ready) Setup();
    const int fd = stream ? fileno(stream) : -1;
    if (!TrackedFd(fd)) return 0;
    if (g_sticky[fd]) return g_sticky[fd];
    const int error = FdFault(kind, fd);
    if (error) {
        g_sticky[fd] = error;
        stream->_flags |= _IO_ERR_SEEN;
    }
    return error;
}

size_t fwrite(const void *data, size_t size, size_t count, FILE *stream) {
    if (!g_ready) Setup();
    const int error = size && count ? StreamFault(stream, K_WRITE) : 0;
    if (error) FAIL(error, 0);
    return real_fwrite(data, size, count, stream);
}

int fputs(const char *text, FILE *stream) {
    const int error = StreamFault(stream, K_WRITE);
    if (error) FAIL(error, EOF);
    return real_fputs(text, stream);
}

int fputc(int c, FILE *stream) {
    const int error = StreamFault(stream, K_WRITE);
    if (error) FAIL(error, EOF);
    return real_fputc(c, stream);
}

int putc(int c, FILE *stream) {
    const int error = StreamFault(stream, K_WRITE);
    if (error) FAIL(error, EOF);
    return real_putc(c, stream);
}

int vfprintf(FILE *stream, const char *format, va_list ap) {
    const int error = StreamFault(stream, K_WRITE);
    if (error) FAIL(error, -1);
    return real_vfprintf(stream, format, ap);
}

int fprintf(FILE *stream, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const int result = vfprintf(stream, format, ap);
    va_end(ap);
    return result;
}

int fflush(FILE *stream) {
    const int error = StreamFault(stream, K_WRITE);
    if (error) FAIL(error, EOF);
    return real_fflush(stream);
}

/* ---- syncs, truncations ---- */

int fsync(int fd) {
    const int error = FdFault(K_SYNC, fd);
    if (error) FAIL(error, -1);
    return real_fsync(fd);
}

int fdatasync(int fd) {
    const int error = FdFault(K_SYNC, fd);
    if (error) FAIL(error, -1);
    return real_fdatasync(fd);
}

int ftruncate(int fd, off_t size) {
    const int error = FdFault(K_TRUNCATE, fd);
    if (error) FAIL(error, -1);
    return real_ftruncate(fd, size);
}

int ftruncate64(int fd, off64_t size) {
    const int error = FdFault(K_TRUNCATE, fd);
    if (error) FAIL(error, -1);
    return real_ftruncate64(fd, size);
}

int truncate(const char *path, off_t size) {
    if (!g_ready) Setup();
    if (ReadOnly(AT_FDCWD, path)) FAIL(EROFS, -1);
    const int error = PathFault(K_TRUNCATE, AT_FDCWD, path);
    if (error) FAIL(error, -1);
    return real_truncate(path, size);
}

/* ---- names ---- */

/* The errno for a call that changes two names (either under read-only media, or counted). */
static int TwoPathFault(int kind, int fromDir, const char *from, int toDir, const char *to) {
    if (!g_ready) Setup();
    if (ReadOnly(fromDir, from) || ReadOnly(toDir, to)) return EROFS;
    /* A link leaves its source's folder as it was; a rename changes both. */
    if (InLocked(toDir, to) || (kind == K_RENAME && InLocked(fromDir, from))) return EACCES;
    if (Counted(toDir, to) || Counted(fromDir, from)) return Fault(kind, to, -1);
    return 0;
}

int rename(const char *from, const char *to) {
    const int error = TwoPathFault(K_RENAME, AT_FDCWD, from, AT_FDCWD, to);
    if (error) FAIL(error, -1);
    return real_rename(from, to);
}

int renameat(int fromDir, const char *from, int toDir, const char *to) {
    const int error = TwoPathFault(K_RENAME, fromDir, from, toDir, to);
    if (error) FAIL(error, -1);
    return real_renameat(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags) {
    const int error = TwoPathFault(K_RENAME, fromDir, from, toDir, to);
    if (error) FAIL(error, -1);
    return real_renameat2(fromDir, from, toDir, to, flags);
}

int link(const char *from, const char *to) {
    const int error = TwoPathFault(K_LINK, AT_FDCWD, from, AT_FDCWD, to);
    if (error) FAIL(error, -1);
    return real_link(from, to);
}

int linkat(int fromDir, const char *from, int toDir, const char *to, int flags) {
    /* Linking an open file by its descriptor (AT_EMPTY_PATH) or its /proc name counts by the
     * name it gets. */
    const int error = TwoPathFault(K_LINK, (flags & AT_EMPTY_PATH) ? AT_FDCWD : fromDir,
                                   (flags & AT_EMPTY_PATH) ? "" : from, toDir, to);
    if (error) FAIL(error, -1);
    return real_linkat(fromDir, from, toDir, to, flags);
}

static int OnePathFault(int kind, int dirfd, const char *path) {
    if (!g_ready) Setup();
    if (ReadOnly(dirfd, path)) return EROFS;
    if (InLocked(dirfd, path)) return EACCES;
    return PathFault(kind, dirfd, path);
}

int unlink(const char *path) {
    const int error = OnePathFault(K_UNLINK, AT_FDCWD, path);
    if (error) FAIL(error, -1);
    return real_unlink(path);
}

int unlinkat(int dirfd, const char *path, int flags) {
    const int error = OnePathFault(K_UNLINK, dirfd, path);
    if (error) FAIL(error, -1);
    return real_unlinkat(dirfd, path, flags);
}

int rmdir(const char *path) {
    const int error = OnePathFault(K_UNLINK, AT_FDCWD, path);
    if (error) FAIL(error, -1);
    return real_rmdir(path);
}

int remove(const char *path) {
    const int error = OnePathFault(K_UNLINK, AT_FDCWD, path);
    if (error) FAIL(error, -1);
    return real_remove(path);
}

int mkdir(const char *path, mode_t mode) {
    const int error = OnePathFault(K_MKDIR, AT_FDCWD, path);
    if (error) FAIL(error, -1);
    return real_mkdir(path, mode);
}

int mkdirat(int dirfd, const char *path, mode_t mode) {
    const int error = OnePathFault(K_MKDIR, dirfd, path);
    if (error) FAIL(error, -1);
    return real_mkdirat(dirfd, path, mode);
}

/* ---- closes: the descriptor is closed either way, as the system does ---- */

int close(int fd) {
    const int error = FdFault(K_CLOSE, fd);
    Track(fd, 0);
    const int result = real_close(fd);
    if (error) FAIL(error, -1);
    return result;
}

int fclose(FILE *stream) {
    if (!g_ready) Setup();
    const int fd = stream ? fileno(stream) : -1;
    int error = 0;
    if (TrackedFd(fd)) {
        error = g_sticky[fd];
        const int own = FdFault(K_CLOSE, fd);
        if (!error) error = own;
        Track(fd, 0);
    }
    const int result = real_fclose(stream);
    if (error) FAIL(error, EOF);
    return result;
}

/* ---- read-only media ---- */

int access(const char *path, int how) {
    if (!g_ready) Setup();
    if ((how & W_OK) && ReadOnly(AT_FDCWD, path)) FAIL(EROFS, -1);
    if ((how & W_OK) && LockedFolder(AT_FDCWD, path)) FAIL(EACCES, -1);
    return real_access(path, how);
}

int faccessat(int dirfd, const char *path, int how, int flags) {
    if (!g_ready) Setup();
    if ((how & W_OK) && ReadOnly(dirfd, path)) FAIL(EROFS, -1);
    if ((how & W_OK) && LockedFolder(dirfd, path)) FAIL(EACCES, -1);
    return real_faccessat(dirfd, path, how, flags);
}

/* ---- time: sleeps that pass at once (ZV_FAULT_NO_WAIT) ---- */

static int Monotonic(clockid_t clock) {
    return clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW || clock == CLOCK_MONOTONIC_COARSE ||
           clock == CLOCK_BOOTTIME;
}

static int64_t Nanoseconds(const struct timespec *t) { return (int64_t)t->tv_sec * 1000000000 + t->tv_nsec; }

static void Slept(int64_t ns) {
    if (ns > 0) __atomic_add_fetch(&g_slept, ns, __ATOMIC_SEQ_CST);
}

int clock_gettime(clockid_t clock, struct timespec *t) {
    if (!g_ready) Setup();
    if (!real_clock_gettime) return (int)syscall(SYS_clock_gettime, clock, t);  /* asked before Setup bound it */
    const int result = real_clock_gettime(clock, t);
    if (result == 0 && g_noWait && Monotonic(clock)) {
        const int64_t ns = Nanoseconds(t) + __atomic_load_n(&g_slept, __ATOMIC_SEQ_CST);
        t->tv_sec = ns / 1000000000;
        t->tv_nsec = ns % 1000000000;
    }
    return result;
}

int nanosleep(const struct timespec *span, struct timespec *left) {
    if (!g_ready) Setup();
    if (!g_noWait) return real_nanosleep(span, left);
    Slept(Nanoseconds(span));
    if (left) left->tv_sec = left->tv_nsec = 0;
    return 0;
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec *when, struct timespec *left) {
    if (!g_ready) Setup();
    if (!g_noWait) return real_clock_nanosleep(clock, flags, when, left);
    int64_t span = Nanoseconds(when);
    if (flags & TIMER_ABSTIME) {
        struct timespec now;
        if (clock_gettime(clock, &now) != 0) return errno;
        span -= Nanoseconds(&now);
    }
    Slept(span);
    if (left) left->tv_sec = left->tv_nsec = 0;
    return 0;
}

int usleep(useconds_t us) {
    if (!g_ready) Setup();
    if (!g_noWait) return real_usleep(us);
    Slept((int64_t)us * 1000);
    return 0;
}

unsigned int sleep(unsigned int seconds) {
    if (!g_ready) Setup();
    if (!g_noWait) return real_sleep(seconds);
    Slept((int64_t)seconds * 1000000000);
    return 0;
}

/* ---- locks and birth times of file systems that keep none ---- */

int flock(int fd, int operation) {
    if (!g_ready) Setup();
    char name[PATH_MAX] = "";
    if (g_nolockCount || g_waited) FdName(fd, name, sizeof name);
    if (g_nolockCount && InList(AT_FDCWD, name, g_nolock, g_nolockCount)) FAIL(ENOLCK, -1);
    const int result = real_flock(fd, operation);
    if (result != 0 && errno == EWOULDBLOCK && g_waited && (operation & LOCK_NB)) {
        const int error = errno;
        const char *base = strrchr(name, '/');
        base = base ? base + 1 : name;
        const size_t n = strlen(base);
        if (n > 7 && strcmp(base + n - 7, ".zvlock") == 0) {
            const int mark = real_open(g_waited, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (mark >= 0) real_close(mark);
        }
        errno = error;
    }
    return result;
}

int statx(int dirfd, const char *path, int flags, unsigned int mask, struct statx *st) {
    if (!g_ready) Setup();
    const int result = real_statx(dirfd, path, flags, mask, st);
    if (result == 0 && g_noBirth) {
        st->stx_mask &= ~(unsigned)STATX_BTIME;
        st->stx_btime.tv_sec = 0;
        st->stx_btime.tv_nsec = 0;
    }
    return result;
}
