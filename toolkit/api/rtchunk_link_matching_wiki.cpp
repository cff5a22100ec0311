// Wiki matching of a chunk: wiki texts such as "((Some page))" become links to the
// documents of that name in a view, URL links, file hotspots, or, for names that resolve
// to nothing, action hotspots that compose a new document for the name. Links made by an
// earlier run are first turned back into wiki texts, so a run can be repeated.
//
// The compose formula carries the name, the form, the server and the path as formula text
// constants with their quotes and backslashes escaped, so no text of the document or the
// call can add formula commands of its own.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "toolkit/api/rtchunk_link_matching.h"
#include "toolkit/chunk/link_matching.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/utilities.h"
#include "zvp/item.h"
#include "zvp/status.h"

namespace {

constexpr const char *kFileTag = "rtwiki";
constexpr size_t kTextMax = 1024;      // text of a hotspot, link or text run read back
constexpr size_t kTagMax = 31;
constexpr size_t kFormMax = 255;
constexpr int kWalkLimit = 20000;      // targets one step of the walk may visit

bool Yes(const char *value) { return strcasecmp(value, "yes") == 0; }

// A text constant of the formula language: quoted, with '"' and '\' escaped.
std::string FormulaText(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    out += '"';
    return out;
}

// The wiki text that a link or hotspot made by an earlier run stands for.
std::string WikiTextOf(const char *open, const char *close, const char *tag, const std::string &text,
                       const std::string &title) {
    std::string out(open, 2);
    if (tag) out += std::string(tag) + ":";
    if (!title.empty() && title != text) {
        out += title;
        const std::string name = title.substr(0, title.find('#'));
        if (!name.empty() && name != text) out += "|" + text;
    } else {
        out += text;
    }
    out.append(close, 2);
    return out;
}

// Class of a link or hotspot made by wiki matching: "WikiLink" and the tag; without a tag
// also the classes of the scheme links when the chunk holds links (schemes set).
bool WikiClass(const char *value, const char *tag, bool schemes) {
    if (strncasecmp(value, "WikiLink", 8) != 0) return false;
    const char *rest = value + 8;
    if (tag) return strcasecmp(rest, tag) == 0;
    if (!*rest) return true;
    if (!schemes) return false;
    for (const char *scheme : {"google", "http", "https", "orvin", "file", "attach"})
        if (strcasecmp(rest, scheme) == 0) return true;
    return false;
}

struct wiki_parts {
    std::string target, name, shown;
};

wiki_parts SplitInner(const std::string &inner, char close) {
    wiki_parts p;
    const size_t bar = inner.find('|');
    p.target = inner.substr(0, bar);
    const size_t hash = p.target.rfind('#');
    p.name = hash != std::string::npos && hash > 0 ? p.target.substr(0, hash) : p.target;
    if (bar != std::string::npos) {
        p.shown = inner.substr(bar + 1);
        while (p.shown.size() > 1 && p.shown.back() == close) p.shown.pop_back();
    } else {
        p.shown = p.name;
    }
    return p;
}

}  // namespace

void link_matching_call::UnlinkWikiTexts(const char *open, const char *close, const char *tag) {
    struct kind {
        const char *definition;
        const char *element;
        bool links;
    };
    char value[kTextMax + 1];
    for (const kind &k : {kind{"ActionHotspot 1", "ActionFormula", false}, kind{"HyperLink 1", "Hyperlink", true}}) {
        TavixRTChunk *walk = chunk->DefineSubChunk(k.definition);
        if (!walk) continue;
        for (int step = 0; step < kWalkLimit && walk->Exists(); ++step) {
            std::snprintf(value, sizeof value, "%s", walk->GetHTMLValue("Class", k.element));
            if (!WikiClass(value, tag, k.links)) {
                if (!walk->GetNextTarget()) break;
                continue;
            }
            const std::string title = walk->GetHTMLValue("Title", k.element);
            walk->GetPropertyText("Text", value, kTextMax);
            const std::string text = WikiTextOf(open, close, tag, value, title);
            walk->SetPropertyText("Text", text.c_str(), static_cast<WORD>(text.size()));
            // The next wiki link now holds the same occurrence number.
            if (k.links) walk->RemoveLinks(1);
            else walk->RemoveHotspots();
        }
        delete walk;
    }
}

void link_matching_call::ComposeHotspots(const char *open, const char *close, const char *tag, const char *server,
                                         const char *database, const char *options) {
    char form[PROPERTY_VALUE_MAX + 1] = "";
    if (!ExtractProperty(options, "Form=", form) || !form[0]) {
        if (tag) std::snprintf(form, sizeof form, "%s", tag);
        else if (!item->Handle || !NSFItemGetText(item->Handle, "Form", form, kFormMax + 1) || !form[0])
            std::snprintf(form, sizeof form, "Document");
    }
    form[kFormMax] = '\0';

    std::string compose = "@Command([Compose]; ";
    if (server && server[0] == '@') {
        compose += std::string(server) + "; ";  // a formula naming the database, as given
    } else {
        compose += FormulaText(server ? server : "") + ":" + FormulaText(database) + "; ";
    }
    compose += FormulaText(form) + "); @Command([EditGoToField]; \"Subject\"); ";

    char definition[ZV_SCRATCH_SIZE];
    std::snprintf(definition, sizeof definition, "Text starts '%.2s' 1", open);
    TavixRTChunk *walk = chunk->DefineSubChunk(definition);
    if (!walk) return;
    char text[kTextMax + 1];
    const size_t tagLength = tag ? std::strlen(tag) : 0;
    for (int step = 0; step < kWalkLimit && walk->Exists(); ++step) {
        const WORD length = walk->GetPropertyText("Text", text, kTextMax);
        const std::string_view t(text, length);
        const bool wikiText = walk->GetPropertyNumber("InsideHotspot") == 0 && t.size() > 4 &&
                              t.compare(0, 2, open, 2) == 0 && t.compare(t.size() - 2, 2, close, 2) == 0 &&
                              (!tag || (t.size() > 5 + tagLength && strncasecmp(t.data() + 2, tag, tagLength) == 0 &&
                                        t[2 + tagLength] == ':'));
        if (wikiText) {
            const size_t skip = tag ? tagLength + 1 : 0;
            const std::string inner(t.substr(2 + skip, t.size() - 4 - skip));
            const wiki_parts p = SplitInner(inner, close[0]);
            const std::string formula = compose + "@Command([EditInsertText]; " + FormulaText(p.name) + ");";
            std::string props = tag ? std::string("HotspotHTMLClass='WikiLink") + tag + "' " : "HotspotHTMLClass='WikiLink' ";
            const char q = ChooseDelimiter(p.target.c_str(), static_cast<int>(p.target.size()));
            props += "HotspotHTMLTitle=" + std::string(1, q) + p.target.substr(0, p.target.find(q)) + q;
            walk->AppendHotspot("FORMULA ACTION", formula.c_str(), static_cast<WORD>(formula.size()), props.c_str(),
                                p.shown.c_str(), static_cast<WORD>(p.shown.size()));
            walk->SetPropertyText("Text", "", 0);
        }
        if (!walk->GetNextTarget()) break;
    }
    delete walk;
}

STATUS link_matching_call::RunWiki(const char *server, const char *database, const char *view, const char *keyField,
                                   const char *resultFormula, const char *options) {
    wiki = true;
    if (const STATUS bad = CheckArguments("WikiMatching", database, view, keyField)) return bad;
    if (resultFormula && !*resultFormula) resultFormula = nullptr;
    if (options) {
        s->lm_options_text =
            TavixAllocatePtrAndCopy(session, __LINE__, kFileTag, options, static_cast<int>(std::strlen(options)));
        if (!s->lm_options_text) return 263;
        s->call_options = s->lm_options_text;
    }
    const char *text = s->lm_options_text;
    char tagText[PROPERTY_VALUE_MAX + 1] = "";
    char delimiters[PROPERTY_VALUE_MAX + 1] = "";
    char work[PROPERTY_VALUE_MAX + 1] = "";
    ExtractProperty(text, "Tag=", tagText);
    size_t tagLength = std::strlen(tagText);
    if (tagLength && tagText[tagLength - 1] == ':') tagText[--tagLength] = '\0';
    const char *tag = tagLength >= 1 && tagLength <= kTagMax ? tagText : nullptr;
    if (!ExtractProperty(text, "WikiDelimiters=", delimiters) || std::strlen(delimiters) != 4)
        std::snprintf(delimiters, sizeof delimiters, "(())");
    const char open[3] = {delimiters[0], delimiters[1], '\0'};
    const char close[3] = {delimiters[2], delimiters[3], '\0'};
    const bool oneWay = ExtractProperty(text, "OneWayOnly=", work) && Yes(work);
    const bool resolve = !ExtractProperty(text, "ResolveTags=", work) || Yes(work);

    if (const STATUS status = OpenDatabase(server, database)) {
        chunk->status = status;
        return status;
    }
    if (!resultFormula)
        if (const STATUS status = ReadViewIdentity(view)) return status;

    chunk->status = 0;
    const WORD cacheRecords = item->CacheRecords;
    const WORD autoMerge = item->AutoMergeText;
    const WORD wildcards = chunk->TextWildcards;
    item->CacheRecords = 1;
    item->AutoMergeText = 0;
    if (!oneWay) UnlinkWikiTexts(open, close, tag);
    HighlightDelimited(delimiters);
    STATUS status = NOERROR;
    if (oneWay || resolve) {
        chunk->priv->link_matched = 0;
        chunk->status = 0;
        chunk->AlterRichText(LM_KIND_WIKI, LM_KIND_WIKI, 0, 0, 0, view, tag, nullptr, nullptr);
        status = chunk->status;
        if (!oneWay) ComposeHotspots(open, close, tag, server, database, text);
    }
    item->AutoMergeText = autoMerge;
    chunk->TextWildcards = wildcards;
    item->Commit();
    item->CacheRecords = cacheRecords;
    return status;
}

STATUS TavixRTChunk::WikiMatching(const char *server, const char *database, const char *view, const char *keyField,
                                  const char *resultFormula, const char *options) {
    if (!item) return 20017;
    link_matching_call call(this, item, false);
    return call.RunWiki(server, database, view, keyField, resultFormula, options);
}
