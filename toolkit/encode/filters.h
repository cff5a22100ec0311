/* Import and export filters listed in NOTES.INI, library modules, the font for an
 * attachment icon's caption, and the table of file icons by extension. */
#ifndef ZV_TOOLKIT_ENCODE_FILTERS_H
#define ZV_TOOLKIT_ENCODE_FILTERS_H

#include "toolkit/session/session.h"

#define FILTER_FIELD_SIZE 256  /* each output of DetermineImportExportDLL */
#define ICON_FONT_PATH_SIZE 64 /* the font path output of IconFont */
#define ICON_TABLE_ENTRIES 53  /* 52 texts and the NULL that ends the table */

ZVP_BEGIN_DECLS

/* File icons: entry 0 "DEFAULT,<Base64 GIF>", then "<EXTENSION>,<Base64 GIF>" for 51
 * extensions, then NULL. */
extern const char *const icon_array_[ICON_TABLE_ENTRIES];

/* Finds the filter for the file's extension (the text from the last '.' on; the given
 * text itself when isExtension) among EDITIMP1..99 (import) or EDITEXP1..99: the first
 * entry holding it (case ignored) with at least four commas. Copies its third and fourth
 * comma-separated fields into module and field (FILTER_FIELD_SIZE bytes each, cut) and
 * returns 1; else 0. */
int DetermineImportExportDLL(ZADLsiSession *session, const char *fileName, char *module, char *field, int import,
                             int isExtension);
/* Loads a library module: the platform's status (0 loaded), 1028 for a missing or empty
 * name or a missing output. */
STATUS LoadModuleForLibrary(const char *name, HMODULE *module);
/* The font file (64 bytes) and point size for an attachment icon's caption: with
 * defaults, IconFont= of the properties or ZUVOIconFont; otherwise by the script of the
 * name's first multi-byte character (arialuni.ttf by default when defaults are asked
 * for). With defaults the size is IconPtSize= or ZUVOIconPtSize, 12 when missing or 0,
 * clamped to 8..72. 1 when both outputs are given, else 0. */
int IconFont(ZADLsiSession *session, const char *fileName, const char *properties, int defaults, char *fontPath,
             WORD *pointSize);
/* The Base64 GIF of the icon for the name's extension, the default icon when there is
 * none (no name, no '.', an extension over 10 characters or unknown). */
const char *FileIconByExtension(const char *fileName);

ZVP_END_DECLS

#include <vector>

/* The default file icon (the table's first entry) as GIF bytes. */
std::vector<BYTE> DefaultFileIconGif();

#endif
