// The frame of an iteration export's text: the header block and byte-order mark, the CSV
// title row, the JSON header, separators and trailer of each flavour, the JSON document
// head, the head of each row (repeat columns, hash, UNID, parent UNID, link path) and its end.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "collections/iteration_text.h"
#include "collections/iteration_write.h"
#include "zvp/item.h"
#include "zvp/note.h"

using namespace zvcollections;

namespace {

constexpr const char *kIndent = "\n    ";
// Fills the parent UNID when a document has none and the MD5 column of a row without a hash, so
// both always carry a value and CSV columns stay aligned.
constexpr const char *kZeroDigits = "00000000000000000000000000000000";
constexpr size_t kAuthorsRoom = 2049;  // "$UpdatedBy" as text, at most 2,048 characters
constexpr size_t kFormRoom = 257;      // "Form", at most 256 characters

// Header, separator and trailer all ask this one test, so the bracket opened at the start is the
// one closed at the end. A flavour added here changes all three together.
bool FlavourOpensArray(WORD flavour) {
    return flavour == ITER_JSON_MONGODB || flavour == ITER_JSON_WATSON || flavour == ITER_JSON_DUDIVI;
}

// A member of a document head or chunk object: ", " before it when another came first.
void HeadEntry(iter_writer_state *writer, iter_output *output, const char *key) {
    // The flag is shared with the field writer: once a head member has set it, the first
    // definition's value gets its comma too. The key goes out unescaped, so callers must pass
    // plain literals.
    if (writer->need_separator) IterAppend(output, ", ", 2);
    if (writer->pretty) IterAppend(output, kIndent);
    IterAppend(output, "\"", 1);
    IterAppend(output, key);
    IterAppend(output, "\":", 2);
    writer->need_separator = 1;
}

void HeadString(iter_writer_state *writer, iter_output *output, const char *key, const std::string &value) {
    HeadEntry(writer, output, key);
    AppendJsonString(output, value.data(), value.size());
}

// Built from unid_text, so IterDocumentTexts must have run for the current document first;
// otherwise the link would carry the text of the previous one.
std::string LinkPath(const iter_writer_state *writer) {
    return std::string(writer->link_directory) + writer->unid_text + writer->link_extension;
}

// With dudivi false the "@unid" form is not used and that flavour falls through to "UNID".
// Document heads pass true and chunk objects pass false.
const char *UnidKey(WORD flavour, bool dudivi) {
    if (dudivi && flavour == ITER_JSON_DUDIVI) return "@unid";
    return flavour == ITER_JSON_MONGODB || flavour == ITER_JSON_CLOUDANT ? "_id" : "UNID";
}

const char *ParentKey(WORD flavour, bool dudivi) {
    if (dudivi && flavour == ITER_JSON_DUDIVI) return "@parentunid";
    return flavour == ITER_JSON_MONGODB || flavour == ITER_JSON_CLOUDANT ? "_id_parent" : "PARENTUNID";
}

// A CSV column of the row head: the separator before it when a column came first.
void HeadColumn(iter_writer_state *writer, iter_output *output, const std::string &text) {
    // The flag stays set after the head, so the first definition's column that follows on the same
    // row is separated from it.
    if (writer->need_separator) IterAppend(output, CsvSeparator(writer));
    AppendCsvField(output, text.data(), text.size(), CsvSeparator(writer), false);
    writer->need_separator = 1;
}

// A text of the note for the document head, in the output's character set.
std::string NoteText(const iter_value_context *context, const char *raw, size_t length, size_t room) {
    // Allows four output bytes for each input byte plus one more, then shrinks to the length
    // TranslateText reports. A length of 0 still gives a one-byte buffer, so the call has
    // somewhere to write.
    std::string text(room * 4 + 1, '\0');
    text.resize(TranslateText(context, raw, length, text.data(), text.size(), false));
    return text;
}

}  // namespace

// Keeps ASCII letters, and digits or dashes only once a letter has been kept; other characters are
// dropped, not replaced. "1-My View 2" becomes "MyView2". Null, empty or letterless input gives
// the default name. The caller's buffer must hold ITER_OBJECT_NAME_SIZE bytes, as the loop stops
// one short of that to leave room for the terminator.
void IterObjectName(const char *value, char *name) {
    size_t n = 0;
    for (const char *at = value; at && *at && n < ITER_OBJECT_NAME_SIZE - 1; ++at) {
        const char c = *at;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digitOrDash = (c >= '0' && c <= '9') || c == '-';
        if (letter || (n && digitOrDash)) name[n++] = c;
    }
    if (n)
        name[n] = '\0';
    else
        std::strcpy(name, ITER_DEFAULT_OBJECT_NAME);
}

// Prepares the per-document texts that the document head, row head and link path read, so it has
// to run before them for each document. A null unid is taken as all zeros, and a null note simply
// has no parent.
void IterDocumentTexts(iter_writer_state *writer, const UNIVERSALNOTEID *unid, NOTEHANDLE note) {
    if (!writer) return;
    writer->unid = unid ? *unid : UNIVERSALNOTEID{};
    const UNIVERSALNOTEID &u = writer->unid;
    // Each pair is printed high word first, padded to eight digits, which gives the usual 32-digit
    // UNID. Swapping the indexes would yield text that no longer matches the document's UNID
    // elsewhere.
    std::snprintf(writer->unid_text, sizeof writer->unid_text, "%.8X%.8X%.8X%.8X",
                  static_cast<unsigned>(u.File.Innards[1]), static_cast<unsigned>(u.File.Innards[0]),
                  static_cast<unsigned>(u.Note.Innards[1]), static_cast<unsigned>(u.Note.Innards[0]));
    // Cleared first so that a document without $REF, or without a note, doesn't keep the parent of
    // the one before; the still-empty text then selects the zero digits.
    writer->parent_unid_text[0] = '\0';
    if (note) NSFItemConvertToText(note, "$REF", writer->parent_unid_text, sizeof writer->parent_unid_text, ';');
    if (!writer->parent_unid_text[0]) std::strcpy(writer->parent_unid_text, kZeroDigits);
}

// The last asterisk is replaced by the row number, and earlier ones stay: "a*b*c" with row 7 gives
// "a*b7c". Without an asterisk the number is appended after a space, so "Body" with row 3 gives
// "Body 3".
std::string IterChunkTarget(const char *definition, DWORD row) {
    const std::string text = definition ? definition : "";
    const size_t star = text.rfind('*');
    if (star == std::string::npos) return text + " " + std::to_string(row);
    return text.substr(0, star) + std::to_string(row) + text.substr(star + 1);
}

void WriteIterHeaderBlock(const iter_writer_state *writer, const char *directPrint, int addBom, iter_output *output) {
    if (!writer) return;
    // A null or empty name means the text isn't printed directly, so no header lines are written.
    // For JSON the name only switches the block on; its text isn't used.
    if (directPrint && directPrint[0]) {
        if (writer->format & ITER_FORMAT_JSON) {
            IterAppend(output, "Content-Type: application/json\r\n\r\n");
        } else {
            // The name stands inside quoted header values: line ends and quotes would end them.
            std::string name;
            for (const char *at = directPrint; *at; ++at)
                if (*at != '\r' && *at != '\n' && *at != '"') name += *at;
            const std::string block = "Content-Type: text/csv; name=\"" + name + "\"\r\nContent-Disposition: "
                                      "attachment; filename=\"" + name + "\"\r\n\r\n";
            IterAppend(output, block.data(), block.size());
        }
    }
    // The mark comes after the blank line that ends the headers, because it belongs to the body;
    // ahead of them it would spoil the first header line.
    if (addBom) IterAppend(output, "\xEF\xBB\xBF", 3);
}

// The columns here must follow the order and conditions of WriteIterRowHead and WriteIterFields,
// or titles stand over the wrong values. A change to either of those needs the same change here.
void WriteIterTitleRow(const iter_writer_state *writer, const _ConvertContext13 *definitions, iter_output *output) {
    if (!writer || !definitions || !(writer->format & ITER_FORMAT_CSV) || !writer->field_titles) return;
    const bool attachments = writer->repeat_mode == ITER_REPEAT_ATTACHMENT;
    const bool items = writer->repeat_mode == ITER_REPEAT_ITEM && writer->repeat_items;
    std::vector<std::string> titles;
    // Item repetition has no leading columns; its positions stand beside the repeated values
    // instead. Rows take their leading columns from the row's repeat_columns, so the caller has to
    // set that in step with include_repeat_info.
    if (!items && writer->include_repeat_info) {
        if (attachments)
            titles.insert(titles.end(), {"ATTNAME", "ATTPOS", "ATTCOUNT"});
        else if (writer->repeat_mode == ITER_REPEAT_CHUNK)
            titles.insert(titles.end(), {"RT_FIELD", "TARGET"});
    }
    if (attachments && writer->include_hash) titles.push_back("MD5HASH");
    // Attachment rows carry the UNID even when it wasn't asked for, just as the row head writes
    // it.
    if (writer->include_unid || attachments) titles.push_back("UNID");
    if (writer->include_parent_unid) titles.push_back("PARENTUNID");
    if (writer->link_path) titles.push_back("LINKPATH");
    // The definitions in the order the rows write them; variables write no column, and in
    // attachment mode rich-text fields are in files of their own.
    const iter_level_table *levels[] = {&definitions->Main, &definitions->Resp, &definitions->Prnt, &definitions->Link};
    for (const iter_level_table *level : levels) {
        for (WORD i = 0; i < level->count && i < ITER_MAX_DEFINITIONS; ++i) {
            const _ITER_ITEM &d = level->items[i];
            if ((d.flags & ITER_INLINE_RENDER) || (attachments && (d.flags & ITER_RICH_TEXT))) continue;
            titles.push_back(OutputName(&d));
            // Only the first repeat_items definitions of the main level have a position. With
            // repeat_items 2, the titles run: first name, Pos1, second name, Pos2, then the rest
            // without positions. The number is the definition's index plus one, so a skipped
            // variable still uses one up.
            if (items && writer->include_repeat_info && level == &definitions->Main && i < writer->repeat_items)
                titles.push_back("Pos" + std::to_string(i + 1));
        }
    }
    const char *separator = CsvSeparator(writer);
    for (size_t i = 0; i < titles.size(); ++i) {
        if (i) IterAppend(output, separator);
        AppendCsvField(output, titles[i].data(), titles[i].size(), separator, false);
    }
    IterAppend(output, "\n", 1);
}

// Opens what WriteIterJSONTrailer closes, so flavour, single and repeat_mode must not change in
// between. With single set, the named member is left open after its colon and the one document's
// object becomes its value; otherwise an inner object with an array is opened.
void WriteIterJSONHeader(const iter_writer_state *writer, iter_output *output) {
    if (!writer) return;
    const bool chunks = writer->repeat_mode == ITER_REPEAT_CHUNK;
    if (FlavourOpensArray(writer->flavour)) {
        IterAppend(output, "[\n");
    } else if (writer->flavour == ITER_JSON_CLOUDANT) {
        IterAppend(output, chunks ? "{\"chunks\":[" : "{\"docs\":[");
    } else {
        IterAppend(output, "{", 1);
        AppendJsonString(output, writer->object_name[0] ? writer->object_name : ITER_DEFAULT_OBJECT_NAME);
        IterAppend(output, ":", 1);
        if (!writer->single) IterAppend(output, chunks ? " {\n \"chunks\":[" : " {\n \"documents\":[");
    }
    IterDeliver(output, ITER_DELIVER_FRAME);
}

// Writes only the comma between two objects, so the caller must call it between them and not after
// the last, since JSON allows no trailing comma.
void WriteIterJSONSeparator(const iter_writer_state *writer, int chunkObject, iter_output *output) {
    if (!writer) return;
    if (chunkObject)
        IterAppend(output, FlavourOpensArray(writer->flavour) ? ",\n" : ",");
    else
        IterAppend(output, ",\n");
    IterDeliver(output, ITER_DELIVER_FRAME);
}

void WriteIterJSONTrailer(const iter_writer_state *writer, DWORD count, iter_output *output) {
    if (!writer) return;
    if (writer->pretty) IterAppend(output, "\n", 1);
    if (FlavourOpensArray(writer->flavour)) {
        IterAppend(output, "]");
    } else if (writer->flavour == ITER_JSON_CLOUDANT) {
        IterAppend(output, "] }");
    } else if (writer->single) {
        // Closes just the outer object, as a single document opened no array and no inner object.
        IterAppend(output, " }");
    } else {
        char text[64];
        // Ends the array, adds the count beside it, then closes the inner and the outer object.
        // The count is written in this form only; the other flavours ignore it.
        std::snprintf(text, sizeof text, "],\n \"Count\":%lu\n}}", static_cast<unsigned long>(count));
        IterAppend(output, text);
    }
}

// Opens the document's object and leaves it open for the fields; WriteIterRowEnd closes it. If no
// member is written here, need_separator stays 0 and the first field starts without a comma.
void WriteIterJSONDocumentHead(iter_writer_state *writer, const iter_value_context *context, iter_output *output) {
    if (!writer || !context) return;
    const bool dudivi = writer->flavour == ITER_JSON_DUDIVI;
    NOTEHANDLE note = context->document;
    IterAppend(output, "{", 1);
    writer->need_separator = 0;
    if (dudivi && writer->href_base)
        HeadString(writer, output, "@href", std::string(writer->href_base) + writer->unid_text);
    if (writer->include_unid || dudivi) HeadString(writer, output, UnidKey(writer->flavour, true), writer->unid_text);
    if (dudivi) {
        // Without a note the id stays 0 and is written as "0", so the member is present either
        // way. The time members differ: each is left out when TimeText returns false.
        NOTEID id = 0;
        if (note) NSFNoteGetInfo(note, _NOTE_ID, &id);
        char text[96];
        std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(id));
        HeadString(writer, output, "@noteid", text);
        // The creation time comes from the note half of the UNID, which Notes forms from a time
        // stamp, so no note needs to be open for it.
        if (TimeText(writer->unid.Note, true, context->iso_form, text, sizeof text))
            HeadString(writer, output, "@created", text);
        TIMEDATE modified{};
        if (note) NSFNoteGetInfo(note, _NOTE_MODIFIED, &modified);
        if (TimeText(modified, true, context->iso_form, text, sizeof text))
            HeadString(writer, output, "@modified", text);
        std::string raw(kAuthorsRoom, '\0');
        WORD n = note ? NSFItemConvertToText(note, "$UpdatedBy", raw.data(), static_cast<WORD>(raw.size()), ',') : 0;
        HeadString(writer, output, "@authors", NoteText(context, raw.data(), n, n));
        // The buffer is used again for the form, so the authors must be written out first. The
        // returned length n bounds what is read, which keeps leftover author text out of the form.
        n = note ? NSFItemGetText(note, "Form", raw.data(), static_cast<WORD>(kFormRoom)) : 0;
        HeadString(writer, output, "@form", NoteText(context, raw.data(), n, n));
    }
    if (writer->include_parent_unid)
        HeadString(writer, output, ParentKey(writer->flavour, true), writer->parent_unid_text);
    if (writer->link_path) HeadString(writer, output, "LINKPATH", LinkPath(writer));
}

// CSV rows get all their leading columns here. JSON differs by kind: a chunk opens an object of
// its own, while attachment and file rows add members to the object that WriteIterJSONDocumentHead
// has already opened, so that must come first.
void WriteIterRowHead(iter_writer_state *writer, const iter_row *row, iter_output *output) {
    if (!writer || !row) return;
    const bool attachments = writer->repeat_mode == ITER_REPEAT_ATTACHMENT;
    const std::string name = row->name ? row->name : "";
    if (!IsJson(writer)) {
        writer->need_separator = 0;
        if (row->repeat_columns) {
            switch (row->kind) {
                case ITER_ROW_CHUNK:
                    HeadColumn(writer, output, name);
                    HeadColumn(writer, output, IterChunkTarget(row->target, row->number));
                    break;
                case ITER_ROW_ATTACHMENT:
                case ITER_ROW_FILE:
                    HeadColumn(writer, output, name);
                    HeadColumn(writer, output, std::to_string(row->number));
                    HeadColumn(writer, output, std::to_string(row->count));
                    break;
                // Three placeholder columns keep the row as wide as one with an attachment, so the
                // later columns stay under their titles.
                case ITER_ROW_NO_ATTACHMENTS:
                    HeadColumn(writer, output, "-NoAttachments-");
                    HeadColumn(writer, output, "0");
                    HeadColumn(writer, output, "0");
                    break;
                default:
                    break;
            }
        }
        // The column depends on the mode and not on the row's kind, so file rows and rows without
        // attachments fill it with zeros instead of shifting what follows.
        if (attachments && writer->include_hash)
            HeadColumn(writer, output, row->kind == ITER_ROW_ATTACHMENT && row->md5 ? row->md5 : kZeroDigits);
        if (writer->include_unid || attachments) HeadColumn(writer, output, writer->unid_text);
        if (writer->include_parent_unid) HeadColumn(writer, output, writer->parent_unid_text);
        if (writer->link_path) HeadColumn(writer, output, LinkPath(writer));
        return;
    }
    if (row->kind == ITER_ROW_CHUNK) {
        IterAppend(output, "{", 1);
        writer->need_separator = 0;
        if (writer->include_unid) HeadString(writer, output, UnidKey(writer->flavour, false), writer->unid_text);
        if (writer->include_parent_unid)
            HeadString(writer, output, ParentKey(writer->flavour, false), writer->parent_unid_text);
        if (writer->link_path) HeadString(writer, output, "LINKPATH", LinkPath(writer));
        if (row->repeat_columns) {
            HeadString(writer, output, "RT_Field", name);
            HeadString(writer, output, "target", IterChunkTarget(row->target, row->number));
        }
        return;
    }
    // need_separator is deliberately not reset on this path: it still tells whether the document
    // head wrote a member, and so whether "attname" needs a comma.
    if (!row->repeat_columns) return;
    const bool none = row->kind == ITER_ROW_NO_ATTACHMENTS;
    if (!none && row->kind != ITER_ROW_ATTACHMENT && row->kind != ITER_ROW_FILE) return;
    HeadString(writer, output, "attname", none ? std::string("-NoAttachments-") : name);
    // Position and count are written as bare JSON numbers, so they go through HeadEntry and not
    // HeadString, which would quote them.
    HeadEntry(writer, output, "attpos");
    IterAppend(output, std::to_string(none ? 0 : row->number).c_str());
    HeadEntry(writer, output, "attcount");
    IterAppend(output, std::to_string(none ? 0 : row->count).c_str());
}

void WriteIterRowEnd(iter_writer_state *writer, iter_output *output) {
    if (!writer) return;
    if (IsJson(writer) && writer->flavour == ITER_JSON_WATSON && writer->definition_note) return;  // units follow
    IterAppend(output, IsJson(writer) ? (writer->pretty ? "\n}" : "}") : "\n");
    // Cleared so the next row or object starts without a separator. The early return above leaves
    // both the object open and the flag as it was, so what follows can continue the same object.
    writer->need_separator = 0;
}
