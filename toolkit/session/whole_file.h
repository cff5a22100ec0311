/* Output files that are seen whole or not at all: the content goes under a temporary name
 * in the file's folder and is renamed into place when complete; on failure the temporary
 * is removed and the file's earlier content, if any, stays. A process killed meanwhile
 * leaves only the temporary, which the next writer of that file replaces and
 * RemoveLeftovers clears, and never a cut file under the final name. */
#ifndef ZV_SESSION_WHOLE_FILE_H
#define ZV_SESSION_WHOLE_FILE_H

#include <stdio.h>

#include <string>
#include <string_view>

namespace zvfiles {

/* The temporary name of path: ".<name>.zvtmp" in the same folder (the name shortened to
 * fit the file system's limit). */
std::string TemporaryName(const std::string &path);
/* True when a folder entry's name has the form of a temporary name. */
bool IsTemporaryName(std::string_view name);
/* Removes the temporaries left in folder by writers that ended before renaming them;
 * those a live writer holds stay. */
void RemoveLeftovers(const std::string &folder);
/* The text of a write error for a message: "the disk is full" for ENOSPC, else the
 * system's text. */
std::string WriteErrorText(int error);

/* One output file in the making. A path that names something other than a regular file (a
 * device such as /dev/null, a pipe) is written directly; a link to a regular file is
 * followed, so that the file it names is replaced. */
class WholeFile {
public:
    WholeFile() = default;
    ~WholeFile() { Discard(); }
    WholeFile(const WholeFile &) = delete;
    WholeFile &operator=(const WholeFile &) = delete;

    /* Creates the temporary of path (replacing one a killed writer left). 0 or an errno;
     * EBUSY when another live writer is making the same file. */
    int Begin(const std::string &path);
    /* A stream into the file, after Begin (the same one on each call); nullptr when it
     * cannot be made. Writes through it keep their first error for Commit. */
    FILE *Stream();
    /* Where a writer that opens files by name writes: the temporary, or the path itself
     * when it is written directly. */
    const std::string &WritePath() const { return direct_ ? path_ : temporary_; }
    /* The final path. */
    const std::string &Path() const { return path_; }
    /* The descriptor of Stream(), -1 before it. */
    int Descriptor() const { return stream_ ? fd_ : -1; }
    bool Active() const { return active_; }
    /* The first write error the stream met, cleared: for a writer that takes back what
     * failed (truncating to where it began) and goes on. */
    int TakeError() {
        const int error = error_;
        error_ = 0;
        return error;
    }

    /* Flushes and closes the stream and renames the temporary into place. 0 or the errno
     * of the first failure (the temporary is then removed). */
    int Commit();
    /* Closes and removes the temporary; a file written directly is left as it is. */
    void Discard();

private:
    static ssize_t WriteCookie(void *cookie, const char *data, size_t size);
    static int SeekCookie(void *cookie, off64_t *offset, int whence);
    void Close();

    std::string path_, temporary_;
    int fd_ = -1;
    FILE *stream_ = nullptr;
    int error_ = 0;  // first write error of the stream
    bool direct_ = false;
    bool active_ = false;
};

}  // namespace zvfiles

#endif
