// The XPages dependency scan: loading XPages source as XML, and the walk that checks, and
// with a target database refreshes, the design elements the source uses.
#include "import/html/xsp_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "import/html/design_lookup.h"
#include "import/html/input_stream.h"
#include "import/html/parser.h"
#include "toolkit/session/input_files.h"
#include "toolkit/session/properties.h"
#include "zvp/addin.h"
#include "zvp/status.h"

namespace {

// ---- Loading ----

// XML parsing with the option text's settings.
void PrepareXmlParse(const char *options) {
    InitLumbrix(1);
    InitLumbrix(0);
    lumbrix_options &o = gLumbrixOptions;
    o.write_back = 1;
    o.indent_content = 0;
    o.xml_tags = 1;
    o.xhtml_out = 1;
    if (!options) return;
    char value[32];
    if (ExtractProperty_s(options, "CharEncoding=", value, sizeof value - 1)) {
        const int encoding = CharEncodingFromName(value);
        if (encoding >= 0) o.char_encoding = encoding;
    }
    if (ExtractFlag(options, "numeric")) o.numeric_entities = 1;
    if (ExtractFlag(options, "change")) o.write_back = 1;
    if (ExtractFlag(options, "errors")) o.only_errors = 1;
    if (ExtractFlag(options, "quiet")) o.quiet = 1;
    if (ExtractFlag(options, "slides")) o.burst_slides = 1;
    char work[21];
    o.wrap_length = ExtractPropertyDWORD(options, "Wrap=", work, 0, 0xFFFFFFFFu, o.wrap_length);
}

// Parses the stream as XML into the context; the stream is freed either way. On failure
// nothing is kept and the parser is torn down.
STATUS ParseInto(StreamIn *in, html_import_context *context) {
    STATUS status = PARSE_STATUS_NO_MEMORY;
    Lexer *lexer = in ? NewLexer(in) : nullptr;
    if (lexer) {
        if (Node *document = ParseXMLDocument(lexer)) {
            context->lexer = lexer;
            context->document = document;
            status = NOERROR;
        } else {
            if (lexer->status) status = lexer->status;
            FreeLexer(lexer);
            lexer = nullptr;
        }
    }
    if (in && in->file) std::fclose(in->file);
    if (lexer) lexer->in = nullptr;
    FreeInputStream(in);
    if (status) DeInitLumbrix();
    return status;
}

// ---- The walk ----

using LookUp = int (*)(ZADLsiSession *, DBHANDLE, char *, NOTEID *, int);

int LookUpScriptLibrary(ZADLsiSession *s, DBHANDLE db, char *name, NOTEID *id, int clientSide) {
    return JSLibraryExists(s, db, name, id, clientSide);
}
int LookUpFileResource(ZADLsiSession *s, DBHANDLE db, char *name, NOTEID *id, int) {
    return FileResourceExists(s, db, name, id);
}
int LookUpForm(ZADLsiSession *s, DBHANDLE db, char *name, NOTEID *id, int) { return FormExists(s, db, name, id); }
int LookUpView(ZADLsiSession *s, DBHANDLE db, char *name, NOTEID *id, int) { return ViewExists(s, db, name, id); }
int LookUpImageResource(ZADLsiSession *s, DBHANDLE db, char *name, NOTEID *id, int) {
    return ImageResourceExists(s, db, name, id, nullptr, nullptr);
}
int LookUpCustomControl(ZADLsiSession *s, DBHANDLE db, char *name, NOTEID *id, int) {
    return CustomControlExists(s, db, name, id);
}

// The kinds of dependency, by the element that names them.
struct Kind {
    const char *element;      // element name; NULL: every element whose name begins "xc:"
    const char *attribute;    // attribute holding the name; NULL: the element name after "xc:"
    bool slash;               // the value counts only when it begins with '/', which is dropped
    const char *kind;         // the kind inside a sentence
    const char *kindAtStart;  // the kind beginning a sentence
    bool reportMissing;       // with a target: a source that lacks it is logged
    const char *exists;       // result texts without a target
    const char *missing;
    bool post;                // without a target, the name and result text are posted
    LookUp lookUp;
};

constexpr const char kCustomControlPrefix[] = "xc:";
constexpr const char kCustomControlEnding[] = ".xsp";

constexpr Kind kKinds[] = {
    {"xp:script", "src", true, "JS Script Library", "JS Script Library", false, " exists",
     " does not exist in this database", true, LookUpScriptLibrary},
    {"xp:bundle", "src", true, "file resource", "File resource", true, " exists", " does not exist in this database",
     true, LookUpFileResource},
    {"xp:dudiviDocument", "formName", false, "form", "Form", true, " form exists",
     " form does not exist in this database", false, LookUpForm},
    {"xp:dudiviView", "viewName", false, "view", "View", true, " view exists", " view does not exist in this database",
     false, LookUpView},
    {"xp:image", "url", true, "image resource", "Image resource", true, " image resource exists",
     " image resource does not exist in this database", false, LookUpImageResource},
    {nullptr, nullptr, false, "Custom Control", "Custom Control", false, " exists", " does not exist in this database",
     true, LookUpCustomControl},
};

// Result texts of a custom control's page.
constexpr const char kPageIsControl[] = " exists (cc via gotoPage)";
constexpr const char kPageIsXPage[] = " exists (xpage via gotoPage)";
constexpr const char kPageMissing[] = " does not exist in this database  (via gotoPage)";

constexpr size_t LongestResultText() {
    size_t longest = std::max({std::string_view(kPageIsControl).size(), std::string_view(kPageIsXPage).size(),
                               std::string_view(kPageMissing).size()});
    for (const Kind &k : kKinds)
        longest = std::max({longest, std::string_view(k.exists).size(), std::string_view(k.missing).size()});
    return longest;
}
// Longest name the buffer takes beside any result text and the NUL.
constexpr size_t kLongestName = XSP_NAME_BUFFER - 1 - LongestResultText();
static_assert(kLongestName >= 200, "names of common length fit");

const Kind *KindOf(const char *element) {
    for (const Kind &k : kKinds)
        if (k.element ? std::strcmp(element, k.element) == 0
                      : std::strncmp(element, kCustomControlPrefix, sizeof kCustomControlPrefix - 1) == 0)
            return &k;
    return nullptr;
}

// The value of the element's last attribute of that name (names compared exactly), or NULL.
const char *LastAttribute(const Node *element, const char *name) {
    const char *value = nullptr;
    for (const AttVal *a = element->attributes; a; a = a->next)
        if (a->attribute && std::strcmp(a->attribute, name) == 0) value = a->value ? a->value : "";
    return value;
}

bool EndsWithNoCase(std::string_view text, std::string_view ending) {
    if (text.size() < ending.size()) return false;
    for (size_t i = 0; i < ending.size(); ++i) {
        char c = text[text.size() - ending.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ending[i]) return false;
    }
    return true;
}

// A name from the source goes into the buffer only when it fits beside every result text;
// a longer one is reported and nothing is done for it.
bool TakeName(const html_import_context *context, const char *kind, std::string_view name, std::string_view suffix,
              char (&buffer)[XSP_NAME_BUFFER]) {
    if (name.size() + suffix.size() > kLongestName) {
        std::string text = "Dependency ";
        text += kind;
        text += " '";
        text += name.substr(0, 40);
        text += "...' not checked: name too long";
        if (context->xsp_target_db)
            AddInLogMessageText("%s", NOERROR, text.c_str());
        else
            TavixPostMessage(text.c_str());
        return false;
    }
    name.copy(buffer, name.size());
    suffix.copy(buffer + name.size(), suffix.size());
    buffer[name.size() + suffix.size()] = '\0';
    return true;
}

// The dependency's name as the element gives it: empty without a qualifying attribute.
bool DependencyName(const html_import_context *context, const Kind &k, const Node *element,
                    char (&buffer)[XSP_NAME_BUFFER]) {
    if (!k.attribute)
        return TakeName(context, k.kind, element->element + sizeof kCustomControlPrefix - 1, kCustomControlEnding,
                        buffer);
    std::string_view name;
    const char *value = LastAttribute(element, k.attribute);
    if (value && (!k.slash || value[0] == '/')) name = k.slash ? value + 1 : value;
    if (k.lookUp == LookUpScriptLibrary && name.size() > 4 && EndsWithNoCase(name, ".jss")) name.remove_suffix(4);
    return TakeName(context, k.kind, name, {}, buffer);
}

void Append(char (&buffer)[XSP_NAME_BUFFER], const char *result) {
    const size_t used = std::strlen(buffer);
    std::memcpy(buffer + used, result, std::strlen(result) + 1);  // fits: see TakeName
}

// Looks the dependency up in the source and, with a target, refreshes the target's copy.
void CheckDependency(html_import_context *context, const Kind &k, char (&name)[XSP_NAME_BUFFER], int clientSide) {
    const DBHANDLE target = context->xsp_target_db;
    NOTEID sourceId = 0;
    if (!k.lookUp(context->session, context->xsp_source_db, name, &sourceId, clientSide)) {
        if (!target) {
            Append(name, k.missing);
        } else if (k.reportMissing) {
            std::string text = std::string("Dependency ") + k.kind + " '" + name + "' not found in source db";
            AddInLogMessageText("%s", ERR_NOT_FOUND, text.c_str());
        }
    } else if (!target) {
        Append(name, k.exists);
    } else {
        NOTEID targetId = 0;
        if (k.lookUp(context->session, target, name, &targetId, clientSide) && context->xsp_overwrite)
            OverwriteDesignElement(context->xsp_source_db, context->xsp_source_replica, sourceId, target,
                                   context->xsp_target_db_id, context->xsp_target_replica, targetId, k.kind, name, 0);
        else
            LogDesignElementNotOverwritten(k.kindAtStart, name, 0);
    }
    if (!target && k.post) TavixPostMessage(name);
}

// A custom control's first gotoPage that names a page of the database: whether it is a
// custom control or an XPage of the source is posted. The page is never copied.
void CheckGotoPage(html_import_context *context, const Node *element) {
    for (const AttVal *a = element->attributes; a; a = a->next) {
        if (!a->attribute || std::strcmp(a->attribute, "gotoPage") != 0 || !a->value || a->value[0] != '/') continue;
        char name[XSP_NAME_BUFFER];
        if (!TakeName(context, "page", a->value + 1, {}, name)) return;
        const DBHANDLE source = context->xsp_source_db;
        if (CustomControlExists(context->session, source, name, nullptr))
            Append(name, kPageIsControl);
        else if (XPageExists(context->session, source, name, nullptr))
            Append(name, kPageIsXPage);
        else
            Append(name, kPageMissing);
        TavixPostMessage(name);
        return;
    }
}

void Examine(html_import_context *context, const Node *element) {
    const Kind *k = KindOf(element->element);
    if (!k) return;
    char name[XSP_NAME_BUFFER];
    if (DependencyName(context, *k, element, name)) {
        const char *clientSide = k->lookUp == LookUpScriptLibrary ? LastAttribute(element, "clientSide") : nullptr;
        CheckDependency(context, *k, name, clientSide && std::strcmp(clientSide, "true") == 0);
    }
    if (!k->element) CheckGotoPage(context, element);
}

}  // namespace

STATUS LoadAndParseXSPInline(const char *text, DWORD length, const char *options, html_import_context *context) {
    PrepareXmlParse(options);
    if (!text || !context) {
        DeInitLumbrix();
        return XSP_STATUS_NO_SOURCE;
    }
    FreeImportDocument(context);
    return ParseInto(OpenInputFromText(text, length), context);
}

STATUS LoadAndParseXSP(const char *path, const char *options, html_import_context *context) {
    PrepareXmlParse(options);
    FILE *file = path && context ? OpenInputFile(path) : nullptr;
    if (!file) {
        DeInitLumbrix();
        return XSP_STATUS_NO_SOURCE;
    }
    FreeImportDocument(context);
    StreamIn *in = OpenInput(file);
    if (!in) std::fclose(file);
    return ParseInto(in, context);
}

STATUS ProcessParsedXSP(void *, html_import_context *context) {
    if (context && context->document && context->lexer && !gLumbrixOptions.only_errors &&
        context->lexer->errors == 0) {
        context->status = NOERROR;
        RecurseOnParsedXSP(context, context->document, 1);
    }
    FreeImportDocument(context);
    DeInitLumbrix();
    if (gParseErrorTotal) return 2;
    if (gParseWarningTotal) return 1;
    return context ? context->status : NOERROR;
}

void RecurseOnParsedXSP(html_import_context *context, Node *node, WORD) {
    // In document order without recursion: a tree may be as deep as the parser allows.
    for (Node *top = node; top; top = top->next)
        for (Node *n = top; n; n = NextNodeBelow(top, n, 0))
            if ((n->type == StartTag || n->type == StartEndTag) && n->element) Examine(context, n);
}
