// Signing and sealing marks, script compilation and hotspot signatures.
// A signature here is a digest of the note's items that the layer can check again;
// it proves that the items did not change, not who signed them.
#include <atomic>
#include <cstring>

#include "md5.h"
#include "memory_block.h"
#include "note_model.h"
#include "text_util.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace zvp {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr char kMagic[4] = {'Z', 'V', 'S', '1'};
// This is an atomic because the test hook sets it and NSFNoteLSCompile reads it without holding
// the layer lock. The status stays in force for every later compile until the hook sets it back to
// 0.
std::atomic<STATUS> g_failLSCompile{0};
std::atomic<DWORD> g_lsCompiles{0};

// The digest leaves both marks out, so adding or removing either one does not change it. A signed
// note whose seal NSFNoteDecrypt takes away still verifies.
bool Excluded(const Item &it) {
    return ItemNameIs(it, ITEM_NAME_SIGNATURE) || ItemNameIs(it, ITEM_NAME_SEAL);
}

// Digest of every item but the signature and seal, in order: name (case folded), value.
std::array<uint8_t, 16> Digest(const Note &n) {
    Md5 md5;
    for (const Item &it : n.items) {
        // Items marked deleted are still in the list, so they must be skipped here or a removed
        // item would go on counting in the digest.
        if (it.deleted() || Excluded(it)) continue;
        std::string name = LowerAscii(it.name);
        auto v = ValueBytes(it);
        // Both lengths go in ahead of the bytes so that the border between name and value counts.
        // Without them, name "ab" with value "c" would feed the same bytes as name "a" with value
        // "bc".
        uint32_t sizes[2] = {static_cast<uint32_t>(name.size()), static_cast<uint32_t>(v.size())};
        md5.Update(sizes, sizeof sizes);
        md5.Update(name.data(), name.size());
        md5.Update(v.data(), v.size());
    }
    return md5.Final();
}

}  // namespace

}  // namespace zvp

using namespace zvp;

extern "C" {

BOOL NSFNoteIsSignedOrSealed(NOTEHANDLE hNote, BOOL *retSigned, BOOL *retSealed) {
    Lock lock(LayerMutex());
    Note *n = FindNote(hNote);
    // Only the presence of the items is tested, so a note with an outdated signature still reports
    // as signed. An unknown handle gives FALSE for both, not an error.
    bool isSigned = n && FirstItemNamed(*n, ITEM_NAME_SIGNATURE);
    bool isSealed = n && FirstItemNamed(*n, ITEM_NAME_SEAL);
    if (retSigned) *retSigned = isSigned ? TRUE : FALSE;
    if (retSealed) *retSealed = isSealed ? TRUE : FALSE;
    return isSigned || isSealed ? TRUE : FALSE;
}

// Stores the magic followed by the 16 digest bytes, 20 in all, as the value of a typed signature
// item. ZVPNoteVerifySignature expects exactly this layout.
STATUS NSFNoteSign(NOTEHANDLE hNote) {
    Lock lock(LayerMutex());
    Note *n = FindNote(hNote);
    if (!n) return ERR_INVALID_HANDLE;
    auto digest = Digest(*n);
    uint8_t value[sizeof kMagic + 16];
    std::memcpy(value, kMagic, sizeof kMagic);
    std::memcpy(value + sizeof kMagic, digest.data(), digest.size());
    // Old signatures go first, so signing again replaces the mark and does not add a second one.
    DeleteItemsNamed(*n, ITEM_NAME_SIGNATURE);
    return AppendItemTyped(*n, ITEM_NAME_SIGNATURE, 0, TYPE_SIGNATURE, value, nullptr);
}

STATUS ZVPNoteVerifySignature(NOTEHANDLE hNote) {
    Lock lock(LayerMutex());
    Note *n = FindNote(hNote);
    if (!n) return ERR_INVALID_HANDLE;
    Item *sig = FirstItemNamed(*n, ITEM_NAME_SIGNATURE);
    if (!sig) return ERR_ITEM_NOT_FOUND;
    auto v = ValueBytes(*sig);
    auto digest = Digest(*n);
    // ValueBytes includes the leading type word, so a good value has 2 + 4 + 16 = 22 bytes. The
    // size test must come before the two compares, which would otherwise read past a shorter
    // value.
    if (ValueType(*sig) != TYPE_SIGNATURE || v.size() != 2 + sizeof kMagic + 16 ||
        std::memcmp(v.data() + 2, kMagic, sizeof kMagic) != 0 ||
        std::memcmp(v.data() + 2 + sizeof kMagic, digest.data(), 16) != 0)
        return ERR_BAD_VALUE;
    return NOERROR;
}

STATUS NSFNoteUnsign(NOTEHANDLE hNote) {
    Lock lock(LayerMutex());
    Note *n = FindNote(hNote);
    if (!n) return ERR_INVALID_HANDLE;
    DeleteItemsNamed(*n, ITEM_NAME_SIGNATURE);
    return NOERROR;
}

STATUS NSFNoteDecrypt(NOTEHANDLE hNote, WORD, ENCRYPTION_KEY *) {
    // Items are stored in clear: decrypting only takes the sealed mark away, in memory.
    Lock lock(LayerMutex());
    Note *n = FindNote(hNote);
    if (!n) return ERR_INVALID_HANDLE;
    DeleteItemsNamed(*n, ITEM_NAME_SEAL);
    return NOERROR;
}

STATUS NSFNoteLSCompile(DBHANDLE hDb, NOTEHANDLE hNote, DWORD) {
    std::shared_ptr<DbStore> store;
    STATUS st = StoreOf(hDb, &store);
    if (st) return st;
    {
        Lock lock(LayerMutex());
        if (!FindNote(hNote)) return ERR_INVALID_HANDLE;
    }
    // The injected status is looked at after both handles have passed, and a failed call is not
    // counted. The counter therefore shows successful calls only.
    if ((st = g_failLSCompile.load())) return st;
    ++g_lsCompiles;
    return NOERROR;
}

STATUS NSFHotSpotSign(DBHANDLE, const void *data, WORD len, DHANDLE *retSignature, WORD *retLen) {
    // Null data is accepted when len is 0; the result is then the digest of no bytes.
    if (!retSignature || (len && !data)) return ERR_BAD_ARGUMENT;
    *retSignature = 0;
    Md5 md5;
    md5.Update(data, len);
    auto digest = md5.Final();
    STATUS st = NOERROR;
    *retSignature = NewMemBlock(digest.data(), static_cast<DWORD>(digest.size()), &st);
    // The length is optional and is written only on success. The block holds the bare 16-byte
    // digest, without the magic that note signatures carry.
    if (!st && retLen) *retLen = static_cast<WORD>(digest.size());
    return st;
}

void ZVPTestFailLSCompile(STATUS status) { g_failLSCompile = status; }

DWORD ZVPTestLSCompileCount(void) { return g_lsCompiles.load(); }

}  // extern "C"
