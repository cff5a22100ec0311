// Questions about a note's attachments (compression, sizes, times, existence, stored
// spelling, the first attachment, user attachments) and their removal.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "toolkit/encode/attachment_index.h"
#include "toolkit/encode/attachments.h"
#include "zvp/charset.h"
#include "zvp/status.h"

namespace {

// Two routes lead to an attachment here. Questions about a single name mostly go through
// FindNumberedAttachment with number 1, while the rest walk the items with an AttachmentCursor and
// stop at the first that fits or at the end. A finished walk leaves ERR_ITEM_NOT_FOUND in the
// cursor, which some functions return as it is and RemoveEmptyAttachments turns into 0. Removal
// takes the item from the cursor, unlocks it and only then detaches the file.
constexpr STATUS kFailed = 257;
constexpr STATUS kNoMemory = 263;
constexpr WORD kUtf8 = NLS_CS_UTF8;
// NLS_translate flags of the existence test: from the loaded set into LMBCS.
constexpr WORD kTranslateToLmbcs = 8;

// Copies at most ATTACHMENT_NAME_MAX bytes of name, NUL-terminated, into out.
void CopyName(std::string_view name, char *out) {
    // out needs room for ATTACHMENT_NAME_MAX bytes and the NUL; a longer name is cut.
    size_t n = name.size() < ATTACHMENT_NAME_MAX ? name.size() : ATTACHMENT_NAME_MAX;
    std::memcpy(out, name.data(), n);
    out[n] = '\0';
}

// The name as UTF-8 translated to LMBCS into out (256 bytes); false when it cannot be.
bool TranslateName(const char *name, char *out) {
    NLS_PINFO utf8 = nullptr;
    if (NLS_load_charset(kUtf8, &utf8) != NLS_SUCCESS || !utf8) return false;
    bool done = false;
    WORD bytes = 0;
    // The count includes the terminator, hence bytes - 1 below; asking for more than 0 keeps that
    // from wrapping.
    if (NLS_string_bytes(reinterpret_cast<const BYTE *>(name), 0xFFFF, &bytes, utf8) == NLS_SUCCESS && bytes > 0) {
        WORD length = 256;
        NLS_STATUS status = NLS_translate(reinterpret_cast<const BYTE *>(name), WORD(bytes - 1),
                                          reinterpret_cast<BYTE *>(out), &length, kTranslateToLmbcs, utf8);
        // A result that did not fit is still used, cut to what the buffer holds.
        if ((status == NLS_SUCCESS || status == NLS_BUFFER_TOO_SMALL) && length > 0) {
            if (out[length - 1] == '\0') --length;
            if (length > ATTACHMENT_NAME_MAX) length = ATTACHMENT_NAME_MAX;
            out[length] = '\0';
            done = true;
        }
    }
    // Once loaded, the character set is released whether or not the translation worked.
    NLS_unload_charset(utf8);
    return done;
}

}  // namespace

bool IsSystemAttachmentName(const char *name, size_t length) {
    // Eight is the length of mime.htm, the shortest match, so the prefix and the suffix never
    // overlap and the suffix never starts before the name.
    return length >= 8 && strncasecmp(name, "mime", 4) == 0 && strncasecmp(name + length - 4, ".htm", 4) == 0;
}

bool IsEmptyAttachment(const FILEOBJECT &object, const char *name, size_t length) {
    // Zero bytes alone are not enough: an empty notes.txt ends in a letter and is kept, while an
    // empty file.001 counts as empty. The length is tested first so that a nameless item does not
    // read before its name.
    return object.FileSize == 0 && (length == 0 || !std::isalpha(static_cast<unsigned char>(name[length - 1])));
}

// The questions about one attachment by name ask the look-up that reads it: a name
// answers for the file it reads, though the note holds others alike but for case.
STATUS FileCompressionFromInternal(DBHANDLE, NOTEHANDLE note, const char *name, WORD *compression) {
    // With nowhere to put the answer there is no look-up, and 0 says nothing about whether the
    // attachment exists.
    if (!compression) return 0;
    if (!name) return ERR_ITEM_NOT_FOUND;
    FILEOBJECT object{};
    const STATUS status = FindNumberedAttachment(note, name, 1, nullptr, &object);
    if (status == NOERROR) *compression = object.CompressionType;
    return status;
}

STATUS FileSizeFromInternal(DBHANDLE db, NOTEHANDLE note, const char *name, DWORD *size, int storedSize) {
    if (!size) return 0;
    if (!name) return ERR_ITEM_NOT_FOUND;
    FILEOBJECT object{};
    STATUS status = FindNumberedAttachment(note, name, 1, nullptr, &object);
    if (status) return status;
    // FileSize comes from the item itself; the stored size is asked of the database object, and
    // can differ when the content is compressed.
    if (!storedSize) {
        *size = object.FileSize;
        return 0;
    }
    DWORD stored = 0;
    // A null db falls back to the database the note belongs to.
    status = NSFDbGetObjectSize(db ? db : NoteDatabase(note), object.RRV, OBJECT_FILE, &stored, nullptr, nullptr);
    if (status == NOERROR) *size = stored;
    return status;
}

STATUS FileTimeDatesSizeFromInternal(NOTEHANDLE note, const char *name, TIMEDATE *created, TIMEDATE *modified,
                                     DWORD *size) {
    if (!note || !name || (!created && !modified && !size)) return 0;
    AttachmentCursor cursor(note);
    while (cursor.Next()) {
        if (!cursor.Matches(name)) continue;
        // Every item is visited: the last one of that name sets the results.
        if (created) *created = cursor.object().FileCreated;
        if (modified) *modified = cursor.object().FileModified;
        if (size) *size = cursor.object().FileSize;
    }
    // This tells how the walk ended, not whether a name matched; without a match the results keep
    // the values the caller gave them.
    return cursor.status();
}

int FileAttachmentExistsFromInternal(NOTEHANDLE note, char *name, int fill, int translate) {
    if (!name) return 0;
    char translated[256];
    const char *wanted = name;
    // If the translation fails, the name is looked for as it was given.
    if (translate && *name && TranslateName(name, translated)) wanted = translated;
    AttachmentCursor cursor(note);
    while (cursor.Next()) {
        if (!cursor.valid()) continue;
        // An empty name with fill asks for the first attachment, whose name is written over the
        // argument, so the caller's buffer must hold ATTACHMENT_NAME_MAX + 1 bytes.
        if (!*wanted && fill) {
            CopyName(cursor.name(), name);
            return 1;
        }
        if (cursor.Matches(wanted)) return 1;
    }
    return 0;
}

STATUS ExternalFileNameFromInternal(NOTEHANDLE note, const char *name, WORD nameLength, char *out) {
    if (!name) return kFailed;
    // A nameLength of 0 means the name ends at its NUL; otherwise that many bytes are the limit.
    std::string_view wanted(name, nameLength ? strnlen(name, nameLength) : std::strlen(name));
    std::string stored;
    const STATUS status = FindNumberedAttachment(note, wanted, 1, nullptr, nullptr, &stored);
    // The stored spelling may differ from the wanted one in case; out is untouched on failure, and
    // may be null.
    if (status == NOERROR && out) CopyName(stored, out);
    return status;
}

STATUS GetFirstFileAttachmentName(NOTEHANDLE note, char *out) {
    AttachmentCursor cursor(note);
    while (cursor.Next()) {
        if (!cursor.valid()) continue;
        if (out) CopyName(cursor.name(), out);
        return 0;
    }
    return cursor.status();
}

int NonSystemAttachmentsExist(DBHANDLE, NOTEHANDLE note) {
    AttachmentCursor cursor(note);
    while (cursor.Next()) {
        if (!cursor.locked()) return 0;  // the walk ends (263): no answer but "none"
        if (!cursor.valid()) continue;
        std::string_view name = cursor.name();
        if (IsSystemAttachmentName(name.data(), name.size())) continue;
        // The exact size is checked first because the name is a view with its own length, and the
        // comparison reads 13 bytes.
        if (name.size() == 13 && strncasecmp(name.data(), "unchecked.gif", 13) == 0) continue;
        if (IsEmptyAttachment(cursor.object(), name.data(), name.size())) continue;
        return 1;
    }
    return 0;
}

STATUS RemoveEmptyAttachments(NOTEHANDLE note, int flag) {
    AttachmentCursor cursor(note);
    while (cursor.Next()) {
        if (!cursor.locked()) return kNoMemory;
        // Without flag nothing is removed, yet the walk still runs and reports its failures.
        if (!flag || !cursor.valid()) continue;
        std::string_view name = cursor.name();
        if (!IsEmptyAttachment(cursor.object(), name.data(), name.size())) continue;
        BLOCKID item = cursor.item();
        cursor.Unlock();
        NSFNoteDetachFile(note, item);  // the walk already knows the item after it
    }
    return cursor.status() == ERR_ITEM_NOT_FOUND ? 0 : cursor.status();
}

int RemoveAttachmentByInternal(NOTEHANDLE note, char *name, int fill) {
    if (!name) return 0;
    std::string_view wanted(name);
    size_t dot = wanted.rfind('.');
    AttachmentCursor cursor(note);
    while (cursor.Next()) {
        if (!cursor.valid()) continue;
        std::string_view stored = cursor.name();
        bool match;
        // wanted keeps its length of 0 after name is overwritten, and this first valid item is the
        // one removed.
        if (wanted.empty() && fill) {
            CopyName(stored, name);
            match = true;
        } else if (dot == std::string_view::npos) {
            match = cursor.Matches(wanted);
        } else {
            // Copies made under a numbered name (report_2.pdf for report.pdf) match too.
            std::string_view stem = wanted.substr(0, dot), extension = wanted.substr(dot + 1);
            // For report.pdf the first six bytes must equal report and the last three pdf. The
            // size test leaves at least one byte between the two parts, so they cannot overlap.
            // The first item to pass, in item order, is taken.
            match = stored.size() >= wanted.size() && SameAttachmentName(stored.substr(0, stem.size()), stem) &&
                    SameAttachmentName(stored.substr(stored.size() - extension.size()), extension);
        }
        if (!match) continue;
        BLOCKID item = cursor.item();
        cursor.Unlock();
        // Only one attachment goes per call; 0 stands for a failed detach as well as for no match.
        return NSFNoteDetachFile(note, item) == NOERROR ? 1 : 0;
    }
    return 0;
}
