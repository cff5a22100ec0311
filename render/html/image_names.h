/* How a picture of a body is named in the output: the words that go with its image type,
 * the URL start of the files written beside the output, and the content id under which a
 * MIME message carries it. The HTML refers to the picture as "cid:<id>" and the MIME
 * writer writes its part as "Content-ID: <id>", so both take the id from here. */
#ifndef ZV_RENDER_HTML_IMAGE_NAMES_H
#define ZV_RENDER_HTML_IMAGE_NAMES_H

#include <stddef.h>

#include "zvp/types.h"

/* The words of an image type (the image header's type word; 1 without a header). */
struct image_kind {
    const char *subtype;    /* of "image/..." and data: URLs: "gif", "png", "jpeg" */
    const char *extension;  /* of files: "gif", "png", "jpg" */
    const char *alt_word;   /* of generated alternate texts: "GIF", "PNG", "JPEG" */
    int content_number;     /* first number of the content id: 1, 3, 2 */
};
image_kind ImageKindOf(WORD imageType);

/* The start of the URL of a file written beside the output into the image directory (a
 * picture, a link icon): the image URL directory, "file://" in front of it when it begins
 * with a drive letter, and "/" after it when it is set (all empty without one). */
class xml_properties;
struct image_url_start {
    const char *file;
    const char *directory;
    const char *slash;
};
image_url_start ImageUrlStart(const xml_properties *ctx);

/* Size of a content id text with its NUL. */
constexpr size_t IMAGE_CONTENT_ID_SIZE = 64;
/* The content id of a picture: "_%d_%.6d%.6X" of the kind's number, the item index and
 * the picture's offset in that item, then the note half of the note's UNID (its last 16
 * hexadecimal digits), all upper case. */
void FormatImageContentId(char *id, size_t size, WORD imageType, DWORD itemIndex, DWORD offset,
                          const char *noteHalf);

#endif
