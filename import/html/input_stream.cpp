// Input streams over a file, a text and a loaded body, and the character reader.
#include "import/html/input_stream.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "import/html/parse_input.h"
#include "import/html/parser.h"
#include "import/html/parser_memory.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/record_storage.h"
#include "zvp/cdrecords.h"

namespace {

// The real end of a source, told apart from a byte 0xFF that a text or body reads as -1.
constexpr int kSourceEnd = INT_MIN;

constexpr WORD kSigFileSegment = 0x0060;
constexpr DWORD kTextHeader = 8;      // text record: header and FONTID
constexpr DWORD kSegmentHeader = 20;  // file segment record: its fixed part

StreamIn *NewStream(int encoding) {
    auto *in = static_cast<StreamIn *>(MemAlloc(sizeof(StreamIn)));
    if (!in) {
        FatalParserError(PARSER_OUT_OF_MEMORY);
        return nullptr;
    }
    std::memset(in, 0, sizeof *in);
    in->encoding = encoding;
    in->curline = 1;
    in->curcol = 1;
    return in;
}

// ---- Records of a body ----

bool IsParagraph(const record_storage *r) { return r->signature == SIG_CD_PARAGRAPH; }

bool IsTextRecord(const record_storage *r) {
    if (r->signature == SIG_CD_TEXT || r->signature == SIG_CD_RTLTEXT) return r->length != kTextHeader;
    return r->signature == kSigFileSegment;
}

// The record's text: from its view, or from its data after the fixed part.
void TextRange(const record_storage *r, const char **start, const char **end) {
    const char *data = reinterpret_cast<const char *>(r->data);
    *start = *end = nullptr;
    if (r->signature != kSigFileSegment && r->side) {
        const auto *view = static_cast<const text_view *>(r->side);
        *start = view->text;
        *end = view->text ? view->text + view->length : nullptr;
        return;
    }
    if (!data) return;
    const DWORD head = r->signature == kSigFileSegment ? kSegmentHeader : kTextHeader;
    if (r->length <= head) {
        *start = *end = data + r->length;
        return;
    }
    *start = data + head;
    *end = data + r->length;
}

const char *TextEnd(const record_storage *r) {
    const char *start, *end;
    TextRange(r, &start, &end);
    return end;
}

// Skips records up to a text or paragraph record (from r itself on) and makes it current.
// True when one was found.
bool SkipToTextOrParagraph(body_context *body, record_storage *r) {
    while (r && !IsTextRecord(r) && !IsParagraph(r)) r = r->next;
    body->current_record = r;
    body->text_cursor = nullptr;
    if (r && IsTextRecord(r)) {
        const char *end;
        TextRange(r, &body->text_cursor, &end);
    }
    return r != nullptr;
}

// Steps 1 to 3 for a body: the next byte as a signed value, a space at a paragraph.
int ReadBodyByte(body_context *body) {
    for (;;) {
        record_storage *r = body->current_record;
        if (!r) return kSourceEnd;
        if (body->text_cursor && body->text_cursor < TextEnd(r))
            return static_cast<signed char>(*body->text_cursor++);
        body->text_cursor = nullptr;
        r = r->next;
        body->current_record = r;
        if (!r) return kSourceEnd;
        if (IsParagraph(r)) return ' ';
        if (!SkipToTextOrParagraph(body, r)) return kSourceEnd;
        if (IsParagraph(body->current_record)) return ' ';
        // A text record: its first byte next (an empty text moves on again).
    }
}

bool FillFileBlock(StreamIn *in) {
    if (in->file_end || !in->file) return false;
    if (!in->file_block) {
        in->file_block = static_cast<BYTE *>(MemAlloc(STREAM_FILE_BLOCK));
        if (!in->file_block) {
            FatalParserError(PARSER_OUT_OF_MEMORY);
            in->file_end = 1;
            return false;
        }
    }
    in->file_block_position = 0;
    in->file_block_length = static_cast<DWORD>(std::fread(in->file_block, 1, STREAM_FILE_BLOCK, in->file));
    if (in->file_block_length == 0) in->file_end = 1;
    return in->file_block_length > 0;
}

// Steps 1 to 3: the source's next value, or kSourceEnd.
int ReadSourceValue(StreamIn *in) {
    if (in->file) {
        if (in->file_block_position >= in->file_block_length && !FillFileBlock(in)) return kSourceEnd;
        return in->file_block[in->file_block_position++];
    }
    if (in->body) return ReadBodyByte(in->body);
    if (!in->text || in->text_position >= in->text_length) return kSourceEnd;
    return static_cast<signed char>(in->text[in->text_position++]);
}

}  // namespace

StreamIn *OpenInput(FILE *file) {
    StreamIn *in = NewStream(gLumbrixOptions.char_encoding);
    if (in) in->file = file;
    return in;
}

StreamIn *OpenInputFromText(const char *text, DWORD length) {
    StreamIn *in = NewStream(gLumbrixOptions.char_encoding);
    if (!in) return nullptr;
    in->text = text;
    in->text_length = text && length == 0 ? static_cast<DWORD>(std::strlen(text)) : length;
    return in;
}

StreamIn *OpenInputFromBodyContext(body_context *body, void *bodyExtra) {
    StreamIn *in = NewStream(gLumbrixOptions.char_encoding);
    if (!in) return nullptr;
    in->body = body;
    in->body_extra = bodyExtra;
    if (!body) return in;
    record_storage *r = body->current_record ? body->current_record->next : body->head;
    body->current_record = r;
    body->text_cursor = nullptr;
    if (r && !IsParagraph(r)) SkipToTextOrParagraph(body, r);
    return in;
}

void FreeInputStream(StreamIn *in) {
    if (!in) return;
    if (in->lexer && in->lexer->in == in) in->lexer->in = nullptr;
    MemFree(in->file_block);
    MemFree(in);
}

int ReadCharFromStream(StreamIn *in) {
    if (!in) return STREAM_END;
    int c = ReadSourceValue(in);
    if (c == kSourceEnd) return STREAM_END;
    // A byte 0xFF of a text or a body reads as -1. In raw encoding it is a byte of an LMBCS
    // character like any other (the trail byte of many), and in UTF-8 and ISO-2022 a byte
    // that starts no character: each reads as the file source reads it, so that no letter
    // and no text after it is lost. The single-byte encodings keep it as the code page's
    // non-breaking space.
    if (c == -1 && (in->encoding == ENC_RAW || in->encoding == ENC_UTF8 || in->encoding == ENC_ISO2022)) c = 0xFF;
    if (in->encoding == ENC_ISO2022) {
        if (c == 27) {
            in->state = 1;
            return c;
        }
        switch (in->state) {
            case 1: in->state = c == '$' ? 2 : c == '(' ? 4 : 0; break;
            case 2: in->state = c == '(' ? 3 : 5; break;
            case 3: in->state = 5; break;
            case 4: in->state = 0; break;
            case 5: return (c & 0xFF) | 0x80;
            default: break;
        }
        return c & 0xFF;
    }
    if (in->encoding == ENC_UTF8) {
        in->entity_space = 0;
        const int b = c & 0xFF;
        int count, value;
        if ((b & 0xE0) == 0xC0) count = 1, value = b & 0x1F;
        else if ((b & 0xF0) == 0xE0) count = 2, value = b & 0x0F;
        else if ((b & 0xF8) == 0xF0) count = 3, value = b & 0x07;
        else if ((b & 0xFC) == 0xF8) count = 4, value = b & 0x03;
        else if ((b & 0xFE) == 0xFC) count = 5, value = b & 0x01;
        else return b;  // no lead pattern: the value as it is
        for (int i = 0; i < count; ++i) {
            const int next = ReadSourceValue(in);
            if (next == kSourceEnd) return STREAM_END;
            value = (value << 6) | (next & 0x3F);
        }
        return value;
    }
    if (c == -1) {
        in->entity_space = 1;
        return ' ';
    }
    in->entity_space = 0;
    // Bytes 0x80 to 0xFE of a text or body read as the characters 128 to 254, as from a file.
    return c & 0xFF;
}

// ---- Blocks for the parse ----

const BYTE *StreamBlock(StreamIn *in, size_t *length) {
    *length = 0;
    if (!in) return nullptr;
    if (in->file) {
        if (in->file_block_position >= in->file_block_length && !FillFileBlock(in)) return nullptr;
        *length = in->file_block_length - in->file_block_position;
        return in->file_block + in->file_block_position;
    }
    if (body_context *body = in->body) {
        const record_storage *r = body->current_record;
        if (!r || !body->text_cursor) return nullptr;
        const char *end = TextEnd(r);
        if (body->text_cursor >= end) return nullptr;
        *length = static_cast<size_t>(end - body->text_cursor);
        return reinterpret_cast<const BYTE *>(body->text_cursor);
    }
    if (!in->text || in->text_position >= in->text_length) return nullptr;
    *length = in->text_length - in->text_position;
    return reinterpret_cast<const BYTE *>(in->text + in->text_position);
}

void StreamSkip(StreamIn *in, size_t count) {
    if (in->file) in->file_block_position += static_cast<DWORD>(count);
    else if (in->body) in->body->text_cursor += count;
    else in->text_position += static_cast<DWORD>(count);
}

BOOL StreamReadsSigned(const StreamIn *in) { return in && !in->file; }

size_t StreamSizeHint(StreamIn *in) {
    if (!in) return 0;
    if (in->file) {
        struct stat st;
        const long at = std::ftell(in->file);
        if (fstat(fileno(in->file), &st) != 0 || at < 0 || st.st_size < at) return 0;
        return static_cast<size_t>(st.st_size - at);
    }
    if (body_context *body = in->body) {
        size_t total = 0;
        for (const record_storage *r = body->current_record; r; r = r->next) {
            if (!IsTextRecord(r)) continue;
            const char *start, *end;
            TextRange(r, &start, &end);
            if (start && end > start) total += static_cast<size_t>(end - start);
        }
        return total;
    }
    return in->text && in->text_position < in->text_length ? in->text_length - in->text_position : 0;
}
