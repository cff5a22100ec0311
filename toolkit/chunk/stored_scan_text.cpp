// A stored field as one text: its text runs, or the bytes of the file resource it holds
// ("$FileData" of a file-resource design note), collected into one buffer with optional
// clean-ups; and the file resource written to a disk file, whole (put under its name only
// when every byte is in it, the earlier file of the name kept otherwise). Both read the
// field's values in place, record by record.
#include <cstdio>
#include <cstring>
#include <new>

#include "toolkit/chunk/record_view.h"
#include "toolkit/chunk/stored_scan.h"
#include "toolkit/output_files/caller_output.h"
#include "toolkit/output_files/whole_file.h"
#include "zvp/cdrecords.h"
#include "zvp/item.h"
#include "zvp/status.h"

namespace {

constexpr STATUS kFailed = 257;
constexpr STATUS kNoMemory = 263;
constexpr DWORD kTextFixed = 8;          // text record: header and FONTID
constexpr DWORD kFileSizeAt = 10;        // file header, stored form: the file's total size
constexpr DWORD kSegmentSizeAt = 6;      // file segment, stored form: its data size ...
constexpr DWORD kSegmentFixed = 18;      // ... and where its data starts
constexpr const char *kFileData = "$FileData";

struct field_text_state {
    DWORD mode;        // 0 text runs, else the bytes of a file resource
    DWORD blank;       // a blank per paragraph (mode 0)
    DWORD length;      // bytes collected (measured) so far
    char *buffer;      // NULL while measuring
    DWORD capacity;    // what the measuring pass found: the copy never passes it
    FILE *file;        // the export's output
    bool write_failed;
};

// The file bytes a segment record carries, within the record.
DWORD SegmentData(const BYTE *record, DWORD length, const BYTE **data) {
    if (length < kSegmentFixed) return 0;
    const DWORD stated = RecordWord(record, length, kSegmentSizeAt);
    *data = record + kSegmentFixed;
    return stated < length - kSegmentFixed ? stated : length - kSegmentFixed;
}

// Adds bytes to the text: counted while measuring, copied (up to the measured length) after.
void Collect(field_text_state *state, const void *bytes, DWORD n) {
    if (!state->buffer) {
        state->length += n;
        return;
    }
    const DWORD room = state->capacity - state->length;
    if (n > room) n = room;
    std::memcpy(state->buffer + state->length, bytes, n);
    state->length += n;
}

bool HasField(NOTEHANDLE note, const char *field) {
    return NSFItemInfo(note, field, static_cast<WORD>(strnlen(field, MAXITEMNAME)), nullptr, nullptr, nullptr,
                       nullptr) == NOERROR;
}

// The bytes of all the field's values: no text or file the field holds can be longer.
DWORD FieldBytes(NOTEHANDLE note, const char *field) {
    const WORD nameLength = static_cast<WORD>(strnlen(field, MAXITEMNAME));
    BLOCKID item{};
    DWORD length = 0, total = 0;
    STATUS status = NSFItemInfo(note, field, nameLength, &item, nullptr, nullptr, &length);
    while (status == NOERROR) {
        total += length;
        const BLOCKID previous = item;
        status = NSFItemInfoNext(note, previous, field, nameLength, &item, nullptr, nullptr, &length);
    }
    return total;
}

// Takes out every comment from slash-star through the next star-slash, scanning the text
// once. A position whose comment was taken out is not examined again: the character that
// moves into it is kept as it is, so of two comments in a row the second stays. A "/*"
// needs two more characters behind it, and the search for its end starts at its own '/'
// (so "/*/" is a whole comment).
DWORD RemoveComments(char *text, DWORD length) {
    DWORD read = 0, write = 0;
    bool endsLeft = true;  // once no end is found, none is found further on either
    while (read < length) {
        // The text up to the next '/' moves down as one block.
        const void *slash = std::memchr(text + read, '/', length - read);
        const DWORD stop = slash ? static_cast<DWORD>(static_cast<const char *>(slash) - text) : length;
        std::memmove(text + write, text + read, stop - read);
        write += stop - read;
        read = stop;
        if (read == length) break;
        if (endsLeft && length - read >= 4 && text[read + 1] == '*') {
            const void *end = memmem(text + read, length - read, "*/", 2);
            if (end) {
                read = static_cast<DWORD>(static_cast<const char *>(end) - text) + 2;
                if (read < length) text[write++] = text[read++];  // moved in, not examined
                continue;
            }
            endsLeft = false;
        }
        text[write++] = text[read++];
    }
    return write;
}

DWORD DropTrailingBlanks(const char *text, DWORD length) {
    while (length > 1 && text[length - 1] == ' ') --length;
    return length;
}

}  // namespace

STATUS RetrieveAllText_OneCDRecord(const BYTE *record, WORD signature, DWORD length, void *state) {
    auto *s = static_cast<field_text_state *>(state);
    if (s->mode == 0) {
        if (signature == SIG_CD_TEXT && length >= kTextFixed) Collect(s, record + kTextFixed, length - kTextFixed);
        else if (signature == SIG_CD_PARAGRAPH && s->blank) Collect(s, " ", 1);
        return NOERROR;
    }
    if (signature == SIG_CD_FILEHEADER && !s->buffer) {
        s->length = RecordDword(record, length, kFileSizeAt);
        return ERR_ITEM_NOT_FOUND;  // the size is known: the measuring pass ends
    }
    if (signature == SIG_CD_FILESEGMENT && s->buffer) {
        const BYTE *data = nullptr;
        if (const DWORD n = SegmentData(record, length, &data)) Collect(s, data, n);
    }
    return NOERROR;
}

STATUS RetrieveAllText(NOTEHANDLE note, const char *field, char **buffer, DWORD *size, DWORD blankPerParagraph,
                       DWORD mode, DWORD whitespace, DWORD comments) {
    if (!buffer || !size) return kNoMemory;
    if (!field) return kFailed;
    field_text_state state = {mode, blankPerParagraph, 0, nullptr, 0, nullptr, false};
    stored_walk walk = {nullptr, note, field, nullptr, 1, nullptr};
    STATUS status = NOERROR;
    if (HasField(note, field)) status = WalkStoredRecords(&walk, RetrieveAllText_OneCDRecord, &state);
    if (status || !HasField(note, field)) return status;

    // A file header may announce more than the field holds; the buffer is never made
    // larger than the field itself.
    const DWORD fieldBytes = FieldBytes(note, field);
    const DWORD length = state.length < fieldBytes ? state.length : fieldBytes;
    if (!*buffer || *size < length) {
        delete[] *buffer;
        *buffer = new (std::nothrow) char[size_t{length} + 1];
        if (!*buffer) {
            *size = 0;
            return kNoMemory;
        }
    }
    char *text = *buffer;
    std::memset(text, 0, length);
    *size = length;
    state.length = 0;
    state.buffer = text;
    state.capacity = length;
    status = WalkStoredRecords(&walk, RetrieveAllText_OneCDRecord, &state);

    DWORD end = state.length;
    if (comments) end = DropTrailingBlanks(text, RemoveComments(text, end));
    if (whitespace) {
        for (DWORD i = 0; i < end; ++i) {
            const char c = text[i];
            if (c == '\0' || c == '\r' || c == '\n' || c == '\t') text[i] = ' ';
        }
        end = DropTrailingBlanks(text, end);
    }
    text[end] = '\0';
    return status;
}

STATUS ExportFileResource_OneCDRecord(const BYTE *record, WORD signature, DWORD length, void *state) {
    auto *s = static_cast<field_text_state *>(state);
    if (signature != SIG_CD_FILESEGMENT) return NOERROR;
    const BYTE *data = nullptr;
    const DWORD n = SegmentData(record, length, &data);
    if (n && !s->write_failed && std::fwrite(data, 1, n, s->file) != n) s->write_failed = true;
    return NOERROR;
}

STATUS ExportFileResource(NOTEHANDLE note, const char *path) {
    if (!path || !*path) return kFailed;
    zvfiles::CallerOutput output;
    int error = 0;
    FILE *file = output.Open(path, &error);
    // A file the system does not let be made (no descriptor, no room, no access) is said by
    // its cause; one whose path names no place for it is 257.
    if (!file) return zvfiles::SystemError(error) ? OSStatusFromErrno(error) : kFailed;
    field_text_state state = {1, 0, 0, nullptr, 0, file, false};
    STATUS status = NOERROR;
    if (HasField(note, kFileData)) {
        const stored_walk walk = {nullptr, note, kFileData, nullptr, 1, nullptr};
        status = WalkStoredRecords(&walk, ExportFileResource_OneCDRecord, &state);
    }
    // A field that cannot be read whole leaves the earlier file; a file that did not take
    // every byte is not a copy of the resource, and its cause is said.
    if (status && !state.write_failed) {
        output.Close(false);
        return status;
    }
    error = output.Close(true);
    return error ? OSStatusFromErrno(error) : state.write_failed ? kFailed : status;
}
