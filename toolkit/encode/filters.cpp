// Import and export filter look-up in NOTES.INI, and loading library modules.
#include "toolkit/encode/filters.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "toolkit/session/properties.h"
#include "zvp/environment.h"
#include "zvp/library.h"
#include "zvp/status.h"

namespace {

// Finds the configured filter for a file type by trying the numbered settings EDITIMP1 to
// EDITIMP99, or EDITEXP1 to EDITEXP99, in rising order. The first entry that contains the
// extension and has enough commas wins, and two of its fields are copied out. Loading a library
// module by name is a separate step that shares no state with the search.
constexpr int kLastFilter = 99;
constexpr size_t kExtensionMax = 255;

// Copies the field between the n-th and (n+1)-th comma of entry into out (cut to fit);
// false when the entry has fewer commas.
bool CopyField(const char *entry, int n, char *out) {
    const char *start = entry;
    for (int i = 0; i < n; ++i) {
        start = std::strchr(start, ',');
        if (!start) return false;
        ++start;
    }
    const char *end = std::strchr(start, ',');
    // Text after the last comma is not a field: in "a,b,c,d" field 2 is "c", but field 3 fails and
    // leaves out unchanged.
    if (!end) return false;
    size_t length = size_t(end - start);
    if (length >= FILTER_FIELD_SIZE) length = FILTER_FIELD_SIZE - 1;
    std::memcpy(out, start, length);
    out[length] = '\0';
    return true;
}

int CommaCount(const char *text) {
    int n = 0;
    for (; *text; ++text) n += *text == ',';
    return n;
}

}  // namespace

int DetermineImportExportDLL(ZADLsiSession *session, const char *fileName, char *module, char *field, int import,
                             int isExtension) {
    if (!fileName) return 0;
    char extension[kExtensionMax + 1];
    const char *from = fileName;
    if (!isExtension) {
        // The dot stays part of the search text, so "x.doc" looks for ".DOC".
        from = std::strrchr(fileName, '.');
        if (!from) return 0;
    }
    std::snprintf(extension, sizeof extension, "%s", from);
    for (char *p = extension; *p; ++p) *p = char(std::toupper(static_cast<unsigned char>(*p)));
    if (!extension[0]) return 0;

    char local[ZV_SCRATCH_SIZE];
    // With a session, its scratch1 is overwritten; the extension has been copied out by then.
    char *entry = session ? session->scratch1 : local;
    for (int n = 1; n <= kLastFilter; ++n) {
        char key[16];
        std::snprintf(key, sizeof key, import ? "EDITIMP%d" : "EDITEXP%d", n);
        // Gaps in the numbering are allowed.
        if (!OSGetEnvironmentString(key, entry, ZV_SCRATCH_SIZE - 1)) continue;
        // Four commas close fields 2 and 3, so neither copy below can fail.
        if (!stristr(entry, extension) || CommaCount(entry) < 4) continue;
        char scratch[FILTER_FIELD_SIZE];
        CopyField(entry, 2, module ? module : scratch);
        CopyField(entry, 3, field ? field : scratch);
        return 1;
    }
    return 0;
}

STATUS LoadModuleForLibrary(const char *name, HMODULE *module) {
    if (!name || !*name || !module) return ERR_NOT_FOUND;
    return OSLoadLibrary(name, 0, module, nullptr);
}
