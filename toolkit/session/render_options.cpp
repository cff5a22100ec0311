// The render-options block: the parser that fills its option area from an output-format
// name, a property string and a few NOTES.INI settings, its reset between renders and its
// clean-up.
#include "toolkit/session/render_options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/output_files/folder_walk.h"
#include "toolkit/output_files/output_names.h"
#include "toolkit/output_files/path_calls.h"
#include "toolkit/session/charsets.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/db_helpers.h"
#include "toolkit/session/utilities.h"
#include "zvp/database.h"
#include "zvp/environment.h"


namespace {

constexpr const char *kTag = "rendopts";  // pool tag of everything the parser allocates
// Ten characters are enough for the longest word the short switches look for. The limit also sizes
// work_, which adds one byte for the NUL.
constexpr WORD kSwitchChars = 10;
// Size including the NUL, so the indent string holds 1023 blanks.
constexpr size_t kIndentSize = 1024;
// Limit on a face name taken from a property key. The built-in faces and the NOTES.INI faces do
// not pass through it.
constexpr size_t kFontKeyChars = 31;
constexpr size_t kIconFontChars = 63;
constexpr size_t kServerSize = 128;        // room of an image server name
constexpr size_t kUrlRoom = PROPERTY_VALUE_MAX + 1 + 8;  // a value with "file:///" in front

constexpr WORD kDefaultCharset = 32;
constexpr WORD kDefaultLineLength = 72;
constexpr WORD kMimeLineLength = 512;
constexpr WORD kEncodedLineLimit = 76;
constexpr WORD kMaxTabs = 80;
constexpr DWORD kEventYes = 8192;
constexpr DWORD kEventMinimum = 80;
constexpr DWORD kEventJson = 16351;
constexpr DWORD kEventCsv = 32667;
constexpr DWORD kEventMaximum = 64382;
constexpr DWORD kEventText = 64894;
constexpr DWORD kDataImagesYes = 8192;
constexpr DWORD kDataImagesMinimum = 256;
constexpr WORD kCss3All = 31;
constexpr DWORD kIconPointsDefault = 12;
constexpr WORD kDefaultFontSizes[XP_FONT_SIZES] = {8, 10, 12, 14, 18, 24};

constexpr const char *kInitialFaces[XP_STANDARD_FACES] = {"Default Sans Serif", "Default Serif", "Default Monospace",
                                                          "Default MultiLingual", "Default User Interface"};
// The platform's standard faces behind substitute fonts 1 to 4, with their generic families.
constexpr const char *kStaticFontKeys[4] = {"StaticFont1", "StaticFont0", "StaticFont4", "StaticFont2"};
// The property keys of the standard faces, one per face (every render reads them).
constexpr const char *kInitialFontKeys[] = {"InitialFont1=", "InitialFont2=", "InitialFont3=", "InitialFont4=",
                                            "InitialFont5="};
constexpr const char *kSubstituteFontKeys[] = {"SubstituteFont1=", "SubstituteFont2=", "SubstituteFont3=",
                                               "SubstituteFont4=", "SubstituteFont5="};
// The two key arrays are declared without a size so that this check can count them. With the size
// written in, a forgotten key would compile as a null pointer and reach the property reader.
static_assert(std::size(kInitialFontKeys) == XP_STANDARD_FACES && std::size(kSubstituteFontKeys) == XP_STANDARD_FACES);
constexpr const char *kGenericFamilies[XP_STANDARD_FACES] = {"sans-serif", "serif", "monospace", "sans-serif",
                                                             "sans-serif"};

// Folds only A to Z, so the result does not depend on the locale. Bytes above 127 come back as
// they are.
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Equal without regard to ASCII case.
bool Same(const char *a, const char *b) {
    // The loop stops at the end of the shorter text. The comparison after it then holds only if
    // both ended together, so "Yes" and "Yes " differ.
    for (; *a && *b; ++a, ++b)
        if (Lower(*a) != Lower(*b)) return false;
    return *a == *b;
}

// text begins with prefix, without regard to ASCII case.
bool Begins(const char *text, const char *prefix) {
    // A text shorter than the prefix fails at its NUL, so nothing behind its end is read. An empty
    // prefix matches every text.
    for (; *prefix; ++text, ++prefix)
        if (!*text || Lower(*text) != Lower(*prefix)) return false;
    return true;
}

// Matches the word anywhere in the text, which lets one value carry several words, as in
// "Table,Row". It also means that "None" contains "No".
bool Has(const char *text, const char *word) { return stristr(text, word) != nullptr; }

// Looks only at the first character after blanks and one sign. "12pt" and "-4" count as numbers;
// "pt12" and the empty text do not.
bool IsNumber(const char *s) {
    while (*s == ' ') ++s;
    if (*s == '-' || *s == '+') ++s;
    return *s >= '0' && *s <= '9';
}

// Gives 0 for a text without leading digits and stops at the first character that is no digit.
// Where 0 and "not a number" must be told apart, the caller tests the text itself first.
long Number(const char *s) { return std::strtol(s, nullptr, 10); }

// The cast comes after the limiting, so the range from low to high has to fit T; otherwise the
// cast would cut the value.
template <typename T>
T Clamp(long value, long low, long high) {
    return static_cast<T>(std::clamp(value, low, high));
}

// Copies at most maximum characters (and the room of dst allows) with a NUL.
template <size_t N>
void CopyCut(char (&dst)[N], std::string_view src, size_t maximum = N - 1) {
    // The smallest of three limits wins: the source length, the caller's maximum and the field
    // size less its NUL. With a 64-byte field, a maximum of 31 and a source of 40 characters, 31
    // are copied and byte 31 becomes the NUL.
    size_t n = std::min({src.size(), maximum, N - 1});
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// Takes off one separator at most, so "a//" becomes "a/" when slashes count too. A value that is
// only a separator ends up empty, which is why the callers test for an empty result before they
// store it.
template <size_t N>
void StripTrailing(char (&text)[N], bool slashToo) {
    size_t n = std::strlen(text);
    if (n > 0 && (text[n - 1] == '\\' || (slashToo && text[n - 1] == '/'))) text[n - 1] = '\0';
}

// Returns the buffer it was given, so the result lasts only until the buffer is filled again. The
// value must not lie in that same buffer, because CopyCut copies with memcpy.
template <size_t N>
const char *UrlForm(const char *value, char (&buffer)[N]) {
    CopyCut(buffer, value);
    URLizePath(buffer, N);
    return buffer;
}

// A pooled option text given back and its field emptied. Most of the option texts are
// unset: those need no call into the pool.
void Free(ZADLsiSession *session, char *&text) {
    // The field is passed by reference and set to NULL after the release, so a second call on the
    // same field does nothing.
    if (!text) return;
    TavixDeallocatePtr(session, text);
    text = nullptr;
}

// Holds what one parse of one block needs and lives only for that call. It writes into the
// caller's block through a reference and keeps the format, property and path pointers without
// copying them, so they must outlive Run. A step that returns false ends the steps behind it; the
// block then holds what was filled up to that point.
class Parser {
public:
    Parser(ZADLsiSession *session, xml_properties *block, const char *format, const char *properties, int mimeMode,
           int toFile, const char *path)
        : s_(session), b_(*block), format_(format), props_(properties), mime_(mimeMode != 0), toFile_(toFile != 0),
          path_(path) {}

    // The release of defaultUrl_ sits here and not in Parse because Parse has several early
    // returns, and the copy has to go back to the pool after each of them.
    void Run() {
        Parse();
        TavixDeallocatePtr(s_, defaultUrl_);
        defaultUrl_ = nullptr;
    }

private:
    // ---- readers ----

    // The key's value (at most 4,095 characters) in buffer, or NULL when the key is absent.
    const char *Text(const char *key, char *buffer) { return props_.Extract(key, buffer) ? buffer : nullptr; }
    // The value lands in the session's scratch1, which the next call of this overload overwrites,
    // as do IsYes and Optional. Use or copy a value before reading another key this way. FontKeys
    // and Presets pass other scratch buffers.
    const char *Text(const char *key) { return Text(key, s_->scratch1); }
    // A short value, as switches are read.
    const char *Short(const char *key) {
        // The value lies in work_, which Bit, InvertedBit and Switch use as well. It has to be
        // compared before any of them runs.
        return props_.Extract_s(key, work_, kSwitchChars) ? work_ : nullptr;
    }
    // False both for an absent key and for any value other than "Yes", so a caller cannot tell
    // these two apart.
    bool IsYes(const char *key) {
        const char *v = Text(key);
        return v && Same(v, "Yes");
    }
    // Switch bit: "Yes" sets, "No" clears, anything else leaves it.
    void Bit(const char *key, DWORD &flags, DWORD bit) {
        flags = props_.DWFlagsBOOL(key, work_, bit, flags);
    }
    // Inverted switch bit: "No" sets, "Yes" clears.
    void InvertedBit(const char *key, DWORD &flags, DWORD bit) {
        // A key that is absent or holds some other word leaves the flag as it was, as with Bit.
        if (const char *v = Short(key)) {
            if (Same(v, "No")) flags |= bit;
            if (Same(v, "Yes")) flags &= ~bit;
        }
    }
    // The present value, brought down to 0 or 1, goes in as the default. Fields that need a
    // certain default are therefore set just before the call.
    void Switch(const char *key, LONG &value) { value = props_.BOOL(key, work_, value ? 1 : 0); }

    // ---- pooled texts ----

    void Drop(char *&field) { Free(s_, field); }
    // Replaces field by a pooled copy of text; false when the copy failed (field is NULL).
    bool Store(char *&field, const char *text, size_t length = 0) {
        // The old text is released before the new one is copied, so text must not point into the
        // field being replaced.
        Drop(field);
        // A length of 0 stands for a whole NUL-terminated text. Only the subfolder taken from the
        // output path passes a length, because it ends in the middle of a longer string.
        field = TavixAllocatePtrAndCopy(s_, __LINE__, kTag, text, static_cast<int>(length));
        return field != nullptr;
    }
    // field := the key's value when present and not empty, else NULL. false only when a
    // present value could not be copied.
    bool Optional(char *&field, const char *key) {
        Drop(field);
        const char *v = Text(key);
        // An absent or empty key is a success that leaves the field NULL. Callers that must stop
        // on a failed copy test the result; the others accept the NULL.
        return !v || !*v || Store(field, v);
    }

    // ---- steps ----

    bool Parse();
    void Presets();
    void SpecialOutput();
    void LineLengthAndEvents();
    bool GroupB();
    bool StyleKeys();
    void FontKeys();
    void FileHandling();
    void FileNaming();
    void NamingOfKind(const char *md5Key, DWORD md5, const char *folderKey, DWORD folder, const char *prefixKey,
                      DWORD prefix);
    bool Folders();
    void ImageDatabase();
    bool Links();

    ZADLsiSession *s_;
    xml_properties &b_;
    const char *format_;
    PropertyReader props_;  // the property string, read for about a hundred keys per render
    bool mime_;
    bool toFile_;
    const char *path_;
    char *defaultUrl_ = nullptr;  // DefaultURLDirectory=, kept while parsing
    char work_[kSwitchChars + 1] = {};
    // Written by UrlForm before each use, so not cleared: clearing its 4 KB took more than
    // the rest of the parser's set-up.
    char url_[kUrlRoom];
};

bool Parser::Parse() {
    b_.session = s_;
    // The blanks are made only when pretty printing is on and the block has none yet, so a block
    // parsed again keeps its string. DropOptionTexts frees it with the other owned texts.
    if (b_.pretty_print && !b_.indent_blanks) {
        auto *blanks = reinterpret_cast<char *>(TavixAllocatePtr(s_, __LINE__, kTag, kIndentSize, 0));
        if (!blanks) return false;
        std::memset(blanks, ' ', kIndentSize - 1);
        blanks[kIndentSize - 1] = '\0';
        b_.indent_blanks = blanks;
    }
    b_.mime_mode = mime_ ? 1 : 0;
    // This comes early because the kind decides the event size in LineLengthAndEvents and whether
    // group B is read at all.
    b_.generation_kind = GenerationKindFromFormat(format_);

    // Modes by target.
    if (toFile_ && !mime_) {
        // A plain file render has a folder to write into, so its images go to disk unless
        // ImageHandling= says otherwise in FileHandling.
        b_.image_mode = XMODE_DISK;
        b_.file_flags = XFILE_RESOURCE_TO_DISK;
    } else {
        b_.image_mode = XMODE_DEFAULT;
    }
    b_.attachment_mode = XMODE_REF;
    // Mail files are recognised by ".eml" or ".mbox" anywhere in the path, not only at its end.
    // AttachmentHandling= can still replace the mode later.
    if (mime_ && toFile_ && path_ && (Has(path_, ".eml") || Has(path_, ".mbox"))) b_.attachment_mode = XMODE_NAME;
    // Set ahead of Translation= below, so that "Translation=No" can still take it away from a MIME
    // render.
    if (mime_) b_.generation_flags |= XGEN_TRANSLATION;

    // The presets have to come before the keys: Bit leaves a flag alone when its key is absent, so
    // what stands there at that moment is the default. Run after the keys, the presets would undo
    // the user's choices.
    Presets();

    // Group A: read for every kind of output.
    if (const char *v = Text("Generation=")) {
        // Presets has already switched fragments on. Any value other than "Fragment" therefore
        // asks for the whole page, and without the key the preset stays.
        if (Same(v, "Fragment"))
            b_.generation_flags |= XGEN_FRAGMENT;
        else
            b_.generation_flags &= ~XGEN_FRAGMENT;
    }
    if (b_.generation_flags & XGEN_FRAGMENT) b_.html_flags |= XHTML_STYLES_INLINE;
    Bit("Translation=", b_.generation_flags, XGEN_TRANSLATION);
    Bit("MakeURLHotspots=", b_.generation_flags, XGEN_URL_HOTSPOTS);
    // Has to run before LineLengthAndEvents, which derives line length and event size from the
    // encoding flags set here.
    SpecialOutput();
    if (const char *v = Text("AttachedFileNewline=")) {
        if (Same(v, "NL"))
            b_.encoding_flags |= XENC_ATTACHED_NL;
        else
            b_.encoding_flags &= ~XENC_ATTACHED_NL;
    }
    const char *curly = Text("UseCurlyBracesInline=");
    bool braces = curly && Same(curly, "YES");
    // Both fields point at string literals, not at pooled copies, and so they are missing from the
    // list of owned texts. Handing them to the pool would be an error.
    b_.curly_open = braces ? "{" : "";
    b_.curly_close = braces ? "}" : "";
    LineLengthAndEvents();

    // Plain text ends here. None of the style, font, file, folder or link keys is read, and those
    // fields keep what they held before.
    if (b_.generation_kind == XKIND_TEXT) return true;
    return GroupB();
}

// Edits single bits instead of assigning whole flag words, so bits not named here carry over from
// what the block held. The keys read afterwards can reverse most of these choices.
void Parser::Presets() {
    b_.generation_flags &= ~XGEN_STANDARD_FONT_TAGS;
    b_.html_flags &= ~XHTML_DOCLINKS_RELATIVE;
    b_.structure_flags &= ~XSTRUCT_HYBRID_FONT_TAGS;
    b_.tab_mode = 3;
    b_.force_font_size = 1;
    b_.force_font_face = 1;
    b_.generation_flags |= XGEN_PRESERVE_SPACES | XGEN_CSS_BORDERS | XGEN_FRAGMENT | XGEN_FORCE_PARAGRAPHS |
                           XGEN_WAI_COMPLIANT;
    b_.html_flags |= XHTML_STYLES_INLINE | XHTML_HIDDEN_FORMULAS;
    b_.content_flags |= XCONTENT_FILL_EMPTY_CELLS;
    b_.structure_flags |= XSTRUCT_EMPTY_DIVS;
    Bit("LogImprovements=", b_.structure_flags, XSTRUCT_LOG_IMPROVEMENTS);
    b_.feature_flags |= XFEATURE_SECTIONS | XFEATURE_TABS | XFEATURE_MAIL | XFEATURE_PARSED;
    b_.element_flags &= ~(XELEMENT_ATTACH_CAPTION | XELEMENT_CAPTION_FIGURE);
    // Read into scratch3, apart from the buffer of the ordinary keys. The test is case-sensitive
    // and covers only the first four characters, so "HTTP" and "HTTPS" both match and "http" does
    // not.
    if (const char *v = Text("ProcName=", s_->scratch3); v && std::strncmp(v, "HTTP", 4) == 0)
        b_.feature_flags |= XFEATURE_WEB_PROCESS;
    // A literal, like the curly braces, and never freed. StyleKeys swaps it for the numeric form
    // when XML entities are asked for.
    b_.blank_entity = "&nbsp;";
}

// FormulaLanguage=, CSV=, JSON=, ICS= and ContentTransferEncoding=: the first that applies
// decides, the keys after it are not read.
void Parser::SpecialOutput() {
    DWORD &enc = b_.encoding_flags;
    if (IsYes("FormulaLanguage=")) {
        enc |= XENC_FORMULA;
        b_.special_output = 1;
        return;
    }
    if (IsYes("CSV=")) {
        enc |= XENC_CSV;
        b_.special_output = 1;
        const char *limit = Short("CSVFieldSizeLimit=");
        // The limit is on by default for CSV. Only an explicit "No" leaves it off; an absent key
        // or any other word keeps it.
        if (!limit || !Same(limit, "No")) enc |= XENC_CSV_LIMIT;
        return;
    }
    if (IsYes("JSON=")) {
        enc |= XENC_JSON;
        b_.special_output = 1;
        return;
    }
    if (IsYes("ICS=")) {
        enc |= XENC_ICS;
        // Clears the other special formats, since the encoding flags are not reset at the start of
        // a parse and could still carry one of them.
        enc &= ~(XENC_CSV | XENC_JSON | XENC_FORMULA);
        b_.special_output = 1;
        const char *images = Short("ICSImages=");
        if (images && Same(images, "No")) enc |= XENC_ICS_NO_IMAGES;
        return;
    }
    if (const char *v = Text("ContentTransferEncoding=")) {
        // Both bits go first, so the two encodings can never be set together, and an unknown name
        // such as "8bit" leaves neither.
        enc &= ~(XENC_QUOTED_PRINTABLE | XENC_BASE64);
        if (Same(v, "quoted-printable")) enc |= XENC_QUOTED_PRINTABLE;
        if (Same(v, "base64")) enc |= XENC_BASE64;
    }
}

// MaxLineLength=, NewlineOnParagraph=, the character set, ForceParagraphs=, AddNewlines=
// and OutputToEvent=, with the values that depend on the output encoding.
void Parser::LineLengthAndEvents() {
    // A copy of the flags as SpecialOutput left them. All the decisions below rest on it, and
    // nothing in this method changes the encoding flags.
    const DWORD enc = b_.encoding_flags;
    const bool encoded = enc & (XENC_QUOTED_PRINTABLE | XENC_BASE64);
    const bool json = enc & (XENC_JSON | XENC_FORMULA);
    const bool csv = enc & XENC_CSV;
    const bool csvLimit = csv && (enc & XENC_CSV_LIMIT);
    const bool text = b_.generation_kind == XKIND_TEXT;

    WORD length;
    if (const char *v = Text("MaxLineLength=")) {
        long n = Number(v);
        // "zero" is spelled out because a text that is no number also reads as 0. "50" gives 50,
        // "15", "0" and "abc" give the default 72, and "70000" is held at 65535.
        length = Same(v, "zero") ? 0 : n > 19 ? Clamp<WORD>(n, 20, 0xFFFF) : kDefaultLineLength;
    } else {
        // Without the key, only MIME output has a limit: 72 when the body is encoded, 512
        // otherwise. Other output gets 0.
        length = !mime_ ? 0 : encoded ? kDefaultLineLength : kMimeLineLength;
    }
    // Quoted-printable and Base64 lines may not be longer than 76 characters in MIME, so
    // "MaxLineLength=200" becomes 76 here. A length of 0 stays 0.
    if (encoded) length = std::min(length, kEncodedLineLimit);
    b_.max_line_length = length;

    if (encoded || text) {
        b_.newline_on_paragraph = 1;
    } else {
        // Reset first because Switch takes the present value as its default; otherwise the setting
        // of an earlier parse would live on.
        b_.newline_on_paragraph = 0;
        Switch("NewlineOnParagraph=", b_.newline_on_paragraph);
    }

    b_.charset_id = kDefaultCharset;
    // CharsetNum= wins by being present. If its number is outside 1 to 65535 the default 32 is
    // used, and Charset= is still not looked at.
    if (const char *v = Text("CharsetNum=")) {
        long n = Number(v);
        b_.charset_id = n > 0 && n <= 0xFFFF ? static_cast<WORD>(n) : kDefaultCharset;
    } else if (const char *name = Text("Charset=")) {
        b_.charset_id = CSIDFromString(name, kDefaultCharset);
    }

    Bit("ForceParagraphs=", b_.generation_flags, XGEN_FORCE_PARAGRAPHS);

    if (const char *v = Text("AddNewlines=")) {
        DWORD bit = (Same(v, "Yes") || Same(v, "NL")) ? XGEN_NEWLINES_LF : Same(v, "CRLF") ? XGEN_NEWLINES_CRLF : 0;
        if (bit) {
            b_.generation_flags |= bit;
            // A line-break style without a line length gets the default of 72. That is below the
            // limit of 76 for encoded bodies, so the cap applied above still holds.
            if (b_.max_line_length == 0) b_.max_line_length = kDefaultLineLength;
        } else if (Same(v, "No")) {
            // "No" overrules MaxLineLength= as well: the length goes back to 0 whatever that key
            // asked for.
            b_.max_line_length = 0;
            b_.generation_flags &= ~(XGEN_NEWLINES_LF | XGEN_NEWLINES_CRLF);
        }
    }

    // Text output gets a fresh size from its format. Other kinds start from the size already in
    // the block, and the last branch fills it in only if that is 0 and the key is absent.
    DWORD size = b_.event_block_size;
    if (text) size = mime_ ? kEventYes : json ? kEventJson : csv ? kEventCsv : kEventText;
    if (const char *v = Text("OutputToEvent=")) {
        if (Same(v, "No")) {
            // "No" sets the size to 0 and skips the default below, which belongs to the case
            // without a key.
            size = 0;
        } else {
            if (Same(v, "Yes")) {
                size = kEventYes;
            } else {
                long n = Number(v);
                // The order of the tests matters. 50 is raised to 80 for every format; JSON and
                // formula output otherwise ignore the number and take 16351; limited CSV caps
                // 40000 to 32667; the rest is held between 0 and 64382, so 70000 becomes 64382.
                if (n >= 1 && n < long(kEventMinimum))
                    size = kEventMinimum;
                else if (json)
                    size = kEventJson;
                else if (csvLimit && n > long(kEventCsv))
                    size = kEventCsv;
                else
                    size = Clamp<DWORD>(n, 0, kEventMaximum);
            }
            b_.generation_flags |= XGEN_OUTPUT_TO_EVENT;
            Bit("OutputAllToEvent=", b_.content_flags, XCONTENT_ALL_TO_EVENT);
        }
    } else if (size == 0) {
        size = json ? kEventJson : csv ? kEventCsv : mime_ ? kEventYes : kEventJson;
    }
    b_.event_block_size = size;
}

// Group B: HTML and XHTML only.
bool Parser::GroupB() {
    if (const char *v = Text("BasePathname=")) {
        CopyCut(b_.base_pathname, v);  // cut to the field
    } else if (toFile_ && path_ && *path_) {
        // The output file's folder; a name without one lies in the working folder. A render
        // into a buffer or an item has no folder beside it (its name is the item's).
        const char *slash = std::strrchr(path_, '/');
        // Keeps what stands before the last slash: "/srv/out/page.html" gives "/srv/out", and
        // "page.html" gives ".".
        CopyCut(b_.base_pathname, slash ? std::string_view(path_, size_t(slash - path_)) : std::string_view("."));
    } else {
        b_.base_pathname[0] = '\0';
    }
    Bit("HideFullPercent=", b_.html_flags, XHTML_HIDE_FULL_PERCENT);
    Bit("PreserveSpaces=", b_.generation_flags, XGEN_PRESERVE_SPACES);
    Bit("WAICompliant=", b_.generation_flags, XGEN_WAI_COMPLIANT);
    Bit("MoveStylesInline=", b_.html_flags, XHTML_STYLES_INLINE);
    // On by default for HTML and XHTML; ReplaceWingdings= is read later in StyleKeys and can
    // switch it off.
    b_.element_flags |= XELEMENT_REPLACE_WINGDINGS;
    Bit("ExpandAll=", b_.element_flags, XELEMENT_EXPAND_ALL);
    Bit("WrapMailFields=", b_.element_flags, XELEMENT_WRAP_MAIL_FIELDS);
    Bit("TextButtons=", b_.element_flags, XELEMENT_TEXT_BUTTONS);

    // UseJavaScript= Yes, Pseudo or No decides the four script switches at once.
    const DWORD scriptHtml = XHTML_TABBED_TABLES_CSS | XHTML_SECTIONS_CSS;
    // The pointer stays good through all the branches below, because the calls in them read into
    // work_ and not into scratch1.
    const char *script = Text("UseJavaScript=");
    if (script && (Same(script, "Yes") || Same(script, "Pseudo"))) {
        b_.html_flags |= scriptHtml;
        b_.feature_flags |= XFEATURE_CAPTION_TABLES_CSS;
        if (Same(script, "Pseudo"))
            b_.element_flags |= XELEMENT_PSEUDO_SCRIPT;
        else
            b_.element_flags &= ~XELEMENT_PSEUDO_SCRIPT;
    } else if (script && Same(script, "No")) {
        b_.html_flags &= ~scriptHtml;
        b_.feature_flags &= ~XFEATURE_CAPTION_TABLES_CSS;
        b_.element_flags &= ~XELEMENT_PSEUDO_SCRIPT;
    } else {
        // The single switches count only if UseJavaScript= is absent or holds an unknown word.
        // With "Yes", "Pseudo" or "No" they are not read, so they cannot contradict it.
        Bit("SectionsInCSS=", b_.html_flags, XHTML_SECTIONS_CSS);
        Bit("CaptionTablesInCSS=", b_.feature_flags, XFEATURE_CAPTION_TABLES_CSS);
        Bit("TabbedTablesInCSS=", b_.html_flags, XHTML_TABBED_TABLES_CSS);
        if (const char *v = Short("PseudoJavaScript=")) {
            if (Same(v, "Yes") || Same(v, "Pseudo")) b_.element_flags |= XELEMENT_PSEUDO_SCRIPT;
            if (Same(v, "No")) b_.element_flags &= ~XELEMENT_PSEUDO_SCRIPT;
        }
    }
    // The flag means the opposite of the key: "No" to extended characters sets
    // XHTML_PLAIN_SPECIALS.
    InvertedBit("ExtendedSpecialCharacters=", b_.html_flags, XHTML_PLAIN_SPECIALS);

    // The order of these steps carries meaning. Folders needs the image and attachment modes and
    // the naming flags that FileHandling settles, and local_symbols, which StyleKeys sets.
    if (!StyleKeys()) return false;
    FontKeys();
    FileHandling();
    return Folders();
}

// CSS colours, style sheet and script links, tagging, entities and other markup switches.
bool Parser::StyleKeys() {
    // Pairs a field of the block with its key, so that one loop can release and read all six
    // colours. A new colour also belongs in kOwnedTexts, or it would not be freed at clean-up.
    struct Colour {
        char *xml_properties::*field;
        const char *key;
    };
    static constexpr Colour kColours[] = {
        {&xml_properties::caption_no_sel_background, "CSSCaptionNoSelBackgroundColor="},
        {&xml_properties::caption_sel_background, "CSSCaptionSelBackgroundColor="},
        {&xml_properties::tab_no_sel_background, "CSSTabNoSelBackgroundColor="},
        {&xml_properties::tab_no_sel_text, "CSSTabNoSelTextColor="},
        {&xml_properties::tab_sel_background, "CSSTabSelBackgroundColor="},
        {&xml_properties::tab_sel_text, "CSSTabSelTextColor="},
    };
    // Released even when the colours are not read below, so a parse without tabbed tables in CSS
    // does not keep those of an earlier one.
    for (const Colour &c : kColours) Drop(b_.*c.field);
    if (b_.html_flags & XHTML_TABBED_TABLES_CSS)
        for (const Colour &c : kColours)
            if (!Optional(b_.*c.field, c.key)) return false;

    // Link lists: each entry is read only when the one before it is set.
    static constexpr const char *kCssKeys[XP_LINK_SLOTS] = {"IncludeCSSLink=", "IncludeCSSLink2=", "IncludeCSSLink3=",
                                                            "IncludeCSSLink4="};
    static constexpr const char *kScriptKeys[XP_LINK_SLOTS] = {"IncludeJavaScript=", "IncludeJavaScript2=",
                                                               "IncludeJavaScript3=", "IncludeJavaScript4="};
    // All slots are emptied before any is read. The reading loops stop at the first unset entry,
    // so slots behind it would otherwise keep links from an earlier parse.
    for (int i = 0; i < XP_LINK_SLOTS; ++i) Drop(b_.css_links[i]);
    for (int i = 0; i < XP_LINK_SLOTS; ++i) Drop(b_.script_links[i]);
    Drop(b_.export_stylesheet);
    Drop(b_.onload);
    // The list ends at the first gap: with IncludeCSSLink= and IncludeCSSLink3= given but
    // IncludeCSSLink2= missing, only the first is used. A failed copy leaves its slot NULL and
    // ends the list in the same way, without stopping the parse.
    for (int i = 0; i < XP_LINK_SLOTS && (i == 0 || b_.css_links[i - 1]); ++i) Optional(b_.css_links[i], kCssKeys[i]);
    Optional(b_.export_stylesheet, "ExportStylesheet=");
    for (int i = 0; i < XP_LINK_SLOTS && (i == 0 || b_.script_links[i - 1]); ++i)
        Optional(b_.script_links[i], kScriptKeys[i]);
    Optional(b_.onload, "Onload=");

    // These words only add flags. A value that names none of them clears nothing.
    if (const char *v = Text("AutoTag=")) {
        bool all = Has(v, "All");
        if (all || Has(v, "Table")) b_.structure_flags |= XSTRUCT_TAG_TABLES;
        if (all || Has(v, "Row")) b_.structure_flags |= XSTRUCT_TAG_ROWS;
        if (all || Has(v, "Cell")) b_.structure_flags |= XSTRUCT_TAG_CELLS;
    }
    if (const char *v = Text("AutoClass=")) {
        bool all = Has(v, "All");
        if (all || Has(v, "Table")) b_.structure_flags |= XSTRUCT_CLASS_TABLES;
        if (all || Has(v, "Row")) b_.structure_flags |= XSTRUCT_CLASS_ROWS;
        if (all || Has(v, "Column")) b_.structure_flags |= XSTRUCT_CLASS_COLUMNS;
        // "All" stands for tables, rows and columns. Section classes are left out of it.
        if (!all && Has(v, "Section")) b_.structure_flags |= XSTRUCT_CLASS_SECTIONS;
    }
    Bit("UsePTags=", b_.structure_flags, XSTRUCT_P_TAGS);
    Bit("CheckParaIDs=", b_.structure_flags, XSTRUCT_CHECK_PARA_IDS);
    Bit("AllowEmptyDivs=", b_.structure_flags, XSTRUCT_EMPTY_DIVS);
    // Cleared first, so relative indents are on only if this parse's key says "Yes".
    b_.structure_flags &= ~XSTRUCT_RELATIVE_INDENTS;
    Bit("RelativeIndents=", b_.structure_flags, XSTRUCT_RELATIVE_INDENTS);
    Bit("ImageRelativeToPage=", b_.html_flags, XHTML_IMAGE_RELATIVE);
    // Files on disk get local symbols by default, MIME output and buffers do not. Folders looks at
    // this value again when it decides on the image directory.
    b_.local_symbols = toFile_ && !mime_ ? 1 : 0;
    Switch("LocalDudiviSymbols=", b_.local_symbols);
    Bit("FillEmptyTableCells=", b_.content_flags, XCONTENT_FILL_EMPTY_CELLS);
    Bit("UseXMLEntities=", b_.content_flags, XCONTENT_XML_ENTITIES);
    // XML itself does not define the name nbsp, so the numeric form of the same character is used.
    // Nothing restores the named form here, because Presets sets it at the start of each parse.
    if (b_.content_flags & XCONTENT_XML_ENTITIES) b_.blank_entity = "&#160;";
    Bit("EncapsulateTable=", b_.html_flags, XHTML_ENCAPSULATE_TABLE);
    Bit("RespectHiddenFormulas=", b_.html_flags, XHTML_HIDDEN_FORMULAS);
    Bit("ReplaceWingdings=", b_.element_flags, XELEMENT_REPLACE_WINGDINGS);
    Bit("SuppressSectionLines=", b_.element_flags, XELEMENT_NO_SECTION_LINES);
    Bit("RenderBegin=", b_.element_flags, XELEMENT_RENDER_BEGIN);
    Bit("UseFileReference=", b_.element_flags, XELEMENT_FILE_REFERENCE);
    Bit("UseImageResourceRef=", b_.element_flags, XELEMENT_IMAGE_RESOURCE_REF);
    Bit("ConsolidatePABIDS=", b_.element_flags, XELEMENT_CONSOLIDATE_PABIDS);
    if (const char *v = Text("UseAttachCaption=")) {
        // A substring test, so "None" switches the captions off as well. Every other value
        // switches them on, and one containing "Fig" also asks for the figure form.
        if (Has(v, "No")) {
            b_.element_flags &= ~(XELEMENT_ATTACH_CAPTION | XELEMENT_CAPTION_FIGURE);
        } else {
            b_.element_flags |= XELEMENT_ATTACH_CAPTION;
            if (Has(v, "Fig"))
                b_.element_flags |= XELEMENT_CAPTION_FIGURE;
            else
                b_.element_flags &= ~XELEMENT_CAPTION_FIGURE;
        }
    }
    // Tested after RespectHiddenFormulas= has been read. With hidden formulas ignored, the preview
    // and web switches are not read and their flags stay as they were.
    if (b_.html_flags & XHTML_HIDDEN_FORMULAS) {
        Bit("PreviewMode=", b_.content_flags, XCONTENT_PREVIEW);
        Bit("WebMode=", b_.content_flags, XCONTENT_WEB);
    }
    if (const char *v = Text("PreserveTabs=")) {
        if (Same(v, "Yes"))
            b_.tab_mode = 3;
        else if (Same(v, "No"))
            b_.tab_mode = 0;
        else
            b_.tab_mode = IsNumber(v) ? Clamp<WORD>(Number(v), 0, kMaxTabs) : 0;
    }
    // Compares the start of the value, so "Doc" and "Documents" do the same. To get both events
    // the value has to begin with "All".
    if (const char *v = Text("RaiseLinkEvent=")) {
        bool all = Begins(v, "All");
        if (all || Begins(v, "Doc")) b_.generation_flags |= XGEN_LINK_EVENT_DOC;
        if (all || Begins(v, "URL")) b_.generation_flags |= XGEN_LINK_EVENT_URL;
    }
    if (const char *v = Text("RaiseNamesEvent=")) {
        bool all = Begins(v, "All");
        if (all || Has(v, "Im")) b_.file_flags |= XFILE_NAMES_EVENT_IMAGES;
        if (all || Has(v, "File") || Has(v, "Att")) b_.file_flags |= XFILE_NAMES_EVENT_FILES;
    }
    // The sizes go back to their defaults on every parse; a Font key given for an earlier render
    // must not show through in this one.
    std::copy(std::begin(kDefaultFontSizes), std::end(kDefaultFontSizes), b_.font_sizes);
    b_.css3_features = kCss3All;
    if (const char *v = Text("CSS3=")) {
        if (Same(v, "all") || Same(v, "yes")) {
            b_.css3_features = kCss3All;
        } else if (Same(v, "no")) {
            b_.css3_features = 0;
        } else {
            if (Has(v, "rgba")) b_.css3_features |= 1;
            if (Has(v, "text")) b_.css3_features |= 2;
            if (Has(v, "box")) b_.css3_features |= 4;
            if (Has(v, "radius")) b_.css3_features |= 8;
        }
    }
    if (const char *v = Text("SuppressFonts=")) {
        if (Same(v, "all")) {
            b_.content_flags |= XCONTENT_NO_FONT_FACE | XCONTENT_NO_FONT_SIZE | XCONTENT_NO_FONT_ATTR |
                                XCONTENT_NO_FONT_COLOR;
        } else {
            if (Has(v, "face")) b_.content_flags |= XCONTENT_NO_FONT_FACE;
            if (Has(v, "size")) b_.content_flags |= XCONTENT_NO_FONT_SIZE;
            if (Has(v, "attr")) b_.content_flags |= XCONTENT_NO_FONT_ATTR;
            if (Has(v, "color") || Has(v, "colour")) b_.content_flags |= XCONTENT_NO_FONT_COLOR;
        }
    }
    // Suppressing a font property also drops the matching force switch. The Force keys at the end
    // of this method take these values as defaults, so an explicit "Yes" there still wins.
    if (b_.content_flags & XCONTENT_NO_FONT_SIZE) b_.force_font_size = 0;
    if (b_.content_flags & XCONTENT_NO_FONT_FACE) b_.force_font_face = 0;
    if (b_.content_flags & XCONTENT_NO_FONT_COLOR) b_.force_font_color = 0;
    if (const char *v = Text("FormulaTrue=")) {
        // XTRUE_REVISED is always part of the result. "none" gives that bit alone, "new,mail" adds
        // XTRUE_NEW and XTRUE_MAILED, and without the key the field is not touched.
        DWORD t = XTRUE_REVISED;
        if (Same(v, "all")) {
            t |= 0x00BF;
        } else if (!Same(v, "none")) {
            if (Has(v, "new")) t |= XTRUE_NEW;
            if (Has(v, "load")) t |= XTRUE_LOADED;
            if (Has(v, "calc") || Has(v, "comput")) t |= XTRUE_RECALCULATED;
            if (Has(v, "mail")) t |= XTRUE_MAILED;
            if (Has(v, "save")) t |= XTRUE_SAVED;
            if (Has(v, "edit")) t |= XTRUE_EDITED;
            if (Has(v, "this")) t |= XTRUE_THIS;
        }
        b_.formula_true = t;
    }
    Bit("SuppressImages=", b_.content_flags, XCONTENT_NO_IMAGES);
    Bit("SuppressAttachments=", b_.content_flags, XCONTENT_NO_ATTACHMENTS);
    Bit("SuppressLinks=", b_.content_flags, XCONTENT_NO_LINKS);
    Bit("SuppressDivInfo=", b_.structure_flags, XSTRUCT_NO_DIV_INFO);
    // "Width" is tested by hand because Bit knows only "Yes" and "No". In all other cases the key
    // is read a second time as an ordinary switch.
    if (const char *v = Short("SparseTable="); v && Same(v, "Width"))
        b_.structure_flags |= XSTRUCT_SPARSE_TABLE | XSTRUCT_SPARSE_BY_WIDTH;
    else
        Bit("SparseTable=", b_.structure_flags, XSTRUCT_SPARSE_TABLE);
    Bit("HybridFontTags=", b_.structure_flags, XSTRUCT_HYBRID_FONT_TAGS);
    Bit("StandardFontTags=", b_.generation_flags, XGEN_STANDARD_FONT_TAGS);
    if (b_.generation_flags & XGEN_STANDARD_FONT_TAGS) {
        for (int i = 0; i < XP_FONT_SIZES; ++i) {
            // Room for "Font", one digit, "=" and the NUL, which is seven bytes. The buffer would
            // be too small for a number of three digits.
            char key[8];
            std::snprintf(key, sizeof key, "Font%d=", i + 1);
            // The largest size may reach 72, the others 71. A value outside its range, such as
            // "Font1=72" or a word, leaves the default size in place.
            long most = i == XP_FONT_SIZES - 1 ? 72 : 71;
            if (const char *v = Short(key)) {
                long n = Number(v);
                if (n >= 1 && n <= most) b_.font_sizes[i] = static_cast<WORD>(n);
            }
        }
    } else {
        // Read only without standard font tags. With them, CSS borders stay as Presets left them.
        Bit("CSSBorders=", b_.generation_flags, XGEN_CSS_BORDERS);
    }
    // These come last so that their defaults already include what SuppressFonts= took away.
    Switch("ForceFontSize=", b_.force_font_size);
    Switch("ForceFontFace=", b_.force_font_face);
    Switch("ForceFontColor=", b_.force_font_color);
    Switch("ForceDirection=", b_.force_direction);
    return true;
}

// Standard faces, their CSS substitutes, the symbol and icon fonts.
void Parser::FontKeys() {
    // Uses scratch2, so the font keys leave scratch1 alone.
    char *value = s_->scratch2;
    for (int i = 0; i < XP_STANDARD_FACES; ++i) CopyCut(b_.initial_fonts[i], kInitialFaces[i]);
    for (int i = 0; i < XP_STANDARD_FACES; ++i) {
        char face[65] = {};
        std::string_view family = kGenericFamilies[i];
        // Only the first four faces have a platform setting behind them. The fifth, and any whose
        // setting is missing or empty, gets the generic family alone.
        if (i < 4 && OSGetEnvironmentString(kStaticFontKeys[i], face, 64) && face[0]) {
            // The face name ends at the first "|" and has at most 32 characters. A setting that
            // starts with "Arial|" gives "Arial,sans-serif" for the first face.
            std::string_view name(face, std::min<size_t>(std::strcspn(face, "|"), 32));
            char joined[XP_FAMILY_SIZE];
            std::snprintf(joined, sizeof joined, "%.*s,%.*s", int(name.size()), name.data(), int(family.size()),
                          family.data());
            CopyCut(b_.substitute_fonts[i], joined);
        } else {
            CopyCut(b_.substitute_fonts[i], family);
        }
    }
    CopyCut(b_.symbol_font, "sans-serif");
    // The keys come after the defaults and replace them whole, not only the name in front of the
    // family. An empty value is ignored and the default stays.
    for (int i = 0; i < XP_STANDARD_FACES; ++i)
        if (const char *v = Text(kInitialFontKeys[i], value); v && *v) CopyCut(b_.initial_fonts[i], v, kFontKeyChars);
    for (int i = 0; i < XP_STANDARD_FACES; ++i)
        if (const char *v = Text(kSubstituteFontKeys[i], value); v && *v)
            CopyCut(b_.substitute_fonts[i], v, kFontKeyChars);
    if (const char *v = Text("SymbolFont=", value); v && *v) CopyCut(b_.symbol_font, v, kFontKeyChars);
    // Their lengths beside them: the renderer copies a substitute for every text run whose
    // face it replaces.
    for (int i = 0; i < XP_STANDARD_FACES; ++i)
        b_.substitute_font_lengths[i] = static_cast<BYTE>(std::strlen(b_.substitute_fonts[i]));
    b_.symbol_font_length = static_cast<BYTE>(std::strlen(b_.symbol_font));

    char setting[kIconFontChars + 1] = {};
    if (OSGetEnvironmentString("ZUVOIconFont", setting, kIconFontChars) && setting[0]) CopyCut(b_.icon_font, setting);
    // No test for an empty value here, unlike the other faces: "IconFont=" with nothing behind it
    // clears the font that NOTES.INI gave.
    if (const char *v = Text("IconFont=", value)) CopyCut(b_.icon_font, v, kIconFontChars);

    long points = kIconPointsDefault;
    char size[4] = {};
    // NOTES.INI gives the size first and the property key replaces it. Only three characters of
    // the setting are taken, which is enough for the largest size allowed.
    if (OSGetEnvironmentString("ZUVOIconPtSize", size, 3) && size[0]) points = Number(size);
    if (const char *v = Text("IconPtSize=", value)) points = Number(v);
    // 0, which is also what a word reads as, means the default of 12. Other values are held
    // between 8 and 72, so 5 becomes 8 and 100 becomes 72.
    b_.icon_point_size = points == 0 ? kIconPointsDefault : Clamp<DWORD>(points, 8, 72);
}

// Feature switches, attachment and image handling, file naming, data images.
void Parser::FileHandling() {
    Bit("XPage=", b_.feature_flags, XFEATURE_XPAGE);
    Bit("SupportOutlook=", b_.feature_flags, XFEATURE_SUPPORT_OUTLOOK);
    // Outlook support forces this flag on, even after "LogImprovements=No", which Presets has read
    // earlier.
    if (b_.feature_flags & XFEATURE_SUPPORT_OUTLOOK) b_.structure_flags |= XSTRUCT_LOG_IMPROVEMENTS;
    Bit("OpenFormData=", b_.feature_flags, XFEATURE_OPEN_FORM_DATA);
    Bit("ZuvoLinksSections=", b_.feature_flags, XFEATURE_SECTIONS);
    Bit("ZuvoLinksTabs=", b_.feature_flags, XFEATURE_TABS);
    Bit("RestoreCSSRefs=", b_.feature_flags, XFEATURE_RESTORE_CSS_REFS);
    Bit("AttachmentLinks=", b_.feature_flags, XFEATURE_ATTACHMENT_LINKS);
    // "Yes" or a word starting with E selects relative sizes, a word starting with P or a percent
    // sign selects percentages. Any other value leaves both flags alone.
    if (const char *v = Text("RelativePtSize=")) {
        if (Same(v, "No")) {
            b_.feature_flags &= ~(XFEATURE_RELATIVE_PT | XFEATURE_PERCENT_PT);
        } else if (Same(v, "Yes") || Begins(v, "E")) {
            b_.feature_flags |= XFEATURE_RELATIVE_PT;
            b_.feature_flags &= ~XFEATURE_PERCENT_PT;
        } else if (Begins(v, "P") || v[0] == '%') {
            b_.feature_flags |= XFEATURE_RELATIVE_PT | XFEATURE_PERCENT_PT;
        }
    }
    if (b_.feature_flags & XFEATURE_MAIL) Optional(b_.see_attached_msg, "SeeAttachedMsg=");

    b_.table_header_mode = 0;
    if (const char *v = Text("AttachmentHandling=")) {
        // The first word found decides, in the order written. A value with none of them gives
        // XMODE_DEFAULT, which replaces the mode Parse chose for the target.
        b_.attachment_mode = Has(v, "IGNORE") ? XMODE_IGNORE
                             : Has(v, "DISK") ? XMODE_DISK
                             : Has(v, "NAME") ? XMODE_NAME
                             : Has(v, "REF")  ? XMODE_REF
                                              : XMODE_DEFAULT;
    }
    if (const char *v = Text("ImageHandling=")) {
        b_.image_mode = Has(v, "IGNORE")     ? XMODE_IGNORE
                        : Has(v, "DISK")     ? XMODE_DISK
                        : Has(v, "RESOURCE") ? XMODE_RESOURCE
                                             : XMODE_DEFAULT;
    }
    // The naming and overwrite keys matter only if images leave the page as files or resources, so
    // they are read only after ImageHandling= has been settled.
    const bool imagesOut = b_.image_mode == XMODE_DISK || b_.image_mode == XMODE_RESOURCE;
    if (imagesOut) {
        InvertedBit("ImageOverwrite=", b_.file_flags, XFILE_IMAGE_KEEP);
        Bit("ImageUseName=", b_.file_flags, XFILE_IMAGE_USE_NAME);
        Bit("ImageResourceToDisk=", b_.file_flags, XFILE_RESOURCE_TO_DISK);
    }
    // Attachments written to disk need the naming keys too, even when images stay in place.
    if (imagesOut || b_.attachment_mode == XMODE_DISK) FileNaming();

    if (const char *v = Text("DataImages=")) b_.data_image_limit = ParseDataImagesLimit(v);
}

// Images and attachments each get at most one of: MD5 digest as name, universal id as
// folder, universal id as name prefix (in this precedence). The joint keys decide for both.
void Parser::FileNaming() {
    const DWORD md5 = XELEMENT_IMAGE_MD5 | XELEMENT_ATTACHMENT_MD5;
    const DWORD folders = XFILE_IMAGE_UNID_FOLDER | XFILE_ATTACHMENT_UNID_FOLDER;
    const DWORD prefixes = XFILE_IMAGE_UNID_PREFIX | XFILE_ATTACHMENT_UNID_PREFIX;
    // The presence of a joint key is enough to end the method. Even an unknown word here keeps
    // UNIDAsFolder=, UNIDAsPrefix= and the keys for images or attachments alone from being read.
    if (const char *v = Short("MD5AsName=")) {
        if (Same(v, "Yes")) {
            b_.element_flags |= md5;
            b_.file_flags &= ~(folders | prefixes);
        } else if (Same(v, "No")) {
            b_.element_flags &= ~md5;
        }
        return;
    }
    if (const char *v = Short("UNIDAsFolder=")) {
        if (Same(v, "Yes")) {
            // Setting one form clears the other, so a folder and a prefix never both apply. The
            // prefix branch below does the same the other way round.
            b_.file_flags |= folders;
            b_.file_flags &= ~prefixes;
        } else if (Same(v, "No")) {
            b_.file_flags &= ~folders;
        }
        return;
    }
    if (const char *v = Short("UNIDAsPrefix=")) {
        if (Same(v, "Yes")) {
            b_.file_flags |= prefixes;
            b_.file_flags &= ~folders;
        } else if (Same(v, "No")) {
            b_.file_flags &= ~prefixes;
        }
        return;
    }
    NamingOfKind("ImageMD5AsName=", XELEMENT_IMAGE_MD5, "ImageUNIDAsFolder=", XFILE_IMAGE_UNID_FOLDER,
                 "ImageUNIDAsPrefix=", XFILE_IMAGE_UNID_PREFIX);
    NamingOfKind("AttachmentMD5AsName=", XELEMENT_ATTACHMENT_MD5, "AttachmentUNIDAsFolder=",
                 XFILE_ATTACHMENT_UNID_FOLDER, "AttachmentUNIDAsPrefix=", XFILE_ATTACHMENT_UNID_PREFIX);
}

// Works down the precedence for one kind: digest, then folder, then prefix. The test is on the
// flag and not on the key, so a digest flag already set in the block also wins if its key is
// absent. The first form that is on clears those after it and ends the method.
void Parser::NamingOfKind(const char *md5Key, DWORD md5, const char *folderKey, DWORD folder, const char *prefixKey,
                          DWORD prefix) {
    Bit(md5Key, b_.element_flags, md5);
    if (b_.element_flags & md5) {
        b_.file_flags &= ~(folder | prefix);
        return;
    }
    Bit(folderKey, b_.file_flags, folder);
    if (b_.file_flags & folder) {
        b_.file_flags &= ~prefix;
        return;
    }
    Bit(prefixKey, b_.file_flags, prefix);
    if (b_.file_flags & prefix) b_.file_flags &= ~folder;
}

// Output folders, the collection keys, the image database, default subfolder and the URL
// prefixes. A failed copy of a folder or URL ends the parse.
bool Parser::Folders() {
    // As large as the longest property value with its NUL, so no folder name is cut. It is reused
    // for several keys, and each use ends with Store, which copies it.
    char folder[PROPERTY_VALUE_MAX + 1];
    if (b_.local_symbols || b_.image_mode == XMODE_DISK) {
        if (!b_.local_symbols && !toFile_ && !mime_) {
            // Switch has turned an absent key and "No" into the same 0. The key is read again to
            // tell them apart: a buffer render with images on disk gets local symbols unless a
            // value was given.
            const char *v = Text("LocalDudiviSymbols=");
            if (!v || !*v) b_.local_symbols = 1;
        }
        const char *dir = b_.base_pathname;
        if (const char *v = Text("ImageDirectory="); v && *v) {
            CopyCut(folder, v);
            // Only a backslash is taken off here, so a root folder "/" survives.
            StripTrailing(folder, false);
            dir = folder;
        }
        // With neither a base path nor an ImageDirectory= the field is left as it is, and the
        // parse goes on.
        if (*dir && !Store(b_.image_directory, dir)) return false;
    }

    // The table of contents is on unless the key says "No".
    const char *toc = Text("IncludeTOC=");
    b_.include_toc = toc && Same(toc, "No") ? 0 : 1;
    Drop(b_.collection_prefix);
    if (const char *v = Text("CollectionPrefix=")) Store(b_.collection_prefix, v);
    if (const char *v = Text("Extension="))
        CopyCut(b_.extension, *v ? v : "none");
    else
        CopyCut(b_.extension, b_.feature_flags & XFEATURE_PACKAGE ? ".xhtml" : ".html");
    if (b_.feature_flags & XFEATURE_PACKAGE) {
        b_.capsule_level = 0;
    } else if (const char *v = Text("Capsule=")) {
        // Words come first, then numbers held between 0 and 2: "5" gives 2, and an unknown word
        // reads as 0. For a package the level is 0 and the key is not read.
        b_.capsule_level = Same(v, "yes") ? 1 : Same(v, "No") ? 0 : Clamp<WORD>(Number(v), 0, 2);
    }

    ImageDatabase();

    Drop(b_.default_subdirectory);
    if (const char *v = Text("DefaultSubdirectory=")) {
        CopyCut(folder, v);
        StripTrailing(folder, true);
        // A key that is present but empty, or only a separator, leaves the subfolder unset. It
        // also keeps the name below from being derived from the output file.
        if (*folder && !Store(b_.default_subdirectory, folder)) return false;
    } else if (!(b_.file_flags & XFILE_IMAGE_UNID_FOLDER) && toFile_ && path_) {
        std::string_view name(path_);
        size_t slash = name.find_last_of("\\/");
        if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
        // Cuts at the first dot: "/out/report.final.html" gives "report". A name that begins with
        // a dot becomes empty and stores nothing.
        name = name.substr(0, name.find('.'));
        if (!name.empty() && !Store(b_.default_subdirectory, name.data(), name.size())) return false;
    }

    if (const char *v = Text("DefaultURLDirectory="); v && *v) {
        // The default URL is copied into defaultUrl_ because url_ is filled again for the keys
        // below, while the default has to last until Links.
        UrlForm(v, url_);
        if (*url_ && !Store(defaultUrl_, url_)) return false;
    }
    const char *imageUrl = defaultUrl_ ? defaultUrl_ : "";
    if (const char *v = Text("ImageURLDirectory="); v && *v) imageUrl = UrlForm(v, url_);
    // Stored even when empty, unlike the attachment URLs below, which stay unset in that case.
    if (!Store(b_.image_url_directory, imageUrl)) return false;

    if (const char *v = Text("DBResource="); v && *v) {
        CopyCut(folder, v);
        StripTrailing(folder, true);
        // Only the separators change; the value is not run through UrlForm as the URL keys are.
        std::replace(folder, folder + std::strlen(folder), '\\', '/');
        if (*folder && !Store(b_.db_resource, folder)) return false;
    }

    // "*NONE*" stores an empty text; without key and default the field stays unset.
    const char *inPlaceImages = defaultUrl_;
    // The marker is compared exactly, so "*none*" would be taken as a URL. The value still lies in
    // scratch1, and Store copies it before another key is read.
    if (const char *v = Text("InPlaceImageURLDirectory="); v && *v) inPlaceImages = std::strcmp(v, "*NONE*") ? v : "";
    if (inPlaceImages && !Store(b_.inplace_image_url_directory, inPlaceImages)) return false;

    if (b_.attachment_mode == XMODE_DISK) {
        // Without a base path the session's temporary directory is used, and AttachmentDirectory=
        // replaces either one.
        const char *dir = *b_.base_pathname ? b_.base_pathname : temp_directory;
        if (const char *v = Text("AttachmentDirectory="); v && *v) {
            CopyCut(folder, v);
            StripTrailing(folder, false);
            if (*folder) dir = folder;
        }
        if (!Store(b_.attachment_directory, dir)) return false;
    }

    // The files written below these folders are reached from them, no link another account
    // put below them followed.
    std::vector<std::string> named;
    // Runs after both directories have been settled. The block's address goes along with the list,
    // and DropOptionTexts passes the same address with an empty list when the options are freed.
    for (const char *folder : {b_.image_directory, b_.attachment_directory})
        if (folder && *folder) named.emplace_back(folder);
    zvfiles::NameFolders(&b_, named);

    const char *attachmentUrl = defaultUrl_ ? defaultUrl_ : "";
    if (const char *v = Text("AttachmentURLDirectory="); v && *v) attachmentUrl = UrlForm(v, url_);
    if (*attachmentUrl && !Store(b_.attachment_url_directory, attachmentUrl)) return false;

    const char *inPlaceAttachments = defaultUrl_ ? defaultUrl_ : "";
    // An empty value counts here: it replaces the default URL. The attachment URL above skips
    // empty values and keeps the default.
    if (const char *v = Text("InPlaceAttachmentURLDirectory=")) inPlaceAttachments = UrlForm(v, url_);
    if (*inPlaceAttachments && !Store(b_.inplace_attachment_url_directory, inPlaceAttachments)) return false;

    Bit("URLEncodeFilenames=", b_.html_flags, XHTML_URL_ENCODE_NAMES);
    Bit("AutoQuoteHTMLParams=", b_.content_flags, XCONTENT_QUOTE_PARAMS);
    // No key turns the pass-through markers on, so their texts are not read.
    b_.content_flags &= ~XCONTENT_PASSTHRU_MARKERS;
    return Links();
}

// ImageServer= and ImageFilePath= for image resources.
void Parser::ImageDatabase() {
    // FileHandling has to have set the image mode by now. For any other mode the image keys are
    // not read and no database is opened.
    if (b_.image_mode != XMODE_RESOURCE) return;
    char server[kServerSize] = {};
    bool serverFits = true;
    if (const char *v = Text("ImageServer=")) {
        // A name of up to 127 characters fits with its NUL. The result is kept and judged further
        // down, because a missing file path matters first and makes the server irrelevant.
        serverFits = std::strlen(v) < kServerSize;
        if (serverFits) CopyCut(server, v);
    }
    const char *dbPath = Text("ImageFilePath=");
    if (!dbPath || !*dbPath) {
        // Without a file path there is nothing to open; the flag records that no image database
        // was named.
        b_.generation_flags |= XGEN_NO_IMAGE_DB;
        return;
    }
    if (!serverFits) {
        // A cut server name could name another server: the database is not opened.
        std::snprintf(s_->message_buffer, sizeof s_->message_buffer, "ORVIN: Image server name is too long.");
        TavixPostMessage(s_->message_buffer);
        return;
    }
    DBHANDLE db = 0;
    // The handle reaches the block only if the open returned 0. After a failure image_db keeps its
    // earlier value and the parse goes on.
    if (OpenDB(s_, server, dbPath, &db) == 0) b_.image_db = db;
}

// LinkURLDirectory= and the link keys after it.
bool Parser::Links() {
    const char *link;
    if (const char *v = Text("LinkURLDirectory=")) {
        if (*v) {
            link = UrlForm(v, url_);
            b_.html_flags &= ~XHTML_DOCLINKS_RELATIVE;
        } else {
            link = "";
            b_.html_flags |= XHTML_DOCLINKS_RELATIVE;
        }
    } else if (mime_ && toFile_) {
        link = "";
        b_.html_flags |= XHTML_DOCLINKS_RELATIVE;
    } else if (mime_) {
        link = "notes://";
    } else {
        link = defaultUrl_ ? defaultUrl_ : "";
    }
    if (!Store(b_.link_url_directory, link)) return false;

    // The default has to be set before Switch, which keeps the present value when the key is
    // absent.
    b_.attachment_text_in_link = 1;
    Switch("AttachmentTextInLink=", b_.attachment_text_in_link);
    // The image is left out of the link when the text is in it, and kept when the text is not.
    // AttachmentImageInLink= then decides for itself: with "AttachmentTextInLink=No" and
    // "AttachmentImageInLink=No" the field goes from 0 to 1.
    b_.attachment_link_without_image = b_.attachment_text_in_link ? 1 : 0;
    if (const char *v = Short("AttachmentImageInLink=")) {
        if (Same(v, "Yes")) b_.attachment_link_without_image = 0;
        if (Same(v, "No")) b_.attachment_link_without_image = 1;
    }
    // Read after the prefix has been chosen, so it overrides the flag set above but does not
    // change the stored prefix.
    Bit("DoclinksRelative=", b_.html_flags, XHTML_DOCLINKS_RELATIVE);

    struct Named {
        char *xml_properties::*field;
        const char *key;
    };
    static constexpr Named kTexts[] = {
        {&xml_properties::attachment_graphic, "AttachmentGraphic="},
        {&xml_properties::bullet_graphic, "CSSBulletGraphic="},
        {&xml_properties::circle_bullet_graphic, "CSSCircleBulletGraphic="},
        {&xml_properties::square_bullet_graphic, "CSSSquareBulletGraphic="},
        {&xml_properties::check_bullet_graphic, "CSSCheckBulletGraphic="},
        {&xml_properties::open_database_string, "OpenDatabaseString="},
        {&xml_properties::open_view_string, "OpenViewString="},
        {&xml_properties::open_document_string, "OpenDocumentString="},
        {&xml_properties::open_image_resource_string, "OpenImageResourceString="},
        {&xml_properties::open_element_string, "OpenElementString="},
        {&xml_properties::blank_alt_string, "BlankAltString="},
        {&xml_properties::file_names_field, "FileNamesFld="},
    };
    // A missing or empty key, or a copy that failed, leaves the field NULL. None of these texts
    // can end the parse. A new entry in the table also needs one in kOwnedTexts.
    for (const Named &t : kTexts) Optional(b_.*t.field, t.key);
    return true;
}

// Pooled texts of the option area that CleanupXMLProperties frees.
constexpr char *xml_properties::*kOwnedTexts[] = {
    &xml_properties::properties,
    &xml_properties::indent_blanks,
    &xml_properties::image_url_directory,
    &xml_properties::attachment_url_directory,
    &xml_properties::inplace_image_url_directory,
    &xml_properties::inplace_attachment_url_directory,
    &xml_properties::image_directory,
    &xml_properties::attachment_directory,
    &xml_properties::default_subdirectory,
    &xml_properties::db_resource,
    &xml_properties::attachment_graphic,
    &xml_properties::link_url_directory,
    &xml_properties::passthru_html_start,
    &xml_properties::passthru_html_end,
    &xml_properties::bullet_graphic,
    &xml_properties::circle_bullet_graphic,
    &xml_properties::square_bullet_graphic,
    &xml_properties::check_bullet_graphic,
    &xml_properties::open_database_string,
    &xml_properties::open_view_string,
    &xml_properties::open_document_string,
    &xml_properties::open_image_resource_string,
    &xml_properties::open_element_string,
    &xml_properties::caption_no_sel_background,
    &xml_properties::caption_sel_background,
    &xml_properties::tab_no_sel_background,
    &xml_properties::tab_no_sel_text,
    &xml_properties::tab_sel_background,
    &xml_properties::tab_sel_text,
    &xml_properties::export_stylesheet,
    &xml_properties::onload,
    &xml_properties::blank_alt_string,
    &xml_properties::file_names_field,
    &xml_properties::see_attached_msg,
    &xml_properties::collection_prefix,
};

}  // namespace

// Turns the value into a size limit, where 0 also stands for a missing value or an unknown word.
// "Yes" gives 8192, anything starting with "Max" gives XDATA_IMAGES_NO_LIMIT, and a number is
// raised to at least 256, so "100" gives 256.
DWORD ParseDataImagesLimit(const char *value) {
    if (!value) return 0;
    if (Same(value, "Yes")) return kDataImagesYes;
    if (Begins(value, "Max")) return XDATA_IMAGES_NO_LIMIT;
    if (!IsNumber(value)) return 0;
    return Clamp<DWORD>(Number(value), kDataImagesMinimum, 0xFFFFFFFFL);
}

// Never fails: a missing, empty or unknown format counts as HTML. Version names are compared by
// their start, so "XHTML 1.0 Strict" gives XHTML, while plain "XHTML" has to match in full.
WORD GenerationKindFromFormat(const char *format) {
    if (!format || !*format || Same(format, "HTML") || Begins(format, "HTML 4.01")) return XKIND_HTML;
    if (Begins(format, "XHTML 1.0") || Same(format, "XHTML")) return XKIND_XHTML;
    if (Same(format, "Plain Text") || Same(format, "Passthrough")) return XKIND_TEXT;
    return XKIND_HTML;
}

// Two of the arguments have no name and play no part in the parse, nor does the unnamed WORD. The
// block is filled in place; nothing is cleared here, so resetting it between renders is up to the
// caller.
void ZADLsiSession::PreprocessXMLProperties(xml_properties *block, int, int mimeMode, const char *format,
                                            const char *properties, WORD, int toFile, const char *path) {
    if (!block) return;
    Parser(this, block, format, properties, mimeMode, toFile, path).Run();
}

namespace {

// Frees what a render left in the per-render area: stacked closing tags, an unfinished
// part file, the pooled tables and named styles.
void DropRenderState(ZADLsiSession *session, xml_properties *block) {
    // Closing tags still stacked (a render that stopped early) and the entries kept for
    // reuse go back to the pool.
    for (xml_stack_entry *stack : {block->tag_stack, block->other_tag_stack, block->free_stack_entries}) {
        // The entry below is read before the present one is released, since its link lies in the
        // memory given back. The same loop empties all three lists.
        while (stack) {
            xml_stack_entry *below = stack->next;
            TavixDeallocatePtr(session, stack);
            stack = below;
        }
    }
    // A part file that no render entry attached holds an unfinished body: it is removed
    // with its private folder.
    if (block->part_file) {
        // The file is closed first, then removed, and its folder last, because a folder can only
        // be removed once it is empty.
        std::fclose(block->part_file);
        if (block->part_file_path[0]) zvfiles::RemoveName(block->part_file_path);
        if (block->part_file_dir[0]) zvfiles::RemoveName(block->part_file_dir);
    }
    // These sets were made with new and so go through delete, not through the pool. Deleting a
    // null pointer is allowed, so a render that never made them needs no test.
    delete block->attachment_hotspots_seen;
    block->attachment_hotspots_seen = nullptr;
    delete block->definitions_found;
    block->definitions_found = nullptr;
    delete block->render_names;
    block->render_names = nullptr;
    delete block->epub_anchors;
    block->epub_anchors = nullptr;
    delete block->epub_ids_written;
    block->epub_ids_written = nullptr;
    // The pooled pointers are not set to NULL here. Both callers deal with that right away:
    // ResetXMLProperties clears the area, and FreeRenderOptions releases the block.
    TavixDeallocatePtr(session, block->pabdef_table);
    TavixDeallocatePtr(session, block->table_list);
    TavixDeallocatePtr(session, block->link_text);
    TavixDeallocatePtr(session, block->pabid_old);
    TavixDeallocatePtr(session, block->pabid_new);
    TavixDeallocatePtr(session, block->pabdef_nodes);
    TavixDeallocatePtr(session, block->pabdef_by_id);
    // Named styles of a render that stopped before its walk ended.
    if (block->named_style_rules && gSessionHooks.delete_css_rules) gSessionHooks.delete_css_rules(block->named_style_rules);
}

// Frees the option area's pooled texts and CSS rules.
void DropOptionTexts(ZADLsiSession *session, xml_properties *block) {
    // Takes back the folders that the parser named for this block, before the directory texts
    // themselves are freed.
    zvfiles::NameFolders(block, {});
    // Free empties each field, so a second run over the same block finds nothing left to release.
    for (char *xml_properties::*field : kOwnedTexts) Free(session, block->*field);
    for (char *&text : block->renderer_texts) Free(session, text);
    for (char *&text : block->css_links) Free(session, text);
    for (char *&text : block->script_links) Free(session, text);
    DropStyleSheetRules(block);
}

}  // namespace

// Also callable alone, to drop the rules while the other options stay. The pointer is cleared in
// any case, so the rules are not deleted twice.
void DropStyleSheetRules(xml_properties *block) {
    if (block->css_rules && gSessionHooks.delete_css_rules) gSessionHooks.delete_css_rules(block->css_rules);
    block->css_rules = nullptr;
}

// Prepares a block for another render with the same options. The field `properties` is the border:
// everything declared before it is zeroed, it and everything after it stay. A new field has to be
// placed on the side that matches how long it should live.
void ZADLsiSession::ResetXMLProperties(xml_properties *block) {
    if (!block) return;
    // Has to come before the memset, which wipes the only pointers to these tables, lists and
    // files.
    DropRenderState(this, block);
    std::memset(static_cast<void *>(block), 0, offsetof(xml_properties, properties));
}

void ZADLsiSession::CleanupXMLProperties(xml_properties *block) {
    // A null block means the session's cached one. If there is no cache either, nothing is done.
    if (!block) block = priv ? priv->cached_render_options : nullptr;
    if (!block) return;
    ResetXMLProperties(block);
    DropOptionTexts(this, block);
    // Only the cached block is itself released here, together with the inputs it was built from.
    // Any other block is emptied but stays with its owner; FreeRenderOptions is the call that
    // releases such a block.
    if (priv && block == priv->cached_render_options) {
        // The session forgets the block before its memory goes back to the pool, so the cache
        // pointer never refers to released memory.
        priv->cached_render_options = nullptr;
        TavixDeallocatePtr(this, priv->cached_render_inputs);
        priv->cached_render_inputs = nullptr;
        priv->cached_render_inputs_length = 0;
        TavixDeallocatePtr(this, block);
    }
}

// Meant for memory fresh from an allocation. It frees nothing, so on a block in use it would lose
// the pooled texts and open files. After it the kept ranges hold whatever was in memory, and their
// fields must not be read beyond the first byte before they are written.
void ClearNewRenderOptions(xml_properties *block) {
    // The ranges left as they are, in the order of the fields: a field from its byte `skip` on.
    // Text fields are only read as strings after they were written, so an empty first byte
    // is all they need; the block is written less, which counts most when it starts cold.
    struct Range {
        // Covers the bytes from `from` up to but not including `to`.
        size_t from, to;
    };
    // With a skip of 1 the range starts behind the first byte, which is then cleared with the
    // bytes ahead of it and makes the text empty. With 0 the whole field stays as it was.
    constexpr auto field = [](size_t offset, size_t size, size_t skip) { return Range{offset + skip, offset + size}; };
    using B = xml_properties;
    constexpr size_t kName = sizeof(B::attachment_names[0]);
    static constexpr Range kKept[] = {
        field(offsetof(B, part_file_name), sizeof(B::part_file_name), 1),
        field(offsetof(B, part_file_path), sizeof(B::part_file_path), 1),
        field(offsetof(B, attribute_buffer), XP_STYLE_BUFFER_SIZE, 1),
        field(offsetof(B, style_buffer), XP_STYLE_BUFFER_SIZE, 1),
        field(offsetof(B, part_file_dir), sizeof(B::part_file_dir), 1),
        // The style-name slots are written by the chunk engine's index up to
        // style_name_count (which is cleared); no slot is read before it is written there.
        field(offsetof(B, style_names), sizeof(B::style_names), 0),
        field(offsetof(B, hide_formula_ids), sizeof(B::hide_formula_ids), 0),
        field(offsetof(B, hide_formula_flags), sizeof(B::hide_formula_flags), 0),
        field(offsetof(B, pending_script_note), sizeof(B::pending_script_note), 1),
        field(offsetof(B, attachment_names) + 0 * kName, kName, 1),
        field(offsetof(B, attachment_names) + 1 * kName, kName, 1),
        field(offsetof(B, attachment_names) + 2 * kName, kName, 1),
        field(offsetof(B, attachment_names) + 3 * kName, kName, 1),
        field(offsetof(B, base_pathname), sizeof(B::base_pathname), 1),
    };
    // The list above names four slots one by one. If their number changes, the build stops here
    // until the list is adapted.
    static_assert(sizeof(B::attachment_names) == 4 * kName);
    static_assert(
        [] {
            size_t end = 0;
            for (const Range &kept : kKept) {
                // Out of order, `kept.from - from` below would wrap round to a huge unsigned
                // length and the memset would run far past the block.
                if (kept.from < end || kept.to < kept.from) return false;
                end = kept.to;
            }
            return end <= sizeof(B);
        }(),
        "the ranges left as they are must follow the order of the fields");
    auto *bytes = reinterpret_cast<char *>(block);
    size_t from = 0;
    // Clears the gap ahead of each kept range and goes on behind it. A 50-byte text at offset 100
    // gives the range 101 to 150: byte 100 is still cleared, and the next gap starts at 150.
    for (const Range &kept : kKept) {
        std::memset(bytes + from, 0, kept.from - from);
        from = kept.to;
    }
    // Clears what lies behind the last kept range, up to the end of the block.
    std::memset(bytes + from, 0, sizeof(xml_properties) - from);
}

// Asks the database on the first call only and answers from the block afterwards. The flag is set
// even if there was no database or the call failed, so later calls then return what the block
// already holds. The reference is good as long as the block is.
const DBREPLICAINFO &RenderReplicaInfo(xml_properties *block) {
    if (!block->replica_info_read && block->replica_db) NSFDbReplicaInfoGet(block->replica_db, &block->replica_info);
    block->replica_info_read = 1;
    return block->replica_info;
}

void FreeRenderOptions(ZADLsiSession *session, xml_properties *block) {
    if (!session || !block) return;
    // The cached block has to go through CleanupXMLProperties, which also clears the session's
    // pointer to it and frees the stored inputs.
    if (session->priv && block == session->priv->cached_render_options) {
        session->CleanupXMLProperties(block);
        return;
    }
    // No reset is needed in between, since the block itself is released at the end. Its texts have
    // to go first, because the pointers to them lie inside it.
    DropRenderState(session, block);
    DropOptionTexts(session, block);
    TavixDeallocatePtr(session, block);
}
