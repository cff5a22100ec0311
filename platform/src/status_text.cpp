// Texts of the statuses the layer produces.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "text_util.h"
#include "zvp/status.h"

namespace {

struct StatusText {
    STATUS status;
    const char *text;
};

// Searched from the top by OSLoadString, which stops at the first equal status. A status without a
// row falls through to the system range and then to the numeric form.
const StatusText kTexts[] = {
    {ERR_NOEXIST, "File does not exist"},
    {ERR_ITEM_NOT_FOUND, "Note item not found"},
    {ERR_EM_CONTINUE, "Extension Manager: continue with the operation"},
    {ERR_NOT_FOUND, "Entry not found"},
    {ERR_BITMAP_SKIPPED, "Bitmap record ignored"},
    {ERR_INVALID_HANDLE, "Invalid handle"},
    {ERR_MEMORY, "Insufficient memory"},
    {ERR_LOCKED, "Object is locked"},
    {ERR_NOT_DATABASE, "File is not a database"},
    {ERR_IO, "Storage error"},
    {ERR_ITEM_TOO_LARGE, "Item value is too large"},
    {ERR_BAD_VALUE, "Invalid or damaged value"},
    {ERR_INVALID_OBJECT, "Invalid object"},
    {ERR_OBJECT_RANGE, "Object offset or length out of range"},
    {ERR_ODS_TYPE, "Unknown structure type"},
    {ERR_LIST_FULL, "List is full"},
    {ERR_LIST_INDEX, "List index out of range"},
    {ERR_FORMULA_COMPILE, "Formula error"},
    {ERR_FORMULA_EVAL, "Formula evaluation error"},
    {ERR_NLS_CHARSET, "Character set not available"},
    {ERR_NLS_TRANSLATE, "Character set translation failed"},
    {ERR_TIME_CONVERT, "Time or date cannot be converted"},
    {ERR_COMPOUND_TEXT, "Compound text error"},
    {ERR_NO_USER, "User name not available"},
    {ERR_EM_REGISTER, "Extension Manager registration failed"},
    {ERR_BITMAP, "Bitmap cannot be converted"},
    {ERR_NOT_ENCRYPTED, "Note is not encrypted"},
    {ERR_DIRECTORY_HANDLE, "Operation not allowed on a directory handle"},
    {ERR_BAD_ARGUMENT, "Invalid argument"},
    {ERR_BUFFER_TOO_SMALL, "Buffer too small"},
    {ERR_TEST_HOOK, "Failure injected by a test"},
    {ERR_ACCESS_DENIED, "Permission denied"},
    {ERR_NOACCESS, "You are not authorized to read this document"},
    {ERR_DB_NOT_WRITABLE, "Database cannot be opened for writing"},
    {ERR_DISK_FULL, "the disk is full"},
    {ERR_NAME_TOO_LONG, "the name is too long for its companion files"},
    {ERR_LOG_OF_ANOTHER, "cannot be read: its log belongs to another account"},
    {ERR_NOTE_CHANGED, "The document was changed or replaced while it was read"},
};

}  // namespace

// Tries the table, then the system's error texts, then a numeric text, so each status gets some
// text. The result is cut to max - 1 characters plus a NUL, and the count returned leaves out the
// NUL.
extern "C" WORD OSLoadString(HMODULE, STATUS status, char *buf, WORD max) {
    if (!buf || max == 0) return 0;
    STATUS s = ERR(status);
    for (const StatusText &t : kTexts)
        if (t.status == s) return static_cast<WORD>(zvp::CopyTruncated(buf, max, t.text));
    // Undoes OSStatusFromErrno: ERR_SYSTEM + 2 gives error number 2. ERR_SYSTEM itself is left
    // out, since it would stand for error number 0.
    if (s > ERR_SYSTEM && s <= ERR_SYSTEM_LAST) {
        // The system's text (strerror_r of the GNU library: it returns the text, which may
        // or may not be in the buffer given).
        char text[128];
        return static_cast<WORD>(zvp::CopyTruncated(buf, max, strerror_r(s - ERR_SYSTEM, text, sizeof text)));
    }
    // Gives the number in decimal and hex: 1234 becomes "Error 1234 (0x04D2)".
    char tmp[48];
    std::snprintf(tmp, sizeof tmp, "Error %u (0x%04X)", static_cast<unsigned>(s), static_cast<unsigned>(s));
    return static_cast<WORD>(zvp::CopyTruncated(buf, max, tmp));
}

// Folds an errno value into a status. The two tests at the top must precede the general mapping,
// which would otherwise turn these errors into system statuses and lose the layer's own ones.
extern "C" STATUS OSStatusFromErrno(int error) {
    if (error == ENOSPC) return ERR_DISK_FULL;
    if (error == EACCES) return ERR_ACCESS_DENIED;
    // Zero, negative and too large numbers become ERR_IO, so the sum below stays within the range
    // that OSLoadString can turn back into an error number.
    if (error <= 0 || error > ERR_SYSTEM_LAST - ERR_SYSTEM) return ERR_IO;
    return static_cast<STATUS>(ERR_SYSTEM + error);
}
