/* The keyword-list cache of link matching: the keywords gathered from the documents of a
 * view, each with the note id of the document it came from, and the match settings of the
 * current call. One per session (priv->link_matching); the item interface builds or reuses
 * it (rtchunk_link_matching.cpp) and the chunk engine's matching actions read it
 * (actions_linkmatch.cpp). */
#ifndef ZV_TOOLKIT_CHUNK_LINK_MATCHING_H
#define ZV_TOOLKIT_CHUNK_LINK_MATCHING_H

#include "toolkit/session/session.h"
#include "zvp/types.h"

#define LM_KEYWORD_LISTS 10       /* platform text lists; an empty handle ends them */
#define LM_KEYWORD_MAX 80         /* bytes of a keyword that count */
#define LM_KEYWORD_CAPACITY 16350 /* keywords the cache holds; later ones are dropped */
#define LM_NOTE_ID_BYTES 65406    /* the note-id array, one 32-bit id per keyword */

/* Match kinds. */
#define LM_MATCH_WORD 1     /* whole word */
#define LM_MATCH_STARTS 2   /* starts a word */
#define LM_MATCH_ENDS 3     /* ends a word */
#define LM_MATCH_ANYWHERE 4

/* Kinds of the matching calls (the first number of action 2386). */
#define LM_KIND_LINK 2386
#define LM_KIND_APPEND 2801
#define LM_KIND_HIGHLIGHT 2802
#define LM_KIND_INSERT 2803
#define LM_KIND_KEYWORDS 2804
#define LM_KIND_POPUP 2805
#define LM_KIND_REPLACE 2806
#define LM_KIND_WIKI 2816

/* Room of the keyword list text of KeywordMatching, and the length past which it stops
 * growing. */
#define LM_KEYWORD_TEXT_SIZE 65406
#define LM_KEYWORD_TEXT_LIMIT 64905

class link_matching_info {
public:
    ZADLsiSession *session;
    DHANDLE lists[LM_KEYWORD_LISTS];  /* text lists of keywords, filled in order */
    DHANDLE note_ids_handle;          /* LM_NOTE_ID_BYTES of platform memory, locked */
    NOTEID *note_ids;                 /* per keyword, the document it came from */
    DWORD *matched;                   /* pooled: per keyword, 1 once it has matched */
    WORD shortest;                    /* length of the shortest keyword */
    WORD match_kind;                  /* LM_MATCH_* */
    DWORD single_match;               /* each keyword matches at most once */
    DWORD extend;                     /* a start or end match takes in the whole word */
    WORD word_start[26];              /* per letter, its first position in the record */
    BYTE *first_letters;              /* pooled: per keyword, its lower-cased first letter or 0 */
    DWORD keyword_count;              /* keywords over all lists */
    WORD min_length;                  /* the shortest key length and word-boundary rule */
    WORD word_boundaries;             /* the lists were built with (part of their identity) */

    /* Stores the session and clears every field. */
    explicit link_matching_info(ZADLsiSession *owner);
    /* Frees the lists, the note-id array and the pooled arrays. */
    ~link_matching_info();
    link_matching_info(const link_matching_info &) = delete;
    link_matching_info &operator=(const link_matching_info &) = delete;

    /* Frees the lists and the note-id array (the identity stays the caller's). */
    void FreeLists();
};

/* Walks the keywords of the cache in list order: the callback gets the keyword's global
 * index, its text and its length (at most LM_KEYWORD_MAX) and returns 0 to go on; a
 * non-zero value ends the walk and is returned. */
typedef int (*LinkKeywordProc)(void *state, DWORD index, const char *text, WORD length);
int ForEachLinkKeyword(const link_matching_info *info, LinkKeywordProc proc, void *state);

/* Evaluates a compiled formula (a handle from NSFFormulaCompile) on the note (0: none) and
 * writes its value as text into target (size bytes, NUL-terminated; text lists joined by
 * ';', numbers by "%g", times as text). 1 when it evaluated; 0 and an empty text when it
 * did not. */
int EvaluateLinkFormula(FORMULAHANDLE formula, NOTEHANDLE note, char *target, DWORD size);

struct chunk_context;
struct chunk_record;

/* The envelope rules of the matching actions, for a record they do not match: the BEGIN,
 * text effect and colour records of a text run are held back and replayed around the run's
 * text, so that text left as it was keeps its colour and effects (actions_linkmatch.cpp). */
STATUS LinkMatchEnvelope(chunk_context *context, chunk_record *record);
/* 1 when the writer is inside a link, a popup or a mouse-over hotspot. */
int LinkMatchInsideHotspot(const chunk_context *context);

/* 1 for the ASCII letters A-Z and a-z, the only letters keyword and wiki matching know. */
inline int LinkMatchLetter(BYTE c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

#endif
