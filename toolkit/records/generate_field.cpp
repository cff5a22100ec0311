// Form fields: the field records the field action prepared, under a name that is unique
// among the note's items, with the field's entry in "$Fields", its placeholder item, its
// script module and its JavaScript events.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/font_filter.h"
#include "toolkit/records/font_strings.h"
#include "toolkit/records/generator_support.h"
#include "toolkit/session/properties.h"
#include "zvp/cdrecords.h"
#include "zvp/item.h"
#include "zvp/status.h"

using namespace zvgen;
using zvwriter::Get16;
using zvwriter::Put16;
using zvwriter::Put32;

namespace {

constexpr STATUS kNoField = 1028;
constexpr size_t kFieldFixed = 40;
// Offset of the four-byte font id within the fixed part.
constexpr int kFontAt = 20;
// Length words of the parts behind the fixed part, in the order the parts follow.
constexpr int kPartLengths[6] = {24, 26, 30, 32, 34, 36};
// Index 3 in kPartLengths, so the name's length word is at offset 32 and its text follows the
// first three parts.
constexpr size_t kNamePart = 3;
constexpr size_t kNameMax = 63;
constexpr int kNameTries = 10000;
constexpr const char *kFieldsItem = "$Fields";
constexpr size_t kEventFixed = 32;
constexpr size_t kBlobFixed = 18;
constexpr WORD kBlobMax = 16000;
constexpr WORD kActionJavaScript = 4;
constexpr size_t kEventStrings = 6;

// A buffer that is NULL or starts with another signature counts as not prepared, and GenerateField
// then leaves that record out.
bool Present(const BYTE *record, WORD signature) { return record && Get16(record) == signature; }

// A prepared record as an image of its own length, within its buffer.
Record Prepared(const BYTE *record) {
    // The length comes from the record's own second word and is raised to 4, so the image holds at
    // least signature and length. It is a copy, so later changes to name and font leave the
    // chunk's prepared buffer as it was.
    const WORD length = std::max<WORD>(Get16(record + 2), 4);
    return Record(record, record + length);
}

// The parts of a field record behind its fixed part (formulas, name, description, values).
struct FieldParts {
    std::string parts[6];
};

// The field must hold at least the 40 fixed bytes, because the length words are read from there.
FieldParts ReadParts(const Record &field) {
    FieldParts p;
    size_t at = kFieldFixed;
    for (int i = 0; i < 6; ++i) {
        // Each length is cut to the bytes that remain. In a 50-byte record with lengths 6 and 8,
        // the first part takes bytes 40 to 45, the second only the last 4, and the rest come out
        // empty.
        const size_t n = at < field.size() ? std::min<size_t>(Get16(field.data() + kPartLengths[i]), field.size() - at) : 0;
        p.parts[i].assign(reinterpret_cast<const char *>(field.data()) + at, n);
        at += n;
    }
    return p;
}

// The inverse of ReadParts: it keeps the 40 fixed bytes, then writes each part's length word and
// appends its text in the same order. A part can therefore change its size, as the name does,
// without disturbing the others.
Record BuildField(const Record &original, const FieldParts &p) {
    Record field(original.begin(), original.begin() + kFieldFixed);
    for (int i = 0; i < 6; ++i) {
        Put16(field.data() + kPartLengths[i], static_cast<WORD>(p.parts[i].size()));
        Append(field, p.parts[i]);
    }
    return field;
}

bool ItemExists(NOTEHANDLE note, const std::string &name) {
    return NSFItemIsPresent(note, name.c_str(), static_cast<WORD>(name.size()));
}

// The first name of the series that no item of the note has (below 10,000): a name
// ending in a digit goes on with "_1", "_2", ..., others with "1", "2", ....
std::string FreeName(NOTEHANDLE note, const std::string &name) {
    // The underscore keeps the counter apart from the name's own digits: "Total" gives "Total1",
    // but "Line2" gives "Line2_1" and not "Line21".
    const bool digit = !name.empty() && name.back() >= '0' && name.back() <= '9';
    for (int n = 1; n < kNameTries; ++n) {
        std::string candidate = name + (digit ? "_" : "") + std::to_string(n);
        if (!ItemExists(note, candidate)) return candidate;
    }
    // With every candidate taken the name comes back unchanged, so the caller has to test it again
    // before adding items.
    return name;
}

// "$Fields" and the empty placeholder item of a new field.
STATUS AddFieldItems(NOTEHANDLE note, const std::string &name) {
    const WORD length = static_cast<WORD>(name.size());
    // FALSE disallows duplicates, so a name already listed in "$Fields" is not added twice.
    STATUS status = NSFItemAppendTextList(note, kFieldsItem, name.c_str(), length, FALSE);
    if (status) return status;
    // The placeholder has no text, but it makes ItemExists find the name, so a later field of the
    // same name in this note gets another one.
    return NSFItemAppend(note, 0, name.c_str(), length, TYPE_TEXT, "", 0);
}

// The script after a prefix (any case), or NULL.
const char *AfterPrefix(const char *text, const char *prefix) {
    // The result points into the given text and is not a copy. A prefix with nothing behind it
    // gives an empty string, not NULL, and so still counts as a script.
    const size_t n = std::strlen(prefix);
    return text && strncasecmp(text, prefix, n) == 0 ? text + n : nullptr;
}

void AppendEvent(std::string &module, const char *event, const char *script) {
    module += "\n\n'++LS Development Environment:2:2:";
    module += event;
    module += ":1:12\n";
    const std::string declaration = std::string("Sub ") + event;
    // A script that already declares its Sub is taken as it stands; one that holds only the body
    // gets the declaration and "End Sub" around it.
    if (stristr(script, declaration.c_str())) {
        module += script;
        return;
    }
    module += declaration + "(Source As Field)\n";
    module += script;
    module += "\nEnd Sub";
}

// The field's script module from its Entering and Exiting scripts.
std::string ScriptModule(const char *entering, const char *exiting) {
    std::string module =
        "'++LS Development Environment:2:5:(Options):0:66\n"
        "'++LS Development Environment:2:5:(Forward):0:1\n"
        "Declare Sub Entering(Source As Field)\n"
        "\n"
        "'++LS Development Environment:2:5:(Declarations):0:2\n"
        "\n"
        "'++LS Development Environment:2:2:BindEvents:1:129\n"
        "Private Sub BindEvents(Byval Objectname_ As String)\n"
        "  Static Source As FIELD\n"
        "  Set Source = Bind(Objectname_)\n";
    // These lines and the AppendEvent calls below test the same pointers, so each event bound here
    // also gets its Sub in the module.
    if (entering) module += "  On Event Entering From Source Call Entering\n";
    if (exiting) module += "  On Event Exiting From Source Call Exiting\n";
    module += "End Sub";
    if (entering) AppendEvent(module, "Entering", entering);
    if (exiting) AppendEvent(module, "Exiting", exiting);
    return module;
}

STATUS WriteScriptModule(NOTEHANDLE note, const std::string &field, const char *entering, const char *exiting) {
    const std::string objects = "$" + field + "_O";
    const std::string moduleItem = "$$" + field;
    // NSFItemAppend adds an item even if one of that name exists, so the old module has to go
    // first. The delete results are ignored because a new field has neither item.
    NSFItemDelete(note, objects.c_str(), static_cast<WORD>(objects.size()));
    NSFItemDelete(note, moduleItem.c_str(), static_cast<WORD>(moduleItem.size()));
    const std::string module = ScriptModule(entering, exiting);
    // ITEM_SIGN includes the script in the note's signature when the note is signed.
    return NSFItemAppend(note, ITEM_SIGN, moduleItem.c_str(), static_cast<WORD>(moduleItem.size()), TYPE_TEXT,
                         module.data(), static_cast<DWORD>(module.size()));
}

// Event codes of the JavaScript events, by name.
WORD EventCode(const char *text, size_t *nameLength) {
    // The code is the position in this table plus 1, so the order of the names is fixed and a new
    // name can only go at the end.
    static const char *const kNames[] = {"OnClick",     "OnDblClick", "OnMouseDown", "OnMouseUp",   "OnMouseOver",
                                         "OnMouseMove", "OnMouseOut", "OnKeyPress",  "OnKeyDown",   "OnKeyUp",
                                         "OnFocus",     "OnBlur",     "OnLoad",      "OnUnload",    "Header",
                                         "OnSubmit",    "OnReset",    "OnChange",    "OnError",     "OnHelp",
                                         "OnSelect"};
    for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
        const size_t n = std::strlen(kNames[i]);
        // A name with nothing behind it does not match. This lets the caller step over one
        // separator and stay within the string: "OnClick:go()" gives code 1 and length 7, and the
        // script starts at index 8.
        if (strncasecmp(text, kNames[i], n) == 0 && text[n]) {
            *nameLength = n;
            return static_cast<WORD>(i + 1);
        }
    }
    return 0;
}

// Writes two records: the event with its code and script length, then a blob part that names the
// event as its owner and carries the script with a NUL.
STATUS WriteJavaScriptEvent(WORD code, const char *script, writer_context *writer) {
    // The limit of 65,515 keeps the blob within a WORD length: with its 18 fixed bytes and the NUL
    // it reaches 65,534.
    const size_t length = std::min<size_t>(std::strlen(script), 0xFFFF - kBlobFixed - 2);
    Record event = NewRecord(SIG_CD_EVENT, kEventFixed);
    Put16(event.data() + 8, code);
    Put16(event.data() + 10, kActionJavaScript);
    Put32(event.data() + 12, static_cast<DWORD>(length + 1));
    STATUS status = WriteEven(event, SIG_CD_EVENT, writer);
    if (status) return status;
    Record blob = NewRecord(SIG_CD_BLOBPART, kBlobFixed);
    Put16(blob.data() + 4, SIG_CD_EVENT);
    // Script length with its NUL, rounded up to even: 5 characters give 6, and 6 give 8. The event
    // record above holds the unrounded count.
    Put16(blob.data() + 6, static_cast<WORD>((length + 2) & ~size_t{1}));
    Put16(blob.data() + 8, kBlobMax);
    Append(blob, std::string_view(script, length));
    blob.push_back(0);
    return WriteEven(blob, SIG_CD_BLOBPART, writer);
}

}  // namespace

STATUS GenerateField(const char *nameArgument, const char *font, DWORD frame, const char *mode,
                     chunk_context *context) {
    TavixRTChunk *chunk = context->chunk;
    _internal_RTCHUNK *priv = chunk ? chunk->priv : nullptr;
    // The field record is the one required part; without it nothing has been written yet when the
    // error returns.
    if (!priv || !Present(priv->field_record, SIG_CD_FIELD)) return kNoField;
    writer_context *writer = &context->writer;
    const bool control = Present(priv->control_record, SIG_CD_EMBEDDEDCTL);
    // BEGIN and END both use this value, so the bracket matches whether or not the field has a
    // control record.
    const WORD construct = control ? SIG_CD_EMBEDDEDCTL : SIG_CD_FIELD;
    STATUS status = NOERROR;
    if (frame && (status = GenerateCDBegin(construct, 0, writer))) return status;

    const struct {
        BYTE *record;
        WORD signature;
    } prepared[] = {{priv->control_record, SIG_CD_EMBEDDEDCTL},
                    {priv->ext2field_record, SIG_CD_EXT2FIELD},
                    {priv->extfield_record, SIG_CD_EXTFIELD}};
    // The array order is the output order: control and extension records go ahead of the field
    // record they belong to.
    for (const auto &p : prepared) {
        if (!Present(p.record, p.signature)) continue;
        Record r = Prepared(p.record);
        if ((status = WriteEven(r, p.signature, writer))) return status;
    }

    Record field = Prepared(priv->field_record);
    // Zeros fill up a short record so that ReadParts finds all its length words, with the missing
    // ones reading as 0.
    if (field.size() < kFieldFixed) field.resize(kFieldFixed, 0);
    FieldParts parts = ReadParts(field);
    // A NULL argument keeps the prepared name, while an empty one replaces it and then skips the
    // item handling below.
    std::string name = nameArgument ? std::string(nameArgument) : parts.parts[kNamePart];
    if (name.size() > kNameMax) name.resize(kNameMax);

    const NOTEHANDLE note = ContextNote(context);
    const bool modify = mode && strcasecmp(mode, "Modify") == 0;
    const bool raw = mode && strcasecmp(mode, "Raw") == 0;
    // "Modify" keeps the name and adds no items. "Raw" also keeps a name that is taken, but adds
    // the items for a new one. In other modes a taken name is replaced by a free one.
    if (!modify && note && !name.empty()) {
        if (!ItemExists(note, name)) {
            status = AddFieldItems(note, name);
        } else if (!raw) {
            name = FreeName(note, name);
            if (!ItemExists(note, name)) status = AddFieldItems(note, name);
        }
        if (status) return status;
    }
    // From here on the record, the script module and its items share the final name, so this has
    // to follow the renaming.
    parts.parts[kNamePart] = name;
    field = BuildField(field, parts);

    if (font) {
        FONTID id = FONT_DEFAULT;
        // The starting font is the item template's, or FONT_DEFAULT without a template. An empty
        // or unparsable font string leaves it at that, while a NULL one keeps the font of the
        // prepared record.
        if (const BYTE *templ = ItemTemplate(context)) std::memcpy(&id, templ + 4, sizeof id);
        if (*font && ParseFontString(font, nullptr, ContextItem(context), context->font, context->font_mask) == NOERROR)
            ApplyFontOverride(&id, nullptr, nullptr, &context->font[0], &context->font_mask[0]);
        std::memcpy(field.data() + kFontAt, &id, sizeof id);
    }
    if ((status = WriteEven(field, SIG_CD_FIELD, writer))) return status;

    // Event scripts: the last Entering and Exiting scripts make the module; each
    // JavaScript event is written in turn.
    const char *entering = nullptr;
    const char *exiting = nullptr;
    for (size_t i = 0; i < kEventStrings; ++i) {
        const char *text = chunk->event_strings[i];
        if (const char *s = AfterPrefix(text, "LS:Entering:")) entering = s;
        else if (const char *s2 = AfterPrefix(text, "LS:Exiting:")) exiting = s2;
    }
    if ((entering || exiting) && note && (status = WriteScriptModule(note, name, entering, exiting))) return status;
    for (size_t i = 0; i < kEventStrings; ++i) {
        const char *rest = AfterPrefix(chunk->event_strings[i], "Javascript:");
        size_t nameLength = 0;
        const WORD code = rest ? EventCode(rest, &nameLength) : 0;
        if (!code) continue;
        // The added 1 skips the separator that EventCode made sure is there.
        if ((status = WriteJavaScriptEvent(code, rest + nameLength + 1, writer))) return status;
    }

    if (Present(priv->idname_record, SIG_CD_IDNAME)) {
        Record r = Prepared(priv->idname_record);
        if ((status = WriteEven(r, SIG_CD_IDNAME, writer))) return status;
    }
    if (frame) {
        if ((status = GenerateCDEnd(construct, 0, writer))) return status;
        // Closes the framed field with an empty text record in the item's template font.
        status = GenerateCDText("", 0, ItemTemplate(context), writer);
    }
    return status;
}
