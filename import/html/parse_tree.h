/* The parse tree the importer owns: nodes, attributes and the lexer whose text buffer holds
 * the text of every text node. A parse copies the parser's tree into these structures, so
 * the tree does not depend on the parser: tag entries belong to the process (tag
 * dictionary), texts to the lexer, everything else to the tree. A tree stays valid until
 * its owner frees it, through parser teardown and later parses; free the tree before its
 * lexer.
 *
 * Node kinds are numbered as the parser numbers them. Text lives in the lexer's buffer as
 * ranges [start, end); an element's start and end are the buffer offsets where its content
 * begins and ends. Trees built or changed by later passes may be of any depth: every
 * operation here works without recursion.
 *
 * Nodes and attributes come from pools of their own: make them with NewNode, NewTextNode,
 * NewAttribute or AddAttribute and free them with FreeNode, FreeChildren, RemoveAttribute or
 * FreeAttributes, never with MemFree. Names, values and parsed styles are MemAlloc blocks
 * owned by their node or attribute, except the element names spelt as the tag dictionary
 * spells them and the names of the attributes the parser library knows: those are kept for
 * the process (shared_name). */
#ifndef ZV_IMPORT_HTML_PARSE_TREE_H
#define ZV_IMPORT_HTML_PARSE_TREE_H

#include <stddef.h>

#include "import/html/tag_dictionary.h"
#include "toolkit/css/heap.h"
#include "zvp/types.h"

struct _streamin;
struct _styleprop;

/* Node kinds. */
#define RootNode 0
#define DocTypeTag 1
#define CommentTag 2
#define ProcInsTag 3
#define TextNode 4
#define StartTag 5
#define EndTag 6
#define StartEndTag 7
#define CDATATag 8
#define SectionTag 9
#define AspTag 10
#define JsteTag 11
#define PhpTag 12
#define XmlDecl 13

/* One attribute: a value of NULL means the attribute was written without one, an empty
 * text that it was written with an empty value. */
struct _attval {
    struct _attval *next;
    char *attribute;             /* name: the attribute's own MemAlloc block or, with
                                    shared_name, a name kept for the process (never written
                                    to, never freed) */
    char *value;                 /* NULL: no value */
    BYTE shared_name;
};
typedef struct _attval AttVal;

struct _node {
    struct _node *parent;
    struct _node *prev;
    struct _node *next;
    struct _node *content;       /* first child */
    struct _node *last;          /* last child */
    struct _styleprop *style;    /* the style attribute parsed, made by the first style look-up;
                                    freed with the node */
    AttVal *attributes;          /* in source order */
    const Dict *tag;             /* dictionary entry; NULL for unknown elements and XML */
    void *record;                /* record the import emitted for the element, NULL until set */
    void *resolved;              /* the style look-ups' remembered answers for the node while
                                    the body walk runs (style_lookup.h); freed with the node */
    char *element;               /* name; NULL for text and the root. Either the node's own
                                    MemAlloc block or, with shared_name, the dictionary
                                    entry's name (never written to, never freed) */
    DWORD start;                 /* text: its range in the lexer's buffer; element: the offsets */
    DWORD end;                   /* where its content begins and ends */
    DWORD line;                  /* position of the node in the source (0 when unknown) */
    DWORD column;
    WORD type;                   /* node kind */
    BYTE implicit;               /* the parser inferred the element (no start tag in the source) */
    BYTE shared_name;            /* element is the name of the tag's dictionary entry */
};
typedef struct _node Node;

/* The parser's options. Those marked "per parse" are reset by InitLumbrix(0); the others
 * keep their values between parses until a load sets them. */
struct lumbrix_options {
    int char_encoding;        /* input encoding, and the encoding callers give their output */
    BOOL indent_content;      /* indented printing ("indent"): content indented, smart */
    BOOL xml_tags;            /* per parse: the input is XML */
    BOOL xml_out;             /* per parse: XML output */
    BOOL xhtml_out;           /* XHTML output and document type ("asxml", "asxhtml") */
    BOOL hide_end_tags;       /* per parse: optional end tags left out in printing ("omit") */
    BOOL upper_case_tags;     /* per parse: upper-case element names in printing */
    BOOL make_clean;          /* per parse: the clean-up of presentational markup */
    BOOL numeric_entities;    /* characters the output cannot hold as numeric references */
    BOOL write_back;          /* per parse */
    BOOL only_errors;         /* per parse: processing imports nothing */
    BOOL quiet;               /* no effect: diagnostics are never printed */
    BOOL burst_slides;        /* no effect on the import */
    DWORD wrap_length;        /* printer's line length; 0: no wrapping */
    WORD input_csid;          /* per load: the character set the input is translated from
                                 into UTF-8 before the parse (input_encoding.h) */
};

/* Totals and options of one parse, and the text buffer its tree's text nodes point into. */
struct _lexer {
    struct _streamin *in;        /* the input (NULL once it is freed) */
    char *lexbuf;                /* text of the text nodes, in document order */
    DWORD lexlength;             /* bytes used */
    DWORD lexsize;               /* bytes allocated */
    DWORD errors;                /* counted as errors: at most 7 */
    DWORD warnings;
    DWORD first_error_line;      /* the input's line of the first error (1 up; 0: not known) */
    const char *first_error;     /* what the first error is (static text), or NULL */
    WORD status;                 /* 0, or why the parse failed: 263 out of memory (or a fatal
                                    parser error), 14409 nesting too deep */
    BYTE isxml;                  /* the parse was an XML parse */
    BYTE encoding;               /* input encoding of the parse (ENC_*) */
    lumbrix_options options;     /* the options in force for the parse */
};
typedef struct _lexer Lexer;

ZVP_BEGIN_DECLS

/* ---- Lexer ---- */
/* A lexer over the input stream (which points back to it); NULL when memory runs out. */
Lexer *NewLexer(struct _streamin *in);
/* Frees the lexer and its text buffer; not the stream. */
void FreeLexer(Lexer *lexer);
/* Appends text to the buffer; its range starts at *start. 0 when memory runs out. */
BOOL AddTextToLexer(Lexer *lexer, const char *text, DWORD length, DWORD *start);
/* A node's text: a pointer into the buffer and its length in *length (NULL for a node
 * without text or outside the buffer). */
const char *NodeText(const Lexer *lexer, const Node *node, DWORD *length);

/* ---- Nodes ---- */
/* A node of the kind, unlinked. For elements, unless `xml`, the dictionary entry is looked
 * up; `name` is copied unless it is spelt as the entry's name. NULL when memory runs out. */
Node *NewNode(WORD type, const char *name, BOOL xml);
/* Names the element `length` bytes of `name`: the dictionary's name when the node's tag
 * entry spells it so, else a copy; the node's old name is freed. 0 when memory runs out
 * (the node keeps its old name). */
BOOL SetElementName(Node *node, const char *name, size_t length);
/* A text node holding a copy of `length` bytes appended to the lexer's buffer. */
Node *NewTextNode(Lexer *lexer, const char *text, DWORD length);
/* Frees the node with its subtree, its attributes and its parsed style; a linked node is
 * unlinked first. The lexer's text is not touched. */
void FreeNode(Node *node);
/* Frees every child of the node with its subtree. */
void FreeChildren(Node *node);

/* Linking. A node being linked must be unlinked; the functions do nothing for NULLs. */
void InsertNodeAtStart(Node *parent, Node *node);
void InsertNodeAtEnd(Node *parent, Node *node);
void InsertNodeBefore(Node *element, Node *node);
void InsertNodeAfter(Node *element, Node *node);
/* Unlinks the node from its parent and siblings and returns it. */
Node *RemoveNode(Node *node);
/* Puts the node's children in its place, in order, and frees the node. Returns the first
 * child moved, or the node's next sibling when it had none. */
Node *ReplaceNodeByChildren(Node *node);
/* The node after `node` in document order (children first), not leaving `top`'s subtree;
 * NULL after the last. With skipChildren, `node`'s own children are passed over. */
Node *NextNodeBelow(const Node *top, const Node *node, BOOL skipChildren);

/* ---- Attributes ---- */
/* An unlinked attribute without name or value (free it with FreeAttributes). */
AttVal *NewAttribute(void);
/* Appends an attribute (value NULL: without value). NULL when memory runs out. */
AttVal *AddAttribute(Node *node, const char *name, const char *value);
/* Sets the value of the node's first attribute of that name (compared without case), or
 * appends one. 0 when memory runs out. */
BOOL SetAttribute(Node *node, const char *name, const char *value);
/* Unlinks and frees the attribute. */
void RemoveAttribute(Node *node, AttVal *attribute);
/* Frees a list of attributes. */
void FreeAttributes(AttVal *list);

ZVP_END_DECLS

/* Kind tests. */
inline bool NodeIsText(const Node *node) { return node && node->type == TextNode; }
inline bool NodeIsElement(const Node *node) {
    return node && (node->type == StartTag || node->type == StartEndTag);
}

#endif
