// Rich-text fields of the iteration export: an item bound to the field and, by the
// definition, the field rendered (HTML, XHTML, plain text or MIME) into the row or into a
// "$$" variable, written to a file of its own, counted, or read as a chunk property. A
// rendering goes straight into the output file or the collection's ActOnText hook after the
// waiting text was delivered; what it wrote is measured so that the value is closed right.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "collections/collection.h"
#include "toolkit/output_files/export_stage.h"
#include "collections/export_support.h"
#include "collections/iteration_text.h"
#include "collections/iteration_write.h"
#include "render/html/output_characters.h"
#include "render/html/output_flush.h"
#include "render/html/stream.h"
#include "render/html/text_translation.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/stored_scan.h"
#include "toolkit/encode/attachment_index.h"
#include "toolkit/records/attribute_text.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "toolkit/output_files/output_names.h"
#include "toolkit/output_files/whole_file.h"
#include "zvp/addin.h"
#include "zvp/status.h"

using zvrecords::SameText;

namespace zvcollections {

namespace {

constexpr const char *kEverything = "Everything";
constexpr const char *kPlainText = "Plain Text";
constexpr const char *kActOnTextCache = "ActOnText";
// A variable's rendering goes whole to the ActOnText hook, which collects it.
constexpr const char *kCaptureProperties = " OutputToEvent='Yes' OutputAllToEvent='Yes' ";
constexpr const char *kMimeProperties =
    " CSSBorders='Yes' XPage='Yes' charset='iso-8859-1' Overwrite='Yes' ForceSave='No' ";
constexpr const char *kMimeExtraProperties = "JSON='yes' ";
constexpr const char *kMimeJsonHeader = "\"contentType\":\"text\\/html; charset=\\\"iso-8859-1\\\"\"";
constexpr const char *kMimeHtmlHeader = "Content-Type: text/html; charset=\"iso-8859-1\"";
constexpr const char *kMimePlainHeader = "Content-Type: text/plain; charset=\"iso-8859-1\"";
constexpr WORD kCatastrophe = 42;
constexpr STATUS kFailed = 257;
constexpr size_t kKeptMax = ZV_SEGMENT_SIZE - 1;  // a rendering's returned copy
constexpr STATUS kNoRoom = 263;  // a render stopped at the end of its output buffer

// The collection's ActOnText hook replaced for one rendering, put back whatever happens.
class HookSwap {
public:
    HookSwap(TavixCollection *collection, CollectionActOnTextProc hook)
        : collection_(collection), saved_(collection ? collection->ActOnText : nullptr) {
        if (collection_) collection_->ActOnText = hook;
    }
    ~HookSwap() {
        if (collection_) collection_->ActOnText = saved_;
    }
    HookSwap(const HookSwap &) = delete;
    HookSwap &operator=(const HookSwap &) = delete;

private:
    TavixCollection *collection_;
    CollectionActOnTextProc saved_;
};

// What a rendering hands the collection's hook: counted on its way to the export's hook.
struct HookCount {
    CollectionActOnTextProc forward = nullptr;
    unsigned long long bytes = 0;
};
thread_local HookCount *tHookCount = nullptr;

WORD CountingActOnText(TavixCollection *collection, const char *text, WORD length) {
    HookCount *count = tHookCount;
    if (!count) return 0;
    count->bytes += length;
    return count->forward ? count->forward(collection, text, length) : 0;
}

// The bytes a rendering writes straight into the output: the file's growth, or what it
// gives the hook when there is no file. A file whose position cannot be told counts as
// written to.
class DirectMeasure {
public:
    DirectMeasure(iter_output *output, TavixCollection *collection)
        : file_(output ? output->file : nullptr), collection_(collection) {
        if (file_) {
            start_ = std::ftell(file_);
        } else if (collection_ && collection_->ActOnText) {
            count_.forward = collection_->ActOnText;
            previous_ = tHookCount;
            tHookCount = &count_;
            collection_->ActOnText = &CountingActOnText;
            counting_ = true;
        }
    }
    ~DirectMeasure() { Stop(); }
    DirectMeasure(const DirectMeasure &) = delete;
    DirectMeasure &operator=(const DirectMeasure &) = delete;

    void Stop() {
        if (!counting_) return;
        collection_->ActOnText = count_.forward;
        tHookCount = previous_;
        counting_ = false;
    }
    unsigned long long Written() const {
        if (!file_) return count_.bytes;
        const long end = std::ftell(file_);
        if (start_ < 0 || end < 0) return 1;
        return end > start_ ? static_cast<unsigned long long>(end - start_) : 0;
    }

private:
    FILE *file_;
    TavixCollection *collection_;
    long start_ = -1;
    HookCount count_;
    HookCount *previous_ = nullptr;
    bool counting_ = false;
};

// A property string with every occurrence of the keys taken out.
std::string WithoutKeys(const std::string &properties, std::initializer_list<const char *> keys) {
    std::vector<char> text(properties.begin(), properties.end());
    text.push_back('\0');
    for (const char *key : keys)
        while (EliminateProperty(text.data(), key)) {
        }
    return text.data();
}

// One rich-text field of a row.
class RichTextField {
public:
    explicit RichTextField(FieldCall &call)
        : call_(call),
          d_(*call.definition),
          context_(*call.context),
          writer_(*call.writer),
          session_(call.context->session),
          collection_(call.context->collection) {}
    ~RichTextField() { Release(false); }
    RichTextField(const RichTextField &) = delete;
    RichTextField &operator=(const RichTextField &) = delete;

    void Run(FieldValue *value);
    // Deletes the chunk and the item; after a fault with the toolkit's messages let through.
    void Release(bool letMessagesThrough);

private:
    bool Variable() const { return (d_.flags & ITER_INLINE_RENDER) != 0; }
    bool ChunkMode() const { return writer_.repeat_mode == ITER_REPEAT_CHUNK; }
    void Prepare() {
        if (prepared_) return;
        PrepareIterRichText(item_);
        prepared_ = true;
    }
    std::string Target() const;
    const char *Format(bool chunkTarget) const;
    void Render(const std::string &target, const char *format, FieldValue *value);
    void RenderPlainMarkup(const char *definition, FieldValue *value);
    void RenderMime(const char *htmlHeader, const char *altHeader, const std::string &properties, FieldValue *value);
    void WriteToFile(FieldValue *value);
    void Count(const std::string &target, bool zeroWithoutChunk, FieldValue *value);
    void Property(TavixRTChunk *chunk, FieldValue *value);
    void KeepText(const char *text, size_t length, FieldValue *value, bool written);
    bool Failed(STATUS status);

    FieldCall &call_;
    _ITER_ITEM &d_;
    iter_value_context &context_;
    iter_writer_state &writer_;
    ZADLsiSession *session_;
    TavixCollection *collection_;
    std::string properties_;      // the render property string of this field's renderings
    TavixRTItem *item_ = nullptr;
    TavixRTChunk *chunk_ = nullptr;
    bool prepared_ = false;
    bool variableValue_ = true;   // the value is the field's whole text (kept for its "$$" item)
};

std::string RichTextField::Target() const {
    if (ChunkMode() && context_.row && context_.repeat_body && d_.item_name &&
        SameText(d_.item_name, context_.repeat_body)) {
        std::string target = IterChunkTarget(context_.repeat_chunk, context_.row);
        if (d_.chunk_definition && d_.chunk_definition[0]) target += std::string("; ") + d_.chunk_definition;
        return target;
    }
    return d_.chunk_definition && d_.chunk_definition[0] ? d_.chunk_definition : kEverything;
}

const char *RichTextField::Format(bool chunkTarget) const {
    if (context_.plain) return kPlainText;
    if (chunkTarget && context_.rendering_format && context_.rendering_format[0]) return context_.rendering_format;
    return "XHTML";
}

// The value a field keeps for its variable and, when the row still needs it, as text.
void RichTextField::KeepText(const char *text, size_t length, FieldValue *value, bool written) {
    char *buffer = session_->text_buffer;
    if (length > kValueMax) length = kValueMax;
    if (length && text != buffer) std::memmove(buffer, text, length);
    buffer[length] = '\0';
    value->Set(TYPE_COMPOSITE, buffer, length);
    if (written) value->kind = ValueKind::Done;
}

// True when a rendering's status says that its text is not whole: the system failed it
// (storage, memory, a store that changed under the document) or it stopped at the end of
// its buffer. The first such field of the document is kept: the document is left out of
// the output, which never holds a value cut by a failure.
bool RichTextField::Failed(STATUS status) {
    if (!RenderSystemFailure(status) && status != kNoRoom) return false;
    if (!context_.render_failure) {
        context_.render_failure = status;
        context_.render_failure_item = d_.item_name;
    }
    return true;
}

void RichTextField::Render(const std::string &target, const char *format, FieldValue *value) {
    TavixRTChunk *chunk = item_->default_chunk;
    if (!chunk) return;
    const char *definition = target == kEverything ? "" : target.c_str();
    if (Variable()) {
        // The rendering is collected in the session cache and becomes the value.
        const std::string properties = properties_ + kCaptureProperties;
        session_->CleanUpCachedStuff(kActOnTextCache);
        {
            HookSwap swap(collection_, &ActOnTextGenerateMIME);
            char *kept = chunk->GenerateHTML(definition, format, properties.c_str(), 0, collection_,
                                             static_cast<FILE *>(nullptr), nullptr, nullptr);
            if (kept) TavixDeallocatePtr(session_, kept);
        }
        if (Failed(chunk->status)) {
            session_->CleanUpCachedStuff(kActOnTextCache);
            return;  // no value
        }
        char *buffer = session_->text_buffer;
        DWORD n = session_->CopyFromCachedStuff(static_cast<DWORD>(kValueMax), kActOnTextCache, buffer);
        session_->CleanUpCachedStuff(kActOnTextCache);
        const char *text = buffer;
        if (n && text[0] == '"') ++text, --n;
        if (n && text[n - 1] == '"') --n;
        KeepText(text, n, value, false);
        return;
    }
    // Plain text keeps the characters of the rich text: they are translated as the export's
    // text values are, into its character set, or without one into markup text.
    std::string properties = properties_;
    if (SameText(format, kPlainText)) {
        if (!context_.charset_loaded) return RenderPlainMarkup(definition, value);
        properties += " Translation='Yes' CharsetNum='" + std::to_string(context_.charset_id) + "'";
    }
    BeginDirectValue(call_);
    DirectMeasure measure(call_.output, collection_);
    char *kept = chunk->GenerateHTML(definition, format, properties.c_str(), 0, collection_, call_.output->file,
                                     nullptr, nullptr);
    measure.Stop();
    Failed(chunk->status);  // what it wrote is taken back with its document
    const size_t keptLength = kept ? strnlen(kept, kKeptMax) : 0;
    const unsigned long long written = measure.Written();
    FinishDirectValue(call_, written, kept, keptLength, true);
    KeepText(kept ? kept : "", keptLength, value, true);
    // Only a rendering that stayed whole with the export is a value of the field's own.
    variableValue_ = written == 0;
    if (kept) TavixDeallocatePtr(session_, kept);
}

// The plain text of an export without a character set (CSV) as markup text, like its other
// text values: rendered into a temporary file (a rendering may be of any length), then
// translated a block at a time into the row as one quoted field. Its line ends stay; the
// field is cut at the renderer's CSV size limit unless CSVFieldSizeLimit= is No.
void RichTextField::RenderPlainMarkup(const char *definition, FieldValue *value) {
    FILE *temp = std::tmpfile();
    if (!temp) return;  // no value
    const std::string properties = WithoutKeys(properties_, {"JSON=", "CSV="});
    char *kept = item_->default_chunk->GenerateHTML(definition, kPlainText, properties.c_str(), 0, collection_, temp,
                                                    nullptr, nullptr);
    if (kept) {
        std::fwrite(kept, 1, strnlen(kept, kKeptMax), temp);
        TavixDeallocatePtr(session_, kept);
    }
    if (Failed(item_->default_chunk->status)) {
        std::fclose(temp);
        return;  // no value
    }
    std::rewind(temp);
    char work[ZV_SCRATCH_SIZE];
    const bool limited = ExtractPropertyBOOL(properties_.c_str(), "CSVFieldSizeLimit=", work, 1) != 0;
    const TextCharacters lmbcs = LmbcsCharacters();
    iter_output *output = call_.output;
    BeginDirectValue(call_);
    std::vector<char> block(8192), markup(block.size() * 12 + 1);
    size_t carried = 0, total = 0;
    bool cut = false;
    // Markup of a run of characters without a line end, within the size limit.
    auto put = [&](const char *text, size_t length) {
        if (!length || cut) return;
        markup[0] = '\0';  // the copy appends to what the destination holds
        CopyTranslatedTextToBufferXML(session_, text, static_cast<WORD>(length), markup.data(), markup.size(), 1, 0);
        size_t keep = std::strlen(markup.data());
        if (limited && total + keep > XCSV_FIELD_LIMIT) {
            keep = XCSV_FIELD_LIMIT - total;
            // Never in the middle of a reference.
            const char *amp = static_cast<const char *>(memrchr(markup.data(), '&', keep));
            if (amp && !std::memchr(amp, ';', markup.data() + keep - amp)) keep = static_cast<size_t>(amp - markup.data());
            cut = true;
        }
        if (!total && keep) IterAppend(output, "\"", 1);
        AppendCsvQuoted(output, markup.data(), keep, false);
        total += keep;
    };
    for (bool end = false; !cut && !end;) {
        const size_t n = std::fread(block.data() + carried, 1, block.size() - carried, temp);
        end = n < block.size() - carried;
        const size_t length = carried + n;
        const BYTE *bytes = reinterpret_cast<const BYTE *>(block.data());
        // A character the block cuts off waits for the next one.
        const size_t whole = end ? length : lmbcs.WholePrefix(bytes, length, length - 1);
        size_t run = 0;
        for (size_t at = 0; at < whole && !cut;) {
            const char c = block[at];
            if (c != '\r' && c != '\n') {
                at += lmbcs.Length(bytes + at, whole - at);
                continue;
            }
            put(block.data() + run, at - run);
            if (!cut) {
                if (!total) IterAppend(output, "\"", 1);
                IterAppend(output, &block[at], 1);
                ++total;
            }
            run = ++at;
        }
        put(block.data() + run, whole - run);
        carried = length - whole;
        std::memmove(block.data(), block.data() + whole, carried);
    }
    std::fclose(temp);
    if (total) IterAppend(output, "\"", 1);
    if (cut && collection_) collection_->LastToolkitStatus = XCSV_FIELD_CUT;
    FinishDirectValue(call_, total, nullptr, 0, false);
    KeepText("", 0, value, true);
    variableValue_ = false;
}

// The item's MIME rendering in its JSON form. A JSON export with an output file gets it
// straight; otherwise it goes through a temporary file into the row: as it is for JSON,
// as one quoted field for CSV.
void RichTextField::RenderMime(const char *htmlHeader, const char *altHeader, const std::string &properties,
                               FieldValue *value) {
    iter_output *output = call_.output;
    const bool json = IsJson(call_.writer);
    auto render = [&](FILE *file) {
        item_->last_error = 0;
        item_->GenerateMIMEForRTItem(0, htmlHeader, altHeader, "XHTML", kMimeExtraProperties, 0, properties.c_str(),
                                     0, nullptr, nullptr, nullptr, nullptr, file, nullptr, nullptr);
        std::fflush(file);
        return !(item_->last_error && Failed(item_->last_status));
    };
    if (json && output->file) {
        BeginDirectValue(call_);
        DirectMeasure measure(output, collection_);
        render(output->file);  // what a failed one wrote is taken back with its document
        FinishDirectValue(call_, measure.Written(), nullptr, 0, false);
        KeepText("", 0, value, true);
        variableValue_ = false;
        return;
    }
    FILE *temp = std::tmpfile();
    if (!temp) return;  // no value
    if (!render(temp)) {
        std::fclose(temp);
        return;  // no value
    }
    std::rewind(temp);
    BeginDirectValue(call_);
    char block[8192];
    size_t n, total = 0;
    while ((n = std::fread(block, 1, sizeof block, temp)) > 0) {
        if (!json && !total) IterAppend(output, "\"", 1);
        if (json)
            IterAppend(output, block, n);
        else
            AppendCsvQuoted(output, block, n, false);
        total += n;
    }
    std::fclose(temp);
    if (!json && total) IterAppend(output, "\"", 1);
    FinishDirectValue(call_, total, nullptr, 0, false);
    KeepText("", 0, value, true);
    variableValue_ = false;
}

// RTFieldsToFiles=: the field as XHTML (".htm") or a MIME web archive (".mht") in a file of
// its own, named by the UNID and the item; the value is the file's path. The file holds the
// rendering as a reader expects it: the row's JSON or CSV encoding stays out of it.
void RichTextField::WriteToFile(FieldValue *value) {
    const bool mime = context_.rt_files == ITER_RT_FILES_MIME;
    const char *directory = context_.attachment_directory && context_.attachment_directory[0]
                                ? context_.attachment_directory
                                : (context_.output_directory ? context_.output_directory : "");
    // Named by the document's stem, as the export's namer gives it the file.
    const std::string own = std::string(directory) + IterDocumentStem(&context_, writer_.unid_text) + "_" +
                            ItemFileName(d_.item_name) + (mime ? ".mht" : ".htm");
    const std::string field = std::string("field ") + (d_.item_name ? d_.item_name : "");
    const unsigned number =
        IterGiveName(&context_, writer_.unid_text, field, [&own](unsigned n) { return NumberedFileName(own, n); });
    if (!number) return;  // no value: the export fails
    const std::string path = NumberedFileName(own, number);
    // The page sits in the attachment directory: its pictures and attachments are linked
    // from there, and its doclinks are answered as a row's are.
    std::string properties = WithoutKeys(properties_, {"JSON=", "CSV="});
    if (context_.page_url_directory)
        properties = WithoutKeys(properties, {"DefaultURLDirectory="}) + " DefaultURLDirectory='" +
                     context_.page_url_directory + "'";
    WriteIterItemFile(&context_, item_, path, mime, properties.c_str(), true);
    KeepText(path.c_str(), path.size(), value, false);
    value->type = TYPE_TEXT;
}

void RichTextField::Count(const std::string &target, bool zeroWithoutChunk, FieldValue *value) {
    chunk_ = item_->DefineChunk(target.c_str());
    if (!chunk_ && !zeroWithoutChunk) return;  // no value
    const LONG count = chunk_ ? chunk_->GetCount(d_.property_name) : 0;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%ld", static_cast<long>(count));
    KeepText(text, static_cast<size_t>(n), value, false);
    value->number = true;
}

// A chunk property as text: cleaned to printable ASCII, cut by the start and end texts,
// "true"/"false" by rule B for a Boolean definition.
void RichTextField::Property(TavixRTChunk *chunk, FieldValue *value) {
    char *buffer = session_->text_buffer;
    const bool number = (d_.flags & ITER_NUMBER) != 0;
    size_t length = 0;
    buffer[0] = '\0';
    if (SameText(d_.property_name, "Convertible")) {
        // Convertible: the item holds none of the content a conversion refuses.
        std::strcpy(buffer, IncludesForbiddenContent(item_, "+", nullptr) == 0 ? "1" : "0");
        length = 1;
    } else if (number) {
        const double property = chunk->GetPropertyNumber(d_.property_name);
        length = static_cast<size_t>(std::snprintf(buffer, kValueRoom, "%g", property));
    } else {
        const size_t limit = d_.max_length >= 1 && d_.max_length <= kValueMax ? d_.max_length : kValueRoom;
        const char *fallback = (d_.flags & ITER_LITERAL) ? nullptr : d_.literal_text;
        chunk->GetPropertyText(d_.property_name, buffer, limit, fallback, nullptr);
        length = strnlen(buffer, limit);
    }
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(buffer[i]);
        if (c == 0 || c == ' ' || (c >= 9 && c <= 13))
            buffer[i] = ' ';
        else if (c < 32 || c >= 127)
            buffer[i] = '?';
    }
    std::string_view text(buffer, length);
    if (d_.start_text && d_.start_text[0]) {
        const size_t at = text.find(d_.start_text);
        text = at == std::string_view::npos ? std::string_view() : text.substr(at + std::strlen(d_.start_text));
    }
    if (d_.end_text && d_.end_text[0]) {
        const size_t at = text.find(d_.end_text);
        if (at != std::string_view::npos) text = text.substr(0, at);
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    }
    if (d_.start_text && d_.start_text[0])
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (d_.flags & ITER_BOOLEAN) {
        // Rule B, written at once as a truth value.
        const char *truth = ReadsTrue(text, true) ? "true" : "false";
        KeepText(truth, std::strlen(truth), value, false);
        value->truth = true;
        return;
    }
    KeepText(text.data(), text.size(), value, false);
    value->number = number;
    value->property = true;
}

void RichTextField::Run(FieldValue *value) {
    // This field's render property string asks for the row's encoding (a JSON string or a
    // CSV field) whatever the export's string says, so that what the renderer writes fits
    // the row.
    properties_ = std::string(IsJson(call_.writer) ? "JSON='Yes' " : "CSV='Yes' ") +
                  WithoutKeys(context_.render_properties ? context_.render_properties : "", {"JSON=", "CSV="});
    // The Dudivi flavour writes rich text as MIME unless HTML is asked for; a variable's
    // rendering is always collected.
    if (writer_.flavour == ITER_JSON_DUDIVI && IsJson(call_.writer) && !(d_.flags & ITER_AS_HTML) && !Variable())
        d_.flags |= ITER_AS_MIME;

    item_ = new TavixRTItem(session_);
    if (item_->ConnectBackend(call_.note, d_.item_name, 1) != NOERROR || !item_->IsConnected) return;  // no value
    if (context_.rich_text_event) {
        Prepare();
        if (collection_) collection_->RaiseActOnResult(item_);
    }
    const std::string target = Target();

    const bool plainTextDefinition = d_.chunk_definition && SameText(d_.chunk_definition, kPlainText);
    const bool chunkDefinition = (d_.flags & ITER_CHUNK) || ChunkMode();
    const bool counted = d_.property_name && d_.property_name[0] && (d_.flags & (ITER_COUNT | ITER_PROPERTY));
    if ((d_.chunk_definition && d_.chunk_definition[0]) || (d_.property_name && d_.property_name[0]) || ChunkMode()) {
        if (!plainTextDefinition && chunkDefinition) {
            Prepare();
            if (!counted) {
                Render(target, Format(true), value);
            } else if (d_.flags & ITER_COUNT) {
                Count(target, false, value);
            } else if ((chunk_ = item_->DefineChunk(target.c_str())) != nullptr) {
                Property(chunk_, value);
            }
        } else if (!plainTextDefinition) {
            if (d_.flags & ITER_COUNT) {
                Count(target, true, value);
            } else if (d_.flags & ITER_PROPERTY) {
                chunk_ = item_->DefineChunk(target.c_str());
                Property(chunk_ ? chunk_ : item_->default_chunk, value);
            }
        } else if ((d_.flags & ITER_AS_MIME) && !Variable()) {
            // JSON rows take the MIME writer's JSON form, whose headers are JSON members.
            if (IsJson(call_.writer))
                RenderMime(kMimeJsonHeader, nullptr, properties_, value);
            else
                RenderMime(kMimeHtmlHeader, kMimePlainHeader, properties_, value);
        } else {
            Render(kEverything, kPlainText, value);
        }
    } else {
        Prepare();
        if (context_.rt_files != ITER_RT_FILES_OFF)
            WriteToFile(value);
        else if (context_.plain)
            Render(kEverything, kPlainText, value);
        else if ((d_.flags & ITER_AS_MIME) && !Variable())
            RenderMime(kMimeJsonHeader, nullptr, properties_ + kMimeProperties, value);
        else
            Render(target, "XHTML", value);
    }

    // The value is kept for the field's "$$" variable; a variable writes nothing else. A
    // rendering that went into the output is no text of the export's: it replaces nothing.
    if (value->kind != ValueKind::Missing && variableValue_)
        StoreVariable(call_, VariableName(&d_), value->text, value->length);
    if (Variable() && value->kind != ValueKind::Missing) value->kind = ValueKind::Done;
}

void RichTextField::Release(bool letMessagesThrough) {
    struct Kept {  // the switch as it was, whatever the deletions do
        WORD saved = GlobalSuppressMessages;
        ~Kept() { GlobalSuppressMessages = saved; }
    } kept;
    if (letMessagesThrough) GlobalSuppressMessages = 0;
    // Each is forgotten before it is deleted, so that a deletion that fails is not tried again.
    TavixRTChunk *chunk = chunk_;
    chunk_ = nullptr;
    delete chunk;
    TavixRTItem *item = item_;
    item_ = nullptr;
    delete item;
}

// The reports of a fault thrown while a rich-text field was handled.
void ReportCatastrophe(FieldCall &call, int line) {
    TavixCollection *collection = call.context->collection;
    const char *name = call.definition->item_name ? call.definition->item_name : "";
    const char *unid = call.writer->unid_text;
    if (collection) collection->ExportErrorState = kCatastrophe;
    char text[ZV_MESSAGE_SIZE];
    std::snprintf(text, sizeof text, "Catastrophic error while generating HTML for %s field at %d", name, line);
    LogDocumentLine(collection, unid, text);
    AddInLogMessageText("%s: Catastrophic error while generating HTML for %s field. Operation aborted. [Line %d]",
                        kFailed, call.context->session->product_name, name, line);
    AddInLogMessageText("[INF]UNID: %s", 0, unid);
    char message[ZV_MESSAGE_SIZE];
    std::snprintf(message, sizeof message, "Catastrophic error while generating HTML for  %s field. UNID: %s", name,
                  unid);
    TavixPostMessage(message);
}

}  // namespace

std::string ItemFileName(const char *name) {
    std::string part = name ? name : "";
    for (char &c : part)
        if (c == '/' || c == '\\') c = '_';
    return part;
}

void RichTextValue(FieldCall &call, FieldValue *value) {
    const _ITER_ITEM &d = *call.definition;
    const iter_value_context &context = *call.context;
    *value = FieldValue{};
    // A '$' field has no value of its own; the first pass of repeated items renders nothing.
    if (!d.item_name || d.item_name[0] == '$' || (context.first_pass && call.writer->repeat_mode == ITER_REPEAT_ITEM))
        return;
    // Nothing more is rendered for a document whose rendering failed: it is left out.
    if (context.render_failure) return;
    RichTextField field(call);
    try {
        field.Run(value);
    } catch (...) {
        ReportCatastrophe(call, __LINE__);
        *value = FieldValue{};
        try {
            field.Release(true);
        } catch (...) {
            AddInLogMessageText("[INF]Unable to clean up rich text item", 0);
        }
    }
    // A CSV value the renderer cut at its size limit stops the export only when asked to.
    TavixCollection *collection = context.collection;
    if (collection && collection->LastToolkitStatus == XCSV_FIELD_CUT) {
        char work[ZV_SCRATCH_SIZE];
        if (ExtractPropertyBOOL(context.render_properties, "RaiseErrorOnFieldSizeLimit=", work, 0))
            TavixPostMessage("CSV field size limit exceeded - field truncated");
        else
            collection->LastToolkitStatus = 0;
    }
}

}  // namespace zvcollections

void PrepareIterRichText(TavixRTItem *item) {
    if (!item || !item->IsConnected) return;
    if (item->default_chunk) item->default_chunk->ConvertBitmaps("");
    if (item->priv && !item->priv->current_body)
        item->priv->current_body = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
}

std::string IterWrittenPath(const iter_value_context *context, const std::string &path) {
    return context && context->stage ? context->stage->Staged(path) : path;
}

namespace {

// The export's namer (the session's while the export runs).
zvfiles::OutputNames &IterNames(const iter_value_context *context) {
    static zvfiles::OutputNames alone;  // a writer called outside an export: names of its own
    zvfiles::OutputNames *names = context && context->session && context->session->priv
                                      ? context->session->priv->output_names
                                      : nullptr;
    return names ? *names : alone;
}

}  // namespace

std::string IterDocumentStem(const iter_value_context *context, const char *unid) {
    return IterNames(context).Stem(context ? context->database : NULLHANDLE, unid ? unid : "");
}

unsigned IterGiveName(iter_value_context *context, const char *unid, const std::string &what,
                      const std::function<std::string(unsigned)> &path, unsigned first) {
    const std::string owner = zvfiles::OutputNames::DatabaseName(context ? context->database : NULLHANDLE) + "\n" +
                              (unid ? unid : "") + "\n" + what;
    const unsigned number =
        IterNames(context).Give(owner, [&path](unsigned n) { return std::vector<std::string>{path(n)}; }, first);
    if (!number && context) {
        // Every name the file could take is another file's: it is not written, and the
        // export fails rather than let one file stand for two.
        const STATUS status = OSStatusFromErrno(EEXIST);
        AddInLogMessageText("%s: No name of its own is left for %s of document %s beside %s", status,
                            context->session ? context->session->product_name : "", what.c_str(), unid ? unid : "",
                            path(first).c_str());
        if (!context->file_status) context->file_status = status;
    }
    return number;
}

bool WriteIterItemFile(iter_value_context *context, TavixRTItem *item, const std::string &path, bool mime,
                       const char *properties, bool linkHooks) {
    TavixCollection *collection = linkHooks && context ? context->collection : nullptr;
    const std::string written = IterWrittenPath(context, path);
    zvfiles::WholeFile file;
    int error = file.Begin(written);
    FILE *stream = error ? nullptr : file.Stream();
    if (!error && !stream) error = errno ? errno : ENOMEM;
    if (!error) {
        // The renderers write into the file's stream, and the file is put at its name only
        // when all of it was written.
        item->last_error = 0;
        if (mime)
            item->SaveAsMimeInternal(written.c_str(), nullptr, nullptr, "XHTML", properties, 0, properties, 0, nullptr,
                                     nullptr, 1, 1, nullptr, nullptr, nullptr, nullptr, 0, 0, stream, nullptr, nullptr);
        else
            item->SaveAsHTMLInternal(written.c_str(), "XHTML", properties, 0, nullptr, nullptr, 1, collection, nullptr,
                                     nullptr, nullptr, 0, stream, nullptr, nullptr);
        if (item->last_error) {
            file.Discard();
            // A render the system failed (storage, memory) fails the file and the export;
            // else the renderer had nothing to write.
            if (!RenderSystemFailure(item->last_status)) return false;
            error = RenderFailureErrno(item->last_status);
        } else {
            error = file.Commit();
        }
    }
    if (!error) return true;
    file.Discard();
    const STATUS status =
        zvcollections::WriteFailure(context ? context->session : nullptr, path, mime ? "web archive" : "HTML", error);
    if (context && !context->file_status) context->file_status = status;
    return false;
}
