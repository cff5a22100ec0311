/*
 * Checks what a session's parse, reset and cleanup leave in an xml_properties block, and checks
 * URLizePath on its own at the end. The fixture starts a session and takes the block from its
 * pool, Parse hands over a format and a string of key=value options, and the assertions read the
 * block's fields. A table supplies single-parse cases, run one per fresh fixture; the later tests
 * cover sequences such as parse, cleanup and parse again. Ownership is checked by counting pool
 * blocks per tag, so a count must be taken while the session is still alive.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "support/scratch_env.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/render_options.h"
#include "toolkit/session/session.h"
#include "toolkit/session/utilities.h"

namespace {

// Tag that the tests expect on the parser's allocations. TearDown requires a count of zero under
// it, so allocations made by hand under this tag must also be released by the cleanup.
constexpr const char *kParserTag = "rendopts";
// Tag for the option blocks themselves, kept apart from the parser's tag so that a live block does
// not disturb the count of what its options own.
constexpr const char *kEntryTag = "rtentry";

// Blocks of the pool in use under a tag.
int InUse(ZADLsiSession &s, const char *tag) {
    int n = 0;
    // Entries with an empty tag text are skipped before the comparison. The walk reads the
    // session's private list directly, so the session must have been started.
    for (tavix_allocation *b = s.priv->pool_list; b; b = b->next)
        if (b->file[0] && std::strcmp(b->file, tag) == 0) ++n;
    return n;
}

// A started session and a zero-filled block, as a render entry would allocate it.
class RenderOptions : public ::testing::Test {
protected:
    // The session is initialized before the block is requested, because the block comes from that
    // session's pool.
    void SetUp() override {
        session = std::make_unique<ZADLsiSession>();
        session->InitializeProduct();
        block = NewBlock();
    }
    // The order matters: cleanup needs the block to reach the strings it owns, the block goes
    // next, the count is taken from the still living pool, and the session goes last. Tests that
    // already called cleanup get a second one here, so cleanup has to leave a block that can be
    // cleaned again.
    void TearDown() override {
        if (block) {
            session->CleanupXMLProperties(block);
            TavixDeallocatePtr(session.get(), block);
        }
        EXPECT_EQ(InUse(*session, kParserTag), 0);
        session.reset();
    }
    // The memory is cast to the struct and no constructor runs, so fields start from the zero
    // fill. A caller that takes a second block must see to its release, since TearDown frees the
    // fixture's own block alone.
    xml_properties *NewBlock() {
        return reinterpret_cast<xml_properties *>(
            TavixAllocatePtr(session.get(), __LINE__, kEntryTag, sizeof(xml_properties), 1));
    }
    // The property length is passed explicitly, with 0 for a null string, so strlen is not reached
    // on null. The block is reused as it stands; a test that parses twice calls
    // CleanupXMLProperties in between.
    void Parse(const char *format, const char *props, int mime = 0, int toFile = 0, const char *path = nullptr) {
        session->PreprocessXMLProperties(block, 0, mime, format, props, props ? std::strlen(props) : 0, toFile, path);
    }

    // Declared before the session, so it is constructed earlier and destroyed later than the
    // session member.
    zvtest::ScratchEnv env;
    std::unique_ptr<ZADLsiSession> session;
    // Not an owning pointer: the memory belongs to the session's pool and TearDown returns it
    // explicitly.
    xml_properties *block = nullptr;
};

// One row of the table: the arguments for a single Parse call, the settings to write beforehand,
// and the assertions to run on the resulting block.
struct Case {
    // Becomes the last part of the test's name, so it must be unique in the table and hold
    // letters, digits or underscores, as GoogleTest requires.
    const char *name;
    const char *format;
    // Options as key=value pairs separated by blanks; a value with blanks inside is put in single
    // quotes. NULL gives the parser no options at all, which is how the default rows work.
    const char *props;
    int mime;
    int toFile;
    const char *path;
    const char *ini;  // NOTES.INI lines, or NULL
    // Receives the block as const, so a row can inspect the result but not alter it.
    std::function<void(const xml_properties &)> check;
};

std::string Long(char c, size_t n) { return std::string(n, c); }

// 300 characters, the slash and 299 letters, to exceed the 255 that base_pathname is expected to
// keep. The table stores c_str() pointers into this and the next two strings, so they must be
// defined above it and stay unchanged while the tests run.
const std::string kLongBase = "BasePathname=/" + Long('b', 299);
const std::string kLongServer =
    "ImageHandling=RESOURCE ImageServer=" + Long('s', 200) + " ImageFilePath=pictures.nsf";
// The folder part alone is 301 characters, so the cut is still needed once the file name has been
// split off.
const std::string kLongPath = "/" + Long('d', 300) + "/page.html";

// Values in a row follow the order of Case: name, format, props, mime, toFile, path, ini, check.
// The rows pin down fallbacks, limits and precedence between keys; a changed default in the parser
// shows up here as a failed row.
const Case kCases[] = {
    // Output-format names.
    {"EmptyFormatIsHtml", "", nullptr, 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_EQ(b.generation_kind, XKIND_HTML); }},
    {"NullFormatIsHtml", nullptr, nullptr, 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_EQ(b.generation_kind, XKIND_HTML); }},
    {"UnknownFormatIsHtml", "Rich Text", nullptr, 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_EQ(b.generation_kind, XKIND_HTML); }},
    {"XhtmlWithMoreWords", "XHTML 1.0 Strict", nullptr, 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_EQ(b.generation_kind, XKIND_XHTML); }},
    {"BareXhtmlAnyCase", "xhtml", nullptr, 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_EQ(b.generation_kind, XKIND_XHTML); }},
    {"PlainTextReadsGroupAOnly", "PLAIN TEXT", "PreserveSpaces=No Extension=.htm MakeURLHotspots=Yes", 0, 1,
     "/out/page.txt", nullptr,
     [](const xml_properties &b) {
         EXPECT_EQ(b.generation_kind, XKIND_TEXT);
         EXPECT_TRUE(b.generation_flags & XGEN_URL_HOTSPOTS);    // group A
         EXPECT_TRUE(b.generation_flags & XGEN_PRESERVE_SPACES);  // group B: unread, preset stays
         // The Extension key is not read for plain text and the output path is not split into a
         // folder, so these fields still hold the block's zero fill. With HTML the same kind of
         // path fills base_pathname.
         EXPECT_STREQ(b.extension, "");
         EXPECT_STREQ(b.base_pathname, "");
         EXPECT_EQ(b.link_url_directory, nullptr);
         EXPECT_EQ(b.newline_on_paragraph, 1);
         EXPECT_EQ(b.event_block_size, 64894u);
     }},

    // Line length.
    {"LineLengthTenIsDefault", "HTML", "MaxLineLength=10", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_EQ(b.max_line_length, 72); }},
    {"LineLengthZeroWord", "HTML", "MaxLineLength=zero", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_EQ(b.max_line_length, 0); }},
    {"LineLengthDigitZeroIsDefault", "HTML", "MaxLineLength=0", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_EQ(b.max_line_length, 72); }},
    {"LineLengthHundred", "HTML", "MaxLineLength=100", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_EQ(b.max_line_length, 100); }},
    {"LineLengthCappedForQuotedPrintable", "HTML", "MaxLineLength=100 ContentTransferEncoding=quoted-printable", 1,
     0, nullptr, nullptr,
     [](const xml_properties &b) {
         // Quoted-printable allows at most 76 characters in an encoded line, so the requested 100
         // is lowered. In the rows above, 10 falls back to the default 72, and so does the digit
         // 0; the word zero is what gives a length of 0.
         EXPECT_EQ(b.max_line_length, 76);
         // Masking with both encoding bits also proves that base64 is off.
         EXPECT_EQ(b.encoding_flags & (XENC_QUOTED_PRINTABLE | XENC_BASE64), XENC_QUOTED_PRINTABLE);
         EXPECT_EQ(b.newline_on_paragraph, 1);
     }},
    {"LineLengthMimeDefaults", "HTML", nullptr, 1, 0, nullptr, nullptr,
     [](const xml_properties &b) {
         // With mime set and no key given, the default is 512 instead of 72.
         EXPECT_EQ(b.max_line_length, 512);
         EXPECT_TRUE(b.generation_flags & XGEN_TRANSLATION);
     }},
    {"AddNewlinesNoClearsWrapping", "HTML", "MaxLineLength=100 AddNewlines=No", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) {
         // AddNewlines=No overrides the explicit length of 100: without line breaks in the output
         // there is nothing to wrap with.
         EXPECT_EQ(b.max_line_length, 0);
         EXPECT_EQ(b.generation_flags & (XGEN_NEWLINES_LF | XGEN_NEWLINES_CRLF), 0u);
     }},

    // Output to the text event.
    {"EventFiftyRaisedToEighty", "HTML", "OutputToEvent=50 OutputAllToEvent=Yes", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) {
         // A size of 50 is below the minimum and becomes 80. OutputAllToEvent takes effect here
         // because output to the event is on; the EventNo row shows it dropped.
         EXPECT_EQ(b.event_block_size, 80u);
         EXPECT_TRUE(b.generation_flags & XGEN_OUTPUT_TO_EVENT);
         EXPECT_TRUE(b.content_flags & XCONTENT_ALL_TO_EVENT);
     }},
    {"EventLargeIsCapped", "HTML", "OutputToEvent=70000", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_EQ(b.event_block_size, 64382u); }},
    {"EventCsvFieldLimit", "HTML", "CSV=Yes OutputToEvent=40000", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) {
         // 40000 would pass the general cap, which the row above shows as 64382, so the lower
         // value comes from the CSV setting. The XCSV limit is also recorded as a bit of its own.
         EXPECT_EQ(b.event_block_size, 32667u);
         EXPECT_EQ(b.encoding_flags & (XENC_CSV | XENC_CSV_LIMIT), XENC_CSV | XENC_CSV_LIMIT);
         EXPECT_EQ(b.special_output, 1);
     }},
    {"EventNo", "HTML", "OutputToEvent=No OutputAllToEvent=Yes", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) {
         // OutputToEvent=No wins over OutputAllToEvent=Yes, so the second flag is not left set
         // with a block size of 0.
         EXPECT_EQ(b.event_block_size, 0u);
         EXPECT_FALSE(b.generation_flags & XGEN_OUTPUT_TO_EVENT);
         EXPECT_FALSE(b.content_flags & XCONTENT_ALL_TO_EVENT);
     }},
    {"EventAbsentInMime", "HTML", nullptr, 1, 0, nullptr, nullptr,
     [](const xml_properties &b) {
         // The block size is filled in although the event flag is off. A nonzero size therefore
         // does not tell whether output goes to the event; the flag does.
         EXPECT_EQ(b.event_block_size, 8192u);
         EXPECT_FALSE(b.generation_flags & XGEN_OUTPUT_TO_EVENT);
     }},

    // Icon point size.
    {"IconPointsZero", "HTML", "IconPtSize=0", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_EQ(b.icon_point_size, 12u); }},
    {"IconPointsHigh", "HTML", "IconPtSize=100", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_EQ(b.icon_point_size, 72u); }},
    {"IconPointsLow", "HTML", "IconPtSize=5", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_EQ(b.icon_point_size, 8u); }},
    {"IconPointsDefault", "HTML", nullptr, 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_EQ(b.icon_point_size, 12u); }},
    {"IconSettingsFromIni", "HTML", nullptr, 0, 0, nullptr, "ZUVOIconPtSize=20\nZUVOIconFont=Glyphs\n",
     [](const xml_properties &b) {
         // No property is given, so the value comes from the settings file. In the rows above, 0
         // counts as unset and yields 12, while 5 and 100 are clamped to 8 and 72.
         EXPECT_EQ(b.icon_point_size, 20u);
         EXPECT_STREQ(b.icon_font, "Glyphs");
     }},

    // File naming.
    {"Md5NameWinsOverUnidFolder", "HTML",
     "ImageHandling=DISK MD5AsName=Yes UNIDAsFolder=Yes ImageUNIDAsPrefix=Yes AttachmentUNIDAsFolder=Yes", 0, 0,
     nullptr, nullptr,
     [](const xml_properties &b) {
         // MD5AsName applies to pictures and attachments together and outranks the UNID folder and
         // prefix options, including AttachmentUNIDAsFolder, which names one kind only.
         EXPECT_EQ(b.element_flags & (XELEMENT_IMAGE_MD5 | XELEMENT_ATTACHMENT_MD5),
                   XELEMENT_IMAGE_MD5 | XELEMENT_ATTACHMENT_MD5);
         EXPECT_EQ(b.file_flags & (XFILE_IMAGE_UNID_FOLDER | XFILE_ATTACHMENT_UNID_FOLDER | XFILE_IMAGE_UNID_PREFIX |
                                   XFILE_ATTACHMENT_UNID_PREFIX),
                   0u);
     }},
    {"PerKindNamingChain", "HTML", "ImageHandling=DISK ImageUNIDAsFolder=Yes ImageUNIDAsPrefix=Yes "
                                   "AttachmentUNIDAsPrefix=Yes",
     0, 0, nullptr, nullptr,
     [](const xml_properties &b) {
         // Within one kind the folder option beats the prefix, so the image prefix bit stays
         // clear. Attachments are decided separately and keep their prefix.
         EXPECT_EQ(b.file_flags & (XFILE_IMAGE_UNID_FOLDER | XFILE_IMAGE_UNID_PREFIX), XFILE_IMAGE_UNID_FOLDER);
         EXPECT_TRUE(b.file_flags & XFILE_ATTACHMENT_UNID_PREFIX);
     }},
    {"NamingNeedsFilesOut", "HTML", "MD5AsName=Yes", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_EQ(b.element_flags & XELEMENT_IMAGE_MD5, 0u); }},

    // Links and attachments by target.
    {"MimeWithoutFileLinksToNotes", "HTML", nullptr, 1, 0, nullptr, nullptr,
     [](const xml_properties &b) {
         EXPECT_STREQ(b.link_url_directory, "notes://");
         EXPECT_FALSE(b.html_flags & XHTML_DOCLINKS_RELATIVE);
         EXPECT_EQ(b.attachment_mode, XMODE_REF);
     }},
    {"MimeToFileLinksRelative", "HTML", nullptr, 1, 1, "/out/mail.mht", nullptr,
     [](const xml_properties &b) {
         EXPECT_STREQ(b.link_url_directory, "");
         EXPECT_TRUE(b.html_flags & XHTML_DOCLINKS_RELATIVE);
         // An .mht target keeps attachments as references. The .eml and .mbox rows that follow
         // switch to names, and Mail.EML shows that the extension is matched without regard to
         // case.
         EXPECT_EQ(b.attachment_mode, XMODE_REF);
     }},
    {"EmlOutputNamesAttachments", "HTML", nullptr, 1, 1, "/out/Mail.EML", nullptr,
     [](const xml_properties &b) { EXPECT_EQ(b.attachment_mode, XMODE_NAME); }},
    {"MboxOutputNamesAttachments", "HTML", nullptr, 1, 1, "/out/box.mbox", nullptr,
     [](const xml_properties &b) { EXPECT_EQ(b.attachment_mode, XMODE_NAME); }},
    {"FileOutsideMimeWritesImages", "HTML", nullptr, 0, 1, "/out/site/page.html", nullptr,
     [](const xml_properties &b) {
         EXPECT_EQ(b.image_mode, XMODE_DISK);
         // The whole field is compared, not a masked bit, so the row also fails if another file
         // flag gets set.
         EXPECT_EQ(b.file_flags, XFILE_RESOURCE_TO_DISK);
         EXPECT_EQ(b.local_symbols, 1);
         // The path /out/site/page.html is split in three: /out/site becomes the base and the
         // image folder, page names the subdirectory, and the extension is dropped.
         EXPECT_STREQ(b.base_pathname, "/out/site");
         EXPECT_STREQ(b.image_directory, "/out/site");
         EXPECT_STREQ(b.default_subdirectory, "page");
     }},
    // A name without a folder lies in the working folder: the pictures' folder is made there.
    {"OutputNameWithoutFolder", "HTML", nullptr, 0, 1, "page.html", nullptr,
     [](const xml_properties &b) {
         EXPECT_STREQ(b.base_pathname, ".");
         EXPECT_STREQ(b.image_directory, ".");
         EXPECT_STREQ(b.default_subdirectory, "page");
     }},
    {"UrlKeysInUrlForm", "HTML",
     "DefaultURLDirectory=C:\\web\\ InPlaceAttachmentURLDirectory= LinkURLDirectory=/links/ "
     "InPlaceImageURLDirectory=*NONE* DBResource=a\\b\\",
     0, 0, nullptr, nullptr,
     [](const xml_properties &b) {
         EXPECT_STREQ(b.image_url_directory, "file:///C:/web");
         EXPECT_STREQ(b.attachment_url_directory, "file:///C:/web");
         // An empty string and a null pointer are different results: *NONE* stores an empty
         // string, while the in-place attachment key with no value leaves a null pointer.
         EXPECT_STREQ(b.inplace_image_url_directory, "");
         EXPECT_EQ(b.inplace_attachment_url_directory, nullptr);
         EXPECT_STREQ(b.link_url_directory, "/links");
         EXPECT_STREQ(b.db_resource, "a/b");
     }},

    // Other computed keys.
    {"Css3WordsOnlyAdd", "HTML", "CSS3=rgba", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_EQ(b.css3_features, 31); }},
    {"Css3No", "HTML", "CSS3=no", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_EQ(b.css3_features, 0); }},
    {"FontSizesWithStandardTags", "HTML", "StandardFontTags=Yes Font5=72 Font6=72 Font1=9", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) {
         // Font1 is stored at index 0, so the key's number is one more than the index. The same 72
         // leaves Font5 at 18 but is accepted for Font6, so the slots do not share one upper
         // limit.
         EXPECT_EQ(b.font_sizes[0], 9);
         EXPECT_EQ(b.font_sizes[4], 18);
         EXPECT_EQ(b.font_sizes[5], 72);
     }},
    {"FontSizesIgnoredWithoutStandardTags", "HTML", "Font6=72", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_EQ(b.font_sizes[5], 24); }},
    {"ClampedNumbers", "HTML", "PreserveTabs=200 Capsule=5 DataImages=100", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) {
         // Out-of-range numbers are pulled to the nearest bound, not refused: 200 becomes 80, 5
         // becomes 2, and 100 is raised to 256.
         EXPECT_EQ(b.tab_mode, 80);
         EXPECT_EQ(b.capsule_level, 2);
         EXPECT_EQ(b.data_image_limit, 256u);
     }},
    {"DataImagesMax", "HTML", "DataImages=Maximum", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_EQ(b.data_image_limit, XDATA_IMAGES_NO_LIMIT); }},
    {"AttachmentHandlingFirstWord", "HTML", "AttachmentHandling='name disk'", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) {
         // Disk is chosen although name stands before it in the value. With no output path given,
         // the files go to the temporary directory.
         EXPECT_EQ(b.attachment_mode, XMODE_DISK);
         EXPECT_STREQ(b.attachment_directory, temp_directory);
     }},
    {"AttachmentHandlingUnknown", "HTML", "AttachmentHandling=zip", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_EQ(b.attachment_mode, XMODE_DEFAULT); }},
    {"EmptyExtension", "HTML", "Extension=", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_STREQ(b.extension, "none"); }},
    {"DefaultExtension", "HTML", nullptr, 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_STREQ(b.extension, ".html"); }},
    {"PseudoScriptIgnoresSectionKey", "HTML", "UseJavaScript=Pseudo SectionsInCSS=No", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) {
         // Pseudo script keeps sections in CSS, so SectionsInCSS=No has no effect in this
         // combination.
         EXPECT_TRUE(b.html_flags & XHTML_SECTIONS_CSS);
         EXPECT_TRUE(b.element_flags & XELEMENT_PSEUDO_SCRIPT);
     }},
    {"OutlookLogsImprovements", "HTML", "SupportOutlook=Yes LogImprovements=No", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_TRUE(b.structure_flags & XSTRUCT_LOG_IMPROVEMENTS); }},
    {"SuppressedFontsDropForcing", "HTML", "SuppressFonts='size face' ForceFontColor=Yes", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) {
         // Size and face are listed in SuppressFonts and end up not forced; color is not listed,
         // so its own key still counts.
         EXPECT_EQ(b.force_font_size, 0);
         EXPECT_EQ(b.force_font_face, 0);
         EXPECT_EQ(b.force_font_color, 1);
     }},
    {"FormulaTrueWords", "HTML", "FormulaTrue='new,mail,this'", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_EQ(b.formula_true, XTRUE_REVISED | XTRUE_NEW | XTRUE_MAILED | XTRUE_THIS); }},
    {"CharsetByNumberAndName", "HTML", "CharsetNum=0 Charset=UTF-8", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_EQ(b.charset_id, 32); }},
    {"CharsetByWindowsName", "HTML", "Charset=windows-1252", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_EQ(b.charset_id, 82); }},
    {"StandardFacesFromIni", "HTML",
     "InitialFont2=" "Serif_Face_Name_Longer_Than_Thirty_One SubstituteFont3=" "Mono_Family_Longer_Than_Thirty_One "
     "SymbolFont=fantasy",
     0, 0, nullptr, "StaticFont1=Arial|Helvetica\n",
     [](const xml_properties &b) {
         // Just Arial, the part before the bar, reaches the family list, followed by the generic
         // family as a fallback.
         EXPECT_STREQ(b.substitute_fonts[0], "Arial,sans-serif");
         EXPECT_STREQ(b.substitute_fonts[1], "serif");
         // The name given has 34 characters and is cut to 31; the initial font checked below is
         // cut from 38 to the same length.
         EXPECT_EQ(std::strlen(b.substitute_fonts[2]), 31u);
         EXPECT_STREQ(b.initial_fonts[0], "Default Sans Serif");
         EXPECT_EQ(std::strlen(b.initial_fonts[1]), 31u);
         EXPECT_STREQ(b.symbol_font, "fantasy");
         // The lengths kept beside the families, which the renderer copies by them.
         for (int i = 0; i < XP_STANDARD_FACES; ++i)
             EXPECT_EQ(b.substitute_font_lengths[i], std::strlen(b.substitute_fonts[i])) << i;
         EXPECT_EQ(b.symbol_font_length, std::strlen(b.symbol_font));
     }},
    {"XmlEntities", "XHTML", "UseXMLEntities=Yes UseCurlyBracesInline=yes", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) {
         // XML does not predefine nbsp, so the numeric reference replaces the default &nbsp; that
         // would otherwise need a declaration.
         EXPECT_STREQ(b.blank_entity, "&#160;");
         EXPECT_STREQ(b.curly_open, "{");
         EXPECT_STREQ(b.curly_close, "}");
     }},

    // Values longer than their fields are cut or refused, never written past the field.
    {"LongBasePathIsCut", "HTML", kLongBase.c_str(), 0, 0, nullptr, nullptr,
     [](const xml_properties &b) {
         EXPECT_EQ(std::strlen(b.base_pathname), 255u);
         EXPECT_EQ(std::string(b.base_pathname, 5), "/bbbb");
     }},
    {"LongOutputPathIsCut", "HTML", nullptr, 0, 1, kLongPath.c_str(), nullptr,
     [](const xml_properties &b) { EXPECT_EQ(std::strlen(b.base_pathname), 255u); }},
    {"LongImageServerIsRefused", "HTML", kLongServer.c_str(), 0, 0, nullptr, nullptr,
     [](const xml_properties &b) {
         // Refusing the server name leaves the resource mode in place with no database open.
         // XGEN_NO_IMAGE_DB stays clear because a database was named; the next row names none and
         // gets the flag.
         EXPECT_EQ(b.image_mode, XMODE_RESOURCE);
         EXPECT_EQ(b.image_db, 0u);
         EXPECT_FALSE(b.generation_flags & XGEN_NO_IMAGE_DB);
     }},
    {"ImageResourcesWithoutDatabase", "HTML", "ImageHandling=Resource", 0, 0, nullptr, nullptr,
     [](const xml_properties &b) { EXPECT_TRUE(b.generation_flags & XGEN_NO_IMAGE_DB); }},
};

// Adds the row parameter to the plain fixture, so table cases get the same SetUp, TearDown and
// leak count as the TEST_F cases.
class RenderOptionsCases : public RenderOptions, public ::testing::WithParamInterface<Case> {};

TEST_P(RenderOptionsCases, Parse) {
    const Case &c = GetParam();
    // Written after SetUp has started the session but before the parse, so a row with settings
    // relies on the parse to pick them up.
    if (c.ini) env.writeIni(c.ini);
    Parse(c.format, c.props, c.mime, c.toFile, c.path);
    // Checked for every row, because the parse must bind the block to its session whatever the
    // format or options are.
    EXPECT_EQ(block->session, session.get());
    c.check(*block);
}

// Uses the row's name in place of an index, giving names such as
// EdgeCases/RenderOptionsCases.Parse/Css3No that can be filtered on.
INSTANTIATE_TEST_SUITE_P(EdgeCases, RenderOptionsCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST_F(RenderOptions, PresetsWithoutProperties) {
    Parse("HTML", nullptr);
    // Masked, so other generation bits may change without failing this test. The feature flags
    // below are compared whole, and a new preset there must be added here.
    EXPECT_EQ(block->generation_flags & (XGEN_PRESERVE_SPACES | XGEN_CSS_BORDERS | XGEN_FRAGMENT |
                                         XGEN_FORCE_PARAGRAPHS | XGEN_WAI_COMPLIANT),
              XGEN_PRESERVE_SPACES | XGEN_CSS_BORDERS | XGEN_FRAGMENT | XGEN_FORCE_PARAGRAPHS | XGEN_WAI_COMPLIANT);
    EXPECT_EQ(block->feature_flags, XFEATURE_SECTIONS | XFEATURE_TABS | XFEATURE_MAIL | XFEATURE_PARSED);
    // The same id that Charset=UTF-8 yields in the table, so UTF-8 is the default.
    EXPECT_EQ(block->charset_id, 32);
    EXPECT_EQ(block->tab_mode, 3);
    EXPECT_EQ(block->include_toc, 1);
    EXPECT_EQ(block->attachment_text_in_link, 1);
    EXPECT_EQ(block->attachment_link_without_image, 1);
    EXPECT_STREQ(block->blank_entity, "&nbsp;");
    EXPECT_STREQ(block->image_url_directory, "");
    EXPECT_STREQ(block->link_url_directory, "");
    EXPECT_STREQ(block->substitute_fonts[4], "sans-serif");
    EXPECT_EQ(block->event_block_size, 16351u);
}

// The parser's URL buffer is not cleared: each URL key writes it whole. A parse with long
// URLs leaves them on the stack where the next parse's buffer lies; short URLs after that
// must come out as they are, and a parse without URL keys must not pick up the old ones.
TEST_F(RenderOptions, UrlKeysAfterAParseWithLongerUrls) {
    // 3021 characters with the final slash. The parser drops that slash, hence the expected length
    // of size() - 1.
    const std::string longPath = "http://host.example/" + std::string(3000, 'p') + "/";
    // The joined string is a temporary that dies at the end of this statement, so the lengths
    // checked afterwards also rely on the block holding its own copies.
    Parse("HTML", ("DefaultURLDirectory=" + longPath + " ImageURLDirectory=" + longPath + " LinkURLDirectory=" +
                   longPath + " AttachmentURLDirectory=" + longPath)
                      .c_str());
    EXPECT_EQ(std::strlen(block->image_url_directory), longPath.size() - 1);
    session->CleanupXMLProperties(block);
    Parse("HTML", "ImageURLDirectory=/i/ LinkURLDirectory=C:\\l AttachmentURLDirectory=a");
    EXPECT_STREQ(block->image_url_directory, "/i");
    EXPECT_STREQ(block->link_url_directory, "file:///C:/l");
    EXPECT_STREQ(block->attachment_url_directory, "a");
    session->CleanupXMLProperties(block);
    Parse("HTML", "ImageURLDirectory= LinkURLDirectory=");
    EXPECT_STREQ(block->image_url_directory, "");
    EXPECT_STREQ(block->link_url_directory, "");
    // The key is absent and there is no default directory, so the pointer must be null and not the
    // "a" of the preceding parse.
    EXPECT_EQ(block->attachment_url_directory, nullptr);
}

TEST_F(RenderOptions, CleanupReleasesEverythingTheOptionsOwn) {
    // Set by hand before the parse, which then has to allocate the indent string that cleanup must
    // also release.
    block->pretty_print = 1;
    Parse("HTML",
          "UseJavaScript=Yes CSSTabSelTextColor=red CSSCaptionSelBackgroundColor=blue IncludeCSSLink=a.css "
          "IncludeCSSLink2=b.css IncludeCSSLink4=d.css IncludeJavaScript=a.js Onload=go() ExportStylesheet=s.css "
          "SeeAttachedMsg=See CollectionPrefix=col ImageHandling=Disk AttachmentHandling=Disk "
          "DefaultSubdirectory=sub/ DefaultURLDirectory=http://host/x/ DBResource=db.nsf "
          "InPlaceImageURLDirectory=http://in/img InPlaceAttachmentURLDirectory=http://in/att "
          "AttachmentGraphic=clip.gif CSSBulletGraphic=b.gif OpenDocumentString=doc BlankAltString=alt "
          "FileNamesFld=Names",
          1, 1, "/out/mail.eml");
    // Stops the test here on null, since the next line would pass the pointer to strlen.
    ASSERT_NE(block->indent_blanks, nullptr);
    EXPECT_EQ(std::strlen(block->indent_blanks), 1023u);
    EXPECT_STREQ(block->tab_sel_text, "red");
    EXPECT_STREQ(block->caption_sel_background, "blue");
    // IncludeCSSLink fills index 0 and IncludeCSSLink2 index 1. There is no third link, so
    // IncludeCSSLink4 is not stored.
    EXPECT_STREQ(block->css_links[1], "b.css");
    EXPECT_EQ(block->css_links[2], nullptr);
    EXPECT_EQ(block->css_links[3], nullptr);  // the chain stops at the first gap
    EXPECT_STREQ(block->default_subdirectory, "sub");
    EXPECT_STREQ(block->attachment_url_directory, "http://host/x");
    // Makes sure that many blocks are really held, so the zero expected after cleanup means
    // something.
    EXPECT_GT(InUse(*session, kParserTag), 15);

    // Adds an owned string by hand, under the parser's tag, so the count also covers the
    // properties field.
    block->properties = TavixAllocatePtrAndCopy(session.get(), __LINE__, kParserTag, "copy", 0);
    session->CleanupXMLProperties(block);
    EXPECT_EQ(InUse(*session, kParserTag), 0);
    // The pointers must be null as well as freed, because TearDown runs cleanup on the same block
    // again.
    EXPECT_EQ(block->properties, nullptr);
    EXPECT_EQ(block->tab_sel_text, nullptr);
    EXPECT_EQ(block->css_links[0], nullptr);
    EXPECT_EQ(block->link_url_directory, nullptr);
}

TEST_F(RenderOptions, ResetClearsTheRenderStateOnly) {
    Parse("HTML", "OutputToEvent=Yes ForceDirection=Yes NewlineOnParagraph=Yes", 1);
    // These three allocations stand for what a render leaves behind. Their separate tag lets the
    // count tell them from the parsed options, which must survive the reset.
    block->pabdef_table = TavixAllocatePtr(session.get(), __LINE__, "renderer", 16384, 1);
    block->pabid_old = reinterpret_cast<WORD *>(TavixAllocatePtr(session.get(), __LINE__, "renderer", 64, 1));
    block->link_text = TavixAllocatePtrAndCopy(session.get(), __LINE__, "renderer", "link", 0);
    // Points into the block itself, so reset has to clear it without freeing it.
    block->write_cursor = block->style_buffer;
    std::strcpy(block->attribute_buffer, "class='x'");
    session->ResetXMLProperties(block);
    EXPECT_EQ(InUse(*session, "renderer"), 0);
    // A reset block is no longer tied to a session. The next parse sets the field again, and
    // cleanup still works because it is called on the session.
    EXPECT_EQ(block->session, nullptr);
    EXPECT_EQ(block->write_cursor, nullptr);
    EXPECT_EQ(block->attribute_buffer[0], '\0');
    EXPECT_EQ(block->pabdef_table, nullptr);
    // Parsed options survive, so a reused block renders as first parsed.
    EXPECT_EQ(block->newline_on_paragraph, 1);
    EXPECT_EQ(block->force_direction, 1);
    EXPECT_STREQ(block->blank_entity, "&nbsp;");
    EXPECT_EQ(block->event_block_size, 8192u);
    EXPECT_EQ(block->generation_kind, XKIND_HTML);
}

TEST_F(RenderOptions, CachedBlockIsFreedAndForgotten) {
    xml_properties *cached = NewBlock();
    ASSERT_NE(cached, nullptr);
    // Registered with the session by hand; this is the pointer that cleanup with a null argument
    // follows.
    session->priv->cached_render_options = cached;
    session->PreprocessXMLProperties(cached, 0, 0, "HTML", "CacheContext=Yes ImageURLDirectory=/img", 0, 0, nullptr);
    EXPECT_STREQ(cached->image_url_directory, "/img");
    session->ResetXMLProperties(cached);  // between renders: options stay
    EXPECT_STREQ(cached->image_url_directory, "/img");
    // Two entry blocks are alive: the fixture's and the cached one, which reset must not free.
    EXPECT_EQ(InUse(*session, kEntryTag), 2);

    // A null argument selects the cached block: its options, the block itself and the session's
    // pointer to it all go.
    session->CleanupXMLProperties(nullptr);
    EXPECT_EQ(session->priv->cached_render_options, nullptr);
    EXPECT_EQ(InUse(*session, kEntryTag), 1);  // only the fixture's own block
    EXPECT_EQ(InUse(*session, kParserTag), 0);
    session->CleanupXMLProperties(nullptr);  // no cached block: nothing happens
}

TEST_F(RenderOptions, CssRulesGoThroughTheImporterHook) {
    // Static because the lambda captures nothing and can reach these two variables only if they
    // are not automatic.
    static int released = 0;
    static _CSSSRuleHeader *seen = nullptr;
    gSessionHooks.delete_css_rules = [](_CSSSRuleHeader *rules) {
        ++released;
        seen = rules;
    };
    int marker = 0;
    // Only the address matters: the hook records the pointer and does not look inside, so any
    // distinct object will do.
    auto *rules = reinterpret_cast<_CSSSRuleHeader *>(&marker);
    block->css_rules = rules;
    session->CleanupXMLProperties(block);
    // The hooks are global, so this one is removed before TearDown and later tests run.
    gSessionHooks.delete_css_rules = nullptr;
    EXPECT_EQ(released, 1);
    EXPECT_EQ(seen, rules);
    EXPECT_EQ(block->css_rules, nullptr);
}

TEST_F(RenderOptions, NullBlockIsIgnored) {
    // 7 is the length of the option text, so the call is valid in everything but the null block.
    session->PreprocessXMLProperties(nullptr, 0, 0, "HTML", "CSS3=no", 7, 0, nullptr);
    session->ResetXMLProperties(nullptr);
    EXPECT_EQ(InUse(*session, kParserTag), 0);
}

TEST(URLizePath, Forms) {
    struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"", ""},
        {"C:\\Temp\\img\\", "file:///C:/Temp/img"},
        {"/srv/data/", "/srv/data"},
        {"http://host/a//", "http://host/a/"},
        {"a\\b", "a/b"},
    };
    for (const auto &c : cases) {
        char buffer[64];
        std::strcpy(buffer, c.in);
        URLizePath(buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.out) << c.in;
    }
}

TEST(URLizePath, CutToTheRoom) {
    // The full result would need 19 bytes: 8 for the prefix, 10 for the path and the terminator.
    // This buffer holds 11 characters and the terminator, so the cut falls right after the first
    // backslash.
    char buffer[12] = "C:\\abcdefg";
    URLizePath(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "file:///C:");  // cut to "file:///C:\\", then the trailing '\\' goes
}

}  // namespace
