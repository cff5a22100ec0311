// Elementary record generators: text runs, BEGIN/END brackets, hotspot ends, colour
// values, table tab labels, table-cell data flags, text envelopes and passthru HTML.
#include <algorithm>
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/records/writer_rules.h"
#include "toolkit/session/pool.h"
#include "zvp/cdrecords.h"
#include "zvp/charset.h"

using zvwriter::Put16;
using zvwriter::Put32;

namespace {

constexpr const char *kFileTag = "rtgen1";
constexpr DWORD kTextHeader = 8;
// Most text one record carries: the longest record the canonical conversion takes.
constexpr DWORD kMaxTextPerRecord = BODY_MAX_RECORD - kTextHeader;
// Leaves a zero byte behind even the longest label in GenerateTabLabel: 127 bytes from offset 4
// end at offset 130.
constexpr WORD kLabelMax = 127;

// One text record of at most kMaxTextPerRecord bytes of text.
STATUS WriteTextRecord(const BYTE *text, DWORD length, const BYTE *templ, writer_context *writer) {
    const DWORD recordLength = length + kTextHeader;
    BYTE *record = TavixAllocatePtr(writer->session, __LINE__, kFileTag, static_cast<int>(recordLength), 0);
    if (!record) return WRITER_STATUS_NO_MEMORY;
    if (templ) {
        // The template is the head of a text record with its own signature and length. Both are
        // overwritten below, so only its font in bytes 4 to 7 survives.
        std::memcpy(record, templ, kTextHeader);
    } else {
        const FONTID font = FONT_DEFAULT;
        std::memcpy(record + 4, &font, sizeof font);
    }
    Put16(record, SIG_CD_TEXT);
    Put16(record + 2, static_cast<WORD>(recordLength));
    // The text pointer may be NULL when the length is 0, so the copy is skipped then.
    if (length) std::memcpy(record + kTextHeader, text, length);
    STATUS status = CopyCDUpdated(record, SIG_CD_TEXT, recordLength, writer);
    TavixDeallocatePtr(writer->session, record);
    return status;
}

// Signature and length share the first word as one byte each, which puts the version at offset 2
// and the construct at 4. BEGIN and END differ only in the signature.
STATUS WriteBracket(BYTE signature, WORD construct, WORD version, writer_context *writer) {
    BYTE record[6] = {signature, 6};
    Put16(record + 2, version);
    Put16(record + 4, construct);
    return CopyCDUpdated(record, signature, sizeof record, writer);
}

// The chunk's item takes precedence; the writer's item serves when there is no chunk or the chunk
// has no item.
TavixRTItem *ContextItem(const chunk_context *context) {
    return context->chunk && context->chunk->item ? context->chunk->item : context->writer.item;
}

// A NULL result is valid: WriteTextRecord then falls back to FONT_DEFAULT.
const BYTE *ItemTemplate(const chunk_context *context) {
    TavixRTItem *item = ContextItem(context);
    return item && item->priv ? item->priv->text_record_template : nullptr;
}

STATUS CopyNode(const record_storage *node, writer_context *writer) {
    return CopyCDUpdated(node->data, node->signature, node->length, writer);
}

// Walks the envelope from its start to the first text or END record, copying what lies
// before it. Returns the node where it stopped (NULL at the end of the list).
const record_storage *CopyEnvelopeHead(const chunk_context *context, writer_context *writer, bool *sawBegin,
                                       STATUS *status) {
    // The node that stops the walk is not copied, so the caller decides whether to replay or
    // replace it. sawBegin is only ever set here, so the caller must start it at false.
    const record_storage *node = context->envelope_start;
    while (node && node->signature != SIG_CD_TEXT && node->signature != SIG_CD_END) {
        if (node->signature == SIG_CD_BEGIN) *sawBegin = true;
        *status = CopyNode(node, writer);
        node = node->next;
    }
    return node;
}

// From node on: over the text records, then every record up to the next END, then that END.
void CopyEnvelopeTail(const record_storage *node, writer_context *writer, STATUS *status) {
    while (node && node->signature == SIG_CD_TEXT) node = node->next;
    // A NULL node copies nothing, and a list without a further END is copied to its last record.
    for (; node; node = node->next) {
        *status = CopyNode(node, writer);
        if (node->signature == SIG_CD_END) break;
    }
}

}  // namespace

// Returns how many bytes of the text, at most limit, hold whole characters. It counts the
// characters in the range, asks for their byte length and drops one character at a time until they
// fit: with limit 5, four single-byte characters and a two-byte one need 6 bytes, so the result is
// 4.
DWORD WholeLMBCSCharacters(const BYTE *text, DWORD limit) {
    NLS_PINFO info = OSGetLMBCSCLS();
    WORD chars = 0;
    if (NLS_string_chars(text, static_cast<WORD>(limit), &chars, info) != NLS_SUCCESS) return limit;
    for (; chars > 0; --chars) {
        WORD bytes = 0;
        if (NLS_string_bytes(text, chars, &bytes, info) != NLS_SUCCESS) return limit;
        // A byte count of 0 becomes limit, so that the loop in GenerateCDText always advances.
        if (bytes <= limit) return bytes ? bytes : limit;
    }
    return limit;
}

// Every record of a split text gets the same template, so the font does not change at a cut. The
// first failing write ends the split, and records already written stay.
STATUS GenerateCDText(const char *text, DWORD length, const BYTE *templ, writer_context *writer) {
    if (!writer) return WRITER_STATUS_BAD_RECORD;
    if (!text) length = 0;
    const BYTE *at = reinterpret_cast<const BYTE *>(text);
    // A length of 0 also takes this path and still writes one record, a bare header with its font.
    // GenerateField relies on this after its END record.
    if (length <= kMaxTextPerRecord) return WriteTextRecord(at, length, templ, writer);
    // A longer text goes out in several records, each cut at a character boundary, so
    // that no record length passes what a record can hold.
    STATUS status = NOERROR;
    while (length > 0) {
        const DWORD piece = length <= kMaxTextPerRecord ? length : WholeLMBCSCharacters(at, kMaxTextPerRecord);
        status = WriteTextRecord(at, piece, templ, writer);
        if (status) return status;
        at += piece;
        length -= piece;
    }
    return status;
}

STATUS GenerateCDBegin(WORD construct, WORD version, writer_context *writer) {
    return WriteBracket(static_cast<BYTE>(SIG_CD_BEGIN), construct, version, writer);
}

STATUS GenerateCDEnd(WORD construct, WORD version, writer_context *writer) {
    return WriteBracket(static_cast<BYTE>(SIG_CD_END), construct, version, writer);
}

// The two-byte hotspot end goes out first, inside the bracket that the END record with the same
// construct then closes.
STATUS GenerateLinkEnd(chunk_context *context, WORD construct) {
    const BYTE end[2] = {static_cast<BYTE>(SIG_CD_V4HOTSPOTEND), 2};
    CopyCDUpdated(end, SIG_CD_V4HOTSPOTEND, sizeof end, &context->writer);
    return GenerateCDEnd(construct, 0, &context->writer);
}

STATUS GenerateSectionEnd(chunk_context *context, WORD construct) { return GenerateLinkEnd(context, construct); }

// The lowest byte of the colour goes first: 0x112233 is stored as 0x33, 0x22, 0x11. The top byte
// of the argument is dropped and byte 7 stays zero. The RGB flag is added to whatever flags the
// caller passes.
STATUS GenerateCDColorValue(BYTE signature, DWORD color, WORD flags, writer_context *writer) {
    BYTE record[8] = {signature, 8};
    Put16(record + 2, static_cast<WORD>(flags | COLOR_VALUE_FLAGS_ISRGB));
    record[4] = static_cast<BYTE>(color);
    record[5] = static_cast<BYTE>(color >> 8);
    record[6] = static_cast<BYTE>(color >> 16);
    return CopyCDUpdated(record, signature, sizeof record, writer);
}

// The record has a fixed size of 140 bytes whatever the label's length. A NULL label leaves the
// label bytes zero, and the value is written all the same.
STATUS GenerateTabLabel(WORD value, const char *label, WORD length, writer_context *writer) {
    BYTE record[140] = {};
    Put16(record, SIG_CD_TABLELABEL);
    Put16(record + 2, sizeof record);
    const WORD copy = std::min(length, kLabelMax);
    if (label) {
        // The label ends at its first NUL or at the given length, whichever comes first, so the
        // source needs no terminator within that length.
        const void *nul = std::memchr(label, 0, copy);
        const size_t n = nul ? static_cast<const char *>(nul) - label : copy;
        std::memcpy(record + 4, label, n);
    }
    Put16(record + 138, value);
    return CopyCDUpdated(record, SIG_CD_TABLELABEL, sizeof record, writer);
}

// Bytes 6 to 11 stay zero; the two values follow them at offsets 12 and 16.
STATUS GenerateTableCellData(BYTE signature, DWORD value1, DWORD value2, writer_context *writer) {
    BYTE record[20] = {signature, 20};
    Put16(record + 2, 2);
    Put16(record + 4, 0x83);
    Put32(record + 12, value1);
    Put32(record + 16, value2);
    return CopyCDUpdated(record, signature, sizeof record, writer);
}

// Replays the stored envelope with its own first text record; any text records directly behind
// that one are skipped by CopyEnvelopeTail.
STATUS GenerateTextEnvelope(chunk_context *context) {
    writer_context *writer = &context->writer;
    bool sawBegin = false;
    STATUS status = NOERROR;
    const record_storage *stop = CopyEnvelopeHead(context, writer, &sawBegin, &status);
    // Without a text or END record the whole list has already been copied.
    if (!stop) return status;
    status = CopyNode(stop, writer);
    // Only an envelope that stopped at its text still has its closing records to replay.
    if (sawBegin && stop->signature == SIG_CD_TEXT) CopyEnvelopeTail(stop, writer, &status);
    return status;
}

// Replays the envelope with the given text in place of its text records. If the envelope has no
// text, the walk stops at its END, so the new text lands just before that END. Without an envelope
// only the text is written.
STATUS GenerateTextEnvelopeData(const char *text, WORD length, const BYTE *templ, chunk_context *context) {
    writer_context *writer = &context->writer;
    bool sawBegin = false;
    STATUS status = NOERROR;
    const record_storage *stop = CopyEnvelopeHead(context, writer, &sawBegin, &status);
    status = GenerateCDText(text, length, templ, writer);
    // The closing records are replayed only if the head held a BEGIN, so no END goes out unpaired.
    if (context->envelope_start && sawBegin && stop) CopyEnvelopeTail(stop, writer, &status);
    return status;
}

// The flag in the writer makes consecutive calls share one HTMLBEGIN record: only the first call
// writes it.
STATUS GeneratePassthruText(const char *text, WORD length, chunk_context *context) {
    writer_context *writer = &context->writer;
    if (!writer->passthru_html) {
        BYTE begin[8] = {};
        Put16(begin, SIG_CD_HTMLBEGIN);
        Put16(begin + 2, sizeof begin);
        CopyCDUpdated(begin, SIG_CD_HTMLBEGIN, sizeof begin, writer);
        writer->passthru_html = 1;
    }
    // A length of 0 means NUL-terminated text. The measured length is capped at 65,535, the most a
    // WORD can hold.
    if (length == 0 && text) length = static_cast<WORD>(std::min<size_t>(std::strlen(text), 0xFFFF));
    return GenerateCDText(text, length, ItemTemplate(context), writer);
}
