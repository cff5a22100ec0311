/* Zip archives in memory or on disk: the archive holder (zipstorage) with its list of
 * entries (zip_item_storage), writing an archive entry by entry, reading one from disk,
 * an attachment or a buffer, listing, reading and finding entries, unzipping to disk, and
 * the adders that put Base64 text or a disk file into an entry.
 *
 * Zip statuses are ints: 0, the zip library's negative errors, -104 for bad arguments or
 * an entry that cannot be opened, -1 where stated. Read statuses are 16-bit: 257 bad
 * arguments or an unreadable file, 263 no memory, 269 file times unavailable.
 * All memory comes from the session pool. */
#ifndef ZV_TOOLKIT_ENCODE_ZIP_STORAGE_H
#define ZV_TOOLKIT_ENCODE_ZIP_STORAGE_H

#include <stdint.h>
#include <stdio.h>

#include <string_view>
#include <unordered_map>

#include "toolkit/output_files/output_names.h"
#include "toolkit/session/session.h"

namespace zvfiles {
class WholeFile;
}

#define ZIP_STATUS_BAD_ARGUMENT (-104)
#define ZIP_START_CAPACITY 16384   /* a new memory archive */
#define ZIP_NAME_MAX 65535         /* longest entry name the zip format holds */
#define ZIP_FILE_PIECE 65341       /* disk files are added in pieces of this size */

/* zip_item_storage flags. */
#define ZIP_ITEM_LISTED 1          /* listed from an archive being read */
#define ZIP_ITEM_DATA 2            /* data present in the node */
#define ZIP_ITEM_WRITTEN 8         /* written to an archive being written; data not kept */

/* One entry of an archive, in its zipstorage's list. */
class zip_item_storage {
public:
    ZADLsiSession *session;
    char *name;              /* pooled copy of the entry's path in the archive */
    DWORD length;            /* bytes of data */
    DWORD capacity;          /* bytes allocated for data */
    WORD sequence;           /* 1 for the first entry added, then one more each */
    WORD flags;
    BYTE *cursor;
    BYTE *data;              /* pooled; read entries carry a NUL behind their data */
    zip_item_storage *next;
    zip_item_storage *prev;
    /* Where the entry's record lies in the central directory of the archive it was listed
     * from (has_position 1), so that reading it needs no search by name. */
    uint64_t directory_offset;
    uint64_t directory_index;
    WORD has_position;

    /* An entry with a copy of the name, all else zero. */
    zip_item_storage(ZADLsiSession *session, const char *name);
    /* Frees the name and the data. */
    ~zip_item_storage();
    zip_item_storage(const zip_item_storage &) = delete;
    zip_item_storage &operator=(const zip_item_storage &) = delete;

    /* Copies count bytes and a NUL into an entry without data; an entry with data is kept. */
    void AddBData(const BYTE *bytes, DWORD count, int line, const char *file);
    /* Grows the data buffer by count zeroed bytes, keeping the data; cursor behind it. */
    void ExtendZipItem(DWORD count, int line, const char *file);
    /* Reads length bytes of the entry open in the unzip handle into data; the count read
     * (negative: the library's error). */
    int AddBDataFromZip(void *unzipHandle);
    BYTE *GetData() { return data; }
    BYTE *GetBData() { return data; }
    /* Frees the data; data, cursor, length and capacity become zero. */
    void DeleteData();
};

struct zip_deflater;

/* Entry names compared as the entry list compares them: ASCII letters without regard to
 * case, every other byte as it is. */
struct zip_name_hash {
    size_t operator()(std::string_view name) const;
};
struct zip_name_equal {
    bool operator()(std::string_view a, std::string_view b) const;
};

/* An archive in a growing memory buffer or in a disk file. Owned by its creator; the
 * session owns its current HTML package. */
class zipstorage {
public:
    ZADLsiSession *session;
    BYTE *buffer;            /* the memory archive; NULL on disk or before a start */
    BYTE *position;          /* where the next read or write happens */
    void *zip_handle;        /* archive being written */
    void *unzip_handle;      /* archive being read */
    uint64_t length;         /* bytes of archive in the buffer */
    uint64_t capacity;       /* bytes allocated for the buffer */
    LONG error;              /* error indicator of the memory file; cleared by seek and close */
    FILE *file;              /* the disk archive while open */
    LONG on_disk;            /* 1: opened through a path */
    zvfiles::WholeFile *target; /* the file a disk archive being written goes into (a
                                temporary put in place when whole), else NULL */
    LONG owns_target;        /* 1: TavixStartZip began the target (a path) and owns it */
    int io_error;            /* the errno of the first failed write or close of the disk
                                archive (ENOSPC for a full disk), else 0 */
    int add_failure;         /* the first failure TavixAddToZipFile answered since the
                                archive was started, else 0 */
    char failed_entry[256];  /* the entry it was writing (cut to fit) */
    LONG reading;            /* 1: the memory archive is open for reading only; its seeks
                                never grow the buffer */
    TIMEDATE created;
    TIMEDATE modified;
    char *path;              /* pooled copy; set when read from disk */
    zip_item_storage *entries; /* changed only through AppendEntry and FreeEntries */
    zip_deflater *deflater;   /* deflate state kept across the entries being written */
    /* The namer of the archive's entries: every writer that names an entry for a document's
     * file (a book's pages, pictures, attached files and their icons) names it through it,
     * so that no two files share an entry, compared as a reader of the archive compares
     * names (without regard to case). */
    zvfiles::OutputNames names;

    /* An empty holder: no buffer, handles or entries; created and modified now. */
    explicit zipstorage(ZADLsiSession *session);
    /* Closes handles still open, frees the buffer, the path and every entry. */
    ~zipstorage();
    zipstorage(const zipstorage &) = delete;
    zipstorage &operator=(const zipstorage &) = delete;

    /* Keeps a copy of the path (empty or missing paths are ignored). */
    void SetZipFilepath(const char *path);
    /* The stored path, or NULL. */
    const char *GetZipFilepath() const { return path; }
    /* Grows the memory buffer by k zeroed bytes, keeping data and position; 0 when it
     * cannot (nothing changes). */
    int ExtendZipContext(uint64_t k);
    /* Frees the memory buffer (length, capacity and position become zero). */
    void FreeBuffer();
    /* Before a new archive is read into the buffer: closes the archive being read from it;
     * false while an archive is being written into it (the buffer must stay). */
    bool ReleaseBufferForReading();

    /* The first entry of the list whose name equals name without regard to ASCII case, or
     * NULL; found without walking the list. */
    zip_item_storage *FindEntry(std::string_view name) const;
    /* Appends a named node (which the holder then owns) at the end of the list, with the
     * sequence number after the last one's. */
    void AppendEntry(zip_item_storage *node);
    /* Deletes every entry; the list is empty. */
    void FreeEntries();

private:
    zip_item_storage *last_entry_ = nullptr;
    /* The entries by name (the node's own copy), the first of each name only. */
    std::unordered_map<std::string_view, zip_item_storage *, zip_name_hash, zip_name_equal> entry_index_;
};

ZVP_BEGIN_DECLS

/* Starts writing: with a path to that file, else into a new zeroed memory buffer of 16,384
 * bytes. Mode 2 adds to an existing archive. A file is written whole: into a temporary (for
 * mode 2 a copy of the archive) that TavixStopZip puts in place when the archive is
 * complete and removes otherwise; the earlier file of the name stays until then. 0, or -1
 * (also while an archive is being written, or, without a path, while one is read from the
 * buffer); a file that cannot be begun leaves its errno in io_error. */
int TavixStartZip(zipstorage *archive, int mode, const char *path);
/* Writes one piece of an entry: open starts the entry (dated now, stored with store set,
 * else deflated; a name that is UTF-8 with bytes above 127 is marked as UTF-8), count bytes
 * are written (no bytes are needed for none), close ends it. One deflate state serves all
 * entries of the archive. 0, -104 for a missing name, missing bytes for a count, a name longer than 65,535 bytes or no archive being written,
 * -4 when memory runs out, or the zip library's error. */
int TavixAddToZipFile(zipstorage *archive, const char *name, const void *bytes, DWORD count, int open, int close,
                      int store);
/* Records an entry in the list (one node per name, any case), with a copy of the bytes
 * when given. 0, -1 for a missing archive or name. */
int TavixAddToZipItems(zipstorage *archive, const char *name, const void *bytes, DWORD count);
/* Finishes the archive (central directory). When that fails the memory archive is left
 * empty (length 0), so that it is not saved as if it were whole, and error is set. The file
 * TavixStartZip began is put in place when the archive was written whole (a failing rename
 * sets io_error and error), else removed. */
void TavixStopZip(zipstorage *archive);

/* Reads a whole archive file into memory; its times become created and modified. */
STATUS ReadZipFileFromDisk(zipstorage *archive, const char *path);
/* Reads an archive kept as a note's attachment; the attachment's times become created and
 * modified. 0, 257 bad arguments, 263 no memory, or the scan (546) or read status. */
STATUS ReadZipFileFromAttachment(zipstorage *archive, NOTEHANDLE note, const char *name);
/* Copies an archive from memory. 0, 257 bad arguments, 263 no memory. */
STATUS ReadZipFileFromBuffer(zipstorage *archive, const void *bytes, DWORD count);
/* Opens the memory archive for reading (closing a reading handle still open). 0, or -1
 * when it is not a readable archive. */
int TavixStartUnzip(zipstorage *archive);
/* Lists the archive's entries (flag 1, with their place in the directory) as the archive's
 * entry list, replacing the list held before; returns its first node, or NULL. */
zip_item_storage *TavixCreateZipItemStorage(zipstorage *archive, int unused);
/* Reads an entry's whole data into its node. 0 read; 1 failed, damaged, or data already
 * present and replace not set; 2 not in the archive or missing arguments. */
int TavixUnzipFile(zipstorage *archive, zip_item_storage *entry, int unused, int replace);
/* The entry for a relative path: the path is rewritten in place to the archive's
 * separator, one leading "./" and every leading "../" are dropped, and names compare
 * without regard to case; else an entry whose name ends the path after a separator.
 * NULL when none. */
zip_item_storage *TavixFindMatchingZipItem(zipstorage *archive, char *relativePath, int unused = 0);
/* Writes every entry under the directory (with "/" between folders), each inflated
 * straight into its file piece by piece: the entries do not keep the data (an entry that
 * already holds data and replace not set is written from that data). Each file is written
 * whole, the earlier file of its name kept until then: it joins the set of files current on
 * the thread (zvfiles::SideFiles), which an unzip that cannot go on fails, else it is put in
 * place as soon as it is whole. Names that are absolute or climb out with ".." are refused,
 * entries that cannot be read are skipped (a file begun for one is removed). 0; 1 when a
 * file cannot be created or written, a name was refused or an entry could not be read; 2
 * when an entry is not in the archive. */
int TavixUnzipAllFiles(zipstorage *archive, int unused1, int replace, int unused2, const char *directory);
/* Copies the entries before (or, with before 0, after) the entry "content.xml" of the
 * archive being read into the archive being written on the same holder. 0, -104 without
 * both archives or memory, or the first failing read (an entry that does not open, read
 * or pass its CRC) or write. */
int TavixUnzipandRezip(zipstorage *archive, int before);
/* Closes the archive being read. */
void TavixStopUnzip(zipstorage *archive);

/* Writes the memory archive to a file, whole (a failed write leaves the earlier file of the
 * name); 0 at once for an archive written to disk. 0 or 257. */
STATUS SaveZipFileToDisk(zipstorage *archive, const char *path);

/* Attaches the memory archive to the note under the name (the note is not saved); 0 at
 * once for an archive written to disk. 0, 257, or the platform's status. */
STATUS SaveZipFileToAttachment(zipstorage *archive, DBHANDLE db, NOTEHANDLE note, const char *name);
/* Writes a note's attachment as one entry (entry name empty or NULL: the attachment's
 * name), stored when the entry name ends in ".zip" or ".gz", else deflated; with remove set
 * and a good read the attachment is deleted. The scan (546) or read status. */
STATUS ExtractFileToZip(NOTEHANDLE note, const char *attachmentName, const char *entryName, zipstorage *archive,
                        int remove);

/* Decodes Base64 text (NUL-terminated) and writes the bytes as TavixAddToZipFile does. */
int TavixAddFromB64ToZipFile(ZADLsiSession *session, zipstorage *archive, const char *name, const char *text,
                             int open, int close, int store);
/* Writes a disk file as one deflated entry, in pieces of 65,341 bytes through the session
 * text buffer. The last write's status; -1 when the file does not open or is empty. */
int TavixAddFromGraphicFileToZipFile(ZADLsiSession *session, zipstorage *archive, const char *name,
                                     const char *path);
/* The same, trying the data directory + "/" + path when the path does not open. */
int TavixAddFromFileToZipFile(ZADLsiSession *session, zipstorage *archive, const char *name, const char *path);
/* Writes the image data of the named image resource (of the database at path, over
 * "server!!path") as one deflated entry. 0; 1028 when it cannot be found or holds no
 * image header followed by segments; 263 when no item can be made for it; the status of
 * the cause when the system failed its read (storage, memory, descriptors, a store that
 * changed). */
STATUS TavixAddImageResourceToZipFile(ZADLsiSession *session, zipstorage *archive, const char *entry,
                                      const char *server, const char *database, const char *name);
/* The same for a file resource (its file header and file segments). */
STATUS TavixAddFileResourceToZipFile(ZADLsiSession *session, zipstorage *archive, const char *entry,
                                     const char *server, const char *database, const char *name);
/* Size of an open file (0 when it cannot be read). */
uint64_t TavixGetFHFileLength(int fd);

ZVP_END_DECLS

/* SaveZipFileToDisk, with *error set to the errno of the write of the file that failed (0
 * when none did). */
STATUS SaveZipFileToDisk(zipstorage *archive, const char *path, int *error);

/* Starts writing a new archive into a file its caller has begun, through the file's
 * descriptor; after TavixStopZip the caller commits the file, or discards it when error or
 * io_error is set. 0 or -1. */
int TavixStartZipInto(zipstorage *archive, zvfiles::WholeFile *file);

#endif
