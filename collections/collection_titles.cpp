// Titles and categories of a collection's documents: per document a display title and up to
// two category texts, each from an item or a formula, turned into the form the exports show
// (markup text, or text in the session's character set) and cut to 62 characters; the
// categories become the collection's category list, each node chaining its entries.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "collections/collection.h"
#include "collections/collection_log.h"
#include "collections/iteration_text.h"
#include "render/html/output_characters.h"
#include "render/html/output_flush.h"
#include "render/html/text_translation.h"
#include "toolkit/records/attribute_text.h"
#include "toolkit/session/db_helpers.h"
#include "toolkit/session/properties.h"
#include "zvp/formula.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/status.h"

using zvcollections::PostAndLog;

using zvrecords::ReadInteger;
using zvrecords::SameText;

namespace {

constexpr WORD kNoEntries = 1028;
constexpr WORD kNotADocument = 257;
constexpr WORD kSourceMax = 255;       // characters of a source kept from the properties
constexpr size_t kRawMax = 63;         // bytes of a raw title or category
constexpr size_t kShownMax = 62;       // characters of a title or category as stored
constexpr WORD kTranslationRoom = 4095;
constexpr size_t kValueTextSize = 4096;
constexpr WORD kIsoFormMax = 7;

// A title or category source: an item name, or a formula started for evaluation.
struct Source {
    const char *text = "";
    HCOMPUTE compute = nullptr;
    bool Empty() const { return !text[0]; }
    bool LooksLikeFormula() const { return std::strpbrk(text, "\"@(") != nullptr; }
};

// The computations one call starts, stopped on every way out.
struct Computations {
    Source *sources[3] = {};
    ~Computations() {
        for (Source *source : sources)
            if (source && source->compute) {
                NSFComputeStop(source->compute);
                source->compute = nullptr;
            }
    }
};

// A raw text of at most 63 bytes, cut between two characters.
struct RawText {
    char text[kRawMax + 1] = {};
    size_t length = 0;
    void Set(std::string_view value) {
        length = LmbcsCharacters().WholePrefix(reinterpret_cast<const BYTE *>(value.data()), value.size(), kRawMax);
        std::memcpy(text, value.data(), length);
        text[length] = '\0';
    }
};

// A formula's result as text: a text without its NULs at either end and blanks for those
// inside, list entries joined by ';', numbers in "%g" (a list: its first), a time in the
// ISO form asked for, a list of times and time pairs in the platform's time texts.
void EvaluateToText(HCOMPUTE compute, NOTEHANDLE note, WORD isoForm, RawText &raw) {
    DHANDLE result = 0;
    WORD resultLength = 0;
    if (NSFComputeEvaluate(compute, note, &result, &resultLength, nullptr, nullptr, nullptr) != NOERROR || !result) {
        if (result) OSMemFree(result);
        return;
    }
    const auto *bytes = static_cast<const BYTE *>(OSLockObject(result));
    if (bytes && resultLength >= sizeof(WORD)) {
        WORD type;
        std::memcpy(&type, bytes, sizeof type);
        if (type == TYPE_TEXT) {
            std::string text(reinterpret_cast<const char *>(bytes + sizeof(WORD)), resultLength - sizeof(WORD));
            const size_t first = text.find_first_not_of('\0');
            text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of('\0') - first + 1);
            for (char &c : text)
                if (c == '\0') c = ' ';
            raw.Set(text);
        } else {
            char text[kValueTextSize];
            const int form = type == TYPE_TIME_RANGE ? -1 : isoForm;
            const DWORD length = FormulaValueToText(bytes, resultLength, text, sizeof text, form, nullptr);
            raw.Set(std::string_view(text, length));
        }
    }
    if (bytes) OSUnlockObject(result);
    OSMemFree(result);
}

// An item's value as text (several values joined by ','); false when it gives nothing.
bool ItemText(NOTEHANDLE note, const char *name, RawText &raw) {
    char text[kRawMax + 1];
    const WORD length = NSFItemConvertToText(note, name, text, sizeof text, ',');
    if (!length) return false;
    raw.Set(std::string_view(text, length));
    return raw.length != 0;
}

// A raw text in the form the exports show, at most 62 characters, into shown (64 bytes):
// translated with the session's character set, or as markup text with its references
// ("&lt;", "&#233;") and without CR and LF. The cut never splits a character reference:
// one that would reach past the 62nd character goes whole.
void ShownForm(ZADLsiSession *session, const RawText &raw, bool translate, char *shown) {
    std::memset(shown, 0, COLL_TITLE_SIZE);
    if (!raw.length) return;
    char text[kValueTextSize];
    size_t length;
    if (translate) {
        WORD size = kTranslationRoom;
        CopyTranslatedTextToBufferCSID(session, raw.text, static_cast<DWORD>(raw.length), text, &size);
        length = size == 0 || size > kTranslationRoom ? std::strlen(text) : size;
    } else {
        text[0] = '\0';
        CopyTranslatedTextToBufferXML(session, raw.text, static_cast<WORD>(raw.length), text, sizeof text, 1, 0);
        length = std::strlen(text);
    }
    while (length > kShownMax) {
        if (text[length - 1] == ';') {
            const size_t reference = zvcollections::CharacterReferenceStart(text, length - 1);
            if (reference != std::string_view::npos) {
                length = reference;
                continue;
            }
        }
        --length;
    }
    std::memcpy(shown, text, length);
}

// A source read from the properties when the argument is NULL (non-empty values only, at
// most 255 characters).
const char *SourceText(const char *argument, const char *properties, const char *key, char *value) {
    if (argument) return argument;
    if (ExtractProperty_s(properties, key, value, kSourceMax) && value[0]) return value;
    return "";
}

collection_annotation *AnnotationOf(tavix_collection *entry) {
    return static_cast<collection_annotation *>(entry->data);
}

void AppendToChain(collection_category *category, tavix_collection *entry) {
    AnnotationOf(entry)->category = category;
    AnnotationOf(entry)->next_in_category = nullptr;
    if (category->last) AnnotationOf(category->last)->next_in_category = entry;
    else category->first = entry;
    category->last = entry;
}

std::string CategoryKey(const char *category1, const char *category2) {
    std::string key(category1);
    key.push_back('\0');
    key.append(category2);
    return key;
}

// Compiles and starts a formula source; false (with the message logged) when it does not
// compile.
bool Start(Source &source, const char *what, STATUS &status) {
    status = StartFormulaText(source.text, static_cast<WORD>(std::strlen(source.text)), &source.compute);
    if (!status) return true;
    source.compute = nullptr;
    char message[kSourceMax + 64];
    std::snprintf(message, sizeof message, "ORVIN: %s formula '%s' failed to compile.", what, source.text);
    PostAndLog(message, status);
    return false;
}

}  // namespace

WORD TavixCollection::SetTitleAndCats(const char *title, const char *category1, const char *category2,
                                      const char *properties) {
    if (!EntryHead) return kNoEntries;
    // A view-cursor entry has no document to title: refused before anything changes.
    for (tavix_collection *entry = EntryHead; entry; entry = entry->next)
        if (!(entry->flags & COLL_DOCUMENT)) return kNotADocument;
    for (tavix_collection *entry = EntryHead; entry; entry = entry->next) entry->Annotate();

    char titleValue[kSourceMax + 1], category1Value[kSourceMax + 1], category2Value[kSourceMax + 1];
    char value[PROPERTY_VALUE_MAX + 1];
    Source titleSource, category1Source, category2Source;
    titleSource.text = SourceText(title, properties, "Title=", titleValue);
    category1Source.text = SourceText(category1, properties, "Category1=", category1Value);
    category2Source.text = !category1 && !category2 ? SourceText(nullptr, properties, "Category2=", category2Value)
                                                    : (category2 ? category2 : "");
    const bool translate = ExtractProperty(properties, "Charset=", value) && !SameText(value, "XHTML");
    WORD isoForm = 0;
    if (ExtractProperty(properties, "ISODate=", value)) {
        const LONG form = ReadInteger(value);
        if (form >= 0 && form <= kIsoFormMax) isoForm = static_cast<WORD>(form);
    }

    // Formulas are compiled once and evaluated per document. Every call works out every
    // title and category anew, so a formula source is always used as a formula.
    Computations computations{{&titleSource, &category1Source, &category2Source}};
    STATUS status = 0;
    if (titleSource.LooksLikeFormula() && !Start(titleSource, "Title", status)) return status;
    if (category1Source.LooksLikeFormula()) {
        if (!Start(category1Source, "Category", status)) return status;
        if (category2Source.LooksLikeFormula() && !Start(category2Source, "Category 2", status)) return status;
    }

    // The category nodes stay from call to call; their chains are linked anew, in list order.
    std::unordered_map<std::string, collection_category *> nodes;
    for (collection_category *node = CategoryHead; node; node = node->next) {
        nodes.emplace(CategoryKey(node->category1, node->category2), node);
        node->first = node->last = nullptr;
    }

    DWORD opened = 0;
    for (tavix_collection *entry = EntryHead; entry; entry = entry->next) {
        collection_annotation *annotation = AnnotationOf(entry);
        NOTEHANDLE note = 0;
        const bool registered = GetAvailableDatabase(&entry->link.File, 1) != 0;
        const DBHANDLE db = registered ? DatabaseHandles[CurrentSlot] : 0;
        if (!db || NSFNoteOpenByUNID(db, &entry->link.Note, 0, &note) != NOERROR || !note) {
            // Left as it was: its title, and its place in its category.
            if (annotation->category) AppendToChain(annotation->category, entry);
            continue;
        }
        ++opened;

        RawText raw;
        if (titleSource.compute) {
            EvaluateToText(titleSource.compute, note, isoForm, raw);
        } else if (titleSource.Empty() || !ItemText(note, titleSource.text, raw)) {
            if (!ItemText(note, "Title", raw) && !ItemText(note, "Subject", raw)) {
                char numbered[32];
                std::snprintf(numbered, sizeof numbered, "Document %lu", static_cast<unsigned long>(opened) + 1);
                raw.Set(numbered);
            }
        }
        ShownForm(Session, raw, translate, annotation->title);

        char shown1[COLL_CATEGORY_SIZE] = {}, shown2[COLL_CATEGORY_SIZE] = {};
        if (!category1Source.Empty()) {
            RawText raw1, raw2;
            if (category1Source.compute) EvaluateToText(category1Source.compute, note, isoForm, raw1);
            else ItemText(note, category1Source.text, raw1);
            ShownForm(Session, raw1, translate, shown1);
            if (!category2Source.Empty()) {
                if (category2Source.compute) EvaluateToText(category2Source.compute, note, isoForm, raw2);
                else ItemText(note, category2Source.text, raw2);
                ShownForm(Session, raw2, translate, shown2);
            }
        }
        if (shown1[0]) {
            auto found = nodes.find(CategoryKey(shown1, shown2));
            collection_category *node = found != nodes.end() ? found->second : nullptr;
            if (!node) {
                node = new collection_category{};
                std::memcpy(node->category1, shown1, sizeof shown1);
                std::memcpy(node->category2, shown2, sizeof shown2);
                if (CategoryTail) CategoryTail->next = node;
                else CategoryHead = node;
                CategoryTail = node;
                nodes.emplace(CategoryKey(shown1, shown2), node);
            }
            AppendToChain(node, entry);
        } else if (annotation->category) {
            // An empty category keeps the entry in the category it had.
            AppendToChain(annotation->category, entry);
        }
        NSFNoteClose(note);
    }
    return 0;
}
