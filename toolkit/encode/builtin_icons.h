/* The built-in images that rendered pages and exported books refer to, as Base64 text
 * without line breaks (one copy each, shared by the MIME writer, the HTML renderer and the
 * EPUB books):
 *   link icons     GIF89a 12 x 14: document link (926 bytes), view link (210), database
 *                  link (204), anchor link (114)
 *   contents       GIF89a 16 x 16 (388 bytes): the contents and thread-map icon
 *   broken link    GIF89a 21 x 21 (866 bytes)
 *   collapse       GIF89a 16 x 16 (842 bytes): the section icon
 *   title bar      JPEG 946 x 99, baseline (1,005 bytes): the left part of a collection
 *                  book's themed title bar; JPEG 1643 x 66, progressive (1,460 bytes): its
 *                  gradient */
#ifndef ZV_TOOLKIT_ENCODE_BUILTIN_ICONS_H
#define ZV_TOOLKIT_ENCODE_BUILTIN_ICONS_H

extern const char kBuiltinDocLinkGif[];
extern const char kBuiltinViewLinkGif[];
extern const char kBuiltinDatabaseLinkGif[];
extern const char kBuiltinAnchorLinkGif[];
extern const char kBuiltinContentsGif[];
extern const char kBuiltinBrokenLinkGif[];
extern const char kBuiltinCollapseGif[];
extern const char kBuiltinTitleBarLeftJpg[];
extern const char kBuiltinGradientTitleBarJpg[];

#endif
