// The answer units of the Watson flavour: after a document's rows, the "answer_units" of
// its object, and the document's body and iteration units from the definition note's
// templates, with their "$$" variables replaced. For HTML or plain-text units the units go
// to a file of the document's own, named in the object; for pure JSON they are objects of
// the unit list.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "collections/collection.h"
#include "collections/export_support.h"
#include "collections/iteration_text.h"
#include "collections/iteration_write.h"
#include "render/html/text_translation.h"
#include "toolkit/encode/attachment_index.h"
#include "toolkit/output_files/whole_file.h"
#include "zvp/item.h"

using namespace zvcollections;

namespace {

constexpr size_t kTitleRoom = 257;     // a title: at most 256 characters
constexpr size_t kTagRoom = 33;        // a heading tag: at most 32 characters
constexpr WORD kTemplateLimit = 65341;

// A text of the note's item named by the definition note's item `key` (at most 256
// characters), or fallback.
std::string NamedText(NOTEHANDLE definitions, const char *key, NOTEHANDLE document, const char *fallback) {
    char name[kTitleRoom] = {};
    char text[kTitleRoom] = {};
    if (definitions && NSFItemGetText(definitions, key, name, sizeof name) && document &&
        NSFItemGetText(document, name, text, sizeof text))
        return text;
    return fallback;
}

// The heading tag of a unit, lower case; "none" writes no heading.
std::string HeadingTag(NOTEHANDLE definitions, const char *key, const char *fallback) {
    char tag[kTagRoom] = {};
    if (!definitions || !NSFItemGetText(definitions, key, tag, sizeof tag) || !tag[0]) return fallback;
    for (char *at = tag; *at; ++at)
        if (*at >= 'A' && *at <= 'Z') *at = static_cast<char>(*at + 32);
    return tag;
}

// The units of one document.
class Units {
public:
    Units(iter_writer_state *writer, iter_value_context *context, const iter_watson *watson, iter_output *output)
        : writer_(writer), context_(context), watson_(watson), output_(output) {
        html_ = writer->format & ITER_FORMAT_HTML;
        plain_ = !html_ && (writer->format & ITER_FORMAT_PLAIN);
    }
    void Write();

private:
    bool Pure() const { return !html_ && !plain_; }
    // A unit file that could not be written: logged, and it fails the export.
    void Failed(const std::string &path, int error) {
        const STATUS status = WriteFailure(context_->session, path, html_ ? "HTML" : "text", error);
        if (!context_->file_status) context_->file_status = status;
    }
    // A title as the unit file or the JSON needs it.
    void PutTitle(const std::string &title);
    // Text that bypasses the output buffer: into the file, else to the ActOnText hook; an
    // export into a caller's buffer does not take it.
    void WriteThrough(const char *text, size_t length);
    bool Unit(const char *templateText, const char *titleKey, const char *untitled, const char *tagKey,
              const char *defaultTag, const char *idSuffix, bool typeFromTag, bool first);

    iter_writer_state *writer_;
    iter_value_context *context_;
    const iter_watson *watson_;
    iter_output *output_;
    bool html_ = false;
    bool plain_ = false;
};

void Units::PutTitle(const std::string &title) {
    std::string text(title.size() * 8 + 1, '\0');
    if (html_) {
        text[0] = '\0';
        CopyTranslatedTextToBufferXML(context_->session, title.data(), static_cast<WORD>(title.size()), text.data(),
                                      text.size(), 1, 0);
        IterAppend(output_, text.c_str());
        return;
    }
    const size_t n = TranslateText(context_, title.data(), title.size(), text.data(), text.size(), false);
    if (Pure())
        AppendJsonText(output_, text.data(), n);
    else
        IterAppend(output_, text.data(), n);
}

void Units::WriteThrough(const char *text, size_t length) {
    if (!length) return;
    if (output_->file) {
        std::fwrite(text, 1, length, output_->file);
        return;
    }
    TavixCollection *collection = context_->collection;
    if (!output_->to_event || !collection) return;
    for (size_t at = 0; at < length;) {
        const WORD piece = static_cast<WORD>(length - at > 0xFFFF ? 0xFFFF : length - at);
        collection->RaiseActOnText(text + at, piece);
        at += piece;
    }
}

// One unit from its template; false when the template is missing or comes out empty.
bool Units::Unit(const char *templateText, const char *titleKey, const char *untitled, const char *tagKey,
                 const char *defaultTag, const char *idSuffix, bool typeFromTag, bool first) {
    if (!templateText) return false;
    std::vector<char> work(ZV_SEGMENT_SIZE, '\0');
    std::snprintf(work.data(), kTemplateLimit, "%s", templateText);
    const WORD length = ReplaceIterVars(context_->session, context_->document, work.data(), kTemplateLimit,
                                        writer_->format, context_->plain);
    if (!length) return false;
    const std::string title = NamedText(watson_->definition_note, titleKey, context_->document, untitled);
    const std::string tag = HeadingTag(watson_->definition_note, tagKey, defaultTag);
    const bool noTag = tag == "none";
    if (html_) {
        if (!noTag) IterAppend(output_, ("<" + tag + ">").c_str());
        PutTitle(title);
        IterAppend(output_, noTag ? "\n" : ("</" + tag + ">\n").c_str());
    } else if (plain_) {
        PutTitle(title);
        IterAppend(output_, "\n\n");
    } else {
        char id[96];
        std::snprintf(id, sizeof id, "%s-%lu-%lu-%s", writer_->unid_text, static_cast<unsigned long>(context_->row),
                      static_cast<unsigned long>(context_->row_count), idSuffix);
        if (!first) IterAppend(output_, ",");
        IterAppend(output_, "{\"id\":\"");
        IterAppend(output_, id);
        IterAppend(output_, "\", \"type\":");
        AppendJsonString(output_, typeFromTag ? (noTag ? "" : tag.c_str()) : "body");
        IterAppend(output_, ",\"parent_id\":\"\",\"title\":\"");
        PutTitle(title);
        IterAppend(output_, "\",\"direction\":\"ltr\",\"content\":[{\"media_type\":\"text/html\",\"text\":\"");
    }
    IterDeliver(output_, ITER_DELIVER_ALL);
    WriteThrough(work.data(), length);
    if (Pure()) IterAppend(output_, "\"}]}");
    return true;
}

void Units::Write() {
    if (writer_->need_separator) IterAppend(output_, ",", 1);
    IterAppend(output_, "\"answer_units\":[");
    const bool files = html_ || plain_;
    std::string path;
    if (files) {
        // Named by the document's stem, as the export's namer gives it the file.
        const std::string own = std::string(context_->output_directory ? context_->output_directory : "") +
                                IterDocumentStem(context_, writer_->unid_text) + (html_ ? ".htm" : ".txt");
        const unsigned number = IterGiveName(context_, writer_->unid_text, "answer units",
                                             [&own](unsigned n) { return NumberedFileName(own, n); });
        if (!number) {
            IterAppend(output_, "]}");
            IterDeliver(output_, ITER_DELIVER_ALL);
            writer_->need_separator = 0;
            return;
        }
        path = NumberedFileName(own, number);
        IterAppend(output_, "{\"pathname\":");
        AppendJsonString(output_, path.data(), path.size());
        IterAppend(output_, "}]}");
    }
    IterDeliver(output_, ITER_DELIVER_ALL);
    writer_->need_separator = 0;

    const bool templates = watson_->body_template || watson_->iteration_template;
    FILE *exportFile = output_->file;
    zvfiles::WholeFile unit;  // renamed into place when whole
    FILE *unitFile = nullptr;
    if (files) {
        if (!templates) return;
        int error = unit.Begin(IterWrittenPath(context_, path));
        if (!error && !(unitFile = unit.Stream())) error = errno ? errno : ENOMEM;
        if (error) {
            Failed(path, error);
            return;
        }
        output_->file = unitFile;  // the export's file waits
        if (html_) {
            // Every unit file is a whole document, titled by DocTitle.
            IterAppend(output_, "<?xml version='1.0' encoding='UTF-8' standalone='yes'?><html>\n<head>\n  <meta "
                                "content=\"text/html; charset=UTF-8\" http-equiv=\"Content-Type\"/>\n<title>");
            PutTitle(NamedText(watson_->definition_note, "DocTitle", context_->document, "No title"));
            IterAppend(output_, "</title>\n</head>\n<body>\n");
        } else if (watson_->body_template) {
            PutTitle(NamedText(watson_->definition_note, "DocTitle", context_->document, "No title"));
            IterAppend(output_, "\n\n");
        }
    }
    const bool body = Unit(watson_->body_template, "BodyTitle", "no-title", "BodyHdr", "h1", "m", false, true);
    Unit(watson_->iteration_template, "IterationTitle", "no-title", "IterHdr", "h2", "i", true, !body);
    if (html_) IterAppend(output_, "</body></html>\n");
    if (files) {
        IterDeliver(output_, ITER_DELIVER_ALL);
        if (const int error = unit.Commit()) Failed(path, error);
        output_->file = exportFile;
    } else {
        IterAppend(output_, "]}");
    }
}

}  // namespace

void WriteIterAnswerUnits(iter_writer_state *writer, iter_value_context *context, const iter_watson *watson,
                          iter_output *output) {
    if (!writer || !context || !context->session || !watson || !output || writer->flavour != ITER_JSON_WATSON) return;
    Units(writer, context, watson, output).Write();
}
