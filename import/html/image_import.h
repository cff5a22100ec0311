/* Image import: an img or v:imagedata element of imported HTML becomes rich-text graphic
 * records in the import's record list. The source is tried in a fixed order: bytes the
 * import holds (a package entry, a data: URL, a MIME image part), image resources, the
 * system's own link and attachment icons, an attachment of a note reached by URL, by UNID
 * or through an image view, a file under the base path, an image of a rich-text field that
 * the system's HTML export rendered as a URL (copied back from its records), and as the
 * last resort a storage link that loads the URL later. The element's image map then
 * becomes image-map hotspots.
 *
 * Notes named by the HTML are opened as the process's user (note_access.h). A note other
 * than the one being imported is read only with the import's resolve_other_notes option;
 * nothing is deleted unless delete_image_notes is set and preserve_image_notes is not, and
 * then only the note whose attachment this image was just written from. */
#ifndef ZV_IMPORT_HTML_IMAGE_IMPORT_H
#define ZV_IMPORT_HTML_IMAGE_IMPORT_H

#include <string>
#include <string_view>

#include "import/html/parse_tree.h"
#include "zvp/types.h"

struct html_import_context;
struct chunk_context;

/* What the image import gathered from one element. */
struct image_attributes {
    WORD width = 0;               /* pixels; 0: the image's own size */
    WORD height = 0;
    bool width_given = false;
    bool height_given = false;
    bool width_unknown = false;   /* the only sizes given tell no pixels (a percentage, auto) */
    bool height_unknown = false;
    std::string_view source;      /* the src attribute's text (NUL-terminated behind) */
    std::string map_name;
    bool border_present = false;  /* the element has a border attribute */
    short border_width = 0;       /* its value as an integer */
    std::string border_text;      /* its value as text */
    std::string align;
    std::string alt;
    std::string hspace;
    std::string vspace;
};

/* Records written for one image: the first failing status among them (0 when none failed). */
struct image_outcome {
    STATUS first_failure = 0;
    void Note(STATUS status) {
        if (status && !first_failure) first_failure = status;
    }
};

ZVP_BEGIN_DECLS

/* An HTML length in pixels: in, cm, mm, pt, pc, px, em and ex anywhere in the text (in that
 * order of tests) convert the number at its start; a text without a unit that begins and
 * ends with a digit is taken as pixels when above 0 (or 0 with allow_zero_size); anything
 * else gives dflt. Truncated toward zero, 16 bits. */
short CalculatedSizePixels(const html_import_context *context, const char *text, short dflt);

/* Imports one img or v:imagedata element at the insertion point. 0 when nothing was
 * written (also for an element without src); otherwise the first failing status of the
 * records written for the image and its map, 263 when a property text could not be had. */
STATUS ImportHTMLGraphic(chunk_context *chunk, html_import_context *context, Node *element, WORD depth);

ZVP_END_DECLS

/* Copies an image of a rich-text field that the system's HTML export named by URL
 * ("<db>/0/<UNID>/<field>/<index>.<offset>?OpenElement&FieldElemFormat=...") back from its
 * records, adjusted to the element's size, alt text, border, alignment and spacing.
 * Returns true when it copied the image; the records' first failure goes to *outcome. */
bool CopyRoundTripImage(chunk_context *chunk, html_import_context *context, Node *element,
                        const image_attributes &image, image_outcome *outcome);

#endif
