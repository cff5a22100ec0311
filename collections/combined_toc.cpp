// The tables of contents of a combined export: without categories one table listing every
// document, with categories one table per category and a main table that lists the
// categories. Each table is rich text built in a note that is never saved, rendered like
// the documents, and linked to the outputs the export writes.
//
// Titles are kept in markup form ("R&amp;D", as the collection's titling stores them); the
// tables turn them back into text, which the renderer escapes once.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "collections/combined_export.h"
#include "render/html/text_translation.h"
#include "toolkit/session/charsets.h"
#include "toolkit/api/item_export.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/session/properties.h"
#include "zvp/addin.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

constexpr WORD kUtf8 = 171;
constexpr size_t kItemMax = 63;
constexpr char kParagraph[] = "Justify='Left' Below='Single' ";
constexpr char kParagraphFont[] = "Plain 10pt Default Sans Serif";
constexpr char kHeading[] = "Justify='Center' Below='Double' ";
constexpr char kHeadingFont[] = "Bold 14pt";
constexpr char kTextFont[] = "Plain 10pt";
constexpr int kCategoryError = 1;
constexpr int kMainError = 42;

// The code point as UTF-8.
void AppendUtf8(std::string &out, DWORD cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x110000) {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The code point of a character reference's name ("amp", "#233", "#xE9"); 0 for none.
DWORD ReferenceCode(const std::string &name) {
    if (name.size() > 1 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        const std::string digits = name.substr(hex ? 2 : 1);
        if (digits.empty() || digits.size() > 7) return 0;
        char *end = nullptr;
        const unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
        return end && *end == '\0' && cp < 0x110000 ? static_cast<DWORD>(cp) : 0;
    }
    static const struct {
        const char *name;
        DWORD code;
    } kMarkup[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto &m : kMarkup)
        if (name == m.name) return m.code;
    for (const html_entity *e = entities; e->name; ++e)
        if (name == e->name) return e->code_point;
    return 0;
}

// A title as text in the platform's character set: its markup form's references become
// the characters they stand for (a title translated with Charset= stays as it is).
std::string TitleText(const combined_export &x, const char *title) {
    char value[PROPERTY_VALUE_MAX + 1];
    if (ExtractProperty(x.properties2.c_str(), "Charset=", value) && strcasecmp(value, "XHTML") != 0) return title;
    std::string utf8;
    for (const char *p = title; *p;) {
        if (*p == '&') {
            const char *semi = std::strchr(p, ';');
            if (semi && semi - p <= 10) {
                if (const DWORD cp = ReferenceCode(std::string(p + 1, semi))) {
                    AppendUtf8(utf8, cp);
                    p = semi + 1;
                    continue;
                }
            }
        }
        utf8 += *p++;
    }
    std::vector<char> text(utf8.size() * 3 + 8, '\0');
    const WORD n = ConvertToLMBCS(x.session, utf8.data(), static_cast<WORD>(utf8.size()), text.data(),
                                  static_cast<WORD>(std::min<size_t>(text.size() - 1, 0xFFFF)), kUtf8);
    return std::string(text.data(), n);
}

// One table of contents: an unsaved note with a "Body" item and its chunk.
class Table {
public:
    explicit Table(combined_export &x) : x_(x) {}
    ~Table() {
        delete item_;
        if (note_) NSFNoteClose(note_);
    }
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;

    // The note and the item; false (after the export's failure message) when either
    // cannot be made.
    bool Make(DBHANDLE db) {
        if (STATUS status = NSFNoteCreate(db, &note_)) return Fail("RenderWithForm: ", status);
        item_ = new TavixRTItem(x_.session);
        STATUS status = item_->CreateBackend(note_, "Body", 1);
        if (!status && !item_->IsConnected) status = RTITEM_STATUS_NOT_FOUND;
        if (status) {
            NSFNoteClose(note_);
            note_ = NULLHANDLE;
            return Fail("CreateTOC: ", status);
        }
        zvcollections::SuppressItemMessages(item_);
        item_->priv->never_saved = 1;
        // The table grows by many small appends: its records stay loaded between them and
        // are written back once, before the table is rendered (Render), instead of being
        // read from the note and written back to it on each append.
        item_->CacheRecords = 1;
        chunk_ = EnsureDefaultChunk(item_);
        return chunk_ != nullptr;
    }
    // The header's or footer's body; a body that cannot be copied in whole leaves the table
    // unwritten (the export ends with its status).
    void Body(TavixRTItem *body) {
        if (!body || !body->IsConnected || status_) return;
        status_ = chunk_->AppendRTItemInternal(body, 1, 0);
        if (status_) {
            AddInLogMessageText("%s: The table of contents could not be made", status_, x_.session->product_name);
            if (!x_.lost) x_.lost = status_;
        }
    }
    void Paragraph() { chunk_->AppendParagraph(kParagraph, kParagraphFont, nullptr, 0); }
    void Heading(const std::string &text) {
        if (text.empty()) return;
        chunk_->AppendParagraph(kHeading, kHeadingFont, nullptr, 0);
        chunk_->AppendText(text.data(), Length(text), kHeadingFont);
    }
    void Text(const std::string &text) { chunk_->AppendText(text.data(), Length(text), kTextFont); }
    void Link(const std::string &text, const std::string &target) {
        chunk_->AppendLink(text.c_str(), Length(text), target.c_str(), nullptr, nullptr, nullptr, 0, nullptr, 0,
                           nullptr, 0);
    }
    // A line: its indentation, the link; then a paragraph break every tenth line, else a
    // line break.
    void Line(DWORD *count, WORD indent, const std::string &text, const std::string &target) {
        ++*count;
        if (indent) Text(std::string(2u * indent, ' '));
        Link(text, target);
        Break(*count);
    }
    void Break(DWORD count) {
        if (count % 10 == 0)
            chunk_->AppendNewLines(0, 1);
        else
            chunk_->AppendNewLines(1, 0);
    }
    void Render(const std::string &output) {
        if (status_) return;
        PrepareItemRecords(item_);
        x_.rendering_table = true;
        zvcollections::RenderItem(x_, item_, output, nullptr, false);
        x_.rendering_table = false;
    }

private:
    bool Fail(const char *prefix, STATUS status) {
        zvcollections::Abandon(x_, prefix, status);
        return false;
    }
    static WORD Length(const std::string &s) { return static_cast<WORD>(std::min<size_t>(s.size(), 0xFFFF)); }

    combined_export &x_;
    NOTEHANDLE note_ = NULLHANDLE;
    TavixRTItem *item_ = nullptr;
    TavixRTChunk *chunk_ = nullptr;
    STATUS status_ = NOERROR;
};

const collection_annotation *AnnotationOf(const tavix_collection *entry) {
    return (entry->flags & COLL_ANNOTATED) ? static_cast<const collection_annotation *>(entry->data) : nullptr;
}

// The line text of an annotated document: its title, "Link: " in front for a document
// added as a linked one.
std::string LineText(const combined_export &x, const collection_annotation *a) {
    const std::string title = TitleText(x, a->title);
    return a->linked_from ? "Link: " + title : title;
}

std::string ItemValue(NOTEHANDLE note, const char *name) {
    char text[kItemMax + 1] = "";
    const WORD n = NSFItemGetText(note, name, text, sizeof text);
    return std::string(text, std::min<size_t>(n, kItemMax));
}

// The line text of a view row's document: its Title, else its Subject, else "Document n";
// false when the row's document does not open or has another form than the cursor's.
bool RowText(combined_export &x, tavix_collection *entry, DWORD count, std::string *text) {
    TavixCollection *c = x.collection;
    if (!c->GetAvailableDatabase(&entry->link.File, 1) || !c->DatabaseHandles[c->CurrentSlot]) return false;
    const DBHANDLE db = c->DatabaseHandles[c->CurrentSlot];
    NOTEID id = 0;
    NOTEHANDLE note = NULLHANDLE;
    if (NSFDbGetNoteInfoByUNID(db, &entry->link.Note, &id, nullptr, nullptr, nullptr) != NOERROR ||
        NSFNoteOpenExt(db, id, OPEN_RAW_MIME_PART, &note) != NOERROR)
        return false;
    const auto *cursor = static_cast<const view_cursor *>(entry->data);
    bool listed = true;
    if (cursor && cursor->restrict_form[0]) listed = strcasecmp(ItemValue(note, "Form").c_str(), cursor->restrict_form) == 0;
    if (listed) {
        *text = ItemValue(note, "Title");
        if (text->empty()) *text = ItemValue(note, "Subject");
        if (text->empty()) *text = "Document " + std::to_string(count + 2);
    }
    NSFNoteClose(note);
    return listed;
}

void CatastrophicTable(combined_export &x, int state, int line) {
    TavixCollection *c = x.collection;
    c->ExportErrorState = state;
    AddInLogMessageText("%s: Catastrophic error while rendering table of contents. Operation aborted. [Line %d]",
                        COMBINED_ERR_STOPPED, x.session->product_name, line);
    if (c->LogFile && c->LogLevel)
        std::fputs(state == kCategoryError ? "Catastrophic error while rendering table of contents. Operation aborted.\n"
                                           : "Catastrophic error while rendering table of contents.\n",
                   c->LogFile);
}

// The single table: every document and view row in walk order.
bool SingleTable(combined_export &x, DBHANDLE db) {
    TavixCollection *c = x.collection;
    Table table(x);
    if (!table.Make(db)) return false;
    try {
        if (x.header && x.header->IsConnected) {
            table.Body(x.header);
            table.Paragraph();
        }
        table.Heading(x.toc_title);
        table.Paragraph();
        DWORD count = 0;
        for (tavix_collection *e = c->EntryHead ? c->EntryHead->GetNext(1, 1) : nullptr; e; e = e->GetNext(0, 1)) {
            std::string text;
            if ((e->flags & COLL_DOCUMENT) && AnnotationOf(e)) {
                text = LineText(x, AnnotationOf(e));
            } else if ((e->flags & COLL_VIEW_CURSOR) && e->data) {
                if (!RowText(x, e, count, &text)) continue;
            } else {
                continue;
            }
            const std::string unid = zvcollections::UnidText(e->link.Note);
            const std::string database = zvfiles::OutputNames::DatabaseName(zvcollections::EntryDatabase(c, e));
            table.Line(&count, e->indent_level, text, zvcollections::DocumentLink(x, &database, unid, true));
        }
        if (x.footer && x.footer->IsConnected) {
            table.Break(0);
            table.Body(x.footer);
        }
        table.Render(x.file_name);
        ++c->ProcessedCount;
    } catch (...) {
        CatastrophicTable(x, kMainError, __LINE__);
    }
    return true;
}

// The file of the k-th category's table, after the base path or (as a link between tables,
// which sit side by side) the base name.
std::string CategoryFile(const combined_export &x, const std::string &base, size_t k) {
    return base + (x.base_name.empty() ? "" : "_") + "toc" + std::to_string(k) + x.extension;
}

bool CategoryTables(combined_export &x, DBHANDLE db) {
    TavixCollection *c = x.collection;
    size_t k = 0;
    for (const collection_category *category = c->CategoryHead; category; category = category->next) {
        ++k;
        Table table(x);
        if (!table.Make(db)) return false;
        c->ExportErrorState = 0;
        try {
            std::string heading = x.toc_prefix + (category->category1[0] ? TitleText(x, category->category1) : "[n/a]");
            if (category->category2[0]) heading += " / " + TitleText(x, category->category2);
            table.Heading(heading);
            table.Paragraph();
            // The category's own documents first, then those added as linked documents.
            for (bool linked : {false, true})
                for (const tavix_collection *e = category->first; e; e = AnnotationOf(e)->next_in_category) {
                    const collection_annotation *a = AnnotationOf(e);
                    if (!a) break;
                    if ((a->linked_from != nullptr) != linked) continue;
                    const std::string database =
                        zvfiles::OutputNames::DatabaseName(zvcollections::EntryDatabase(c, e));
                    table.Line(&x.table_lines, e->indent_level, LineText(x, a),
                               zvcollections::DocumentLink(x, &database, zvcollections::UnidText(e->link.Note), true));
                }
            table.Render(CategoryFile(x, x.base_path, k));
            if (c->LogFile && c->LogLevel > 1) std::fputs("Completed rendering table of contents.\n", c->LogFile);
        } catch (...) {
            CatastrophicTable(x, kCategoryError, __LINE__);
        }
    }

    // The main table: each category's first level once, its second level indented below.
    Table table(x);
    if (!table.Make(db)) return false;
    try {
        table.Heading(x.toc_title);
        table.Paragraph();
        DWORD count = 0;
        const char *previous = nullptr;
        k = 0;
        for (const collection_category *category = c->CategoryHead; category; category = category->next) {
            const std::string target = CategoryFile(x, x.base_name, ++k);
            if (category->category1[0] && (!previous || std::strcmp(previous, category->category1) != 0)) {
                const std::string first = TitleText(x, category->category1);
                if (category->category2[0])
                    table.Text(first);
                else
                    table.Link(first, target);
                table.Break(++count);
            }
            previous = category->category1;
            if (category->category2[0]) {
                table.Text("  ");
                table.Link(TitleText(x, category->category2), target);
                table.Break(++count);
            }
        }
        table.Render(x.base_path + x.extension);
    } catch (...) {
        CatastrophicTable(x, kMainError, __LINE__);
    }
    return true;
}

}  // namespace

namespace zvcollections {

bool WriteTablesOfContents(combined_export &x, DBHANDLE db) {
    return x.collection->CategoryHead ? CategoryTables(x, db) : SingleTable(x, db);
}

}  // namespace zvcollections
