// The import record list: appending record nodes at the insertion point or the tail, the
// text, BEGIN and END emitters, element properties as property text, and the route that
// sends a chunk writer's records into the list.
#include "import/html/record_list.h"

#include <cstring>
#include <new>

#include "import/html/body_walk.h"
#include "import/html/import_context.h"
#include "import/html/property_text.h"
#include "import/html/style_lookup.h"
#include "import/html/text_runs.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/records/record_output.h"
#include "toolkit/records/record_storage.h"
#include "toolkit/records/record_writer.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"

namespace {

// A text record starts with a signature word, a length word and a four-byte FONTID; the text
// follows at byte 8.
constexpr DWORD kTextHeader = 8;
// Longest text a text record's 16-bit length word allows.
constexpr DWORD kTextLengthWordMax = 0xFFFF - kTextHeader;
// What a text record adds to the paragraph counter besides its text.
constexpr LONG kTextRecordWeight = 20;
constexpr STATUS kNoMemory = 263;
constexpr STATUS kBadArgument = 257;

// A failure armed by a test for this allocation.
bool FailureDue() {
    // Zero means nothing is armed, and testing it first keeps the unsigned counter from wrapping.
    // With the counter at 3, two allocations succeed, the third fails, and the counter then rests
    // at 0.
    if (gImportRecordFailures == 0) return false;
    return --gImportRecordFailures == 0;
}

// Writes the low byte first whatever the host's byte order; 0x1234 is stored as 34 12.
void PutWord(BYTE *at, WORD value) {
    at[0] = static_cast<BYTE>(value);
    at[1] = static_cast<BYTE>(value >> 8);
}

// The last node of the list, found from its tail (or head) forward.
record_storage *LastNode(const html_import_context *context) {
    // The stored tail is only a starting point: records may have been linked behind it without the
    // context being told, so the walk goes on to the real end. Null for an empty list.
    record_storage *last = context->record_tail ? context->record_tail : context->record_head;
    if (last)
        while (last->next) last = last->next;
    return last;
}

// Builds the six-byte record shared by BEGIN and END: signature byte, length byte, version,
// construct. The version comes first in the record although it comes second in the parameters. The
// local array may go out of scope afterwards because CopyCDUpdatedToRec copies it.
STATUS Bracket(BYTE signature, WORD construct, WORD version, html_import_context *context) {
    BYTE record[6] = {signature, sizeof record};
    PutWord(record + 2, version);
    PutWord(record + 4, construct);
    return CopyCDUpdatedToRec(record, signature, sizeof record, context);
}

// ---- The record store's import hooks ----

STATUS HookCopyRecord(html_import_context *import, const void *record, WORD signature, DWORD length) {
    return CopyCDUpdatedToRec(record, signature, length, import);
}
record_storage *HookLastEmitted(html_import_context *import) { return import ? import->last_record : nullptr; }
record_storage *HookInsertionPoint(html_import_context *import) { return import ? import->insert_after : nullptr; }
// The pointer leads into the context's own buffer, so it is valid only as long as the context; an
// empty text counts as no style.
const char *HookLinkStyle(html_import_context *import) {
    return import && import->font_color_text[0] ? import->font_color_text : nullptr;
}

// The text node of the link being imported, whose styled text the link generators write
// in place of the plain link text (none: the generators write the link text themselves).
Node *LinkTextNode(html_import_context *import) { return import ? import->link_text_node : nullptr; }

// Asks about the same node that HookImportText then imports, so the two answers belong together.
int HookCurrentIsText(html_import_context *import) { return NodeIsText(LinkTextNode(import)) ? 1 : 0; }
STATUS HookImportText(chunk_context *chunk, html_import_context *import) {
    return ImportHTMLText(chunk, import, LinkTextNode(import));
}

}  // namespace

DWORD gImportRecordFailures = 0;

// Logs the caller's line and sets a flag in the context that is not cleared here. Without a
// context only the log message remains.
void ReportImportOutOfMemory(html_import_context *context, int line) {
    AddInLogMessageText("Out of memory at %d in %s", kNoMemory, line, HTML_IMPORT_FILE_TAG);
    if (context) context->out_of_memory = 1;
}

// Drops remembered paragraph records from the slots that ParagraphDefinition keeps. It has to run
// before such a record is freed, because a later lookup reads the ids of the remembered nodes. A
// null node empties every slot.
void ForgetImportRecord(html_import_context *context, const record_storage *node) {
    if (!context) return;
    // Only paragraph records are remembered.
    if (node && node->signature != SIG_CD_PABREFERENCE && node->signature != SIG_CD_PABDEFINITION) return;
    // Reference and definition are cleared together, since a definition means nothing without the
    // reference it was found for.
    for (size_t i = 0; i < sizeof context->margin_references / sizeof context->margin_references[0]; ++i)
        if (!node || node == context->margin_references[i] || node == context->margin_definitions[i])
            context->margin_references[i] = context->margin_definitions[i] = nullptr;
}

// Finds the nearest definition with the reference's id that precedes it in the list. One slot per
// id modulo the slot count remembers the last answer. For example, once reference A has led to
// definition D, a later reference B of the same id walks back only to A and takes D from the slot.
record_storage *ParagraphDefinition(html_import_context *context, record_storage *reference) {
    const WORD id = RecordPabId(reference);
    if (!context || !reference || reference->signature != SIG_CD_PABREFERENCE || !id) return nullptr;
    constexpr size_t kSlots = sizeof context->margin_references / sizeof context->margin_references[0];
    // Ids that differ by a multiple of the slot count share a slot, which is why the remembered
    // ids are compared before the slot is used.
    record_storage *&known = context->margin_references[id % kSlots];
    record_storage *&remembered = context->margin_definitions[id % kSlots];
    // The walk back ends at the reference an earlier call found for the same id: nothing of
    // the id lies between, so the definition found then is the answer, and the records
    // before it are not passed again.
    const bool usable = known && RecordPabId(known) == id && (!remembered || RecordPabId(remembered) == id);
    record_storage *definition = nullptr;
    if (usable && known == reference) {
        definition = remembered;
    } else {
        for (record_storage *r = reference->prev; r; r = r->prev) {
            if (r->signature == SIG_CD_PABDEFINITION && RecordPabId(r) == id) {
                definition = r;
                break;
            }
            if (usable && r == known) {
                // This may be null: that the earlier search found no definition is remembered as
                // well.
                definition = remembered;
                break;
            }
        }
    }
    known = reference;
    remembered = definition;
    return definition;
}

// Links the node behind the insertion point when there is one, otherwise at the end of the list,
// and keeps head, tail and last record in step.
void AppendImportRecord(html_import_context *context, record_storage *node) {
    if (!context || !node) return;
    if (context->insert_after) {
        context->insert_after->InsertRecordAfter(node);
        // The insertion point moves on to the new node, so that records appended one after another
        // keep their order.
        context->insert_after = node;
        if (!context->record_tail) {
            // The context holds no list yet, but the insertion point may already have records
            // before it, so the head is found by walking back.
            record_storage *first = node;
            while (first->prev) first = first->prev;
            context->record_head = first;
            context->record_tail = LastNode(context);
        } else {
            // An insertion in the middle leaves the tail where it was; one behind the tail moves
            // it to the new node.
            context->record_tail = LastNode(context);
        }
    } else if (record_storage *last = LastNode(context)) {
        last->InsertRecordAfter(node);
        context->record_tail = node;
    } else {
        context->record_head = context->record_tail = node;
    }
    context->last_record = node;
}

// Copies the record into a new node and appends it, so the caller keeps its own buffer. A null
// record is accepted only with length 0. The node's signature is taken from the parameter, not
// read from the bytes.
STATUS CopyCDUpdatedToRec(const void *record, WORD signature, DWORD length, html_import_context *context) {
    if (!context || (!record && length)) return kBadArgument;
    record_storage *node = FailureDue() ? nullptr : NewRecordNodeWithData(length);
    if (!node) {
        ReportImportOutOfMemory(context, __LINE__);
        return kNoMemory;
    }
    if (length) std::memcpy(node->data, record, length);
    node->signature = signature;
    AppendImportRecord(context, node);
    return 0;
}

// Returns a node that is not yet in any list; the caller has to append it. Null means either that
// the text is too long for the length word, which is not reported, or that the allocation failed,
// which is.
record_storage *GenerateCDTextToNewRecord(html_import_context *context, const char *text, DWORD length,
                                          const BYTE *templ, int rightToLeft) {
    if (!text) length = 0;
    if (length > kTextLengthWordMax) return nullptr;
    const DWORD recordLength = length + kTextHeader;
    record_storage *node = FailureDue() ? nullptr : NewRecordNodeWithData(recordLength);
    if (!node) {
        ReportImportOutOfMemory(context, __LINE__);
        return nullptr;
    }
    BYTE *data = node->data;
    const WORD signature = rightToLeft ? SIG_CD_RTLTEXT : SIG_CD_TEXT;
    if (templ) {
        // Only the template's font, bytes 4 to 7, survives: signature and length are overwritten
        // below.
        std::memcpy(data, templ, kTextHeader);
    } else {
        const FONTID font = FONT_MAKE(FONT_FACE_SANS, 0, 0, context ? context->base_point_size : 10);
        std::memcpy(data + 4, &font, sizeof font);
    }
    PutWord(data, signature);
    // The length word counts the header too: five bytes of text give 13.
    PutWord(data + 2, static_cast<WORD>(recordLength));
    if (length) std::memcpy(data + kTextHeader, text, length);
    node->signature = signature;
    node->sequence = 1;
    return node;
}

// Splits long text into several records with the same template. When an allocation fails midway,
// the pieces already appended stay in the list.
STATUS GenerateCDTextToRec(const char *text, DWORD length, const BYTE *templ, html_import_context *context) {
    if (!context) return kBadArgument;
    if (!text) length = 0;
    const BYTE *at = reinterpret_cast<const BYTE *>(text);
    DWORD done = 0;
    // The loop runs at least once, so empty text still yields one record that is just a header and
    // carries the font.
    do {
        DWORD piece = length - done;
        // The cut falls between LMBCS characters, as a multi-byte character divided over two
        // records could not be read from either.
        if (piece > IMPORT_TEXT_RECORD_MAX) piece = WholeLMBCSCharacters(at + done, IMPORT_TEXT_RECORD_MAX);
        // A piece of 100 bytes adds 120 to the counter, an empty one 20.
        context->paragraph_text_bytes += static_cast<LONG>(piece) + kTextRecordWeight;
        record_storage *node = GenerateCDTextToNewRecord(context, text ? text + done : nullptr, piece, templ,
                                                         context->right_to_left != 0);
        if (!node) return kNoMemory;
        AppendImportRecord(context, node);
        done += piece;
    } while (done < length);
    return 0;
}

STATUS GenerateCDBeginToRec(WORD construct, WORD version, html_import_context *context) {
    return Bracket(static_cast<BYTE>(SIG_CD_BEGIN), construct, version, context);
}

STATUS GenerateCDEndToRec(WORD construct, WORD version, html_import_context *context) {
    return Bracket(static_cast<BYTE>(SIG_CD_END), construct, version, context);
}

// Appends one pair per style found, such as color='red' and a blank, behind the text the output
// already holds. The name list ends with a null pointer. A pair that does not fit is left out
// whole, while a shorter one after it may still go in.
void CreatePropertiesStringFromArgs(Node *element, const char *const *names, _CSSSRuleHeader *rules,
                                    _CSSSRuleHeader *extra, char *output, size_t size) {
    PropertyText out(output, size, true);
    if (!element || !names) return;
    for (const char *const *name = names; *name; ++name) {
        BOOL copied = 0;
        char *value = FindStyleValue(element, *name, &copied, rules, extra);
        if (!value) continue;
        // A value holding all three possible quote characters gets no pair, because its end could
        // not be found again.
        if (const char quote = PropertyQuote(value)) out.Add("%s=%c%s%c ", *name, quote, value, quote);
        // The value belongs to this function only when the lookup says it made a copy.
        if (copied) MemFree(value);
    }
}

// Fills only hooks that are still empty, so calling it again changes nothing and hooks set
// elsewhere stay in force.
void ConnectHtmlImportHooks(void) {
    html_import_hooks &h = gHtmlImportHooks;
    if (!h.copy_record) h.copy_record = &HookCopyRecord;
    if (!h.last_emitted) h.last_emitted = &HookLastEmitted;
    if (!h.insertion_point) h.insertion_point = &HookInsertionPoint;
    if (!h.current_is_text) h.current_is_text = &HookCurrentIsText;
    if (!h.import_text) h.import_text = &HookImportText;
    if (!h.link_style) h.link_style = &HookLinkStyle;
}

void RouteWriterToImport(writer_context *writer, html_import_context *context) {
    if (!writer) return;
    // The hooks are connected before the writer learns of the import, since its records reach the
    // list through them. A null context ends the route but leaves the hooks connected.
    if (context) ConnectHtmlImportHooks();
    writer->import = context;
}
