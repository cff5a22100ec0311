/* The rich-text item: the toolkit's handle on one rich-text item of a note. This header
 * declares the members that the record store works with (the session, the registry link,
 * the bound note and item name, the private state with the container type, the record
 * conversion buffers, the loaded and output bodies, the font table, the style mappings
 * and the text record template); the bindings, chunks, properties and the other
 * operations of the item join them in the order given here. */
#ifndef ZV_TOOLKIT_API_RTITEM_H
#define ZV_TOOLKIT_API_RTITEM_H

#include <stddef.h>

#include "toolkit/records/font_table.h"
#include "toolkit/records/style_mappings.h"
#include "toolkit/session/session.h"
#include "zvp/cdrecords.h"
#include "zvp/types.h"

struct body_context;

/* Container types of a bound item. */
#define RTITEM_CONTAINER_RICHTEXT 0
#define RTITEM_CONTAINER_MIME 3

/* Size of each record conversion buffer. */
constexpr DWORD RTITEM_CONVERSION_BUFFER_SIZE = 65406;

/* The item's private state. */
class _internal_RTITEM {
public:
    WORD container_type;                 /* RTITEM_CONTAINER_*; set by the bindings */
    /* Record conversion buffers (pooled, allocated on first use, RTITEM_CONVERSION_BUFFER_SIZE
     * bytes each): the first receives each conversion's result, the second holds the
     * working copy of a native record on its way to canonical form. */
    tavix_allocation *conversion_block;
    BYTE *conversion_buffer;
    tavix_allocation *work_block;
    BYTE *work_buffer;
    body_context *current_body;          /* the loaded records; NULL while nothing is loaded */
    body_context *output_body;           /* the records a rewrite writes */
    /* The note's faces: the 8 standard faces (filled by the item's constructor), then
     * those of "$Fonts" (InitialFontTable; reloaded after every change the item makes). */
    font_table fonts;
    style_mapping *style_list;           /* first style-mapping list */
    style_mapping *internal_style_list;  /* the renderer's cache */
    /* Text record new text runs start from: 0xFF85, length 8, FONTID (face, attributes,
     * colour, size); its FONTID is the item's default text font. */
    BYTE text_record_template[8];

    _internal_RTITEM() { InitializeVariables(); }
    /* Every member zero or NULL. */
    void InitializeVariables();
};

class TavixRTItem {
public:
    ZADLsiSession *session;              /* owns the item's memory and registry; not owned */
    TavixRTItem *next_item;              /* link of the session's list of live items */
    char *item_name;                     /* bound item name (array new), or NULL */
    NOTEHANDLE Handle;                   /* the bound note, or 0 */
    _internal_RTITEM *priv;              /* owned */
    /* Settings and flags the record writer and the generators read or set. */
    WORD AutoMergeText = 0;              /* the writer sets it to 0 */
    const char *URLFont = nullptr;       /* link fonts; NULL means the default text */
    const char *HyperlinkFont = nullptr;
    const char *PopUpFont = nullptr;
    DWORD merge_requested = 0;           /* the writer met an empty text inside a text bracket */
    WORD Modified = 0;                   /* set by operations that change the item, and by the
                                          * generators that give it new paragraph definitions */
    BYTE text_defaults[4] = {'\n', 1, 0, 0}; /* line-break character and three text settings */

    /* An unbound item, registered with the session (when there is one). */
    explicit TavixRTItem(ZADLsiSession *session);
    /* Frees the name, the conversion buffers and both bodies; unregisters. */
    ~TavixRTItem();
    TavixRTItem(const TavixRTItem &) = delete;
    TavixRTItem &operator=(const TavixRTItem &) = delete;

    /* Record conversion (toolkit/records/canonical.cpp). Fixed-part sizes of a signature
     * in native and canonical form; a signature the conversion does not know gives the
     * record length. */
    static WORD NonCanonicalLength(WORD signature, WORD length);
    static WORD CanonicalLength(WORD signature, WORD length);
    /* Converts one record and returns it in the first conversion buffer, valid until the
     * next conversion through this item; *length in: the record's length, out: the
     * converted length. NULL (length unchanged) when length is NULL, when the canonical
     * length is above 64,382 (a native long-form record may be 2 bytes longer), or when a
     * buffer cannot be allocated; from canonical form also for a byte-form record that
     * would grow past the 254 bytes its length byte can hold. */
    BYTE *ConvertToCanonicalData(const BYTE *record, WORD signature, DWORD *length);
    BYTE *ConvertFromCanonicalData(const BYTE *record, WORD signature, DWORD *length);

    /* Font table (toolkit/records/font_table.cpp). Statuses of the platform pass through. */
    /* Loads the note's "$Fonts" behind the standard faces: 0 (also when there is none),
     * 257 when "$Fonts" is not composite (table unchanged), or the look-up status. */
    STATUS InitialFontTable();
    /* Sets the table from a canonical font table record of `length` bytes (no type word):
     * its faces, at most 246 and no more than the bytes hold, behind the standard faces;
     * NULL leaves the standard faces only. Returns 0. */
    STATUS RecordFontFaces(const BYTE *record, DWORD length);
    /* The face id of a face name, adding the face to the note's "$Fonts" when it is not
     * there (letters, digits and blanks of the name are kept, at most 31). The generic
     * families serif, cursive, fantasy (0), monospace (4) and sans-serif (1) add nothing.
     * 0 when the name is empty or the face cannot be added; "$Fonts" then stays as it was. */
    BYTE AddToFontTable(const char *name, BYTE family);
    /* AddToFontTable(name, 0) for an item bound to a note, else 0. */
    BYTE DefineFont(const char *name);
    /* 1 and the name (leading blanks skipped, cut to size - 1) of the first entry with that
     * face id; 0 when there is none. */
    int FindFaceByID(BYTE faceId, char *buffer, size_t size = FONT_FACE_NAME_SIZE);
    /* The names of all entries joined by ","; names that do not fit are left out. 1. */
    int ListFontFaces(char *buffer, size_t size);
    /* An RTF font table of the entries: three fixed fonts, Wingdings (its font number in
     * *wingdings, when given) and the note's faces as \f5 onwards. Cut at a whole font
     * when the buffer is short. 1. */
    int ListFontFacesAsRTF(char *buffer, size_t size, WORD *wingdings = nullptr);
    /* Does nothing; 0. */
    STATUS MapFontTable(const char *text, WORD number, DWORD value, void *pointer);
    /* Merges the "$Fonts" of another open note into this note's before records are copied
     * from it, and leaves in the session's face map how face ids must change. 0, 257 when a
     * "$Fonts" is not composite, 263 without memory, or a platform status. */
    STATUS MergeFontTables(NOTEHANDLE other);
    /* The same for a canonical font table record (signature 0xFF8B) of a CD file. */
    STATUS MergeWithCDFONTTABLE(const BYTE *record, WORD signature, DWORD length);

    /* Style mappings (toolkit/records/style_mappings.cpp). */
    /* Appends an internal mapping of a FONTID to two texts (cut to 127 and 31 characters);
     * the new node, or NULL when memory runs out. */
    style_mapping *CreateInternalStyleMapping(const char *text1, const char *text2, FONTID font);
    /* First node of list STYLE_LIST_* for the FONTID whose flags hold 4 or 16, or NULL. */
    style_mapping *GetStyleMappingByFontID(FONTID font, int list);
    /* Frees every node of list STYLE_LIST_*. */
    void ClearStyleMappings(int list);

    /* Paragraph definition strings (toolkit/records/paragraph_strings.cpp): reads the
     * first text into definitions[0] and the second (may be NULL or empty) into
     * definitions[1]; see paragraph_strings.h for the outputs. 1028 when first is NULL. */
    STATUS ParseParagraphString(const char *first, const char *second, _CDPABDEFEXT *definitions, WORD *flagsSet,
                                WORD *flagsClear, WORD *flags2Set, WORD *flags2Clear, WORD *flags3Set,
                                WORD *flags3Clear, DWORD *listStyle, DWORD *listClear, LONG *shiftLeftOffset,
                                LONG *shiftRightOffset, LONG *shiftLeftPercent, LONG *shiftRightPercent,
                                int (*given)[21]);
};

#endif
