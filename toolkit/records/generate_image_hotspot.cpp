// Image-map areas: an area of an image map with its link, formula or target frame, in a
// new map or added to the map of the picture being written.
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "toolkit/records/attribute_readers.h"
#include "toolkit/records/generator_support.h"
#include "toolkit/session/properties.h"
#include "zvp/cdrecords.h"

using namespace zvgen;
using zvwriter::Get16;
using zvwriter::Put16;
using zvwriter::Put32;

namespace {

// Adds one clickable area to an image map. GenerateImageHotspot finds the record to attach to,
// from the context or from a running HTML import, and then joins the map that ends there, copies
// the one that follows, or starts a new one. Inside an area bracket it writes the shape and
// coordinates, the attributes, a link or a formula event, and the target frame, and it closes the
// map when asked and when the map is its own to close. The map element counts areas by shape, so a
// new or copied map is written with the new area already counted.
constexpr STATUS kNothingToAttach = 1028;
constexpr size_t kMapFixed = 36;
constexpr size_t kAreaFixed = 32;
constexpr size_t kEventFixed = 32;
constexpr size_t kTargetFixed = 12;
// Six strings of up to 4096 bytes behind the 26 fixed ones, 24602 bytes in all.
constexpr size_t kIdNameRoom = 26 + 6 * 4096;

// Area shapes and the map element's counter of each.
constexpr WORD kShapeRectangle = 1, kShapeCircle = 2, kShapePolygon = 3, kShapeDefault = 4;
// The offsets don't follow the shape numbers, so the counters are to be reached through this
// function only. An unknown shape is counted as a rectangle, as ShapeOf also treats it.
int CounterOffset(WORD shape) {
    switch (shape) {
    case kShapeDefault: return 10;
    case kShapeCircle: return 14;
    case kShapePolygon: return 16;
    default: return 12;
    }
}

WORD ShapeOf(const char *text) {
    if (!text) return kShapeRectangle;
    // Words are matched anywhere in the text and in any case, so both "poly" and "polygon" work.
    if (stristr(text, "default")) return kShapeDefault;
    if (stristr(text, "rect")) return kShapeRectangle;
    if (stristr(text, "circle")) return kShapeCircle;
    if (stristr(text, "poly")) return kShapePolygon;
    return kShapeRectangle;
}

bool IsBracket(const record_storage *node, WORD signature, WORD construct) {
    // The length is tested before the word at offset 4 is read, since shorter records don't reach
    // that far.
    return node && node->signature == signature && node->length >= 6 && Get16(node->data + 4) == construct;
}

// Copies the map that follows node (from its BEGIN up to, not including, its END or the
// list's last node), counting the new area in the map element.
STATUS ReplayMap(const record_storage *node, WORD shape, writer_context *writer) {
    STATUS status = NOERROR;
    for (const record_storage *n = node->next; n && n->next; n = n->next) {
        if (IsBracket(n, SIG_CD_END, SIG_CD_MAPELEMENT)) break;
        if (n->signature == SIG_CD_MAPELEMENT && n->length >= kMapFixed) {
            // The count is raised in a copy, which leaves the stored record unchanged; a circle
            // count of 3 goes out as 4. The length test above guarantees that the counter lies
            // within the record.
            Record copy(n->data, n->data + n->length);
            const int at = CounterOffset(shape);
            Put16(copy.data() + at, static_cast<WORD>(Get16(copy.data() + at) + 1));
            status = CopyCDUpdated(copy.data(), n->signature, n->length, writer);
        } else {
            status = CopyCDUpdated(n->data, n->signature, n->length, writer);
        }
    }
    return status;
}

STATUS WriteNewMap(WORD shape, writer_context *writer) {
    GenerateCDBegin(SIG_CD_MAPELEMENT, 1, writer);
    Record map = WordRecord(SIG_CD_MAPELEMENT, kMapFixed);
    // Counters start at 1, not 0, and the new area's shape gets 2: a first circle gives default 1,
    // rectangle 1, circle 2, polygon 1.
    for (WORD s : {kShapeDefault, kShapeRectangle, kShapeCircle, kShapePolygon})
        Put16(map.data() + CounterOffset(s), s == shape ? 2 : 1);
    return Write(map, SIG_CD_MAPELEMENT, writer);
}

STATUS WriteArea(ZADLsiSession *session, WORD shape, const char *shapeText, const char *coords,
                 const char *properties, writer_context *writer) {
    Record area = WordRecord(SIG_CD_AREAELEMENT, kAreaFixed);
    Put16(area.data() + 8, shape);
    char value[PROPERTY_VALUE_MAX + 1];
    if (properties && ExtractProperty(properties, "TabIndex=", value))
        Put16(area.data() + 10, static_cast<WORD>(std::strtol(value, nullptr, 10)));
    // A default area has no coordinates, so its record ends with the fixed part.
    if (shape != kShapeDefault) {
        // Grown to the largest size first so that ParseCoords can write straight into the record,
        // then cut to the bytes it reports.
        area.resize(kAreaFixed + COORDS_MAX_BYTES);
        const DWORD bytes = ParseCoords(session, shapeText, coords, area.data() + kAreaFixed);
        area.resize(kAreaFixed + std::min<DWORD>(bytes, COORDS_MAX_BYTES));
    }
    return Write(area, SIG_CD_AREAELEMENT, writer);
}

STATUS WriteIdName(ZADLsiSession *session, const char *name, const char *properties, writer_context *writer) {
    Record r = WordRecord(SIG_CD_IDNAME, 26);
    // A given name wins: it goes into the first string and the properties are not read for this
    // record.
    if (name) {
        Put16(r.data() + 4, static_cast<WORD>(std::min<size_t>(std::strlen(name), 0xFFFF - 26)));
        Append(r, std::string_view(name, Get16(r.data() + 4)));
        return Write(r, SIG_CD_IDNAME, writer);
    }
    // The properties are filled into a record of full size, which is then cut to the length stored
    // at offset 2. If none applies, no record is written and the result is still success.
    r.resize(kIdNameRoom);
    if (!ApplyPropertiesToIDNAMERecord(session, reinterpret_cast<CDIDNAME *>(r.data()), r.size(), nullptr, "Hotspot",
                                       properties, nullptr))
        return NOERROR;
    r.resize(Get16(r.data() + 2));
    return Write(r, SIG_CD_IDNAME, writer);
}

// The click formula the image-hotspot operation compiled into the session's text buffer.
STATUS WriteFormulaEvent(ZADLsiSession *session, WORD signature, writer_context *writer) {
    Record event = WordRecord(signature, kEventFixed);
    const WORD length = session->text_length;
    Put16(event.data() + 8, 1);  // click
    Put16(event.data() + 10, 1);  // formula
    Put32(event.data() + 12, length);
    Append(event, std::string_view(session->text_buffer, std::min<size_t>(length, ZV_TEXT_BUFFER_SIZE)));
    return Write(event, signature, writer);
}

}  // namespace

STATUS GenerateImageHotspot(const char *shapeText, const char *coords, const char *url, const char *name,
                            const char *target, DWORD continueMap, DWORD closeMap, const char *properties,
                            chunk_context *context) {
    ZADLsiSession *session = context->session;
    writer_context *writer = &context->writer;
    html_import_context *import = writer->import;
    const record_storage *node = context->node;
    if (import) {
        // During an import the context's node is ignored. The last record emitted comes first, and
        // the insertion point is asked only when there is none.
        node = gHtmlImportHooks.last_emitted ? gHtmlImportHooks.last_emitted(import) : nullptr;
        if (!node && gHtmlImportHooks.insertion_point) node = gHtmlImportHooks.insertion_point(import);
    }
    // Returns before any record is written, so a missing picture leaves the output unchanged.
    if (!node) return kNothingToAttach;

    const WORD shape = ShapeOf(shapeText);
    bool existingMap = false;
    STATUS status = NOERROR;
    if (import && !continueMap) {
        // The importer opened the map itself.
    } else if (IsBracket(node, SIG_CD_END, SIG_CD_MAPELEMENT)) {
        // The map ends at this very node, so nothing is copied and its counters stay as they are.
        existingMap = true;
    } else if (IsBracket(node->next, SIG_CD_BEGIN, SIG_CD_MAPELEMENT)) {
        existingMap = true;
        // The copy stops before the map's END, so the area written next falls inside the map.
        status = ReplayMap(node, shape, writer);
    } else {
        status = WriteNewMap(shape, writer);
    }

    status = GenerateCDBegin(SIG_CD_AREAELEMENT, 1, writer);
    status = WriteArea(session, shape, shapeText, coords, properties, writer);
    status = WriteIdName(session, name, properties, writer);
    // A link takes precedence over a compiled formula. With neither, the area is written without
    // an action.
    if (url) {
        status = WriteUrlResource(url, writer);
    } else if (session->priv->hotspot_code_kind == 1) {
        status = WriteFormulaEvent(session, SIG_CD_EVENT, writer);
        char value[PROPERTY_VALUE_MAX + 1];
        if (properties && ExtractProperty(properties, "CommonJavaScript=", value) && strcasecmp(value, "Yes") == 0)
            status = WriteFormulaEvent(session, SIG_CD_EVENT_FF66, writer);
    }
    if (target && *target) {
        Record frame = WordRecord(SIG_CD_TARGET, kTargetFixed);
        // The cut leaves room for the zero byte: 12 + 65522 + 1 = 65535, the most a 16-bit length
        // can hold. The stored length doesn't count that byte.
        const size_t length = std::min<size_t>(std::strlen(target), 0xFFFF - kTargetFixed - 1);
        Put16(frame.data() + 4, static_cast<WORD>(length));
        Append(frame, std::string_view(target, length));
        frame.push_back(0);
        status = Write(frame, SIG_CD_TARGET, writer);
    }
    status = GenerateCDEnd(SIG_CD_AREAELEMENT, 1, writer);
    // Outside an import, a map that was already there gets no END here even if closeMap is set; a
    // new one is left open without closeMap so that further areas can follow.
    if (closeMap && (!existingMap || import)) status = GenerateCDEnd(SIG_CD_MAPELEMENT, 1, writer);
    return status;
}
