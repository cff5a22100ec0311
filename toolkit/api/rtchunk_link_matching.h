/* One keyword or wiki matching call of a chunk or an item (rtchunk_link_matching*.cpp,
 * rtitem_link_matching.cpp): the checks of its arguments, its formulas and options, the
 * keyword-list cache it builds or reuses, and the passes of the matching action. What the
 * call holds (formulas, options, buffers, the database, the view collection) is released
 * when it ends. */
#ifndef ZV_TOOLKIT_API_RTCHUNK_LINK_MATCHING_H
#define ZV_TOOLKIT_API_RTCHUNK_LINK_MATCHING_H

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/session/session.h"
#include "zvp/types.h"

/* 1 when the text is a formula: it starts with '"', '@' or '('. */
int LinkFormulaText(const char *text);

class link_matching_call {
public:
    link_matching_call(TavixRTChunk *chunk, TavixRTItem *item, bool itemMethod);
    ~link_matching_call();
    link_matching_call(const link_matching_call &) = delete;
    link_matching_call &operator=(const link_matching_call &) = delete;

    /* Keyword matching of the kind (any unknown kind is 2386). */
    STATUS Run(const char *server, const char *database, const char *view, const char *keyField,
               const char *resultFormula, const char *options, WORD kind);
    /* Wiki matching (rtchunk_link_matching_wiki.cpp). */
    STATUS RunWiki(const char *server, const char *database, const char *view, const char *keyField,
                   const char *resultFormula, const char *options);

private:
    void ClearBuildTime();
    void DeleteCache();
    STATUS Refuse(const char *format, const char *name);
    STATUS CheckArguments(const char *name, const char *database, const char *view, const char *keyField);
    static STATUS Compile(const char *text, FORMULAHANDLE *out);
    STATUS OpenDatabase(const char *server, const char *database);
    STATUS ReadViewIdentity(const char *view);
    bool CanReuse(const char *server, const char *database, const char *view, const char *keyField,
                  const char *resultFormula, WORD minLength, int wordBoundaries) const;
    void KeyText(NOTEHANDLE note, const char *keyField);
    STATUS BuildLists(const char *view, const char *keyField, WORD minLength, int wordBoundaries);
    void StoreIdentity(const char *server, const char *database, const char *view, const char *keyField,
                       const char *resultFormula);
    int SearchWordBoundaries() const;
    void KeepStatus(STATUS status);
    void MarkDelimitedTexts(const char *options);
    void HighlightDelimited(const char *delimiters);
    STATUS Passes(WORD kind, const char *resultFormula);
    /* Wiki steps. */
    void UnlinkWikiTexts(const char *open, const char *close, const char *tag);
    void ComposeHotspots(const char *open, const char *close, const char *tag, const char *server,
                         const char *database, const char *options);

    TavixRTChunk *chunk;
    TavixRTItem *item;
    ZADLsiSession *session;
    _internal_SESS *s;
    bool item_method;
    bool wiki = false;
    DBHANDLE db = NULLHANDLE;
    FORMULAHANDLE key_formula = NULLHANDLE;
    char *keyword_text = nullptr;  /* KeywordMatching: the keywords found */
    char *key_text = nullptr;      /* key text of one document */
};

#endif
