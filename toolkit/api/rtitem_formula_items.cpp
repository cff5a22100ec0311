// Items the rich-text item writes beside its body into the note it is bound to: formula
// items (a form's web events, window title and HTML head), the print header and footer,
// the event records and head tag that hook a web rich-text editor into a form, the body of
// a file resource built from a buffer, and the change-detection checksum of the item.
// None of them loads or commits the item's records.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/api/formula_text.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/stored_scan.h"
#include "toolkit/session/pool.h"
#include "zvp/addin.h"
#include "zvp/formula.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/ods.h"
#include "zvp/status.h"

namespace {

constexpr char kFileTag[] = "rtitemi";
constexpr WORD kBlockType = 0x8000;
constexpr DWORD kBlockSize = 65406;
constexpr WORD kFormulaError = 20017;
constexpr WORD kMessageRoom = 1000;

constexpr BYTE kPitchAndFamily = 0x20;
constexpr size_t kFaceNameMax = 31;

constexpr WORD kEventLoad = 13;
constexpr WORD kEventSubmit = 16;
constexpr WORD kActionJavaScript = 4;
constexpr WORD kEntryPlatformWeb = 2;
constexpr WORD kEntryActionType = 7;
constexpr WORD kBlobMax = 16000;
constexpr char kLoadAction[] = "doLoadAlternateEditor() ; \n";
constexpr char kSubmitAction[] = "doSubmit() ; \n";
constexpr char kDefaultToolbar[] = "AppsKalvexDefault";

constexpr DWORD kFileSegmentData = 10240;

DWORD Even(DWORD n) { return (n + 1) & ~1u; }

// Writes one native structure in stored form and moves the position past it.
template <class T>
void Store(BYTE *&at, WORD odsType, const T &native) {
    void *p = at;
    ODSWriteMemory(&p, odsType, &native, 1);
    at = static_cast<BYTE *>(p);
}

// An action text of the editor hook: its characters, one fewer when the count is odd, each
// carriage return and line feed a zero byte.
std::string ActionBytes(std::string_view text) {
    std::string bytes(text.substr(0, text.size() & ~static_cast<size_t>(1)));
    for (char &c : bytes)
        if (c == '\r' || c == '\n') c = 0;
    return bytes;
}

// The "$HTMLCode" value: the load and submit events, each with its action text in a blob
// part, and their two event entries. Returns the value length (type word included).
DWORD BuildEditorEvents(BYTE *block) {
    BYTE *at = block;
    const WORD type = TYPE_COMPOSITE;
    std::memcpy(at, &type, sizeof type);
    at += sizeof type;
    for (const auto &[event, text] : {std::pair{kEventLoad, std::string_view(kLoadAction)},
                                      std::pair{kEventSubmit, std::string_view(kSubmitAction)}}) {
        const std::string action = ActionBytes(text);
        const WORD length = static_cast<WORD>(action.size());
        CDEVENT record{};
        record.Header = {SIG_CD_EVENT, ODSLength(ODS_CDEVENT)};
        record.EventType = event;
        record.ActionType = kActionJavaScript;
        record.ActionLength = length;
        Store(at, ODS_CDEVENT, record);
        CDBLOBPART blob{};
        blob.Header = {SIG_CD_BLOBPART, static_cast<WORD>(ODSLength(ODS_CDBLOBPART) + length)};
        blob.OwnerSig = SIG_CD_EVENT;
        blob.Length = length;
        blob.BlobMax = kBlobMax;
        Store(at, ODS_CDBLOBPART, blob);
        std::memcpy(at, action.data(), length);
        at += length;
    }
    for (WORD event : {kEventLoad, kEventSubmit}) {
        CDEVENTENTRY entry{};
        entry.Header = {SIG_CD_EVENTENTRY, ODSLength(ODS_CDEVENTENTRY)};
        entry.Platform = kEntryPlatformWeb;
        entry.EventId = event;
        entry.ActionType = kEntryActionType;
        Store(at, ODS_CDEVENTENTRY, entry);
    }
    return static_cast<DWORD>(at - block);
}

// A name that goes into a formula string constant and a script string: anything that
// could end either, or the script element, is refused.
bool SafeForHeadTag(std::string_view name) {
    for (unsigned char c : name)
        if (c < 0x20 || c == '"' || c == '\'' || c == '\\' || c == '<' || c == '>' || c == '&' || c == 0x7F)
            return false;
    return true;
}

// The head-tag formula: three meta tags, then the editor's loading script while the
// document is being edited, and empty hooks otherwise; every line ends with a new line.
std::string HeadTagFormula(std::string_view field, std::string_view toolbar) {
    const std::vector<std::string> editing = {
        R"(<script type=\"text/javascript\" src=\"/AppsKalvex/AKIntegration.nsf/ckeditor/ckeditor.js\"></script>)",
        R"(<script type=\"text/javascript\">)",
        "function doLoadAlternateEditor() {",
        "var oCKeditor1 = new CKeditor( '" + std::string(field) + "' ) ;",
        "oCKeditor1.BasePath  = '/AppsKalvex/AKIntegration.nsf/ckeditor/' ;",
        "oCKeditor1.ToolbarSet  = '" + std::string(toolbar) + "' ;",
        "oCKeditor1.Height            = '500' ;",
        "oCKeditor1.Width            = '100%' ;",
        "oCKeditor1.ReplaceTextarea() ;",
        "return",
        "} ",
        "function doSubmit () { return true } ",
        "function CKeditor_OnComplete( editorInstance ) {",
        " window.status = editorInstance.Description ;",
        "}",
        "var editmode = 'true' ; ",
        "</script>",
    };
    const std::vector<std::string> reading = {
        R"(<script type=\"text/javascript\">)",
        "function doLoadAlternateEditor () { return true } ",
        "function doSubmit () { return true } ",
        "</script>",
    };
    const auto joined = [](const std::vector<std::string> &lines) {
        std::string text;
        for (size_t i = 0; i < lines.size(); ++i) text += (i ? " + br + \"" : "\"") + lines[i] + "\"";
        return text;
    };
    std::string formula = "br := @NewLine;\n";
    formula += R"("<META HTTP-EQUIV=\"CACHE-CONTROL\" CONTENT=\"NO-CACHE\">" + br + )";
    formula += R"("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">" + br + )";
    formula += R"("<meta name=\"robots\" content=\"noindex, nofollow\">" + br + )";
    formula += "@If(@IsDocBeingEdited; " + joined(editing) + "; br + " + joined(reading) + ") + br";
    return formula;
}

// One item value of a file resource: up to the block's size of file header and segments.
struct FileResourceBlock {
    DHANDLE handle = NULLHANDLE;
    DWORD length = 0;
};

void FreeBlocks(std::vector<FileResourceBlock> &blocks) {
    for (FileResourceBlock &b : blocks)
        if (b.handle) OSMemFree(b.handle);
    blocks.clear();
}

// A new locked block holding the type word; NULL with *status on failure.
BYTE *NewBlock(std::vector<FileResourceBlock> &blocks, STATUS *status) {
    FileResourceBlock block;
    *status = OSMemAlloc(kBlockType, kBlockSize, &block.handle);
    if (*status) return nullptr;
    auto *data = static_cast<BYTE *>(OSLockObject(block.handle));
    if (!data) {
        OSMemFree(block.handle);
        *status = RTITEM_STATUS_NO_MEMORY;
        return nullptr;
    }
    const WORD type = TYPE_COMPOSITE;
    std::memcpy(data, &type, sizeof type);
    block.length = sizeof type;
    blocks.push_back(block);
    return data;
}

}  // namespace

STATUS TavixRTItem::SetFormulaItem(const char *name, const char *formula, WORD length) {
    if (!Handle || !name || !*name) return RTITEM_STATUS_NOT_FOUND;
    const WORD nameLength = static_cast<WORD>(strnlen(name, MAXITEMNAME));
    if (!length || !formula) {
        NSFItemDelete(Handle, name, nameLength);
        return NOERROR;
    }
    FORMULAHANDLE compiled = NULLHANDLE;
    WORD compiledLength = 0;
    STATUS error = NOERROR;
    STATUS status = NSFFormulaCompile(nullptr, 0, formula, length, &compiled, &compiledLength, &error, nullptr,
                                      nullptr, nullptr, nullptr);
    if (status) {
        if (error) status = error;
        char text[kMessageRoom];
        FormulaStatusText(status, text, sizeof text);
        const std::string message = std::string(session ? session->product_name : "") + ": " + text;
        TavixPostMessage(message.c_str());
        AddInLogMessageText("%s", status, message.c_str());
        last_error = kFormulaError;
        return RTITEM_STATUS_FAILED;
    }
    // The compiled bytes with a zero pad byte when their length is odd.
    std::vector<BYTE> value(Even(compiledLength), 0);
    if (compiled) {
        const void *bytes = OSLockObject(compiled);
        if (bytes) std::memcpy(value.data(), bytes, compiledLength);
        OSUnlockObject(compiled);
        OSMemFree(compiled);
        if (!bytes) return RTITEM_STATUS_NO_MEMORY;
    }
    NSFItemDelete(Handle, name, nameLength);
    return NSFItemAppend(Handle, 0, name, nameLength, TYPE_FORMULA, value.data(), static_cast<DWORD>(value.size()));
}

WORD TavixRTItem::GetFormulaItem(const char *name, char *buffer, size_t size) {
    if (!buffer || !size) return 0;
    buffer[0] = 0;
    if (!Handle || !name) return 0;
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD valueLength = 0;
    if (NSFItemInfo(Handle, name, static_cast<WORD>(strnlen(name, MAXITEMNAME)), &item, &type, &value,
                    &valueLength) ||
        type != TYPE_FORMULA || valueLength <= sizeof(WORD))
        return 0;
    const auto *base = static_cast<const BYTE *>(OSLockObject(value.pool));
    if (!base) return 0;
    STATUS status = NOERROR;
    const size_t n = DecompileFormulaText(session, base + value.block + sizeof(WORD), valueLength - sizeof(WORD),
                                          buffer, size, &status);
    OSUnlockObject(value.pool);
    return static_cast<WORD>(status ? 0 : n);
}

STATUS TavixRTItem::ResetHeaderFooter(DWORD header, const char *text, DWORD font, const char *face) {
    if (!Handle) return RTITEM_STATUS_NOT_FOUND;
    const char *name = header ? "$Header" : "$Footer";
    if (!text) text = "";
    const WORD fixed = ODSLength(ODS_CDHEADERFOOTER);
    const size_t textLength = std::strlen(text);
    // The record's lengths are 16 bits: a text beyond what one record holds is refused.
    if (fixed + textLength + 1 > MAXONESEGSIZE - sizeof(WORD) - 1) return RTITEM_STATUS_FAILED;
    const DWORD recordLength = static_cast<DWORD>(fixed + textLength + 1);
    const DWORD valueLength = Even(recordLength);
    BYTE *value = TavixAllocatePtr(session, __LINE__, kFileTag, static_cast<int>(valueLength), 1);
    if (!value) return RTITEM_STATUS_NO_MEMORY;
    CDHEADERFOOTER record{};
    record.Header = {SIG_CD_HEADERFOOTER, static_cast<WORD>(recordLength)};
    record.PitchAndFamily = kPitchAndFamily;
    if (face) std::memcpy(record.FaceName, face, strnlen(face, kFaceNameMax));
    record.FontID = font;
    record.TextLength = static_cast<WORD>(textLength + 1);
    BYTE *at = value;
    Store(at, ODS_CDHEADERFOOTER, record);
    std::memcpy(at, text, textLength + 1);
    NSFItemDelete(Handle, name, static_cast<WORD>(std::strlen(name)));
    const STATUS status =
        NSFItemAppend(Handle, 0, name, static_cast<WORD>(std::strlen(name)), TYPE_COMPOSITE, value, valueLength);
    TavixDeallocatePtr(session, value);
    return status;
}

STATUS TavixRTItem::SetupAlternateEditor(const char *, const char *field, WORD fieldLength, const char *toolbar) {
    if (!Handle) return RTITEM_STATUS_NOT_FOUND;
    const std::string_view fieldName(field ? field : "", field ? strnlen(field, fieldLength) : 0);
    const std::string_view toolbarName(toolbar ? toolbar : kDefaultToolbar);
    if (!SafeForHeadTag(fieldName) || !SafeForHeadTag(toolbarName)) return RTITEM_STATUS_FAILED;

    DHANDLE handle = NULLHANDLE;
    STATUS status = OSMemAlloc(kBlockType, kBlockSize, &handle);
    if (status) return status;
    auto *block = static_cast<BYTE *>(OSLockObject(handle));
    if (!block) {
        OSMemFree(handle);
        return RTITEM_STATUS_NO_MEMORY;
    }
    const DWORD length = BuildEditorEvents(block);
    NSFItemDelete(Handle, "$HTMLCode", 9);
    OSUnlockObject(handle);
    status = NSFItemAppendByBLOCKID(Handle, 0, "$HTMLCode", 9, BLOCKID{handle, 0}, length, nullptr);
    if (status) {
        OSMemFree(handle);  // the note did not take the block
        return status;
    }
    const std::string formula = HeadTagFormula(fieldName, toolbarName);
    return SetFormulaItem("$HTMLHeadTag", formula.c_str(), static_cast<WORD>(formula.size()));
}

STATUS TavixRTItem::CreateFileResourceRichTextItemFromBuffer(const char *extension, const BYTE *data, DWORD size) {
    if (!Handle || !item_name || (!data && size)) return RTITEM_STATUS_NOT_FOUND;
    if (!extension) extension = "";
    const DWORD extensionLength = static_cast<DWORD>(strnlen(extension, kBlockSize));
    const WORD headerFixed = ODSLength(ODS_CDFILEHEADER);
    const WORD segmentFixed = ODSLength(ODS_CDFILESEGMENT);
    if (sizeof(WORD) + headerFixed + Even(extensionLength) > kBlockSize) return RTITEM_STATUS_FAILED;
    const DWORD segments = size / kFileSegmentData + (size % kFileSegmentData ? 1 : 0);

    // The header and as many segments as fit go into the first value; the rest follow in
    // further values of the same name, so that data of any size is stored.
    std::vector<FileResourceBlock> blocks;
    STATUS status = NOERROR;
    BYTE *at = NewBlock(blocks, &status);
    if (!at) return status;
    BYTE *start = at;
    at += sizeof(WORD);
    CDFILEHEADER header{};
    header.Header = {SIG_CD_FILEHEADER, headerFixed + extensionLength + (extensionLength & 1)};
    header.ExtensionLength = static_cast<WORD>(extensionLength);
    header.FileSize = size;
    header.SegmentCount = segments;
    Store(at, ODS_CDFILEHEADER, header);
    std::memcpy(at, extension, extensionLength);
    at += Even(extensionLength);
    double fileSize = size;
    NSFItemSetNumber(Handle, "$FileSize", &fileSize);

    for (DWORD offset = 0; offset < size; offset += kFileSegmentData) {
        const DWORD dataSize = std::min(kFileSegmentData, size - offset);
        const DWORD needed = segmentFixed + Even(dataSize);
        if (static_cast<DWORD>(at - start) + needed > kBlockSize) {
            blocks.back().length = static_cast<DWORD>(at - start);
            OSUnlockObject(blocks.back().handle);
            at = start = NewBlock(blocks, &status);
            if (!at) {
                FreeBlocks(blocks);
                return status;
            }
            at += sizeof(WORD);
        }
        CDFILESEGMENT segment{};
        segment.Header = {SIG_CD_FILESEGMENT, segmentFixed + dataSize};
        segment.DataSize = static_cast<WORD>(dataSize);
        segment.SegSize = static_cast<WORD>(Even(dataSize));
        Store(at, ODS_CDFILESEGMENT, segment);
        std::memcpy(at, data + offset, dataSize);
        if (dataSize & 1) at[dataSize] = 0;
        at += Even(dataSize);
    }
    blocks.back().length = static_cast<DWORD>(at - start);
    OSUnlockObject(blocks.back().handle);

    const WORD nameLength = static_cast<WORD>(strnlen(item_name, MAXITEMNAME));
    if (NSFItemIsPresent(Handle, item_name, nameLength)) NSFItemDelete(Handle, item_name, nameLength);
    for (size_t i = 0; i < blocks.size(); ++i) {
        status = NSFItemAppendByBLOCKID(Handle, 0, item_name, nameLength, BLOCKID{blocks[i].handle, 0},
                                        blocks[i].length, nullptr);
        if (status) {
            // The note took the blocks before this one; the rest are still ours.
            for (size_t j = i; j < blocks.size(); ++j) OSMemFree(blocks[j].handle);
            return status;
        }
    }
    return NOERROR;
}

STATUS TavixRTItem::CalculateRTItemCRC(char *buffer, WORD sizeWidth, WORD sumWidth) {
    if (IsConnected && Handle && item_name) return CalculateCRC(Handle, item_name, buffer, sizeWidth, sumWidth);
    if (buffer) buffer[0] = 0;
    return NOERROR;
}
