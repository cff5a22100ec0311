// The item's MIME entry points. Each chooses the target of one conversion (the note in
// place, a FILE, standard output, a named file or the caller's buffer) and runs it through
// SaveAsMimeInternal; the conversion itself is render/mime's (mime_conversion.h).
#include <cstdio>

#include "render/mime/mime_conversion.h"
#include "toolkit/api/rtitem.h"

namespace {

// Reduces each public MIME call to one mime_call record, so the entry points differ just in the
// fixed arguments they pass on. Both shorter SaveAsMimeInternal overloads fill in defaults and
// forward to the 21-argument one, which alone builds the record and starts the conversion. The
// generate methods pass their part number as decimal text in the path argument. The session cache
// named here is shared state: the default text callback writes it, and the buffer-only generate
// method empties it at part 0. No method here returns a status.
constexpr char kActOnTextCache[] = "ActOnText";

}  // namespace

// Stands in as the text callback when the caller of the buffer-only GenerateMIMEForRTItem passes
// none. It returns 0 whether it stored the text or skipped it, so the result does not tell the two
// apart.
WORD ActOnGenerateMIMEForRTItem(TavixRTChunk *chunk, const char *text, WORD length) {
    if (!chunk || !chunk->session || !text || !length) return 0;
    // The length goes along explicitly, so nothing here relies on a terminating NUL; as a WORD it
    // limits one call to 65535 bytes.
    chunk->session->CopyToCachedStuff(length, kActOnTextCache, text, 0);
    return 0;
}

void TavixRTItem::SaveAsMimeInternal(const char *path, const char *htmlHeader, const char *altHeader,
                                     const char *format, const char *properties, WORD length,
                                     const char *properties2, WORD length2, char *buffer, DWORD *bufferLength,
                                     int convertFirst, int streamFlag, TavixCollection *collection,
                                     ActOnTextProc actOnText, QueryLinkDataProc queryLinkData,
                                     ORIGINATORID *originator, WORD dbSlot, WORD linkFiles, FILE *file,
                                     WORD *attachmentCount, WORD *imageCount) {
    // The initialiser is positional and must follow the member order of mime_call. Many neighbours
    // share a type, such as htmlHeader and altHeader, so a swapped pair would still compile. The
    // record holds the caller's pointers and lives on the stack until this method returns.
    const mime_call call{path,       htmlHeader,    altHeader,    format,   properties, length,
                         properties2, length2,      buffer,       bufferLength, convertFirst, streamFlag,
                         collection, actOnText,     queryLinkData, originator, dbSlot,    linkFiles,
                         file,       attachmentCount, imageCount};
    ConvertItemToMime(this, &call);
}

void TavixRTItem::SaveAsMimeInternal(const char *path, const char *htmlHeader, const char *altHeader,
                                     const char *format, const char *properties, WORD length,
                                     const char *properties2, WORD length2, char *buffer, DWORD *bufferLength,
                                     int convertFirst, int streamFlag, TavixCollection *collection,
                                     ActOnTextProc actOnText, QueryLinkDataProc queryLinkData,
                                     ORIGINATORID *originator, WORD dbSlot, WORD *attachmentCount,
                                     WORD *imageCount) {
    // The 0 and nullptr put in before the counts are linkFiles and file; they bring the call to 21
    // arguments, which selects the full overload instead of recursing.
    SaveAsMimeInternal(path, htmlHeader, altHeader, format, properties, length, properties2, length2, buffer,
                       bufferLength, convertFirst, streamFlag, collection, actOnText, queryLinkData, originator, dbSlot,
                       0, nullptr, attachmentCount, imageCount);
}

void TavixRTItem::SaveAsMimeInternal(const char *path, const char *htmlHeader, const char *altHeader,
                                     const char *format, const char *properties, WORD length,
                                     const char *properties2, WORD length2, char *buffer, DWORD *bufferLength,
                                     int convertFirst, int streamFlag, TavixCollection *collection,
                                     ActOnTextProc actOnText, QueryLinkDataProc queryLinkData,
                                     ORIGINATORID *originator, WORD dbSlot) {
    // The last two nulls are the count pointers, so this form gives its caller no attachment or
    // image count.
    SaveAsMimeInternal(path, htmlHeader, altHeader, format, properties, length, properties2, length2, buffer,
                       bufferLength, convertFirst, streamFlag, collection, actOnText, queryLinkData, originator, dbSlot,
                       0, nullptr, nullptr, nullptr);
}

void TavixRTItem::GenerateMIMEForRTItem(int part, const char *htmlHeader, const char *altHeader, const char *format,
                                        const char *properties, WORD length, const char *properties2, WORD length2,
                                        char *buffer, DWORD *bufferLength, ActOnTextProc actOnText,
                                        QueryLinkDataProc queryLinkData, FILE *file, WORD *attachmentCount,
                                        WORD *imageCount) {
    // One complete target is enough: a buffer together with its length, or a FILE. A buffer
    // without bufferLength and no FILE returns with the counts untouched.
    if (!(buffer && bufferLength) && !file) return;
    char number[16];
    // Part 3 becomes "3". The longest 32-bit value, -2147483648, needs 12 bytes with its NUL, so
    // 16 suffice.
    std::snprintf(number, sizeof number, "%d", part);
    // A FILE sets streamFlag to 1 even when a buffer is given too. A null actOnText stays null
    // here, unlike in the overload below.
    SaveAsMimeInternal(number, htmlHeader, altHeader, format, properties, length, properties2, length2, buffer,
                       bufferLength, 1, file ? 1 : 0, nullptr, actOnText, queryLinkData, nullptr, 0, 0, file,
                       attachmentCount, imageCount);
}

void TavixRTItem::GenerateMIMEForRTItem(int part, const char *htmlHeader, const char *altHeader, const char *format,
                                        const char *properties, WORD length, const char *properties2, WORD length2,
                                        char *buffer, DWORD *bufferLength, ActOnTextProc actOnText,
                                        QueryLinkDataProc queryLinkData, WORD *attachmentCount, WORD *imageCount) {
    if (!buffer || !bufferLength) return;
    if (!actOnText) {
        actOnText = ActOnGenerateMIMEForRTItem;
        // Clearing happens at part 0 alone, so text cached for part 0 is not wiped when parts 1, 2
        // and so on follow. A run that starts at a later part keeps what an earlier run cached.
        // With a caller's own callback the cache is left alone.
        if (part == 0 && session) session->CleanUpCachedStuff(kActOnTextCache);
    }
    char number[16];
    std::snprintf(number, sizeof number, "%d", part);
    SaveAsMimeInternal(number, htmlHeader, altHeader, format, properties, length, properties2, length2, buffer,
                       bufferLength, 1, 0, nullptr, actOnText, queryLinkData, nullptr, 0, attachmentCount, imageCount);
}

void TavixRTItem::ExportToMIME(const char *path, const char *htmlHeader, const char *altHeader, const char *format,
                               const char *properties, WORD length, const char *properties2, WORD length2,
                               QueryLinkDataProc queryLinkData) {
    // streamFlag is 1 although buffer and file are both null; this combination sets the call apart
    // from ConvertToMIME without a FILE, which passes 0.
    SaveAsMimeInternal(path, htmlHeader, altHeader, format, properties, length, properties2, length2, nullptr,
                       nullptr, 1, 1, nullptr, nullptr, queryLinkData, nullptr, 0, 0, nullptr, nullptr, nullptr);
}

void TavixRTItem::ConvertToMIME(const char *name, const char *htmlHeader, const char *altHeader, const char *format,
                                const char *properties, WORD length, const char *properties2, WORD length2,
                                QueryLinkDataProc queryLinkData, WORD linkFiles, FILE *file) {
    // streamFlag follows the FILE, so a null file with linkFiles 0 builds the same mime_call as
    // the shorter overload below.
    SaveAsMimeInternal(name, htmlHeader, altHeader, format, properties, length, properties2, length2, nullptr,
                       nullptr, 1, file ? 1 : 0, nullptr, nullptr, queryLinkData, nullptr, 0, linkFiles, file, nullptr,
                       nullptr);
}

void TavixRTItem::ConvertToMIME(const char *name, const char *htmlHeader, const char *altHeader, const char *format,
                                const char *properties, WORD length, const char *properties2, WORD length2,
                                QueryLinkDataProc queryLinkData) {
    SaveAsMimeInternal(name, htmlHeader, altHeader, format, properties, length, properties2, length2, nullptr,
                       nullptr, 1, 0, nullptr, nullptr, queryLinkData, nullptr, 0);
}
