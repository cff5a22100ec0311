/* The body walk: turns the body of a parsed HTML document into the import's record list.
 *
 * The walk visits the tree depth first with a stack of its own (one frame per open sibling
 * chain), so a deeply nested document costs heap, never C stack. Each element is looked up
 * in one table of element handlers (first entry whose name matches wins); an entry has a
 * step before the element's children and one after them (a start-end tag gets no after
 * step). Elements without an entry of their own shape the text inside them through the
 * text runs (b, i, u, em and the like).
 *
 * The shared steps below are the building blocks every handler uses: the block handlers of
 * blocks.cpp, the table, list and cell handlers. Each stores its status in the context the
 * way the walk does (walk_store_status). */
#ifndef ZV_IMPORT_HTML_BODY_WALK_H
#define ZV_IMPORT_HTML_BODY_WALK_H

#include <stddef.h>

#include "import/html/import_services.h"
#include "import/html/parse_tree.h"
#include "zvp/cdrecords.h"
#include "zvp/types.h"

struct chunk_context;
struct html_import_context;
class record_storage;

/* One node being visited, with what its step after the children needs from the step
 * before them (the frame lives until the walk moves on to the node's next sibling). */
struct walk_frame {
    Node *node;
    WORD depth;                /* the node's depth; handed on to the element importers + 1 */
    BYTE children_done;        /* the node's children have been walked */
    BYTE handed_on;            /* a table went to the table generator: its end step runs */
    BYTE inner_link;           /* an a met inside an open link: its end leaves the link open */
    char heading_restore[24];  /* a heading's font to restore: "%dpt " and "-BOLD" */
    BYTE font_before_link_set; /* font_before_link holds the text font as the link began */
    FONTID font_before_link;   /* the text template's font as the link began */
    const char *colour_around_font; /* a font's: the import's open_font_colour as it began */
    BYTE level_around_set;     /* level_around holds the definition template as a block or table began */
    _CDPABDEFEXT level_around; /* a block's or table's: the level the text after it returns to */
    WORD reference_around;     /* a block's: the paragraph reference in force as it began (0: none) */
    BYTE in_item_text;         /* a block or list that began in a list item's paragraph (a
                                  block then began none of its own) */
};

/* What a handler's before step tells the walk. */
enum walk_outcome {
    WALK_CHILDREN = 0,   /* walk the children (unless skip_children is set), then the after step */
    WALK_PASS_OVER = 1,  /* go straight on to the next sibling: no children, no after step */
    WALK_END_CHAIN = 2   /* end the whole sibling chain the node belongs to */
};

typedef walk_outcome (*walk_before_step)(chunk_context *chunk, html_import_context *context, walk_frame *frame);
typedef void (*walk_after_step)(chunk_context *chunk, html_import_context *context, walk_frame *frame);

/* One entry of the element table: the element name (compared without case) and its two
 * steps (NULL: nothing). */
struct walk_element_entry {
    const char *name;
    walk_before_step before;
    walk_after_step after;
};

/* The walk's element table, in match order, ended by an entry with a NULL name. */
extern walk_element_entry gWalkElements[];

/* The entry the element uses (NULL: none). */
const walk_element_entry *FindWalkEntry(const Node *element);

/* Stores a status in the context as the import's latest result. A 263 (records lost) is
 * also noted, so that the import ends with it whatever succeeds afterwards. */
void walk_store_status(html_import_context *context, STATUS status);
/* Notes a status the import must end with (263, or 257 for an element importer this build
 * lacks) and stores it. */
void walk_note_failure(html_import_context *context, STATUS status);

/* ---- Shared steps ---- */

/* An empty text run in the item's current text font. */
STATUS WriteEmptyRun(chunk_context *chunk, html_import_context *context);
/* A text run of one 0 byte: a line break. */
STATUS WriteLineBreakRun(chunk_context *chunk, html_import_context *context);
/* Paragraph record, the reference in force, an empty run; paragraph_text_bytes 0. */
STATUS WriteParagraphBreak(chunk_context *chunk, html_import_context *context);
/* The next free paragraph-definition id: past every id in use and the template's own
 * (the writer may still write it); the highest id in use becomes it. */
WORD NextParagraphId(chunk_context *chunk);
/* The current definition template (at least 72 bytes, the default definition when none was
 * set yet) copied into definition with the next free id; the reference in force takes the
 * id. Returns the copy's length. */
WORD FreshParagraphDefinition(chunk_context *chunk, _CDPABDEFEXT *definition);
/* Primes the change template for a block: apply, no definition flag words, the table flags
 * (0x0086) to set inside a table, LAYER_USES_RM (4) in the third flags. */
void PrimeChangeTemplate(chunk_context *chunk, html_import_context *context, int tableFlags);
/* Parses a paragraph property text into the change template (the status stored, then 0;
 * the parser's status is returned for a caller that keeps it). The primed flag words stay:
 * the text adds to them. */
STATUS ParseIntoChangeTemplate(chunk_context *chunk, html_import_context *context, const char *text);
/* Applies the change template to a definition. */
void ApplyChangeTemplate(chunk_context *chunk, _CDPABDEFEXT *definition);
/* The element's border record (0xFFFC, 60 bytes) when it has border properties. */
STATUS WriteBorderRecord(chunk_context *chunk, html_import_context *context, Node *element);
/* A definition that no longer marks a list item: its bullet, number and list variant bits
 * cleared. A block's paragraph is never an item of the list it stands in. */
void LeaveListFlags(_CDPABDEFEXT *definition);
/* Writes a definition of the template's level that is no list item (a fresh one, its list
 * flags cleared; its offsets brought into the cell when intoCell) and makes it the
 * reference in force; returns its id. */
WORD WriteDefinitionOutsideList(chunk_context *chunk, html_import_context *context, int intoCell);
/* Whether the paragraph in force is a list item's: the template is a list definition and
 * the reference in force names it. */
int InListItemParagraph(chunk_context *chunk);
/* Inside a table, a definition longer than 72 bytes has each extension offset above 1,439
 * twips lowered by 1,440. */
void TrimTableMargins(const html_import_context *context, _CDPABDEFEXT *definition);
/* Clears the span grid of a table level (1 to 9) for the table or pre about to be written
 * there: only the rows an earlier table marked (table_grid_rows), so a table costs what its
 * spans cover rather than the whole grid. */
void ClearTableGrid(html_import_context *context, LONG level);
/* Writes a paragraph definition (its own length) into the record list. */
STATUS WriteDefinitionRecord(html_import_context *context, const _CDPABDEFEXT *definition);
/* Writes the paragraph record / the reference in force. */
STATUS WriteParagraphRecord(chunk_context *chunk, html_import_context *context);
STATUS WriteReferenceRecord(chunk_context *chunk, html_import_context *context);
/* The chunk writer's definition template. */
_CDPABDEFEXT *DefinitionTemplate(chunk_context *chunk);
/* Whether two definitions stand at the same indent: the same left margins and, where both
 * carry the extension, the same margin offsets. */
int SameIndentation(const _CDPABDEFEXT *a, const _CDPABDEFEXT *b);
/* The template takes a definition record's contents (at most 92 bytes). */
void TakeDefinition(chunk_context *chunk, const record_storage *definition);
/* The PAB id of a paragraph definition or reference record (0 when it is too short). */
WORD RecordPabId(const record_storage *record);
/* Where the next record goes: the insertion point, else the list's tail. */
record_storage *InsertionPoint(html_import_context *context);
/* The property text a table or pre hands to the table generator: the caller's properties,
 * the element's cell borders (a CellBorder pair from its border attribute unless the
 * caller gives one) and `extra`, in a copy made as long as they need. NULL when memory
 * runs out. */
char *TableProperties(html_import_context *context, Node *element, const char *extra);
/* Logs once per import that an element importer is missing (a walk_unavailable bit) and
 * makes the import end with 257. */
void ReportMissingImporter(html_import_context *context, DWORD bit, const char *what);
/* walk_unavailable bits. */
#define WALK_MISSING_LINKS 1u
#define WALK_MISSING_IMAGES 2u
#define WALK_MISSING_TABLES 4u
#define WALK_MISSING_INPUTS 8u

/* The PAB id of the reference in force, and setting it. */
WORD ReferenceInForce(const chunk_context *chunk);
void SetReferenceInForce(chunk_context *chunk, WORD id);
/* The signature of a record node, 0 for none. */
WORD RecordSignature(const void *record);
/* 1 for a text record (0xFF85, 0xFFE4). */
int IsTextSignature(WORD signature);
/* 1 when the node is an element with the paragraph-block property. */
int IsParagraphBlock(const Node *node);
/* 1 when the node is an element named `name` (without case). */
int ElementIs(const Node *node, const char *name);

/* ---- Handlers of blocks.cpp ---- */
walk_outcome BlockBefore(chunk_context *chunk, html_import_context *context, walk_frame *frame);
void DivAfter(chunk_context *chunk, html_import_context *context, walk_frame *frame);
void BlockquoteAfter(chunk_context *chunk, html_import_context *context, walk_frame *frame);
void ParagraphAfter(chunk_context *chunk, html_import_context *context, walk_frame *frame);
walk_outcome HeadingBefore(chunk_context *chunk, html_import_context *context, walk_frame *frame);
void HeadingAfter(chunk_context *chunk, html_import_context *context, walk_frame *frame);
/* The level around a block: the definition template and the paragraph reference in force as
 * it begins, kept in its frame; and bringing them back as it ends. */
void KeepLevelAround(chunk_context *chunk, walk_frame *frame);
void ReturnToLevelAround(chunk_context *chunk, const walk_frame *frame);
/* The paragraph the text after a block begins, at the level around the block: the paragraph
 * record, the reference in force as the block began and an empty run in the plain font. In
 * a list item's paragraph the item's text goes on in a paragraph that is no item: a
 * definition of its own, the list's without its list flags. A block that stayed in the
 * item's paragraph ends with a line break instead. */
void WriteParagraphAround(chunk_context *chunk, html_import_context *context, const walk_frame *frame);
/* 1 when a block stays in the paragraph of the list item it stands in: the item's paragraph
 * is in force and the block sets itself neither in nor apart (no quote, no centre, no
 * alignment, margin or padding of its own). */
int StaysInItemText(chunk_context *chunk, html_import_context *context, Node *block);
/* A line break in the paragraph, unless it holds no text yet or already ends with one. */
void ItemLineBreak(chunk_context *chunk, html_import_context *context);
/* 1 when a block ending here (div, pre) is followed by a paragraph of its own: a next
 * sibling that is no table and neither starts a paragraph block nor is a br in front of
 * one. */
int BlockEndStartsParagraph(const Node *block);

/* ---- Handlers of lists.cpp: ul, ol and li ---- */
walk_outcome ListBefore(chunk_context *chunk, html_import_context *context, walk_frame *frame);
void ListAfter(chunk_context *chunk, html_import_context *context, walk_frame *frame);
walk_outcome ListItemBefore(chunk_context *chunk, html_import_context *context, walk_frame *frame);

/* ---- Handlers of preformatted.cpp: pre and dl ---- */
walk_outcome PreformattedBefore(chunk_context *chunk, html_import_context *context, walk_frame *frame);
void PreformattedAfter(chunk_context *chunk, html_import_context *context, walk_frame *frame);
walk_outcome DefinitionListBefore(chunk_context *chunk, html_import_context *context, walk_frame *frame);
void DefinitionListAfter(chunk_context *chunk, html_import_context *context, walk_frame *frame);

#endif
