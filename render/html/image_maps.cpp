// Image maps: a CDMAPELEMENT and its CDAREAELEMENTs become one map element with one area
// element per clickable area, written before the picture that names the map in its
// usemap attribute.
#include <cstdio>
#include <cstring>

#include "render/html/element_ids.h"
#include "render/html/hotspots.h"
#include "render/html/image_run.h"
#include "render/html/images.h"
#include "render/html/markup.h"
#include "render/html/stream_output.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/session/utilities.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"

namespace {

using images::Put;
using images::PutValue;
using images::RecordText;
using images::Text;

// Walks a linked list of rich-text records and writes the map markup straight to the output.
// ProcessXMLMap finds the map record, names it and loops over the areas; for each, WriteShape adds
// the coordinates and AreaAttributes then consumes the records that follow, handing back the one
// where the walk resumes. A nonzero status stops further markup. MapName derives the name from the
// record and the render alone, so separate calls for the same map agree.
constexpr WORD kUrlLink = 1;  // HREF type of a URL

enum Shape : WORD { kRectangle = 1, kCircle = 2, kPolygon = 3, kDefault = 4 };

// Both the map loop and the attribute walk stop on these records, so an area's closing END must be
// stepped over before the map's own END is looked for.
bool EndsMap(WORD s) { return s == SIG_CD_END || s == SIG_CD_PARAGRAPH; }

// Coordinates are taken as signed here, before the callers widen them to long for printing.
LONG Long(const record_storage *r, size_t offset) { return static_cast<LONG>(NodeDword(r, static_cast<DWORD>(offset))); }

WORD WriteShape(xml_properties *ctx, const record_storage *area) {
    const size_t at = sizeof(CDAREAELEMENT);
    switch (NodeWord(area, offsetof(CDAREAELEMENT, Shape))) {
        case kRectangle:
            return Put(ctx, " shape=\"rect\" coords=\"%ld,%ld,%ld,%ld\"", static_cast<long>(Long(area, at)),
                       static_cast<long>(Long(area, at + 4)), static_cast<long>(Long(area, at + 8)),
                       static_cast<long>(Long(area, at + 12)));
        case kCircle: {
            // The box from 10,20 to 50,60 gives centre 30,40 and radius 20. The radius comes from
            // the horizontal extent alone; top and bottom only place the centre.
            const long left = Long(area, at), top = Long(area, at + 4), right = Long(area, at + 8),
                       bottom = Long(area, at + 12);
            const long x = (left + right) / 2, y = (top + bottom) / 2;
            // A rectangle stored right to left still has a radius: its size, never below 0.
            const long radius = right >= x ? right - x : x - right;
            return Put(ctx, " shape=\"circle\" coords=\"%ld,%ld,%ld\"", x, y, radius);
        }
        case kPolygon: {
            WORD status = Put(ctx, " shape=\"poly\" coords=\"");
            // The point count comes first, then 8 bytes per point: x at +2 and y at +6 for the
            // first one.
            const WORD count = NodeWord(area, static_cast<DWORD>(at));
            // Only the points the record holds.
            const size_t room = area->length > at + 2 ? (area->length - at - 2) / 8 : 0;
            // The stored count is capped by room: with 20 bytes after the fixed part, (20 - 2) / 8
            // allows two points even if the count says three.
            for (size_t i = 0; i < count && i < room && !status; ++i)
                status = Put(ctx, "%s%ld,%ld", i ? "," : "", static_cast<long>(Long(area, at + 2 + i * 8)),
                             static_cast<long>(Long(area, at + 6 + i * 8)));
            return status ? status : Put(ctx, "\"");
        }
        case kDefault: return Put(ctx, " shape=\"default\"");
        // An unknown shape is no error: the area is still written, without shape or coords.
        default: return 0;
    }
}

// The attributes of an area from the records after it; returns the record that ended
// them (NULL at the end of the list).
record_storage *AreaAttributes(xml_properties *ctx, record_storage *r, WORD &status) {
    for (; r && !EndsMap(r->signature) && !status; r = r->next) {
        switch (r->signature) {
            case SIG_CD_IDNAME: status = CalculateXMLIDName(r->data, ctx, nullptr, nullptr, 0); break;
            case SIG_CD_RESOURCE:
                if (NodeWord(r, offsetof(CDRESOURCE, Type)) == kUrlLink) {
                    // The URL lies behind the two hints, so hints of 4 and 6 bytes put it 10 bytes
                    // after the fixed part.
                    const size_t at = sizeof(CDRESOURCE) + NodeWord(r, offsetof(CDRESOURCE, ServerHintLength)) +
                                      NodeWord(r, offsetof(CDRESOURCE, FileHintLength));
                    const Text url = RecordText(r, at, NodeWord(r, offsetof(CDRESOURCE, Length1)));
                    status = Put(ctx, " href=\"");
                    if (!status) status = hotspot::PutUrl(ctx, url.data, url.length, false);
                    if (!status) status = Put(ctx, "\"");
                }
                break;
            case SIG_CD_ALTTEXT: {
                const Text alt = RecordText(r, sizeof(CDALTTEXT), NodeWord(r, offsetof(CDALTTEXT, Length)));
                status = images::PutAttribute(ctx, "alt", alt.data, alt.length);
                break;
            }
            case SIG_CD_TARGET: {
                const Text target = RecordText(r, sizeof(CDTARGET), NodeWord(r, offsetof(CDTARGET, TargetLength)));
                // The length is checked before the cast to WORD so that it cannot wrap. A target
                // that is refused is left out and the area stays.
                if (target.length <= 0xFFFF && IsValidTarget(ctx, target.data, static_cast<WORD>(target.length)))
                    status = images::PutAttribute(ctx, "target", target.data, target.length);
                break;
            }
            default: break;
        }
    }
    return r;
}

}  // namespace

namespace images {

void MapName(xml_properties *ctx, const record_storage *map, char *name, size_t size) {
    const Text own = RecordText(map, sizeof(CDMAPELEMENT), NodeWord(map, offsetof(CDMAPELEMENT, NameLength)));
    // Tests the length RecordText returned, not the stored one, so a record without usable name
    // text gets the generated name.
    if (own.length) {
        std::snprintf(name, size, "%.*s", static_cast<int>(own.length), own.data);
        return;
    }
    const DBREPLICAINFO &replica = RenderReplicaInfo(ctx);
    // Replica halves 85256A00 and 0012ABCD, item Body and sequence 7 give
    // "m85256a000012abcd-Body-7". The leading letter matters because the name also serves as an
    // XML id, which may not start with a digit.
    std::snprintf(name, size, "m%.8x%.8x-%s-%lu", static_cast<unsigned>(replica.ID.Innards[1]),
                  static_cast<unsigned>(replica.ID.Innards[0]), ItemName(ctx),
                  static_cast<unsigned long>(map->sequence));
}

}  // namespace images

// Accepts either the map record itself or the BEGIN in front of it. The result is 0 on every path;
// a failed write only ends the output early.
WORD ProcessXMLMap(xml_properties *ctx, record_storage *node, WORD, WORD) {
    if (debug_level > 2) AddInLogMessageText("PXMLL - IN", 0);
    if (!ctx || !node || !ctx->output_buffer) return 0;
    record_storage *map = node;
    if (NodeIsBegin(node, SIG_CD_MAPELEMENT)) {
        // The search from a BEGIN stops at the first END, so a map record belonging to something
        // later in the list is not picked up.
        for (map = node->next; map && map->signature != SIG_CD_END && map->signature != SIG_CD_MAPELEMENT;) map = map->next;
        if (!map || map->signature != SIG_CD_MAPELEMENT) return 0;
    } else if (node->signature != SIG_CD_MAPELEMENT) {
        return 0;
    }
    stream::TextEnd(ctx);
    char name[ZV_SCRATCH_SIZE];
    images::MapName(ctx, map, name, sizeof name);
    WORD status = Put(ctx, "<map name=\"");
    if (!status) status = PutValue(ctx, name, std::strlen(name));
    if (!status) status = Put(ctx, "\" id=\"");
    if (!status) status = PutValue(ctx, name, std::strlen(name));
    if (!status) status = Put(ctx, "\">");

    const char *close = ctx->generation_kind == XKIND_XHTML ? "/>" : ">";
    // There is no step in the loop header because each branch moves r itself; a new branch must do
    // so too or the loop will not end.
    for (record_storage *r = map->next; r && !EndsMap(r->signature) && !status;) {
        record_storage *area = nullptr;
        record_storage *stop = nullptr;
        if (r->signature == SIG_CD_AREAELEMENT) {
            area = r;
        } else if (NodeIsBegin(r, SIG_CD_AREAELEMENT)) {
            // Stops at an END or paragraph as well, so that an empty BEGIN does not claim the next
            // area's record.
            for (stop = r->next; stop && !EndsMap(stop->signature) && stop->signature != SIG_CD_AREAELEMENT;)
                stop = stop->next;
            if (stop && stop->signature == SIG_CD_AREAELEMENT) area = stop;
        }
        if (!area) {
            if (stop) {  // a BEGIN without its area: on after where the look-up stopped
                r = stop->next;
                continue;
            }
            if (NodeIsBegin(r, SIG_CD_AREAELEMENT)) break;  // the look-up ran to the end
            r = r->next;
            continue;
        }
        status = Put(ctx, "<area style=\"cursor:pointer;\"");
        if (!status) status = WriteShape(ctx, area);
        // Runs while the area tag is still open, so it must stay between the shape and the closing
        // text.
        record_storage *end = status ? nullptr : AreaAttributes(ctx, area->next, status);
        if (!status) status = Put(ctx, "%s", close);
        // No end record means the list ran out or a write failed; in the first case the map is
        // still closed below.
        if (!end) break;
        r = end->next;
    }
    if (!status) status = Put(ctx, "</map>");
    stream::TextEnd(ctx);
    return 0;
}
