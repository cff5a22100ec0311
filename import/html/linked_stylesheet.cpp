// Linked style sheets: read from the HTML package or a file, collected rule by rule with
// comments dropped and white space folded, and handed to the CSS parser.
#include "import/html/linked_stylesheet.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "import/html/base_path_files.h"
#include "import/html/css_load.h"
#include "import/html/import_context.h"
#include "import/html/tree_queries.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/session/input_files.h"
#include "toolkit/session/session.h"
#include "zvp/addin.h"

namespace {

constexpr STATUS kNoInput = 259;
constexpr STATUS kNoMemory = 263;
constexpr size_t kPieceMin = 100;        // a piece without '}' takes this many characters
constexpr size_t kLoadAfter = 2000;      // a blank after this many characters loads early

// Collects sheet text: comments dropped, tabs and line ends folded into single blanks; at
// each '}' (or when the area fills) what it holds goes to the parser.
class Collector {
public:
    Collector(html_import_context *context, bool archive) : context_(context), archive_(archive) { Reset(); }

    // One piece of an archive entry or one line of a file. 0, or the parser's status.
    STATUS Feed(const char *piece, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            const char c = piece[i];
            const char previous = i ? piece[i - 1] : '\0';
            const char following = i + 1 < length ? piece[i + 1] : '\0';
            bool blank = false;
            if (comment_) {
                if (c == '/' && previous == '*') comment_ = false;
            } else if (c == '\t' || c == '\n' || (archive_ && c == '\r')) {
                blank = true;
                if (!blank_) {
                    Put(' ');
                    if (archive_ && debug_level > 3)
                        AddInLogMessageText("Added space at #2 (k=%d) '%s'", 0, static_cast<int>(count_), text_);
                }
                blank_ = true;
            } else if (c == '/' && following == '*') {
                comment_ = true;
            } else {
                blank = c == ' ';
                if (!(blank && blank_)) Put(c);
                blank_ = blank;
            }
            if (c == '}' || (count_ > kLoadAfter && blank) || count_ >= LINKED_SHEET_PIECE - 1)
                if (STATUS status = Load()) return status;
        }
        return 0;
    }

    // Loads what is left.
    STATUS Finish() { return Load(); }

private:
    void Put(char c) {
        text_[count_++] = c;
        text_[count_] = '\0';
    }
    STATUS Load() {
        STATUS status = 0;
        if (count_) status = ParseAndLoadCSS(context_, nullptr, text_, static_cast<WORD>(count_));
        Reset();
        return status;
    }
    void Reset() {
        count_ = 0;
        text_[0] = '\0';
        blank_ = comment_ = false;
    }

    html_import_context *context_;
    bool archive_;
    char text_[LINKED_SHEET_PIECE];
    size_t count_;
    bool blank_;
    bool comment_;
};

bool StartsWithNoCase(const char *text, const char *prefix) { return strncasecmp(text, prefix, std::strlen(prefix)) == 0; }
bool Separator(char c) { return c == '/' || c == '\\'; }

// An entry of the package, fed in pieces that end at a '}' where one lies far enough in.
STATUS LoadFromPackage(html_import_context *context, zipstorage *package, const char *href) {
    char *name = MemStrdup(href);
    if (!name) return kNoMemory;
    zip_item_storage *entry = TavixFindMatchingZipItem(package, name);
    MemFree(name);
    if (!entry) return 0;
    TavixUnzipFile(package, entry, 1, 1);
    const char *data = reinterpret_cast<const char *>(entry->GetData());
    const size_t length = data ? entry->length : 0;
    Collector collector(context, true);
    size_t pos = 0;
    while (pos < length) {
        while (pos < length && data[pos] == ' ') ++pos;
        if (pos >= length) break;
        const size_t rest = length - pos;
        // The last '}' at an offset within (100, limit].
        const size_t limit = rest <= LINKED_SHEET_PIECE ? rest - 1 : LINKED_SHEET_PIECE - 1;
        size_t piece = 0;
        for (size_t offset = limit; offset > kPieceMin; --offset) {
            if (data[pos + offset] == '}') {
                piece = offset + 1;
                break;
            }
        }
        if (!piece) piece = rest <= kPieceMin ? rest : kPieceMin;
        if (STATUS status = collector.Feed(data + pos, piece)) return status;
        pos = rest <= LINKED_SHEET_PIECE ? length : pos + piece;  // the rest after a last piece is not read
    }
    return collector.Finish();
}

// The file a link names, as written: an absolute href (drive letter or separator first),
// or the href after a base path of one of those forms. Empty when there is none.
std::string SheetPath(const html_import_context *context, const char *href) {
    const std::string base(context->base_path, strnlen(context->base_path, sizeof context->base_path));
    if ((href[0] && href[1] == ':') || Separator(href[0])) return href;
    const bool baseForm = (base.size() > 1 && base[1] == ':') || (!base.empty() && base[0] == '\\');
    if (!baseForm || StartsWithNoCase(href, "http:") || StartsWithNoCase(href, "https:")) return {};
    return base + href;
}

// The sheet's file, opened for reading, when it is a regular file inside the base path's
// folder (the canonical paths compared, so that no ".." segment or symbolic link leads out
// of it, nor a sibling folder whose name begins with the base's); NULL otherwise. Opened
// without waiting, so that a pipe named like a sheet does not hold the import up.
FILE *OpenSheet(const html_import_context *context, const char *href) {
    const std::string path = SheetPath(context, href);
    if (path.empty()) return nullptr;
    const std::string inside = PathInsideBase(path, context->base_path);
    if (inside.empty()) return nullptr;
    const int fd = OpenInput(inside.c_str(), O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat sb {};
    FILE *file = nullptr;
    if (fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode)) file = fdopen(fd, "r");
    if (!file) close(fd);
    return file;
}

STATUS LoadFromFile(html_import_context *context, const char *href) {
    if (context->import_flags & 1) {
        if (std::strncmp(href, "../../", 6) == 0) href += 5;
    } else if (std::strncmp(href, "../", 3) == 0) {
        href += 3;
    }
    FILE *file = OpenSheet(context, href);
    if (!file) return kNoInput;
    Collector collector(context, false);
    char line[LINKED_SHEET_PIECE];
    STATUS status = 0;
    while (!status && std::fgets(line, sizeof line, file)) status = collector.Feed(line, std::strlen(line));
    if (!status) status = collector.Finish();
    std::fclose(file);
    return status;
}

}  // namespace

STATUS ImportHTMLStylesheet(chunk_context *, html_import_context *context, Node *link, int) {
    if (!context || !link) return kNoInput;
    const char *href = FindAttrValuePtr(link, "href");
    const char *rel = FindAttrValuePtr(link, "rel");
    if (rel && strcasecmp(rel, "stylesheet") != 0) return 0;
    if (!href) return kNoInput;
    ZADLsiSession *session = context->session;
    zipstorage *package = session && session->priv ? session->priv->html_package : nullptr;
    if (package && !StartsWithNoCase(href, "http:") && !StartsWithNoCase(href, "https:"))
        return LoadFromPackage(context, package, href);
    return LoadFromFile(context, href);
}
