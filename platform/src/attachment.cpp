// File attachments: "$FILE" items whose bytes live in a database object, stored as they
// are or deflated (every compression kind is kept as raw deflate; the kind is recorded).
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "note_model.h"
#include "test_countdown.h"
#include "text_util.h"
#include "zvp/addin.h"
#include "zvp/item.h"
#include "zvp/object.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace zvp {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr DWORD kDefaultFragment = 16384;
constexpr DWORD kReadChunk = 256 * 1024;
constexpr WORD kFileItemFlags = ITEM_SIGN | ITEM_SEAL | ITEM_SUMMARY;

Countdown g_failAttach, g_failExtract;
std::atomic<DWORD> g_fragmentSize{0};

TIMEDATE FromUnix(const struct timespec &ts) {
    TIMEDATE t{};
    int64_t days = ts.tv_sec >= 0 ? ts.tv_sec / 86400 : (ts.tv_sec - 86399) / 86400;
    int64_t secs = ts.tv_sec - days * 86400;
    t.Innards[1] = static_cast<DWORD>(2440588 + days) & 0x00FFFFFFu;
    t.Innards[0] = static_cast<DWORD>(secs * 100 + ts.tv_nsec / 10000000);
    return t;
}

STATUS ReadWholeFile(const char *path, std::vector<uint8_t> *out, struct stat *sb) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ERR_NOEXIST : ERR_IO;
    if (::fstat(fd, sb) != 0 || !S_ISREG(sb->st_mode) || sb->st_size > 0x7FFFFFFF) {
        ::close(fd);
        return ERR_IO;
    }
    out->resize(static_cast<size_t>(sb->st_size));
    size_t done = 0;
    while (done < out->size()) {
        ssize_t n = ::read(fd, out->data() + done, out->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    out->resize(done);  // a file that shrank while being read
    return NOERROR;
}

STATUS Deflate(const std::vector<uint8_t> &in, std::vector<uint8_t> *out) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return ERR_MEMORY;
    out->resize(deflateBound(&z, static_cast<uLong>(in.size())));
    z.next_in = const_cast<Bytef *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(out->size());
    int rc = deflate(&z, Z_FINISH);
    out->resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END ? NOERROR : ERR_IO;
}

// Hands bytes on in fragments of exactly `size` bytes (the last may be shorter).
class Fragmenter {
public:
    Fragmenter(DWORD size, std::function<STATUS(const uint8_t *, DWORD)> sink) : size_(size), sink_(std::move(sink)) {
        pending_.reserve(size_);
    }
    STATUS Push(const uint8_t *p, size_t n) {
        if (!pending_.empty()) {
            size_t take = std::min<size_t>(n, size_ - pending_.size());
            pending_.insert(pending_.end(), p, p + take);
            p += take;
            n -= take;
            if (pending_.size() < size_) return NOERROR;
            STATUS st = sink_(pending_.data(), size_);
            pending_.clear();
            if (st) return st;
        }
        while (n >= size_) {
            if (STATUS st = sink_(p, size_)) return st;
            p += size_;
            n -= size_;
        }
        pending_.insert(pending_.end(), p, p + n);
        return NOERROR;
    }
    STATUS Finish() {
        if (pending_.empty()) return NOERROR;
        STATUS st = sink_(pending_.data(), static_cast<DWORD>(pending_.size()));
        pending_.clear();
        return st;
    }

private:
    DWORD size_;
    std::function<STATUS(const uint8_t *, DWORD)> sink_;
    std::vector<uint8_t> pending_;
};

struct Attachment {
    FILEOBJECT fo{};
    std::shared_ptr<DbStore> store;
    // The stored note the attachment belongs to, as it was read (file 0: none, or saved
    // since): its object is read from that file, and a failed read tells a note changed
    // meanwhile from a damaged one.
    NOTEID note = 0;
    DWORD sequence = 0;
    uint64_t file = 0;
};

STATUS AttachmentOf(NOTEHANDLE hNote, BLOCKID item, Attachment *out) {
    Lock lock(LayerMutex());
    Note *n = FindNote(hNote);
    if (!n) return ERR_INVALID_HANDLE;
    Item *it = FindItem(*n, item);
    if (!it || it->deleted()) return ERR_ITEM_NOT_FOUND;
    auto v = ValueBytes(*it);
    if (ValueType(*it) != TYPE_OBJECT || v.size() < 2 + FILEOBJECT_CANONICAL_SIZE) return ERR_BAD_VALUE;
    ZVPFileObjectRead(v.data() + 2, &out->fo);
    out->store = it->origin ? it->origin : n->store;
    out->note = it->source.note;
    out->sequence = it->source.sequence;
    out->file = it->source.file;
    return NOERROR;
}

// Streams the stored bytes of an attachment's object in chunks, one read of the object
// whose handle the store keeps between them (DbStore::ReadObject), so that each chunk costs
// the same however far into a large object it lies; the first one says the object's size,
// so that an attachment of one chunk is one read. Where `chunk` itself calls on the store,
// the next chunk finds its place again. An object gone while its note is no longer the one
// read (saved again, deleted, another file at the path): ERR_NOTE_CHANGED, where a damaged
// note in a store that did not change keeps ERR_INVALID_OBJECT.
STATUS ReadStored(const Attachment &a, const std::function<STATUS(const uint8_t *, size_t)> &chunk) {
    DbStore &store = *a.store;
    const DWORD id = a.fo.RRV;
    std::vector<uint8_t> buf;
    const auto place = [&buf](size_t n) {
        buf.resize(n);
        return buf.data();
    };
    DWORD size = 0;
    STATUS st = NOERROR;
    for (DWORD off = 0; st == NOERROR && (off == 0 || off < size);) {
        st = store.ReadObject(id, off, off == 0 ? kReadChunk : std::min(kReadChunk, size - off), place, &size,
                              a.file);
        if (st || buf.empty()) break;
        if ((st = chunk(buf.data(), buf.size()))) {
            store.EndObjectRead();  // no more of it is read
            return st;
        }
        off += static_cast<DWORD>(buf.size());
    }
    if (st == ERR_INVALID_OBJECT && a.file && store.NoteChanged(a.note, a.sequence, a.file)) return ERR_NOTE_CHANGED;
    return st;
}

// Decoded content of an attachment, through `out`. *badData is set when the stored bytes
// do not decompress (as opposed to a failing sink or read).
STATUS Decode(const Attachment &a, Fragmenter &out, bool *badData) {
    *badData = false;
    if ((a.fo.CompressionType & COMPRESS_MASK) == COMPRESS_NONE)
        return ReadStored(a, [&](const uint8_t *p, size_t n) { return out.Push(p, n); });
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return ERR_MEMORY;
    std::vector<uint8_t> buf(kReadChunk);
    bool ended = false;
    STATUS st = ReadStored(a, [&](const uint8_t *p, size_t n) -> STATUS {
        if (ended) return NOERROR;  // bytes after the end of the stream are ignored
        z.next_in = const_cast<Bytef *>(p);
        z.avail_in = static_cast<uInt>(n);
        while (z.avail_in > 0 && !ended) {
            z.next_out = buf.data();
            z.avail_out = static_cast<uInt>(buf.size());
            int rc = inflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                *badData = true;
                return ERR_BAD_VALUE;
            }
            size_t produced = buf.size() - z.avail_out;
            if (produced)
                if (STATUS s = out.Push(buf.data(), produced)) return s;
            if (rc == Z_STREAM_END) ended = true;
            else if (rc == Z_BUF_ERROR && produced == 0) break;
        }
        return NOERROR;
    });
    // Output still held inside zlib once all input was consumed.
    while (!st && !ended) {
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
        int rc = inflate(&z, Z_FINISH);
        size_t produced = buf.size() - z.avail_out;
        if (produced) st = out.Push(buf.data(), produced);
        if (rc == Z_STREAM_END) ended = true;
        else if (produced == 0) break;
    }
    inflateEnd(&z);
    if (!st && !ended) {
        *badData = true;  // the stream stops short: damaged or not deflated at all
        st = ERR_BAD_VALUE;
    }
    return st;
}

STATUS WriteAll(int fd, const uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return ERR_IO;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return NOERROR;
}

// Where an extraction writes: a temporary of its own beside the path, mode 0600, renamed
// over whatever is at the path when whole (a link is replaced, never followed), so a cut
// or failed extraction leaves the path as it was. A path that is itself a device or a pipe
// is written directly; a pipe's open waits for a reader only while no stop is asked. The
// temporary's name has the form the export's sweep of leftovers knows (".NAME.X.zvtmp"),
// and it is locked while this writer lives so that no sweep takes it.
class ExtractTarget {
public:
    ~ExtractTarget() { End(false); }

    STATUS Open(const char *path) {
        path_ = path;
        struct stat st {};
        if (::lstat(path, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)))
            return OpenDirect(S_ISFIFO(st.st_mode));
        const char *slash = std::strrchr(path, '/');
        const size_t start = slash ? static_cast<size_t>(slash - path) + 1 : 0;
        std::string name = path_.substr(start);
        constexpr size_t kRoom = NAME_MAX - (sizeof "..XXXXXX.zvtmp" - 1);
        if (name.size() > kRoom) name.resize(kRoom);
        temporary_ = path_.substr(0, start) + "." + name + ".XXXXXX.zvtmp";
        fd_ = ::mkostemps(temporary_.data(), 6, O_CLOEXEC);
        if (fd_ < 0) return ERR_IO;
        ::flock(fd_, LOCK_EX | LOCK_NB);
        return NOERROR;
    }
    int fd() const { return fd_; }

    // Renames the temporary into place (written) or removes it. NOERROR or ERR_IO.
    STATUS End(bool written) {
        if (fd_ < 0) return written ? ERR_IO : NOERROR;
        bool ok = written;
        if (!direct_) {
            struct stat named {}, open {};
            const bool own = ::lstat(temporary_.c_str(), &named) == 0 && ::fstat(fd_, &open) == 0 &&
                             named.st_dev == open.st_dev && named.st_ino == open.st_ino;
            ok = ok && own && ::rename(temporary_.c_str(), path_.c_str()) == 0;
            if (!ok && own) ::unlink(temporary_.c_str());
        }
        if (::close(fd_) != 0) ok = false;
        fd_ = -1;
        return ok ? NOERROR : ERR_IO;
    }

private:
    STATUS OpenDirect(bool pipe) {
        direct_ = true;
        while ((fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC)) < 0) {
            if (!((pipe && errno == ENXIO) || errno == EINTR) || AddInShouldTerminate()) return ERR_IO;
            const timespec pause{0, 20 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
        return NOERROR;
    }

    std::string path_, temporary_;
    int fd_ = -1;
    bool direct_ = false;
};

STATUS ExtractToPath(NOTEHANDLE hNote, BLOCKID item, const char *path, bool tolerant) {
    if (!path || !*path) return ERR_BAD_ARGUMENT;
    if (STATUS injected = g_failExtract.Tick()) return injected;
    Attachment a;
    STATUS st = AttachmentOf(hNote, item, &a);
    if (st) return st;
    ExtractTarget target;
    if ((st = target.Open(path))) return st;
    const int fd = target.fd();
    Fragmenter out(kReadChunk, [fd](const uint8_t *p, DWORD n) { return WriteAll(fd, p, n); });
    bool badData = false;
    st = Decode(a, out, &badData);
    if (!st) st = out.Finish();
    if (st && badData && tolerant) {
        // The repair path for damaged compressed attachments: the stored bytes as they are.
        if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) st = ERR_IO;
        else st = ReadStored(a, [fd](const uint8_t *p, size_t n) { return WriteAll(fd, p, n); });
    }
    // Never a partial file that looks complete: a failure leaves the path as it was.
    const STATUS ended = target.End(st == NOERROR);
    return st ? st : ended;
}

STATUS AttachFile(NOTEHANDLE hNote, std::string_view itemName, const char *path, const char *storedName,
                  WORD encoding) {
    // An injected failure stands for the object write failing (after the file was read).
    STATUS injected = g_failAttach.Tick();
    if (!path || !*path || itemName.empty()) return ERR_BAD_ARGUMENT;
    std::vector<uint8_t> bytes;
    struct stat sb {};
    STATUS st = ReadWholeFile(path, &bytes, &sb);
    if (st) return st;
    std::string name = storedName && *storedName ? std::string(storedName) : std::string(path);
    if (!(storedName && *storedName)) {
        size_t slash = name.find_last_of('/');
        if (slash != std::string::npos) name = name.substr(slash + 1);
    }
    if (name.size() > MAXONESEGSIZE - 2 - FILEOBJECT_CANONICAL_SIZE) return ERR_ITEM_TOO_LARGE;
    WORD compression = encoding & 0x00FF;
    std::vector<uint8_t> stored;
    if (compression != COMPRESS_NONE && (st = Deflate(bytes, &stored))) return st;
    std::shared_ptr<DbStore> store;
    {
        Lock lock(LayerMutex());
        Note *n = FindNote(hNote);
        if (!n) return ERR_INVALID_HANDLE;
        store = n->store;
    }
    DWORD objectId = 0;
    st = injected;
    if (!st)
        st = store->CreateObject(compression != COMPRESS_NONE ? std::span<const uint8_t>(stored)
                                                               : std::span<const uint8_t>(bytes),
                                 NOTE_CLASS_DOCUMENT, compression, &objectId);
    if (st) return st;  // no object, so no item either
    FILEOBJECT fo{};
    fo.ObjectType = OBJECT_FILE;
    fo.RRV = objectId;
    fo.FileNameLength = static_cast<WORD>(name.size());
    fo.HostType = encoding & 0xFF00;
    fo.CompressionType = compression;
    fo.FileSize = static_cast<DWORD>(bytes.size());
    fo.FileCreated = FromUnix(sb.st_mtim);
    fo.FileModified = FromUnix(sb.st_mtim);
    std::vector<uint8_t> value(FILEOBJECT_CANONICAL_SIZE + name.size());
    ZVPFileObjectWrite(&fo, value.data());
    std::memcpy(value.data() + FILEOBJECT_CANONICAL_SIZE, name.data(), name.size());
    {
        Lock lock(LayerMutex());
        Note *n = FindNote(hNote);
        st = n ? AppendItemTyped(*n, itemName, kFileItemFlags, TYPE_OBJECT, value, nullptr, store)
               : ERR_INVALID_HANDLE;
    }
    if (st) store->FreeObject(objectId);
    return st;
}

// The first "$FILE" item whose stored name equals `name` (equal length, case ignored).
Item *FindAttachment(Note &n, std::string_view name) {
    for (Item &it : n.items) {
        if (it.deleted() || !ItemNameIs(it, ITEM_NAME_ATTACHMENT) || ValueType(it) != TYPE_OBJECT) continue;
        auto v = ValueBytes(it);
        if (v.size() < 2 + FILEOBJECT_CANONICAL_SIZE) continue;
        FILEOBJECT fo;
        ZVPFileObjectRead(v.data() + 2, &fo);
        size_t len = std::min<size_t>(fo.FileNameLength, v.size() - 2 - FILEOBJECT_CANONICAL_SIZE);
        std::string_view stored(reinterpret_cast<const char *>(v.data() + 2 + FILEOBJECT_CANONICAL_SIZE), len);
        if (EqualsNoCase(stored, name)) return &it;
    }
    return nullptr;
}

STATUS Detach(Note &n, Item &it) {
    DWORD obj = 0;
    if (ItemObjectId(it, &obj)) n.releasedObjects.emplace_back(it.origin ? it.origin : n.store, obj);
    DeleteItem(n, it);
    return NOERROR;
}

}  // namespace

}  // namespace zvp

using namespace zvp;

extern "C" {

STATUS NSFNoteAttachFile(NOTEHANDLE hNote, const char *itemName, WORD itemNameLen, const char *path,
                         const char *storedName, WORD encoding) {
    if (!itemName) return ERR_BAD_ARGUMENT;
    return AttachFile(hNote, std::string_view(itemName, itemNameLen), path, storedName, encoding);
}

STATUS NSFNoteDetachFile(NOTEHANDLE hNote, BLOCKID item) {
    Lock lock(LayerMutex());
    Note *n = FindNote(hNote);
    if (!n) return ERR_INVALID_HANDLE;
    Item *it = FindItem(*n, item);
    if (!it || it->deleted()) return ERR_ITEM_NOT_FOUND;
    return Detach(*n, *it);
}

STATUS NSFNoteExtractFile(NOTEHANDLE hNote, BLOCKID item, const char *path, ENCRYPTION_KEY *) {
    return ExtractToPath(hNote, item, path, false);
}

STATUS NSFNoteExtractFileExt(NOTEHANDLE hNote, BLOCKID item, const char *path, ENCRYPTION_KEY *, DWORD flags) {
    return ExtractToPath(hNote, item, path, (flags & EXTRACT_TOLERANT) != 0);
}

STATUS NSFNoteExtractWithCallback(NOTEHANDLE hNote, BLOCKID item, ENCRYPTION_KEY *, WORD,
                                  NOTEEXTRACTCALLBACK callback, void *ctx) {
    if (!callback) return ERR_BAD_ARGUMENT;
    if (STATUS injected = g_failExtract.Tick()) return injected;
    Attachment a;
    STATUS st = AttachmentOf(hNote, item, &a);
    if (st) return st;
    DWORD size = g_fragmentSize.load();
    Fragmenter out(size ? size : kDefaultFragment,
                   [callback, ctx](const uint8_t *p, DWORD n) { return callback(p, n, ctx); });
    bool badData = false;
    st = Decode(a, out, &badData);
    return st ? st : out.Finish();
}

STATUS NSFNoteAttachOLE2Object(NOTEHANDLE hNote, const char *name, const char *path) {
    if (!name || !*name) return ERR_BAD_ARGUMENT;
    return AttachFile(hNote, ITEM_NAME_ATTACHMENT, path, name, HOST_OLE);
}

STATUS NSFNoteExtractOLE2Object(NOTEHANDLE hNote, const char *name, const char *path) {
    if (!name) return ERR_BAD_ARGUMENT;
    BLOCKID id{};
    {
        Lock lock(LayerMutex());
        Note *n = FindNote(hNote);
        if (!n) return ERR_INVALID_HANDLE;
        Item *it = FindAttachment(*n, name);
        if (!it) return ERR_ITEM_NOT_FOUND;
        id = BLOCKID{it->id, 0};
    }
    return ExtractToPath(hNote, id, path, false);
}

STATUS NSFNoteDeleteOLE2Object(NOTEHANDLE hNote, const char *name, WORD, const char *) {
    if (!name) return ERR_BAD_ARGUMENT;
    Lock lock(LayerMutex());
    Note *n = FindNote(hNote);
    if (!n) return ERR_INVALID_HANDLE;
    Item *it = FindAttachment(*n, name);
    if (!it) return ERR_ITEM_NOT_FOUND;
    return Detach(*n, *it);
}

void ZVPTestFailAttach(DWORD n, STATUS status) {
    g_failAttach.Arm(n, status);
}

void ZVPTestFailExtract(DWORD n, STATUS status) {
    g_failExtract.Arm(n, status);
}

void ZVPTestSetExtractFragmentSize(DWORD size) { g_fragmentSize = size; }

}  // extern "C"
