// The archive holder and its entry nodes: construction, the memory buffer, entry data and
// the entry list with its index by name.
#include "toolkit/encode/zip_storage.h"

#include <sys/stat.h>
#include <unzip.h>
#include <zip.h>

#include <climits>
#include <cstring>
#include <new>

#include "toolkit/session/helper_text.h"
#include "toolkit/session/pool.h"
#include "zvp/time.h"

namespace {

// Keeps a zipstorage and its entry nodes consistent while the archive functions elsewhere fill and
// drain them. Blocks come from the session pool, so growing one means allocating a larger block,
// copying and releasing the old one, with positions carried over as offsets. Entries sit in a
// linked list that owns the nodes and in a hash index that only borrows them and their names, so
// AppendEntry and FreeEntries must change both together.
constexpr const char *kTag = "tavixzip";

// Pool blocks are sized by int: the largest buffer the archive can have.
constexpr uint64_t kLargestBlock = INT_MAX - 1;

// The session stops and deletes its HTML package through this hook.
void DeleteHtmlPackage(zipstorage *archive) {
    TavixStopUnzip(archive);
    delete archive;
}
// The comma expression does the assignment while this constant is initialised, so the hook is
// installed without any explicit call.
const bool kPackageHookSet = (gSessionHooks.delete_html_package = DeleteHtmlPackage, true);

}  // namespace

// ---- zip_item_storage ----

zip_item_storage::zip_item_storage(ZADLsiSession *s, const char *entryName)
    : session(s), name(nullptr), length(0), capacity(0), sequence(0), flags(0), cursor(nullptr), data(nullptr),
      next(nullptr), prev(nullptr), directory_offset(0), directory_index(0), has_position(0) {
    // A constructor cannot return a failure: when the copy fails name stays null, which is why
    // creators test node->name as well as the node.
    if (entryName) name = TavixAllocatePtrAndCopy(s, __LINE__, kTag, entryName, 0);
}

zip_item_storage::~zip_item_storage() {
    DeleteData();
    if (name) TavixDeallocatePtr(session, name);
}

void zip_item_storage::AddBData(const BYTE *bytes, DWORD count, int line, const char *file) {
    // The limit leaves room for the NUL: count + 1 still fits the int the pool takes. On each
    // early return the node stays as it was.
    if (data || !bytes || count >= kLargestBlock) return;
    data = TavixAllocatePtr(session, line, file, int(count + 1), 0);
    if (!data) return;
    std::memcpy(data, bytes, count);
    data[count] = 0;
    length = count;
    capacity = count + 1;
    cursor = data;
}

// Only capacity grows, not length. With length 10, capacity 11 and count 5, the new block has 16
// bytes and the cursor stands at offset 10.
void zip_item_storage::ExtendZipItem(DWORD count, int line, const char *file) {
    uint64_t size = uint64_t(capacity) + count;
    if (count == 0 || size > kLargestBlock) return;
    BYTE *grown = TavixAllocatePtr(session, line, file, int(size), 1);
    if (!grown) return;
    if (data) {
        std::memcpy(grown, data, length);
        TavixDeallocatePtr(session, data);
    }
    data = grown;
    capacity = DWORD(size);
    cursor = data + length;
}

int zip_item_storage::AddBDataFromZip(void *unzipHandle) {
    if (!unzipHandle || !data) return -1;
    cursor = data;
    // Asks for length bytes, not capacity, so the NUL that TavixUnzipFile puts behind the data
    // survives.
    return unzReadCurrentFile(static_cast<unzFile>(unzipHandle), data, length);
}

void zip_item_storage::DeleteData() {
    if (data) TavixDeallocatePtr(session, data);
    data = nullptr;
    cursor = nullptr;
    length = 0;
    capacity = 0;
}

// ---- zipstorage ----

zipstorage::zipstorage(ZADLsiSession *s)
    : session(s), buffer(nullptr), position(nullptr), zip_handle(nullptr), unzip_handle(nullptr), length(0),
      capacity(0), error(0), file(nullptr), on_disk(0), target(nullptr), owns_target(0), io_error(0), add_failure(0), failed_entry{}, reading(0), created{}, modified{}, path(nullptr), entries(nullptr),
      deflater(nullptr) {
    OSCurrentTIMEDATE(&created);
    modified = created;
}

zipstorage::~zipstorage() {
    // Handles left open are closed first: they may still write into the buffer.
    if (unzip_handle) TavixStopUnzip(this);
    // Must come before FreeBuffer, since finishing a memory archive still writes its central
    // directory there.
    TavixStopZip(this);  // also drops the deflate state
    FreeBuffer();
    if (path) TavixDeallocatePtr(session, path);
    FreeEntries();
}

void zipstorage::SetZipFilepath(const char *newPath) {
    if (!newPath || !*newPath) return;
    // The copy is made before the old path is released, so a failed allocation keeps the old path
    // and newPath may be the stored path itself.
    char *copy = TavixAllocatePtrAndCopy(session, __LINE__, kTag, newPath, 0);
    if (!copy) return;
    if (path) TavixDeallocatePtr(session, path);
    path = copy;
}

int zipstorage::ExtendZipContext(uint64_t k) {
    if (!buffer || k == 0 || capacity + k > kLargestBlock) return 0;
    uint64_t size = capacity + k;
    BYTE *grown = TavixAllocatePtr(session, __LINE__, kTag, int(size), 0);
    if (!grown) return 0;
    std::memcpy(grown, buffer, length);
    // The block was requested without zeroing, so the tail is cleared here: growing 16,384 bytes
    // by 16,384 with length 16,000 clears 16,768.
    std::memset(grown + length, 0, size - length);
    uint64_t at = uint64_t(position - buffer);
    TavixDeallocatePtr(session, buffer);
    buffer = grown;
    position = buffer + at;
    capacity = size;
    return 1;
}

void zipstorage::FreeBuffer() {
    if (buffer) TavixDeallocatePtr(session, buffer);
    buffer = nullptr;
    position = nullptr;
    length = 0;
    capacity = 0;
}

bool zipstorage::ReleaseBufferForReading() {
    // A write handle without a file means the buffer is the archive being written; one going to
    // disk leaves the buffer free for reading.
    if (zip_handle && !file) return false;
    if (unzip_handle) TavixStopUnzip(this);
    return true;
}

// ---- entry list ----

size_t zip_name_hash::operator()(std::string_view name) const {
    // FNV-1a over the name with ASCII letters in lower case.
    uint64_t hash = 14695981039346656037ull;
    // Bytes are taken unsigned so that those above 127 are not sign-extended into the hash. The
    // folding has to agree with zip_name_equal, or "A.PNG" and "a.png" would miss each other.
    for (unsigned char c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + ('a' - 'A'));
        hash = (hash ^ c) * 1099511628211ull;
    }
    return static_cast<size_t>(hash);
}

bool zip_name_equal::operator()(std::string_view a, std::string_view b) const {
    return zvhelpers::EqualsNoCase(a, b);
}

zip_item_storage *zipstorage::FindEntry(std::string_view name) const {
    const auto at = entry_index_.find(name);
    return at == entry_index_.end() ? nullptr : at->second;
}

void zipstorage::AppendEntry(zip_item_storage *node) {
    // Sequence is a WORD, so the number after 65,535 is 0.
    node->sequence = WORD(last_entry_ ? last_entry_->sequence + 1 : 1);
    node->prev = last_entry_;
    node->next = nullptr;
    if (last_entry_)
        last_entry_->next = node;
    else
        entries = node;
    last_entry_ = node;
    // try_emplace leaves an existing key alone, so a duplicate name joins the list but FindEntry
    // keeps returning the earlier node. The key views node->name, which must not change while
    // indexed.
    if (node->name) entry_index_.try_emplace(node->name, node);
}

void zipstorage::FreeEntries() {
    // Cleared first because its keys point into the names the loop frees.
    entry_index_.clear();
    last_entry_ = nullptr;
    while (entries) {
        zip_item_storage *next = entries->next;
        delete entries;
        entries = next;
    }
}

int TavixAddToZipItems(zipstorage *archive, const char *name, const void *bytes, DWORD count) {
    if (!archive || !name) return -1;
    zip_item_storage *node = archive->FindEntry(name);
    if (!node) {
        node = new (std::nothrow) zip_item_storage(archive->session, name);
        if (!node || !node->name) {
            delete node;
            return -1;
        }
        archive->AppendEntry(node);
    }
    if (bytes) {
        node->AddBData(static_cast<const BYTE *>(bytes), count, __LINE__, kTag);
        // Listed and written give way to data: flags 1 become 2. Without bytes, flags 3 become 8.
        node->flags = WORD((node->flags & ~(ZIP_ITEM_LISTED | ZIP_ITEM_WRITTEN)) | ZIP_ITEM_DATA);
    } else {
        node->flags = WORD((node->flags & ~(ZIP_ITEM_LISTED | ZIP_ITEM_DATA)) | ZIP_ITEM_WRITTEN);
    }
    return 0;
}

uint64_t TavixGetFHFileLength(int fd) {
    struct stat st;
    // A failed fstat and an empty file both give 0, so callers cannot tell them apart.
    if (fstat(fd, &st) != 0 || st.st_size < 0) return 0;
    return uint64_t(st.st_size);
}
