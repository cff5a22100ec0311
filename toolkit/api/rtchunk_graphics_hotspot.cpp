// The chunk's picture made an image map with one area hotspot running code: a formula
// (compiled here), a script in the click event skeleton, or JavaScript; the area is named
// by the caller ("Default" covers the whole picture) and placed by the hotspot properties.
#include <cstring>
#include <string>
#include <strings.h>

#include "toolkit/api/call_options.h"
#include "toolkit/api/formula_text.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/chunk/chunk_engine.h"
#include "zvp/status.h"

namespace {

constexpr WORD kImageHotspot = 2447;
constexpr STATUS kUnknownType = 257;
constexpr STATUS kNoMemory = 263;
constexpr STATUS kBadCode = 20017;
enum : DWORD { kFormula = 1, kScript = 3, kJavaScript = 4 };

DWORD CodeKind(const char *type) {
    if (!type) return 0;
    if (strcasecmp(type, "FORMULA") == 0) return kFormula;
    if (strcasecmp(type, "LOTUSSCRIPT") == 0 || strcasecmp(type, "LOTUSCRIPT") == 0) return kScript;
    if (strcasecmp(type, "JAVASCRIPT") == 0) return kJavaScript;
    return 0;
}

// The code into the session's text buffer as the engine reads it. 0, or 20017 for a formula
// that does not compile (posted) or code too long for the buffer.
STATUS PrepareCode(ZADLsiSession *session, DWORD kind, const char *code, WORD length) {
    if (kind == kFormula) {
        const STATUS status = CompileFormulaToTextBuffer(session, code, length);
        if (!status) return NOERROR;
        char message[FORMULA_MESSAGE_MAX + 8] = "Orvin: ";
        FormulaStatusText(status, message + 7, FORMULA_MESSAGE_MAX);
        TavixPostMessage(message);
        return kBadCode;
    }
    std::string text = kind == kScript ? ScriptInEventSkeleton(code, length) : std::string(code, length) + '\0';
    if (text.size() > ZV_TEXT_BUFFER_SIZE) return kBadCode;
    std::memcpy(session->text_buffer, text.data(), text.size());
    session->text_length = static_cast<WORD>(text.size());
    return NOERROR;
}

}  // namespace

STATUS TavixRTChunk::SetImageHotspot(const char *codeType, const char *code, WORD codeLength,
                                     const char *properties, const char *name, WORD nameLength) {
    _internal_SESS *s = session->priv;
    s->pending_text_color = 0;
    global_rgb_set = 0;
    ScopedCallOptions call(session, codeType);
    if (call.failed()) return kNoMemory;
    DWORD kind = CodeKind(codeType);
    if (!kind) return kUnknownType;
    session->text_length = 0;
    if (code) {
        if (!codeLength) codeLength = static_cast<WORD>(strnlen(code, 0xFFFF));
        if (STATUS status = PrepareCode(session, kind, code, codeLength)) return status;
        // A formula that compiles to nothing runs nothing.
        if (kind == kFormula && !session->text_length) {
            s->hotspot_code_kind = 0;
            return NOERROR;
        }
    }
    s->hotspot_code_kind = kind;
    if (!name || !name[0]) {
        name = "Default";
        nameLength = 7;
    }
    status = 0;
    AlterRichText(kImageHotspot, 0, 0, codeLength, nameLength, properties, name, nullptr, nullptr);
    return status;
}
