/* The one maker of a writer's hidden files: a file made whole out of sight, locked, then
 * linked at its name. Where the file system makes unnamed files (O_TMPFILE, and /proc can
 * link them) the file is unnamed in its folder: nothing else can open, take over or sweep
 * it, and a writer killed meanwhile leaves nothing. Elsewhere it gets a hidden name of its
 * own, ".NAME.RANDOM-WRITER.zvtmp", created exclusively and never through a link (a name
 * that is taken, by chance or by something planted there, is passed over for another), and
 * is locked (flock) while its writer lives, so that a temporary found unlocked was left by a
 * writer that ended before its rename and may be removed. Used for the output files
 * (whole_file.h) and for the journals that prove what a writer made (journal.h). */
#ifndef ZV_SESSION_HIDDEN_FILE_H
#define ZV_SESSION_HIDDEN_FILE_H

#include <fcntl.h>
#include <sys/types.h>

#include <string>

namespace zvfiles {

/* A hidden file as made: its descriptor and its hidden name (as given to MakeHiddenFile's
 * folder), or "" for an unnamed file. */
struct HiddenFile {
    int fd = -1;
    std::string name;
};

/* Makes a new file out of sight for the file at path, a name in the folder open as dir
 * (AT_FDCWD: path as it is), with the permissions mode (less the umask): unnamed in path's
 * folder where the file system makes such files, else under a locked hidden name of its own
 * beside path. 0 or an errno. */
int MakeHiddenFile(int dir, const std::string &path, mode_t mode, HiddenFile *file);

/* Links the file made by MakeHiddenFile at name in the folder open as toDir (a link that
 * fails with EEXIST when the name is taken); from is the dir it was made in. 0 or an errno;
 * ESTALE when its hidden name no longer names the file. */
int LinkHiddenFile(int from, const HiddenFile &file, int toDir, const std::string &name);

/* How many hidden names a writer tries before it gives up (EEXIST): each is random, so
 * only names planted to block it are taken. */
inline constexpr int kHiddenNameAttempts = 16;

/* True when output files are made unnamed: the file system decides per folder, but linking
 * one into place needs /proc, looked for once. */
bool UnnamedFiles();
/* The name under /proc of the file open as fd, for linking it. */
std::string ProcPath(int fd);
/* Locks fd for this writer; false when another holds it (a sweep looking at the name). A
 * file system without such locks leaves the file unlocked, as it leaves every other. */
bool Lock(int fd);
/* True when name in the folder open as dir (AT_FDCWD: a path) is the file open as fd. */
bool NamesFile(int dir, const std::string &name, int fd);
inline bool NamesFile(const std::string &path, int fd) { return NamesFile(AT_FDCWD, path, fd); }
/* Removes name in the folder open as dir (AT_FDCWD: a path) when it still names the file
 * open as fd. */
void RemoveIfOwn(int dir, const std::string &name, int fd);
inline void RemoveIfOwn(const std::string &path, int fd) { RemoveIfOwn(AT_FDCWD, path, fd); }

/* The mode of a new file: 0666 less the process's umask. */
mode_t NewFileMode();

namespace testing {
/* Makes writers act as where the file system refuses unnamed temporary files. */
void RefuseUnnamedTemporaries(bool refuse);
}  // namespace testing

}  // namespace zvfiles

#endif
