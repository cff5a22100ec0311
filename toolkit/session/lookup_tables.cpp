// The toolkit's lookup tables: content types by file extension and JavaScript reserved
// words, with their sorted lookups.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "toolkit/session/utilities.h"

namespace {

// Holds two constant tables and three look-ups, all of which rely on sorted rows. The
// reserved-word and property searches walk from the top and stop at the first row past the wanted
// name; the content-type search halves the table instead. Each order must match the comparison its
// search uses, byte order for reserved words and case-blind order for the other two, or rows that
// are present are missed. Nothing here is changed at run time or allocated, so results point into
// a table or at a literal and must not be freed.
constexpr unsigned kMaxPropertyRows = 999;
// Also the type listed for "bin", "exe" and others, so a caller who gets it cannot tell an unknown
// extension from a listed one.
constexpr const char *kDefaultContentType = "application/octet-stream";

}  // namespace

// Sorted by extension without regard to case; "cdf" twice, the first one wins.
const content_type_entry content_type_table[CONTENT_TYPE_COUNT + 1] = {
    {"acx", "application/internet-property-stream"},
    {"ai", "application/postscript"},
    {"aif", "audio/x-aiff"},
    {"aifc", "audio/x-aiff"},
    {"aiff", "audio/x-aiff"},
    {"asf", "video/x-ms-asf"},
    {"asr", "video/x-ms-asf"},
    {"asx", "video/x-ms-asf"},
    {"au", "audio/basic"},
    {"avi", "video/x-msvideo"},
    {"axs", "application/olescript"},
    {"bas", "text/plain"},
    {"bcpio", "application/x-bcpio"},
    {"bin", "application/octet-stream"},
    {"bmp", "image/bmp"},
    {"c", "text/plain"},
    {"cat", "application/vnd.ms-pkiseccat"},
    {"cdf", "application/x-cdf"},
    {"cdf", "application/x-netcdf"},
    {"cer", "application/x-x509-ca-cert"},
    {"class", "application/octet-stream"},
    {"clp", "application/x-msclip"},
    {"cmx", "image/x-cmx"},
    {"cod", "image/cis-cod"},
    {"cpio", "application/x-cpio"},
    {"crd", "application/x-mscardfile"},
    {"crl", "application/pkix-crl"},
    {"crt", "application/x-x509-ca-cert"},
    {"csh", "application/x-csh"},
    {"css", "text/css"},
    {"dcr", "application/x-director"},
    {"der", "application/x-x509-ca-cert"},
    {"dir", "application/x-director"},
    {"dll", "application/x-msdownload"},
    {"dms", "application/octet-stream"},
    {"doc", "application/msword"},
    {"docm", "application/vnd.ms-word.document.macroEnabled.12"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"dot", "application/msword"},
    {"dotm", "application/vnd.ms-word.template.macroEnabled.12"},
    {"dotx", "application/vnd.openxmlformats-officedocument.wordprocessingml.template"},
    {"dvi", "application/x-dvi"},
    {"dxr", "application/x-director"},
    {"eps", "application/postscript"},
    {"etx", "text/x-setext"},
    {"evy", "application/envoy"},
    {"exe", "application/octet-stream"},
    {"fif", "application/fractals"},
    {"flr", "x-world/x-vrml"},
    {"gif", "image/gif"},
    {"gtar", "application/x-gtar"},
    {"gz", "application/x-gzip"},
    {"h", "text/plain"},
    {"hdf", "application/x-hdf"},
    {"hlp", "application/winhlp"},
    {"hqx", "application/mac-binhex40"},
    {"hta", "application/hta"},
    {"htc", "text/x-component"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"htt", "text/webviewhtml"},
    {"ico", "image/x-icon"},
    {"ief", "image/ief"},
    {"iii", "application/x-iphone"},
    {"ins", "application/x-internet-signup"},
    {"isp", "application/x-internet-signup"},
    {"jfif", "image/pipeg"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "application/x-javascript"},
    {"latex", "application/x-latex"},
    {"lha", "application/octet-stream"},
    {"lsf", "video/x-la-asf"},
    {"lzh", "application/octet-stream"},
    {"m13", "application/x-msmediaview"},
    {"m14", "application/x-msmediaview"},
    {"m3u", "audio/x-mpegurl"},
    {"man", "application/x-troff-man"},
    {"mdb", "application/x-msaccess"},
    {"me", "application/x-troff-me"},
    {"mht", "message/rfc822"},
    {"mhtml", "message/rfc822"},
    {"mid", "audio/mid"},
    {"mny", "application/x-msmoney"},
    {"mov", "video/quicktime"},
    {"movie", "video/x-sgi-movie"},
    {"mp2", "video/mpeg"},
    {"mp3", "audio/mpeg"},
    {"mpa", "video/mpeg"},
    {"mpe", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mpp", "application/vnd.ms-project"},
    {"mpv2", "video/mpeg"},
    {"ms", "application/x-troff-ms"},
    {"msg", "application/vnd.ms-outlook"},
    {"mvb", "application/x-msmediaview"},
    {"nc", "application/x-netcdf"},
    {"nws", "message/rfc822"},
    {"oda", "application/oda"},
    {"odb", "application/vnd.oasis.opendocument.database"},
    {"odc", "application/vnd.oasis.opendocument.chart"},
    {"odf", "application/vnd.oasis.opendocument.formula"},
    {"odg", "application/vnd.oasis.opendocument.graphics"},
    {"odi", "application/vnd.oasis.opendocument.image"},
    {"odm", "application/vnd.oasis.opendocument.text-master"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"otg", "application/vnd.oasis.opendocument.graphics-template"},
    {"oth", "application/vnd.oasis.opendocument.text-web"},
    {"otp", "application/vnd.oasis.opendocument.presentation-template"},
    {"ots", "application/vnd.oasis.opendocument.spreadsheet-template"},
    {"ott", "application/vnd.oasis.opendocument.text-template"},
    {"oxt", "application/vnd.openofficeorg.extension"},
    {"p10", "application/pkcs10"},
    {"p12", "application/x-pkcs12"},
    {"p7b", "application/x-pkcs7-certificates"},
    {"p7c", "application/x-pkcs7-mime"},
    {"p7m", "application/x-pkcs7-mime"},
    {"p7r", "application/x-pkcs7-certreqresp"},
    {"p7s", "application/x-pkcs7-signature"},
    {"pbm", "image/x-portable-bitmap"},
    {"pdf", "application/pdf"},
    {"pfx", "application/x-pkcs12"},
    {"pgm", "image/x-portable-graymap"},
    {"pko", "application/ynd.ms-pkipko"},
    {"pma", "application/x-perfmon"},
    {"pmc", "application/x-perfmon"},
    {"pml", "application/x-perfmon"},
    {"pmr", "application/x-perfmon"},
    {"pmw", "application/x-perfmon"},
    {"png", "image/png"},
    {"pnm", "image/x-portable-anymap"},
    {"pot", "application/vnd.ms-powerpoint"},
    {"potm", "application/vnd.ms-powerpoint.template.macroEnabled.12"},
    {"potx", "application/vnd.openxmlformats-officedocument.presentationml.template"},
    {"ppam", "application/vnd.ms-powerpoint.addin.macroEnabled.12"},
    {"ppm", "image/x-portable-pixmap"},
    {"pps", "application/vnd.ms-powerpoint"},
    {"ppsm", "application/vnd.ms-powerpoint.slideshow.macroEnabled.12"},
    {"ppsx", "application/vnd.openxmlformats-officedocument.presentationml.slideshow"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptm", "application/vnd.ms-powerpoint.presentation.macroEnabled.12"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"prf", "application/pics-rules"},
    {"ps", "application/postscript"},
    {"pub", "application/x-mspublisher"},
    {"qt", "video/quicktime"},
    {"ra", "audio/x-pn-realaudio"},
    {"ram", "audio/x-pn-realaudio"},
    {"ras", "image/x-cmu-raster"},
    {"rgb", "image/x-rgb"},
    {"rmi", "audio/mid"},
    {"roff", "application/x-troff"},
    {"rtf", "application/rtf"},
    {"rtx", "text/richtext"},
    {"scd", "application/x-msschedule"},
    {"sct", "text/scriptlet"},
    {"setpay", "application/set-payment-initiation"},
    {"setreg", "application/set-registration-initiation"},
    {"sh", "application/x-sh"},
    {"shar", "application/x-shar"},
    {"sit", "application/x-stuffit"},
    {"snd", "audio/basic"},
    {"spc", "application/x-pkcs7-certificates"},
    {"spl", "application/futuresplash"},
    {"src", "application/x-wais-source"},
    {"sst", "application/vnd.ms-pkicertstore"},
    {"stl", "application/vnd.ms-pkistl"},
    {"stm", "text/html"},
    {"sv4cpio", "application/x-sv4cpio"},
    {"sv4crc", "application/x-sv4crc"},
    {"svg", "image/svg+xml"},
    {"swf", "application/x-shockwave-flash"},
    {"t", "application/x-troff"},
    {"tar", "application/x-tar"},
    {"tcl", "application/x-tcl"},
    {"tex", "application/x-tex"},
    {"texi", "application/x-texinfo"},
    {"texinfo", "application/x-texinfo"},
    {"tgz", "application/x-compressed"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"tr", "application/x-troff"},
    {"trm", "application/x-msterminal"},
    {"tsv", "text/tab-separated-values"},
    {"txt", "text/plain"},
    {"uls", "text/iuls"},
    {"ustar", "application/x-ustar"},
    {"vcf", "text/x-vcard"},
    {"vrml", "x-world/x-vrml"},
    {"wav", "audio/x-wav"},
    {"wcm", "application/vnd.ms-works"},
    {"wdb", "application/vnd.ms-works"},
    {"wks", "application/vnd.ms-works"},
    {"wmf", "application/x-msmetafile"},
    {"wps", "application/vnd.ms-works"},
    {"wri", "application/x-mswrite"},
    {"wrl", "x-world/x-vrml"},
    {"wrz", "x-world/x-vrml"},
    {"xaf", "x-world/x-vrml"},
    {"xbm", "image/x-xbitmap"},
    {"xla", "application/vnd.ms-excel"},
    {"xlam", "application/vnd.ms-excel.addin.macroEnabled.12"},
    {"xlc", "application/vnd.ms-excel"},
    {"xlm", "application/vnd.ms-excel"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsb", "application/vnd.ms-excel.sheet.binary.macroEnabled.12"},
    {"xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xlt", "application/vnd.ms-excel"},
    {"xltm", "application/vnd.ms-excel.template.macroEnabled.12"},
    {"xltx", "application/vnd.openxmlformats-officedocument.spreadsheetml.template"},
    {"xlw", "application/vnd.ms-excel"},
    {"xof", "x-world/x-vrml"},
    {"xpm", "image/x-xpixmap"},
    {"xwd", "image/x-xwindowdump"},
    {"z", "application/x-compress"},
    {"zad", "video/x-la-asf"},
    {"zip", "application/zip"},
    {nullptr, nullptr},
};

// Sorted in byte order (upper-case letters first).
const char *const javascript_restricted_table[JAVASCRIPT_RESTRICTED_COUNT + 1] = {
    "Infinity", "NaN", "abstract", "arguments", "boolean", "break", "byte", "case", "catch", "char",
    "class", "const", "continue", "debugger", "default", "delete", "do", "double", "else", "enum",
    "eval", "export", "extends", "false", "final", "finally", "float", "for", "function", "goto",
    "if", "implements", "import", "in", "instanceof", "int", "interface", "let", "long", "native",
    "new", "null", "package", "private", "protected", "public", "return", "short", "static",
    "super", "switch", "synchronized", "this", "throw", "throws", "transient", "true", "try",
    "typeof", "var", "void", "volatile", "while", "with", "yield",
    nullptr,
};

// Gives 0 for null and for an exact match with a reserved word, else 1. The characters of the name
// are not examined, so the answer covers the reserved words alone.
int ValidJSVarname(const char *name) {
    if (!name) return 0;
    // The closing nullptr ends the walk for a name that sorts after "yield", the last word.
    for (const char *const *row = javascript_restricted_table; *row; ++row) {
        // Case counts, as it does in JavaScript: "class" is found and refused, while "Class" sorts
        // before the first row, "Infinity", and is accepted after one comparison.
        int order = std::strcmp(*row, name);
        if (order == 0) return 0;
        // A row greater than the name means no later row can match. For "count" the walk passes
        // "const" and "continue", meets "debugger" and stops. A word added out of order could hide
        // behind a greater one and be accepted as a name.
        if (order > 0) break;
    }
    return 1;
}

// Takes a file name or a bare extension and gives a content type in every case, never null. Case
// is ignored, so "report.PDF" and "pdf" both give "application/pdf".
const char *LookupContentType(const char *fileName) {
    // Null is answered here because strrchr and strcasecmp both need a real string.
    if (!fileName) return kDefaultContentType;
    const char *key = fileName;
    // The key is what follows the last dot, so "backup.tar.gz" is looked up as "gz" and gives
    // "application/x-gzip". Without a dot, or with nothing after it, the whole text stays the key:
    // "txt" is found as an extension, while "notes." matches no row and gets the default.
    if (const char *dot = std::strrchr(fileName, '.'); dot && dot[1]) key = dot + 1;
    // The table is sorted case-insensitively: the first row not before the key is the first
    // entry for it, the one a scan from the top finds (a binary search over 222 rows).
    const content_type_entry *end = content_type_table + CONTENT_TYPE_COUNT;
    // Searches up to end, which leaves the closing null row out, as strcasecmp could not read its
    // null extension. For "cdf" the result is the first of the two rows, "application/x-cdf".
    const content_type_entry *row =
        std::lower_bound(content_type_table, end, key, [](const content_type_entry &entry, const char *wanted) {
            // True for rows that sort before the key. lower_bound needs all such rows to stand in
            // front of the others, so a new extension must go in at its case-blind place.
            return strcasecmp(entry.extension, wanted) < 0;
        });
    // lower_bound gives a place, not a match. "docs" lands on "docx", so the extension has to be
    // compared again; "zzz" sorts after "zip" and lands on end, which must be tested first because
    // the row there has no extension to read.
    if (row != end && strcasecmp(row->extension, key) == 0) return row->content_type;
    return kDefaultContentType;
}

// Finds a row by name, case ignored, in a table of any row type. The rows must be rowSize bytes
// apart, begin with a const char * name, be sorted by that name without regard to case and end
// with a row whose name is null. The result points at the start of the row inside the caller's
// table, to be cast back to its type, and is null when there is no match.
const void *LookupPropertyRow(const void *table, size_t rowSize, const char *name) {
    // A row smaller than a pointer cannot hold the name, and reading one would run into the next
    // row or past the table.
    if (!table || !name || rowSize < sizeof(const char *)) return nullptr;
    // The row type is unknown here, so the table is walked as bytes: with a rowSize of 24, the
    // third row begins at byte 48.
    const char *row = static_cast<const char *>(table);
    // The null name normally ends the walk. The cap ends it after 999 rows if none has come by
    // then, so a row beyond the 999th is not found.
    for (unsigned i = 0; i < kMaxPropertyRows; ++i, row += rowSize) {
        const char *rowName;
        // Copied out with memcpy because the bytes belong to a type this function does not know;
        // reading them through a cast pointer would assume an alignment and a type that are not
        // given.
        std::memcpy(&rowName, row, sizeof rowName);
        // Must come before the comparison, since strcasecmp cannot take a null name.
        if (!rowName) break;
        int order = strcasecmp(rowName, name);
        // The first match wins, so of two rows whose names differ only in case the later one is
        // not reached.
        if (order == 0) return row;
        // With rows "Alpha", "beta" and "Gamma", a search for "b" passes "Alpha", finds "beta"
        // greater and stops, so "Gamma" is not read. In a table sorted by byte order, capitals
        // first, this stop could come too early and miss a row.
        if (order > 0) break;
    }
    return nullptr;
}
