// The rows of one document of an iteration export: one row, or by the repeat mode one row
// per chunk of a rich-text item, per value of the repeated list items, per response
// document, or per attachment (extracted into a folder named by the UNID) and per rich-text
// field written to a file of its own. In JSON every row is an object of its own.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "collections/iteration_engine.h"
#include "collections/iteration_text.h"
#include "collections/iteration_write.h"
#include "render/html/attachments_html.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/encode/attachment_index.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/encode/md5.h"
#include "toolkit/session/charsets.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/utilities.h"
#include "toolkit/output_files/whole_file.h"
#include "toolkit/output_files/hidden_names.h"
#include "zvp/addin.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/object.h"
#include "zvp/search.h"
#include "zvp/status.h"

namespace zvcollections {

namespace {

constexpr LONG kCatastrophe = 42;
constexpr STATUS kFailed = 257;
constexpr WORD kUtf8 = 171;
constexpr DWORD kMaxResponses = 1000;
constexpr size_t kEntryMax = 127;     // a repeated item's entry
constexpr WORD kFormRoom = 64;        // a response's Form, at most 63 characters
constexpr int kFileChunksMax = 10000; // "File 1" chunks removed at most from one field
constexpr const char *kZeroDigits = "00000000000000000000000000000000";
constexpr size_t kFileNameMax = 255;  // bytes of a file name the file system takes

iter_output *Out(ExportRun &run) { return run.buffer->Output(); }

// ---- Rows ----

// JSON: a row's object opens: the separator before every object after the first, then '{'
// and the head the mode writes (chunk rows open theirs in the row head; item rows have none).
void OpenObject(ExportRun &run, const iter_row &row) {
    iter_writer_state &w = run.writer;
    if (run.counts.objects) WriteIterJSONSeparator(&w, w.repeat_mode == ITER_REPEAT_CHUNK, Out(run));
    if (row.kind == ITER_ROW_CHUNK) return;
    if (w.repeat_mode == ITER_REPEAT_ITEM) {
        IterAppend(Out(run), "{", 1);
        w.need_separator = 0;
        return;
    }
    WriteIterJSONDocumentHead(&w, &run.context, Out(run));
}

void WriteRow(ExportRun &run, const iter_row &row) {
    iter_writer_state &w = run.writer;
    run.context.row = row.number;
    run.context.row_count = row.count;
    if (IsJson(&w)) OpenObject(run, row);
    WriteIterRowHead(&w, &row, Out(run));
    WriteIterFields(&w, &run.context, run.definitions, Out(run));
    WriteIterRowEnd(&w, Out(run));
    ++run.counts.objects;
    TavixCollection *c = run.collection;
    if (c->LogFile && (c->LogLevel == 2 || (c->LogLevel == 1 && c->ExportErrorState == kCatastrophe)))
        LogDocumentLine(c, w.unid_text, c->ExportErrorState ? "processed with errors" : "processed");
}

iter_row Row(WORD kind, int repeatColumns, const char *name, DWORD number, DWORD count) {
    iter_row row{};
    row.kind = kind;
    row.repeat_columns = repeatColumns;
    row.name = name;
    row.number = number;
    row.count = count;
    return row;
}

// ---- Faults ----

// An item deleted after a fault, with the toolkit's messages let through; a fault of the
// deletion itself is logged.
void DeleteAfterFault(TavixRTItem *&item) {
    const WORD saved = GlobalSuppressMessages;
    GlobalSuppressMessages = 0;
    TavixRTItem *doomed = item;
    item = nullptr;
    try {
        delete doomed;
    } catch (...) {
        AddInLogMessageText("[INF]Unable to clean up rich text item", 0);
    }
    GlobalSuppressMessages = saved;
}

// The reports of a fault thrown while a document's chunks were counted or a field was
// written to its file. what: the action with the field's name ("repeating chunks inside
// Body field"); logged: the log file's wording.
void ReportFault(ExportRun &run, const std::string &what, const std::string &logged, int line) {
    TavixCollection *c = run.collection;
    const char *unid = run.writer.unid_text;
    c->ExportErrorState = kCatastrophe;
    AddInLogMessageText("%s: Catastrophic error while %s.  [Line %d] UNID: %s. Operation aborted.", kFailed,
                        run.session->product_name, what.c_str(), line, unid);
    char message[ZV_MESSAGE_SIZE];
    std::snprintf(message, sizeof message, "Catastrophic error while %s.  [Line %d] UNID: %s", what.c_str(), line,
                  unid);
    TavixPostMessage(message);
    AddInLogMessageText("[INF]UNID: %s", 0, unid);
    LogDocumentLine(c, unid, logged.c_str());
}

// ---- Chunk mode ----

// The chunks of the RepeatBody= item that the RepeatChunk= definition counts (up to its last
// '*' when it has one); 0 without the item.
DWORD ChunkCount(ExportRun &run) {
    TavixRTItem *item = nullptr;
    LONG count = 0;
    try {
        item = new TavixRTItem(run.session);
        if (item->ConnectBackend(run.context.document, run.repeat.body.c_str(), 0) == NOERROR && item->IsConnected) {
            PrepareIterRichText(item);
            std::string definition = run.repeat.chunk_clauses;
            const size_t star = definition.rfind('*');
            if (star != std::string::npos) definition.resize(star);
            if (item->default_chunk) count = item->default_chunk->GetCount(definition.c_str());
        }
        TavixRTItem *done = item;
        item = nullptr;
        delete done;
    } catch (...) {
        const std::string field = run.repeat.body;
        ReportFault(run, "repeating chunks inside " + field + " field",
                    "Catastrophic error while repeating chunks inside " + field + " field", __LINE__);
        DeleteAfterFault(item);
        return 0;
    }
    return count > 0 ? static_cast<DWORD>(count) : 0;
}

void ChunkRows(ExportRun &run) {
    const DWORD count = ChunkCount(run);
    for (DWORD n = 1; n <= count; ++n) {
        iter_row row = Row(ITER_ROW_CHUNK, run.writer.include_repeat_info, run.repeat.body.c_str(), n, count);
        row.target = run.repeat.chunk.c_str();
        ++run.counts.repeated;
        WriteRow(run, row);
    }
}

// ---- Item mode ----

// The length of an entry cut to at most max bytes, between whole characters: no UTF-8
// sequence and, in markup text, no character reference is split.
size_t WholeEntryLength(std::string_view entry, size_t max, bool markup) {
    if (entry.size() <= max) return entry.size();
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(entry[n]) & 0xC0) == 0x80) --n;
    if (markup) {
        const size_t amp = entry.rfind('&', n ? n - 1 : 0);
        if (amp != std::string_view::npos && entry.find(';', amp) >= n) n = amp;
    }
    return n;
}

// A value split at ';' into entries of at most 127 bytes; empty pieces are no entries. In
// markup text the ';' that ends a character reference stays with it.
void SplitEntries(std::string_view text, bool markup, iter_repeat_list &list) {
    size_t start = 0;
    for (size_t at = 0; at <= text.size(); ++at) {
        if (at < text.size()) {
            if (text[at] != ';') continue;
            if (markup) {
                const size_t reference = CharacterReferenceStart(text.data(), at);
                if (reference != std::string_view::npos && reference >= start) continue;
            }
        }
        const std::string_view piece = text.substr(start, at - start);
        if (!piece.empty()) list.entries.emplace_back(piece.substr(0, WholeEntryLength(piece, kEntryMax, markup)));
        start = at + 1;
    }
}

void ItemRows(ExportRun &run) {
    iter_level_table &main = run.definitions->Main;
    const WORD repeated = run.writer.repeat_items < main.count ? run.writer.repeat_items : main.count;
    run.lists.assign(repeated, iter_repeat_list{});
    // The first pass: the repeated definitions' values, lists joined by ';' whatever the format.
    iter_writer_state firstPass = run.writer;
    firstPass.format = static_cast<WORD>((firstPass.format & ~ITER_FORMAT_JSON) | ITER_FORMAT_CSV);
    run.context.first_pass = 1;
    run.context.repeat_lists = run.lists.data();
    const bool markup = !run.context.charset_loaded;
    size_t rows = 0;
    for (WORD i = 0; i < repeated; ++i) {
        FieldCall call{&firstPass, &run.context, &main.items[i], run.context.document, ITER_LEVEL_MAIN, i, Out(run)};
        FieldValue value;
        ComputeValue(call, &value);
        if (value.kind != ValueKind::Text) continue;  // missing: skipped
        iter_repeat_list &list = run.lists[i];
        SplitEntries(std::string_view(value.text, value.length), markup, list);
        if (!value.length && run.repeat.at_least_once) list.entries.emplace_back();
        if (list.entries.size() > rows) rows = list.entries.size();
    }
    run.context.first_pass = 0;
    for (iter_repeat_list &list : run.lists) list.position = 0;
    for (size_t n = 1; n <= rows; ++n) {
        run.counts.repeated += repeated;
        WriteRow(run, Row(ITER_ROW_PLAIN, 0, nullptr, static_cast<DWORD>(n), static_cast<DWORD>(rows)));
        for (iter_repeat_list &list : run.lists)
            if (list.position < list.entries.size()) ++list.position;
    }
}

// ---- Responses ----

bool FormMatches(NOTEHANDLE note, const std::string &restriction) {
    char form[kFormRoom] = {};
    NSFItemGetText(note, "Form", form, sizeof form);
    return stristr(restriction.c_str(), form) != nullptr;
}

// The next response of the table that opens and matches the form restriction, as the
// related note; each one skipped lowers the count still to visit.
bool ScanResponse(ExportRun &run) {
    CloseRelated(run);
    while (run.responses_left > 0) {
        NOTEID id = 0;
        if (!IDScan(run.response_table, run.response_scan_started ? FALSE : TRUE, &id)) {
            run.responses_left = 0;
            break;
        }
        run.response_scan_started = true;
        NOTEHANDLE note = 0;
        if (NSFNoteOpenExt(run.database, id, OPEN_RAW_MIME_PART, &note) == NOERROR) {
            if (run.repeat.restrict_form.empty() || FormMatches(note, run.repeat.restrict_form)) {
                run.context.related = note;
                return true;
            }
            NSFNoteClose(note);
        }
        --run.responses_left;
    }
    return false;
}

void ResponseRows(ExportRun &run) {
    if (!run.context.related) {
        WriteRow(run, Row(ITER_ROW_PLAIN, 0, nullptr, 1, 1));
        return;
    }
    DWORD n = 1;
    do {
        WriteRow(run, Row(ITER_ROW_PLAIN, 0, nullptr, n, n - 1 + run.responses_left));
        ++n;
        --run.responses_left;  // this one is done
    } while (ScanResponse(run));
}

// ---- Attachment mode ----

// An attachment of the document: its "$FILE" item and the name its file object gives.
struct Attachment {
    BLOCKID item{};
    FILEOBJECT object{};
    std::string name;
};

std::vector<Attachment> Attachments(NOTEHANDLE note) {
    std::vector<Attachment> found;
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    const WORD nameLength = static_cast<WORD>(std::strlen(ITEM_NAME_ATTACHMENT));
    STATUS status = NSFItemInfo(note, ITEM_NAME_ATTACHMENT, nameLength, &item, &type, &value, &length);
    while (status == NOERROR) {
        Attachment a;
        a.item = item;
        if (length >= sizeof(WORD) + FILEOBJECT_CANONICAL_SIZE) {
            const BYTE *bytes = OSLockBlock(BYTE, value);
            FILEOBJECT &object = a.object;
            ZVPFileObjectRead(bytes + sizeof(WORD), &object);
            const size_t room = length - sizeof(WORD) - FILEOBJECT_CANONICAL_SIZE;
            const size_t n = object.FileNameLength < room ? object.FileNameLength : room;
            a.name.assign(reinterpret_cast<const char *>(bytes) + sizeof(WORD) + FILEOBJECT_CANONICAL_SIZE, n);
            OSUnlockBlock(value);
        }
        found.push_back(a);
        status = NSFItemInfoNext(note, item, ITEM_NAME_ATTACHMENT, nameLength, &item, &type, &value, &length);
    }
    return found;
}

// The attachment's name as one plain file name: its last path component, without control
// characters, every ',' as '-'. Empty when that leaves no name, ".", or "..".
std::string PlainFileName(const std::string &name) {
    const size_t slash = name.find_last_of("/\\");
    std::string plain;
    for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 32 || c == 127) continue;
        plain += c == ',' ? '-' : static_cast<char>(c);
    }
    if (plain == "." || plain == "..") plain.clear();
    return plain;
}

// The name of the document's field file in the output directory: "<stem>_<item>.htm" as
// the export's namer gives it the file (the stem its UNID, or the numbered stem of a second
// document of that UNID); "" when no name is free (the export fails).
std::string FieldFileName(ExportRun &run, const char *item) {
    const std::string own =
        IterDocumentStem(&run.context, run.writer.unid_text) + "_" + ItemFileName(item) + ".htm";
    const std::string directory = run.context.output_directory;
    const unsigned number =
        IterGiveName(&run.context, run.writer.unid_text, std::string("field file ") + item,
                     [&](unsigned n) { return directory + NumberedFileName(own, n); });
    return number ? NumberedFileName(own, number) : std::string();
}

// The fields of the document to files of their own, before the attachment rows.
class FieldFiles {
public:
    explicit FieldFiles(ExportRun &run) : run_(run) {}
    // Writes every rich-text Main field that is not skipped; returns how many were written.
    DWORD Write();

private:
    void WriteField(_ITER_ITEM &definition);
    bool OnlyAttachments(const char *name);

    ExportRun &run_;
};

// The field read once more from a second opening of the document, its "File 1" chunks
// removed while there are any: does anything remain?
bool FieldFiles::OnlyAttachments(const char *name) {
    struct Opened {
        NOTEHANDLE note = 0;
        TavixRTItem *item = nullptr;
        TavixRTChunk *chunk = nullptr;
        ~Opened() {
            delete chunk;
            delete item;
            if (note) NSFNoteClose(note);
        }
    } second;
    const UNIVERSALNOTEID &unid = run_.writer.unid;
    if (NSFNoteOpenByUNID(run_.database, &unid, 0, &second.note) != NOERROR) return false;
    second.item = new TavixRTItem(run_.session);
    if (second.item->ConnectBackend(second.note, name, 0) != NOERROR || !second.item->IsConnected) return false;
    for (int i = 0; i < kFileChunksMax; ++i) {
        second.chunk = second.item->DefineChunk("File 1");
        const bool exists = second.chunk && second.chunk->Exists();
        if (exists) second.chunk->Remove();
        delete second.chunk;
        second.chunk = nullptr;
        if (!exists) break;
    }
    TavixRTChunk *everything = second.item->default_chunk;
    return !everything || everything->GetPropertyNumber("ContainsSomething") == 0;
}

void FieldFiles::WriteField(_ITER_ITEM &definition) {
    TavixRTItem *item = nullptr;
    const char *name = definition.item_name ? definition.item_name : "";
    try {
        item = new TavixRTItem(run_.session);
        if (item->ConnectBackend(run_.context.document, name, 0) == NOERROR && item->IsConnected &&
            !(run_.repeat.skip_attachment_only && OnlyAttachments(name))) {
            const std::string file = FieldFileName(run_, name);
            if (!file.empty()) {
                WriteIterItemFile(&run_.context, item, std::string(run_.context.output_directory) + file, false, "");
                definition.flags |= ITER_FILE_WRITTEN;
            }
        }
        TavixRTItem *done = item;
        item = nullptr;
        delete done;
    } catch (...) {
        ReportFault(run_, std::string("exporting ") + name + " field to HTML",
                    std::string("Catastrophic error exporting ") + name + " field to HTML", __LINE__);
        DeleteAfterFault(item);
    }
}

DWORD FieldFiles::Write() {
    iter_level_table &main = run_.definitions->Main;
    DWORD written = 0;
    for (WORD i = 0; i < main.count && i < ITER_MAX_DEFINITIONS; ++i) {
        if (i % 100 == 0) TavixFreeUpExcess(run_.session, 0, 0);
        _ITER_ITEM &definition = main.items[i];
        definition.flags &= ~static_cast<DWORD>(ITER_FILE_WRITTEN);
        if (!(definition.flags & ITER_RICH_TEXT)) continue;
        WriteField(definition);
        if (definition.flags & ITER_FILE_WRITTEN) ++written;
    }
    return written;
}

// The file name an extracted attachment is written under: its name in UTF-8 made plain
// (numbered before the extension, "report-2.csv", as the export's namer numbers a file
// whose name another file took), with the prefix, shortened to what the file system takes
// with its extension kept, and never a name of the writers' own hidden kinds, which the
// publication of the export's files would pass over and a later sweep take. Empty when
// the name leaves no plain file name.
std::string ExtractedFileName(const Attachment &attachment, unsigned number, const std::string &prefix) {
    const std::string plain = PlainFileName(ConvertFromLMBCSText(attachment.name, kUtf8));
    if (plain.empty()) return plain;
    // The name is cut before it is numbered, so that no cut takes the number away.
    const size_t number_room = number > 1 ? std::to_string(number).size() + 1 : 0;
    return zvfiles::DocumentFileName(
        NumberedFileName(hotspot::ShortenedFileName(prefix + plain, kFileNameMax - number_room), number));
}

// The MD5 of the attachment's content, read through its own item (whatever other attachment
// of the note shares its name); an empty file has the digest of no bytes.
STATUS AttachmentDigest(NOTEHANDLE note, const Attachment &attachment, char *md5) {
    return MD5HashFromAttachmentItem(note, attachment.item, md5, nullptr);
}

// One attachment row: the attachment extracted when asked (under a plain file name, inside
// the output directory, written in the export's stage until the output is whole), its MD5
// with IncludeHash= (of the bytes the extraction wrote, in its read). The row names the
// file written; a failed extraction is logged with its cause and kept as the export's
// failure.
void AttachmentRow(ExportRun &run, const Attachment &attachment, unsigned number, DWORD position, DWORD count) {
    const iter_writer_state &w = run.writer;
    std::string name = attachment.name;
    char md5[33] = {};
    const bool hash = w.include_hash && !IsJson(&w);
    bool digested = false;  // by the extraction, from the bytes it wrote
    if (run.repeat.extract) {
        const std::string directory = run.context.output_directory;
        const bool folder = run.repeat.unid_folder;
        // The document's folder or prefix is its stem; the file takes the number of its
        // place among the document's attachments of its name, or the next whose name the
        // export gave no other file.
        const std::string stem = IterDocumentStem(&run.context, w.unid_text);
        auto written = [&](unsigned n) {
            const std::string file = ExtractedFileName(attachment, n, folder ? "" : stem + "_");
            return folder ? stem + "/" + file : file;
        };
        const bool plain = !ExtractedFileName(attachment, number, "").empty();
        const unsigned given =
            plain ? IterGiveName(&run.context, w.unid_text, "attachment " + std::to_string(position),
                                 [&](unsigned n) { return directory + written(n); }, number)
                  : 0;
        if (!plain) {
            // Not extracted: the row names the attachment as it is stored.
            LogDocumentLine(run.collection, w.unid_text,
                            ("attachment '" + attachment.name + "' not written: it has no plain file name").c_str());
        } else if (given) {
            const std::string file = written(given);
            const std::string path = directory + file;
            if (folder && !MakeDirectoryIfNecessary(IterWrittenPath(&run.context, directory + stem).c_str())) {
                // Said of the user's folder, not of the stage it is made in meanwhile.
                const int error = errno;
                const std::string user = directory + stem;
                const STATUS status = OSStatusFromErrno(error);
                LogDocumentLine(run.collection, w.unid_text, ("attachment not written to '" + path + "'").c_str());
                AddInLogMessageText("%s: Unable to make the folder %s for the attachment %s (%s)", status,
                                    run.session->product_name, user.c_str(), file.c_str(),
                                    zvfiles::WriteErrorText(error).c_str());
                if (!run.context.file_status) run.context.file_status = status;
            } else if (const STATUS status = ExtractFileBeside(run.context.document, attachment.item,
                                                               IterWrittenPath(&run.context, path).c_str(),
                                                               hash ? md5 : nullptr);
                       status != NOERROR) {
                LogDocumentLine(run.collection, w.unid_text, ("attachment not written to '" + path + "'").c_str());
                AddInLogMessageText("%s: Unable to extract the attachment to %s", status, run.session->product_name,
                                    path.c_str());
                if (!run.context.file_status) run.context.file_status = status;
            } else {
                digested = hash && md5[0];
            }
            // The row's text is the platform's: the UTF-8 name goes back into it, so that
            // the export writes the file's name in its own character set.
            std::string lmbcs(file.size() * 3 + 1, '\0');
            lmbcs.resize(ConvertToLMBCS(run.session, file.data(), static_cast<WORD>(std::min<size_t>(file.size(), 0xFFFE)),
                                        lmbcs.data(), static_cast<WORD>(std::min<size_t>(lmbcs.size(), 0xFFFF)), kUtf8));
            name = lmbcs;
        }
    }
    if (hash && !digested) {
        if (const STATUS read = AttachmentDigest(run.context.document, attachment, md5)) {
            // The row keeps its column, as 32 zeros; the log says which file it stands for.
            std::snprintf(md5, sizeof md5, "%s", kZeroDigits);
            AddInLogMessageText("%s: The attachment '%s' of document %s could not be read for its hash, written as zeros",
                                read, run.session->product_name, attachment.name.c_str(), w.unid_text);
        }
    }
    // The name is written as a text value is: in the export's character set, or as markup.
    std::string shown(name.size() * 8 + 1, '\0');
    shown.resize(TranslateText(&run.context, name.data(), name.size(), shown.data(), shown.size(), true));
    iter_row row = Row(ITER_ROW_ATTACHMENT, 1, shown.c_str(), position, count);
    row.md5 = hash ? md5 : nullptr;
    WriteRow(run, row);
}

void AttachmentRows(ExportRun &run) {
    const std::vector<Attachment> attachments = Attachments(run.context.document);
    const DWORD files = FieldFiles(run).Write();
    const DWORD count = static_cast<DWORD>(attachments.size()) + files;
    const int info = run.writer.include_repeat_info;
    // Each attachment's number among the document's attachments of its name (ASCII case
    // ignored, as the look-up by name compares).
    std::unordered_map<std::string, unsigned> seen;
    for (DWORD n = 1; n <= attachments.size(); ++n) {
        const Attachment &attachment = attachments[n - 1];
        AttachmentRow(run, attachment, ++seen[FoldedAttachmentName(attachment.name)], n, count);
    }
    iter_level_table &main = run.definitions->Main;
    DWORD n = static_cast<DWORD>(attachments.size());
    for (WORD i = 0; i < main.count && i < ITER_MAX_DEFINITIONS && n < count; ++i) {
        if (!(main.items[i].flags & ITER_FILE_WRITTEN)) continue;
        // The name the field's file was given when it was written.
        const std::string name = FieldFileName(run, main.items[i].item_name ? main.items[i].item_name : "");
        ++run.counts.repeated;
        WriteRow(run, Row(ITER_ROW_FILE, info, name.c_str(), ++n, count));
    }
    if (!count && run.repeat.no_attachments) {
        ++run.counts.repeated;
        WriteRow(run, Row(ITER_ROW_NO_ATTACHMENTS, info, nullptr, 0, 0));
    }
}

}  // namespace

std::string IterChunkClauses(const std::string &definition) {
    std::string clauses;
    char quote = 0;
    for (size_t i = 0; i < definition.size(); ++i) {
        const char c = definition[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"' || c == '|') {
            quote = c;
        } else if (c == '.' && i > 0 && i + 1 < definition.size() &&
                   (std::isdigit(static_cast<unsigned char>(definition[i - 1])) || definition[i - 1] == '*') &&
                   std::isalpha(static_cast<unsigned char>(definition[i + 1]))) {
            clauses += "; ";
            continue;
        }
        clauses += c;
    }
    return clauses;
}

void CloseRelated(ExportRun &run) {
    if (run.context.related) NSFNoteClose(run.context.related);
    run.context.related = 0;
}

bool FirstResponse(ExportRun &run) {
    CloseRelated(run);
    run.response_table = 0;
    NSFNoteGetInfo(run.context.document, _NOTE_RESPONSES, &run.response_table);
    const DWORD entries = run.response_table ? IDEntries(run.response_table) : 0;
    run.responses_left = entries < kMaxResponses ? entries : kMaxResponses;
    run.response_scan_started = false;
    return ScanResponse(run);
}

void WriteDocumentRows(ExportRun &run) {
    switch (run.writer.repeat_mode) {
        case ITER_REPEAT_CHUNK:
            ChunkRows(run);
            break;
        case ITER_REPEAT_ITEM:
            ItemRows(run);
            break;
        case ITER_REPEAT_ATTACHMENT:
            AttachmentRows(run);
            break;
        case ITER_REPEAT_RESPONSE:
            ResponseRows(run);
            break;
        default:
            WriteRow(run, Row(ITER_ROW_PLAIN, 0, nullptr, 1, 1));
            break;
    }
    if (run.watson && run.writer.definition_note)
        WriteIterAnswerUnits(&run.writer, &run.context, run.watson, Out(run));
    CloseRelated(run);
}

}  // namespace zvcollections
