// The working state of one picture while ProcessXMLGraphic renders it, shared by the
// source forms (image_sources.cpp, image_files.cpp). Internal to render/html.
#ifndef ZV_RENDER_HTML_IMAGE_RUN_H
#define ZV_RENDER_HTML_IMAGE_RUN_H

#include <stddef.h>

#include <string>
#include <string_view>

#include "render/html/image_names.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/render_options.h"

namespace images {

// The graphic run: the CDGRAPHIC and the records after it up to the first END or text
// record or the next CDGRAPHIC; the last record of each kind it holds (the first
// image-resource reference).
struct Run {
    record_storage *graphic = nullptr;
    record_storage *stop = nullptr;        // the END or text record that ended the run, or NULL
    record_storage *header = nullptr;      // CDIMAGEHEADER
    record_storage *bitmap = nullptr;      // CDBITMAPHEADER
    record_storage *caption = nullptr;
    record_storage *alt = nullptr;
    record_storage *floating = nullptr;    // image float record
    record_storage *alignment = nullptr;   // image alignment record
    record_storage *storage = nullptr;     // CDSTORAGELINK
    record_storage *border = nullptr;
    record_storage *map = nullptr;         // CDMAPELEMENT
    record_storage *idname = nullptr;
    record_storage *resource = nullptr;    // image-resource reference (HREF of type 3, class 19)
    WORD image_type = 1;
    image_kind kind{};
    char *author = nullptr;                // author attributes text (pooled), or NULL
    const item_segment *segment = nullptr; // the stored item that holds the graphic
    char unid[33] = "";                    // the note's UNID, 32 upper-case hexadecimal digits
    bool src_written = false;
    bool border_attribute = false;         // the source form wrote the element's border attribute
    bool flushed = false;                  // output went out while the element was written
    WORD status = 0;                       // of the last look-up, flush or file written
    // The page shows the picture as text instead of an element that would name what is
    // not there (a file not written, a resource the message does not carry): its
    // alternate text, else text_fallback.
    bool as_text = false;
    std::string text_fallback;
    // A picture loaded from its link that the page gave no size (its identity class
    // "NBase;"): shown at its own size, the link's recorded size not written.
    bool own_size = false;
};

// The record's own text of `length` bytes from `offset`, bounded by the record.
struct Text {
    const char *data = nullptr;
    size_t length = 0;
};
Text RecordText(const record_storage *node, size_t offset, size_t length);

// Appends a printf text at the write cursor. 0 or 263.
WORD Put(xml_properties *ctx, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Appends ` name="value"` of a number.
WORD PutNumber(xml_properties *ctx, std::string_view name, int value);
// Appends text from the rich text as an attribute value: '&', '<', '>' and '"' escaped.
WORD PutValue(xml_properties *ctx, const char *text, size_t length);
// ` name="value"` with the value escaped as by PutValue.
WORD PutAttribute(xml_properties *ctx, const char *name, const char *value, size_t length);
// Formats into a text of `size` bytes; false (and an empty text) when it does not fit:
// paths and URLs are refused, never cut.
bool FormatText(char *text, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
// A generated alt is due: no alternate text and "WAICompliant=" on.
bool GeneratedAltDue(const xml_properties *ctx, const Run &run);
// The item name of the render ("" without one).
const char *ItemName(const xml_properties *ctx);
// The image directory (or the session's temporary directory) without a trailing slash,
// made when it is set and not yet made in this render. false when it cannot be made.
bool ImageDirectory(xml_properties *ctx, char *dir, size_t size);
// The last part of a name from the rich text, after its last '/' or '\\': a plain file
// name, never "." or ".." nor a name of the writers' own hidden kinds (changed as
// zvfiles::DocumentFileName changes it). false when nothing usable is left.
bool PlainFileName(const char *name, size_t length, char *out, size_t size);

// ---- Image maps (image_maps.cpp) ----
// The name of a map: its own, else "m", the database's replica ID, the item name and the
// CDMAPELEMENT's sequence number.
void MapName(xml_properties *ctx, const record_storage *map, char *name, size_t size);

// ---- Sources (image_sources.cpp) ----
// The note's UNID and the item segment of the graphic.
void FindImagePlace(xml_properties *ctx, Run &run);
// The data: URL of a small enough picture; true when it went inline.
bool WriteInlineSource(xml_properties *ctx, Run &run);
// The in-place forms: storage links, content ids, the web server's URLs, EPUB paths.
void WriteInPlaceSource(xml_properties *ctx, Run &run);

// ---- Files and resources (image_files.cpp) ----
void WriteDiskSource(xml_properties *ctx, Run &run);
void WriteResourceSource(xml_properties *ctx, Run &run);
// The src of an image-resource reference. 0, or 263 without memory for its name.
WORD WriteResourceReference(xml_properties *ctx, Run &run);

}  // namespace images

#endif
