// The frame of an EPUB page: the XML declaration, the html element, the head with its
// title, and the end of the document. Only the EPUB form writes them.
#include "render/html/epub_page.h"

#include <cstring>
#include <string>

#include "render/html/markup.h"
#include "toolkit/api/epub_package.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/session/properties.h"

namespace {

WORD Put(xml_properties *ctx, const std::string &text) { return strcat_shift(ctx, XBUF_OUTPUT, text.c_str()); }

// The language of the book: "dc:language=" of the render's options, else "en".
std::string Language(xml_properties *ctx) {
    char value[PROPERTY_VALUE_MAX + 1] = "";
    if (ctx->properties && ExtractProperty(ctx->properties, "dc:language=", value) && value[0])
        return EPubMarkupText(ctx->session, value, std::strlen(value), 64);
    return "en";
}

std::string Title(xml_properties *ctx) {
    const TavixRTItem *item = ctx->item;
    const NOTEHANDLE note = item ? (item->evaluation_note ? item->evaluation_note : item->Handle) : 0;
    std::string title = EPubNoteTitle(ctx->session, note);
    if (!title.empty()) return title;
    const char *entry = ctx->zip_entry_name ? ctx->zip_entry_name : "";
    const char *slash = std::strrchr(entry, '/');
    const char *name = slash ? slash + 1 : entry;
    title = EPubMarkupText(ctx->session, name, std::strlen(name));
    return title.empty() ? "Page" : title;
}

}  // namespace

WORD EPubPageStart(xml_properties *ctx) {
    if (!EPubPage(ctx)) return 0;
    return Put(ctx, "<?xml version='1.0' encoding='utf-8'?>\r\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
                    "xmlns:epub=\"http://www.idpf.org/2007/ops\" xml:lang=\"" +
                        Language(ctx) + "\">");
}

WORD EPubHeadStart(xml_properties *ctx) {
    if (!EPubPage(ctx)) return 0;
    return Put(ctx, "<head><title>" + Title(ctx) + "</title>");
}

WORD EPubHeadEnd(xml_properties *ctx) { return EPubPage(ctx) ? Put(ctx, "</head>") : 0; }

WORD EPubBodyStart(xml_properties *ctx) { return EPubPage(ctx) ? Put(ctx, "<body><div class='RTBody'>") : 0; }

WORD EPubPageEnd(xml_properties *ctx) { return EPubPage(ctx) ? Put(ctx, "</div></body></html>") : 0; }
