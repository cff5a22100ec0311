/* Hotspots: a run of rich text between a hotspot begin record and its end that links to a
 * URL or a note, shows a popup, runs a script, holds a button, a file, a section, an
 * embedded view or control. The hotspot renderer walks the hotspot's records itself, writes
 * the markup that wraps it and hands its contents back to the stream driver. Internal to
 * render/html. */
#ifndef ZV_RENDER_HTML_HOTSPOTS_H
#define ZV_RENDER_HTML_HOTSPOTS_H

#include <stddef.h>

#include <string>

#include "toolkit/records/record_storage.h"
#include "toolkit/session/render_options.h"

ZVP_BEGIN_DECLS

/* Renders the hotspot whose begin record (0xFFA9, 0xFFAD or the continuation 0xFF7E) is
 * current; beginSignature and level are the driver's (level already raised by one). Leaves
 * the record after the hotspot current. 0, or the failing status of a formula, a renderer
 * or the output (263 when it runs full). */
WORD ProcessXMLHotspot(xml_properties *ctx, WORD beginSignature, WORD level);

/* 1 when a link target may be written: a frame name (not in EPUB pages) or one of
 * "_blank", "_top", "_self", "_parent" in any case; 0 for any other name beginning '_'. */
int IsValidTarget(xml_properties *ctx, const char *target, WORD length);

ZVP_END_DECLS

namespace hotspot {

// What one hotspot call has opened: the file hotspot step shares it.
struct CallState {
    bool link_open = false;   // an anchor (or popup element) of this call is on the stack
    bool popup_open = false;  // it is an "acronym" popup
    // The opening tag as written, for reopening the anchor after nested content closed it;
    // empty when it could not be taken whole (a flush cut it).
    std::string opening;
    // On an EPUB page, the URL of a link written as its text, shown after the text at the
    // hotspot's end; empty for any other hotspot.
    std::string text_link_target;
    LONG text_link_before = 0;  // the render's text-link state when this call set it
};

// True for the three hotspot end records.
inline bool IsHotspotEnd(WORD signature) {
    return signature == 0xAA || signature == 0xAE || signature == 0x7F;
}
// True where a scan of a hotspot's own records stops: its end, a table cell or table end.
bool StopsScan(WORD signature);

// Appends length bytes to an attribute value at the write cursor, with '&', '"', '<' and
// '>' escaped; urlForm also writes a blank as "%20" and a backslash as "/", and in an EPUB
// page gives the value as PutUrl does. 0 or 263.
WORD PutAttributeText(xml_properties *ctx, const char *text, size_t length, bool urlForm);

// The URL of a link from its platform text, as every output writes it: pure ASCII, so that
// no later translation of the output changes it. The text goes into UTF-8; its host name
// then takes its IDNA form and every other character beyond ASCII, and every control, is
// percent-encoded as UTF-8 (AsciiUrl). An EPUB page's URL also has every character no URL
// holds percent-encoded, and a backslash turned into "/" (PercentEncodedUrl).
std::string UrlText(const xml_properties *ctx, const char *text, size_t length);

// Appends the URL of a link as an attribute value: UrlText escaped as PutAttributeText
// escapes, encodeNames ("URLEncodeFilenames=") taking the place of urlForm. 0 or 263.
WORD PutUrl(xml_properties *ctx, const char *text, size_t length, bool encodeNames);

// The end of an empty element's start tag: ">", or " />" in XHTML.
inline const char *EmptyElementEnd(const xml_properties *ctx) {
    return ctx->generation_kind == XKIND_XHTML ? " />" : ">";
}

// The note a render reads: the item's evaluation note, else the note that holds the item.
NOTEHANDLE EvaluationNote(const xml_properties *ctx);

// The record's data after a fixed part of fixedSize bytes: at most `length` bytes and never
// past the record's end.
size_t RecordTail(const record_storage *record, size_t fixedSize, size_t length, const char **text);

}  // namespace hotspot

#endif
