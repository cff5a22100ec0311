// Writing a session cache out to a FILE: literal segments without their CRs (optionally
// translated), attachment segments as the attachment's bytes or its Base64 text.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/encode/attachments.h"
#include "toolkit/encode/base64.h"
#include "toolkit/session/segment_cache.h"
#include "zvp/charset.h"
#include "zvp/status.h"

namespace {

constexpr STATUS kFailed = 257;
constexpr WORD kTranslateFlags = 144;    // from LMBCS into the loaded set
constexpr WORD kCharactersPerSlice = 5000;

// The attachment a cache segment of kind 1 or 2 names: its bytes up to the first NUL.
std::string SegmentName(const cachedstuff_info *segment) {
    const char *text = reinterpret_cast<const char *>(segment->data);
    return std::string(text, strnlen(text, segment->used));
}

// Writes the bytes without their CR characters; false after a short write.
bool WriteWithoutCR(FILE *file, const BYTE *bytes, size_t length) {
    const BYTE *end = bytes + length;
    while (bytes < end) {
        const BYTE *cr = static_cast<const BYTE *>(std::memchr(bytes, '\r', size_t(end - bytes)));
        const BYTE *stop = cr ? cr : end;
        size_t n = size_t(stop - bytes);
        if (n && fwrite(bytes, 1, n, file) != n) return false;
        bytes = cr ? cr + 1 : end;
    }
    return true;
}

// Translates a literal segment in slices of whole characters and writes it without the
// CR bytes of single-byte characters; false after a short write.
bool WriteTranslated(ZADLsiSession *session, FILE *file, const cachedstuff_info *segment, NLS_PINFO target) {
    // A copy with zero bytes behind it: a slice asks for no more characters than bytes
    // remain, but a counter that meets multi-byte characters may look ahead by as many
    // bytes as it was asked for characters.
    std::vector<BYTE> source(segment->data, segment->data + segment->used);
    source.resize(source.size() + kCharactersPerSlice, 0);
    NLS_PINFO lmbcs = OSGetLMBCSCLS();
    BYTE *out = reinterpret_cast<BYTE *>(session->text_buffer);
    const DWORD total = segment->used;
    for (DWORD at = 0; at < total;) {
        WORD bytes = 0;
        WORD characters = WORD(std::min<DWORD>(kCharactersPerSlice, total - at));
        NLS_string_bytes(source.data() + at, characters, &bytes, lmbcs);
        DWORD slice = bytes == 0 || bytes > total - at ? total - at : bytes;
        if (slice > 0xFFFF) slice = 0xFFFF;
        WORD produced = WORD(ZV_TEXT_BUFFER_SIZE - 4);
        NLS_translate(source.data() + at, WORD(slice), out, &produced, kTranslateFlags, target);
        out[produced] = 0;
        for (WORD i = 0; i < produced;) {
            WORD length = 1;
            if (NLS_string_bytes(out + i, 1, &length, target) != NLS_SUCCESS || length == 0) length = 1;
            if (length > produced - i) length = WORD(produced - i);
            if (!(length == 1 && out[i] == '\r') && fwrite(out + i, 1, length, file) != length) return false;
            i = WORD(i + length);
        }
        at += slice;
    }
    return true;
}

STATUS Export(ZADLsiSession *session, NOTEHANDLE note, FILE *file, const char *cacheName, NLS_PINFO target) {
    if (!session || !file) return kFailed;
    STATUS status = 0;
    for (cachedstuff_info *s = session->GetNextCache(cacheName, nullptr); s; s = session->GetNextCache(cacheName, s)) {
        if (s->kind == CACHE_KIND_ATTACHMENT) {
            status = ExportStreamFromAttachment(note, SegmentName(s).c_str(), nullptr, file);
        } else if (s->kind == CACHE_KIND_ATTACHMENT_BASE64) {
            GenerateBase64StreamFromAttachment(session, note, nullptr, SegmentName(s).c_str(), nullptr, file,
                                               B64_MODE_LF);
        } else {
            bool whole = target ? WriteTranslated(session, file, s, target) : WriteWithoutCR(file, s->data, s->used);
            if (!whole) status = kFailed;
        }
    }
    return status & ERR_MASK;
}

}  // namespace

STATUS ExportFromCache(ZADLsiSession *session, NOTEHANDLE note, FILE *file, const char *cacheName) {
    return Export(session, note, file, cacheName, nullptr);
}

STATUS ExportFromCacheTranslated(ZADLsiSession *session, NOTEHANDLE note, FILE *file, const char *cacheName,
                                 WORD charset) {
    NLS_PINFO target = nullptr;
    if (NLS_load_charset(charset, &target) != NLS_SUCCESS || !target) return kFailed;
    STATUS status = Export(session, note, file, cacheName, target);
    NLS_unload_charset(target);
    return status;
}
