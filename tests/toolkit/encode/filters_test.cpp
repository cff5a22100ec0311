/*
 * Checks how the toolkit picks things by file name: the import or export module from the EDITIMP
 * and EDITEXP settings, the font and point size for an icon, and the built-in icon for an
 * extension. Loading a module by its library name is tried as well. The built-in icons are also
 * decoded with giflib, which reads them from a string through a callback.
 */
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/scratch_env.h"
#include "toolkit/encode/base64.h"
#include "toolkit/encode/filters.h"
#include "zvp/charset.h"
#include "zvp/status.h"

namespace {

// The second entry stops after its module and names no extension, so the search for .html has to
// pass over it to reach the third. Members are built in order of declaration, so the settings in
// env are ready before session.
class Filters : public ::testing::Test {
protected:
    Filters()
        : env("EDITIMP1=ASCII Text,0,_ITEXT,,.TXT,.PRN,.C,.H,,4,\n"
              "EDITIMP2=Short,1,_ISHORT\n"
              "EDITIMP3=HTML File,0,_IHTML,_XHTML,.HTM,.HTML,,2,\n"
              "EDITEXP1=Rich Text,2,_XRTF,_Y,.RTF,,3,\n"
              "ZUVOIconPtSize=100\n") {}

    zvtest::ScratchEnv env;
    std::unique_ptr<ZADLsiSession> session = std::make_unique<ZADLsiSession>();
};

struct Reader {
    std::string bytes;
    size_t at = 0;
};

// Returns fewer than n bytes once the string runs out, which giflib takes for a read error. The
// position never passes the size, so the subtraction cannot wrap.
int ReadFromString(GifFileType *gif, GifByteType *out, int n) {
    auto *r = static_cast<Reader *>(gif->UserData);
    size_t take = std::min(size_t(n), r->bytes.size() - r->at);
    std::memcpy(out, r->bytes.data() + r->at, take);
    r->at += take;
    return int(take);
}

}  // namespace

TEST_F(Filters, TheFirstEntryHoldingTheExtensionGivesTheModule) {
    char module[FILTER_FIELD_SIZE] = "", field[FILTER_FIELD_SIZE] = "";
    // The fifth argument is 1 for import entries and 0 for export ones; the last is 1 for a bare
    // extension and 0 for a file name. Letter case does not count: .txt finds .TXT.
    EXPECT_EQ(DetermineImportExportDLL(session.get(), "notes.txt", module, field, 1, 0), 1);
    EXPECT_STREQ(module, "_ITEXT");
    EXPECT_STREQ(field, "");
    std::strcpy(module, "");
    EXPECT_EQ(DetermineImportExportDLL(session.get(), ".TXT", module, field, 1, 1), 1);
    EXPECT_STREQ(module, "_ITEXT");
    EXPECT_EQ(DetermineImportExportDLL(session.get(), ".html", module, field, 1, 1), 1);
    EXPECT_STREQ(module, "_IHTML");
    EXPECT_STREQ(field, "_XHTML");
    EXPECT_EQ(DetermineImportExportDLL(session.get(), "letter.rtf", module, field, 0, 0), 1);
    EXPECT_STREQ(module, "_XRTF");
    EXPECT_EQ(DetermineImportExportDLL(session.get(), "letter.rtf", module, field, 1, 0), 0);
    EXPECT_EQ(DetermineImportExportDLL(session.get(), "noextension", module, field, 1, 0), 0);
    EXPECT_EQ(DetermineImportExportDLL(session.get(), "a.doc", module, field, 1, 0), 0);
    EXPECT_EQ(DetermineImportExportDLL(session.get(), "", module, field, 1, 1), 0);
    const char *name = "kept.txt";
    EXPECT_EQ(DetermineImportExportDLL(nullptr, name, module, field, 1, 0), 1);
    EXPECT_STREQ(name, "kept.txt");
}

TEST_F(Filters, ModulesLoadByName) {
    HMODULE module = 0;
    EXPECT_EQ(LoadModuleForLibrary("libz.so.1", &module), 0);
    EXPECT_NE(module, 0u);
    EXPECT_EQ(LoadModuleForLibrary("libnothing-such.so", &module), ERR_IO);
    EXPECT_EQ(LoadModuleForLibrary("", &module), ERR_NOT_FOUND);
    EXPECT_EQ(LoadModuleForLibrary("libz.so.1", nullptr), ERR_NOT_FOUND);
}

TEST_F(Filters, IconFontsFollowTheScriptAndSizesAreClamped) {
    char font[ICON_FONT_PATH_SIZE] = "";
    WORD size = 0;
    char japanese[32];
    WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, "a\xE6\x97\xA5\xE6\x9C\xAC.txt", 10, japanese, 31);
    japanese[n] = '\0';
    EXPECT_EQ(IconFont(session.get(), japanese, "", 1, font, &size), 1);
    EXPECT_STREQ(font, "c:\\windows\\fonts\\meiryo.ttc");
    // ZUVOIconPtSize asks for 100 and is held to the largest size, 72; below, 5 is raised to the
    // smallest, 8.
    EXPECT_EQ(size, 72);
    EXPECT_EQ(IconFont(session.get(), "plain.txt", "IconPtSize=5", 1, font, &size), 1);
    EXPECT_STREQ(font, "c:\\windows\\fonts\\arialuni.ttf");
    EXPECT_EQ(size, 8);
    EXPECT_EQ(IconFont(session.get(), "plain.txt", "IconPtSize=0", 1, font, &size), 1);
    EXPECT_EQ(size, 12);  // the property wins over NOTES.INI; 0 is the default size
    EXPECT_EQ(IconFont(session.get(), "plain.txt", "IconFont=/fonts/own.ttf IconPtSize=20", 1, font, &size), 1);
    EXPECT_STREQ(font, "/fonts/own.ttf");
    EXPECT_EQ(size, 20);

    std::strcpy(font, "untouched");
    // 99 is outside the range 8 to 72, so if it survives, no clamped size was stored.
    size = 99;
    EXPECT_EQ(IconFont(session.get(), "plain.txt", "", 0, font, &size), 1);
    EXPECT_STREQ(font, "untouched");  // no script font and no defaults
    EXPECT_EQ(size, 99);
    EXPECT_EQ(IconFont(session.get(), "plain.txt", "", 1, nullptr, &size), 0);
}

TEST_F(Filters, FileIconsByExtension) {
    EXPECT_EQ(icon_array_[ICON_TABLE_ENTRIES - 1], nullptr);
    // An entry holds the Base64 of its GIF after its first comma, and the lookup returns a pointer
    // to just past that comma. The comparisons are of addresses, so they prove which entry was
    // chosen. Entry 0 serves when no extension matches.
    const char *fallback = std::strchr(icon_array_[0], ',') + 1;
    EXPECT_EQ(FileIconByExtension("page.HTML"), std::strchr(icon_array_[15], ',') + 1);
    EXPECT_EQ(FileIconByExtension("page.htm"), std::strchr(icon_array_[14], ',') + 1);
    EXPECT_NE(FileIconByExtension("page.htm"), FileIconByExtension("page.html"));
    EXPECT_EQ(FileIconByExtension("x.unknown"), fallback);
    EXPECT_EQ(FileIconByExtension("noextension"), fallback);
    EXPECT_EQ(FileIconByExtension(nullptr), fallback);
    EXPECT_EQ(FileIconByExtension("x.abcdefghijk"), fallback);
    EXPECT_EQ(FileIconByExtension("x."), fallback);

    // Every icon is a GIF that decodes.
    for (int i = 0; icon_array_[i]; ++i) {
        const char *text = std::strchr(icon_array_[i], ',') + 1;
        Reader r;
        r.bytes.resize(std::strlen(text));
        // Decoding gives fewer bytes than the text has, so the string is sized for the text first
        // and then cut to the count returned.
        r.bytes.resize(B64ToBinaryL(text, reinterpret_cast<BYTE *>(r.bytes.data()), DWORD(r.bytes.size())));
        int error = 0;
        GifFileType *gif = DGifOpen(&r, ReadFromString, &error);
        ASSERT_NE(gif, nullptr) << icon_array_[i];
        // DGifOpen reads only the header; DGifSlurp goes through the image data, so damage there
        // shows up here.
        EXPECT_EQ(DGifSlurp(gif), GIF_OK) << i;
        EXPECT_EQ(gif->SWidth, 16);
        DGifCloseFile(gif, &error);
    }
}
