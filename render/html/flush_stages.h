// The stages of one output flush, each from an input block into a bounded work area:
// character-set translation, the encoding step and the line wrapping. A stage that runs
// out of room reports it and leaves its state untouched, so that the flush can run the
// block again in smaller pieces. Internal to render/html.
#ifndef ZV_RENDER_HTML_FLUSH_STAGES_H
#define ZV_RENDER_HTML_FLUSH_STAGES_H

#include <stddef.h>
#include <stdio.h>

#include "render/html/output_characters.h"
#include "toolkit/session/render_options.h"

namespace flush {

// An output area of a stage: `room` bytes at `data`; a stage leaves a NUL behind its text.
struct Area {
    BYTE *data;
    size_t room;
};

// ---- Translation (output_translation.cpp) ----

// LMBCS -> the loaded target set (copied unchanged without one). false: out of room.
bool Translate(const BYTE *in, size_t length, NLS_PINFO target, Area out, size_t *produced);
// True when the target set writes tab, LF, CR and 0x20-0x7F as those same bytes, as mail
// and HTML sets do; false without a target.
bool KeepsAscii(NLS_PINFO target);

// ---- Encoding step (transfer_encodings.cpp) ----

// The value state that the encoding step carries from piece to piece and flush to flush.
struct EncodeState {
    LONG single_value;     // the value's opening quote or start column is still owed
    WORD carry_count;      // base64 bytes held back for the next block
    BYTE carry[3];
    DWORD csv_length;      // encoded bytes of the CSV value
    int ics_column;        // -1 at the start of a flush
    bool after_cr;         // quoted-printable: the last block ended in a CR
    bool line_after_cr;    // text without an encoding: the last block ended in a CR
    bool csv_cut;          // the CSV value was cut at its size limit
};

EncodeState LoadEncodeState(const xml_properties *ctx);
// Keeps the state after a piece went through; sets the collection's status on a cut.
void StoreEncodeState(xml_properties *ctx, const EncodeState &state);

// How the encoding step sees the render.
struct EncodeOptions {
    DWORD bits;             // output encoding bits
    TextCharacters chars;   // characters of the text being encoded
    WORD tab_width;         // blanks per TAB in quoted-printable (0: one)
    bool file_open;         // a caller's file or a part file receives the text
    bool caller_file;       // a caller's file is open
    bool plain_text;        // generation kind 0
    bool collection;        // the render belongs to a collection export
    bool already_cut;       // the collection's status already records a cut CSV value
};
EncodeOptions MakeEncodeOptions(const xml_properties *ctx, const TextCharacters &chars);

// Encodes one block. final: the last block of the render (base64 pads). false: out of room
// (the state is then unspecified: callers pass a copy).
bool Encode(ZADLsiSession *session, const EncodeOptions &options, EncodeState &state, const BYTE *in,
            size_t length, bool final, Area out, size_t *produced);
// Base64 straight into a file in lines of 76 characters ended by LF. 0 or 257 when the
// file reports a write error.
WORD EncodeBase64ToFile(ZADLsiSession *session, EncodeState &state, const BYTE *in, size_t length, bool final,
                        FILE *file);

// ---- Wrapping (line_wrap.cpp) ----

struct WrapOptions {
    WORD line_length;       // L, nonzero
    bool quoted_printable;
    bool mime;              // MIME mode: lines are kept below L
    bool file_open;         // LF line ends instead of CR LF
    bool part_file;         // a part file receives the text
    int line_end_mode;      // 0 none, 1 "AddNewlines=CRLF", 2 "AddNewlines=Yes" (NUL-separated)
    TextCharacters chars;   // characters of the text
    bool scan_forward = false;  // act on every event of a line from its start: the reference
                                // that the scan from the window's end is checked against
};
WrapOptions MakeWrapOptions(const xml_properties *ctx, const TextCharacters &chars);

// Wraps length bytes of text (the position `length` counts as the text's terminating NUL).
// false: out of room.
bool Wrap(const WrapOptions &options, const BYTE *in, size_t length, Area out, size_t *produced);

// ---- Sinks (output_sinks.cpp) ----

enum class Sink { Zip, CallerFile, PartFile, Event, Buffer };

// Creates the temporary MIME part file when a MIME render without a caller's file reaches
// its first intermediate flush ("RenderBegin=" off). Without success the render goes on
// without one.
void CreatePartFileIfDue(xml_properties *ctx, bool final);
// The first sink that applies.
Sink ChooseSink(const xml_properties *ctx, bool final);

// The line ends of text that goes out without an encoding towards a note or the event: CR
// LF for a CR alone; a CR that ends one block and a LF that begins the next are one line
// end (afterCr carries that from block to block). *changed false: the text needs no change
// and nothing was written. false: out of room. (A file's delivery makes every line end LF.)
bool ShapeLineEnds(const TextCharacters &chars, bool &afterCr, const BYTE *in, size_t length, Area out,
                   size_t *produced, bool *changed);

// How delivered text is shaped on its way out.
struct DeliverOptions {
    Sink sink;
    bool wrapped;           // the text went through the line wrapping
    bool translated;        // the text is already in the render's target set
    bool quoted_printable;
    bool unencoded;         // no encoding step shaped the text
    TextCharacters chars;   // characters of the text
};
// Hands text to the sink; text is a work area that delivery may rewrite. 0, 257 when the
// sink fails, 263 without a conversion buffer.
WORD Deliver(xml_properties *ctx, const DeliverOptions &options, BYTE *text, size_t length);

}  // namespace flush

#endif
