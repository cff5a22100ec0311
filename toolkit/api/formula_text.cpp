// Compiled formulas for the item and chunk properties: compiling formula text into the
// session's text buffer or its pending hide-when formula, the platform's text for a
// failing status, and decompiling a compiled formula held in a buffer of known length.
#include "toolkit/api/formula_text.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "toolkit/session/pool.h"
#include "zvp/formula.h"
#include "zvp/memory.h"
#include "zvp/status.h"

namespace {

constexpr char kFileTag[] = "rtformula";
constexpr WORD kStatusMask = 0x3FFF;
// Bytes a decompiler may read past the start of a compiled formula, whatever its content
// says: the copy it reads is padded with zeros to this much beyond the formula.
constexpr DWORD kDecompileSlack = 6 + 0xFFFF;

}  // namespace

namespace {

// Compiles length bytes of formula text into out (room bytes); *compiledLength is the
// compiled length, 0 on failure or for an empty text.
STATUS CompileInto(const char *text, WORD length, BYTE *out, size_t room, WORD *compiledLength) {
    *compiledLength = 0;
    if (!text || !length) return NOERROR;
    FORMULAHANDLE handle = NULLHANDLE;
    WORD compiled = 0;
    STATUS error = NOERROR;
    STATUS status = NSFFormulaCompile(nullptr, 0, text, length, &handle, &compiled, &error, nullptr, nullptr,
                                      nullptr, nullptr);
    if (status) return error ? error : status;
    if (!handle) return NOERROR;
    const void *bytes = OSLockObject(handle);
    if (!bytes) {
        OSMemFree(handle);
        return ERR_MEMORY;
    }
    if (compiled > room) {
        status = ERR_BUFFER_TOO_SMALL;
    } else {
        std::memcpy(out, bytes, compiled);
        *compiledLength = compiled;
    }
    OSUnlockObject(handle);
    OSMemFree(handle);
    return status;
}

}  // namespace

STATUS CompileFormulaToTextBuffer(ZADLsiSession *session, const char *text, WORD length) {
    session->text_buffer[0] = 0;
    return CompileInto(text, length, reinterpret_cast<BYTE *>(session->text_buffer), ZV_TEXT_BUFFER_SIZE,
                       &session->text_length);
}

STATUS CompilePendingHideFormula(ZADLsiSession *session, const char *text, WORD length) {
    pending_hide_formula_info &pending = session->priv->pending_hide_formula;
    return CompileInto(text, length, pending.bytes, sizeof pending.bytes, &pending.length);
}

void ClearPendingHideFormula(ZADLsiSession *session) {
    if (session && session->priv) session->priv->pending_hide_formula.length = 0;
}

void FormulaStatusText(STATUS status, char *out, size_t size) {
    if (!out || !size) return;
    OSLoadString(NULLHANDLE, static_cast<STATUS>(status & kStatusMask), out,
                 static_cast<WORD>(std::min<size_t>(size, FORMULA_MESSAGE_MAX)));
}

size_t DecompileFormulaText(ZADLsiSession *session, const void *compiled, size_t length, char *out, size_t size, STATUS *status) {
    if (status) *status = NOERROR;
    if (!compiled || !length || !out || !size) {
        if (out && size) out[0] = 0;
        return 0;
    }
    const DWORD room = static_cast<DWORD>(length) + kDecompileSlack;
    BYTE *copy = session ? TavixAllocatePtr(session, __LINE__, kFileTag, static_cast<int>(room), 1)
                         : new (std::nothrow) BYTE[room]();
    if (!copy) {
        if (status) *status = ERR_MEMORY;
        return 0;
    }
    std::memcpy(copy, compiled, length);  // out may be where the formula stands
    out[0] = 0;
    DHANDLE text = NULLHANDLE;
    WORD textLength = 0;
    STATUS result = NSFFormulaDecompile(copy, FALSE, &text, &textLength);
    if (session)
        TavixDeallocatePtr(session, copy);
    else
        delete[] copy;
    if (result || !text) {
        if (status) *status = result ? result : ERR_BAD_VALUE;
        return 0;
    }
    const char *source = static_cast<const char *>(OSLockObject(text));
    const size_t n = source ? std::min<size_t>(textLength, size - 1) : 0;
    if (n) std::memcpy(out, source, n);
    out[n] = 0;
    OSUnlockObject(text);
    OSMemFree(text);
    return n;
}
