// Record writes shared by the text and insertion actions.
#include "toolkit/chunk/action_writes.h"

#include <algorithm>
#include <iterator>
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/paragraph_defs.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/records/generator_support.h"
#include "zvp/status.h"

// Writes text records with the session's pending colour, marks the item modified, and works out
// paragraph definitions from the context's parsed fields and from earlier records. Everything is
// passed through chunk_context, which supplies the writer, the current node and the paragraph
// changes.
STATUS WriteColouredText(chunk_context *context, const char *text, DWORD length, const BYTE *templ) {
    writer_context *writer = &context->writer;
    const _internal_SESS *s = context->session->priv;
    const DWORD rgb = s->pending_text_color;
    STATUS first = NOERROR;
    // Later writes go ahead after a failure, so a begin record still gets its end; the caller
    // receives the first error.
    const auto keep = [&first](STATUS status) {
        if (!first) first = status;
    };
    // A pending colour of 0 means none, and the text is written without the surrounding pair.
    if (rgb) keep(GenerateCDBegin(SIG_CD_TEXT, 0, writer));
    keep(GenerateCDText(text, length, templ, writer));
    if (rgb) {
        keep(GenerateCDColorValue(static_cast<BYTE>(SIG_CD_COLOR), rgb, s->pending_text_color_flags, writer));
        keep(GenerateCDEnd(SIG_CD_TEXT, 0, writer));
    }
    return first;
}

void TemplateWithOverride(chunk_context *context, BYTE *templ) { zvgen::FontFromContext(context, templ); }

void MarkItemModified(chunk_context *context) {
    if (context->chunk && context->chunk->item) context->chunk->item->Modified = 1;
}

// The out buffer must hold WRITER_PABDEF_IMAGE bytes.
void DefinitionInForce(const chunk_context *context, WORD id, BYTE *out) {
    const BYTE *image = context->writer.pabdef_image;
    const BYTE *from = image;
    DWORD length = WRITER_PABDEF_IMAGE;
    if (RecordWord(image, WRITER_PABDEF_IMAGE, 4) != id) {
        // The nearest earlier definition with this id wins; the current node itself is not
        // examined. If none matches, the writer's image is used despite its different id.
        for (const record_storage *n = context->node ? context->node->prev : nullptr; n; n = n->prev) {
            if (n->signature == SIG_CD_PABDEFINITION && NodeWord(n, 4) == id) {
                from = n->data;
                length = std::min<DWORD>(n->length, WRITER_PABDEF_IMAGE);
                break;
            }
        }
    }
    // Cleared first, so a shorter record leaves zeros after its end.
    std::memset(out, 0, WRITER_PABDEF_IMAGE);
    std::memcpy(out, from, length);
}

void ApplyParagraphChange(chunk_context *context, _CDPABDEFEXT *definition) {
    pab_parse_fields &f = context->pab_fields;
    // The template and the given values are passed as copies, so the context's own stay unchanged.
    _CDPABDEFEXT templ = context->pab_image[0];
    LONG row[PAB_GIVEN_COUNT];
    std::copy(std::begin(f.given[0]), std::end(f.given[0]), row);
    UpdateParagraph(definition, &templ, f.flags_add, f.flags_remove, f.flags2_add, f.flags2_remove, f.flags3_add,
                    f.flags3_remove, static_cast<WORD>(f.styles[0]), static_cast<WORD>(f.styles_clear[0]),
                    static_cast<SWORD>(f.shift_left), static_cast<SWORD>(f.shift_right),
                    static_cast<SWORD>(f.shift_left_percent), static_cast<SWORD>(f.shift_right_percent), row,
                    context->chunk_option, 0);
    definition->Header.Signature = SIG_CD_PABDEFINITION;
    definition->Header.Length =
        std::clamp<WORD>(definition->Header.Length, CDPABDEFINITION_SIZE, CDPABDEFINITION_EXT2_SIZE);
    // Rounds a length between two of the three record sizes up to the larger one.
    if (definition->Header.Length > CDPABDEFINITION_EXT_SIZE) definition->Header.Length = CDPABDEFINITION_EXT2_SIZE;
    else if (definition->Header.Length > CDPABDEFINITION_SIZE) definition->Header.Length = CDPABDEFINITION_EXT_SIZE;
}
