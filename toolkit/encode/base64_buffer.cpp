// Base64 writers over a memory buffer: to a buffer or FILE, to the session cache, and the
// re-wrapping of text that is already Base64.
#include "toolkit/encode/base64.h"
#include "toolkit/encode/base64_lines.h"

// Lays out Base64 for three kinds of target, with the same steps each time: reject missing input,
// build a layout from mode and break flag, push the whole input through a sink in one call, and
// finish the sink before its count is read.
DWORD GenerateBase64StreamFromBuffer(ZADLsiSession *, char *output, const BYTE *data, DWORD length, FILE *file,
                                     WORD mode, DWORD breaks) {
    if ((!output && !file) || !data || length == 0) return 0;
    b64::Layout layout = b64::MakeLayout(mode, breaks);
    // A FILE takes precedence: when both targets are given, output is left untouched, without even
    // a NUL.
    if (file) {
        b64::Sink sink(file);
        b64::PutAll(sink, layout, data, length);
        sink.Finish();
        return 0;
    }
    b64::Sink sink(output);
    b64::PutAll(sink, layout, data, length);
    sink.Finish();
    // For example, 58 bytes in mode 0 with breaks give 80 letters on two lines, so 84 with both CR
    // LF pairs.
    return sink.count();
}

DWORD GenerateBase64StreamFromBufferToCache(ZADLsiSession *session, const BYTE *data, DWORD length,
                                            const char *cacheName, WORD lf, DWORD breaks) {
    if (!session || !data || length == 0) return 0;
    // Only modes 1 and 0 can be chosen here, so cached text is neither folded nor JSON-escaped.
    b64::Layout layout = b64::MakeLayout(lf ? B64_MODE_LF : B64_MODE_CRLF, breaks);
    b64::Sink sink(session, cacheName);
    b64::PutAll(sink, layout, data, length);
    sink.Finish();
    return sink.count();
}

DWORD IncludeBase64Stream(ZADLsiSession *, char *output, const char *text, DWORD length, FILE *file, WORD mode,
                          DWORD breaks) {
    if ((!output && !file) || !text || length == 0) return 0;
    b64::Layout layout = b64::MakeLayout(mode, breaks);
    if (file) {
        b64::Sink sink(file);
        // The length counts letters, not decoded bytes: 76 of them fill a line that takes 57 bytes
        // when encoding.
        b64::PutText(sink, layout, text, length);
        sink.Finish();
        return 0;
    }
    b64::Sink sink(output);
    b64::PutText(sink, layout, text, length);
    sink.Finish();
    return sink.count();
}
