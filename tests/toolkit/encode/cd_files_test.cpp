/*
 * Exercises the two writers of CD files, one fed from a note's rich-text item and one from a
 * picture file joined to a template, and compares the bytes on disk. Inputs are built as records
 * in memory, then appended to the fixture's note or written to its scratch folder. Both kinds of
 * output open with the word 1. The last test runs both writers through cuts and looks at what
 * stays in the output folder.
 */
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "attachment_fixture.h"
#include "image_data.h"
#include "support/cut_writes.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/attachments.h"
#include "zvp/item.h"

using namespace imagedata;

namespace {

class CDFiles : public AttachmentTest {
protected:
    // The first two bytes of a value are its type word, but the type stored comes from the
    // argument, so the data starts at byte 2. A value must hold at least those two bytes, or the
    // length would wrap.
    void AppendValue(const char *name, const Bytes &value, WORD type = TYPE_COMPOSITE) {
        ASSERT_EQ(NSFItemAppend(note, 0, name, WORD(std::strlen(name)), type, value.data() + 2,
                                DWORD(value.size() - 2)),
                  NOERROR);
    }
    Bytes File(const std::string &path) {
        std::string s = zvtest::ReadFile(path);
        return Bytes(s.begin(), s.end());
    }
    // A template CD file (the word 1, a graphic and a bitmap) and a GIF of `size` bytes; the
    // template's records.
    zvtest::RecordBuilder GraphicInputs(size_t size) {
        zvtest::RecordBuilder templ;
        CDGRAPHIC g{};
        g.Version = 1;
        g.DestWidth = 7;
        // The bitmap is 33 by 22 while the GIF below says 1 by 1, so a test can tell which of them
        // gave the size in the image header.
        templ.Add(SIG_CD_GRAPHIC, g).Bitmap(33, 22, 8, Bytes(33 * 22, 0), Bytes(3, 0), 22);
        Bytes templateFile{1, 0};
        Bytes canonical = templ.Canonical();
        templateFile.insert(templateFile.end(), canonical.begin(), canonical.end());
        zvtest::WriteFile(env.path("template.cd"), std::string(templateFile.begin(), templateFile.end()));
        Bytes gif = Gif(size, 1, 1);
        zvtest::WriteFile(env.path("pic.gif"), std::string(gif.begin(), gif.end()));
        return templ;
    }
};

}  // namespace

TEST_F(CDFiles, ARichTextItemIsWrittenWithItsFontTable) {
    zvtest::RecordBuilder first, second;
    first.PabDefinition(1).PabReference(1).Text("Hello");
    second.Paragraph().Text("world!");
    TavixRTItem item(session.get());
    item.Handle = note;
    item.item_name = new char[5];
    std::memcpy(item.item_name, "Body", 5);

    // Without "$Fonts": the word 1 and the values without their type words.
    AppendValue("Body", first.Items()[0]);
    // Stands between the two Body values with the same bytes as the second, so a copy that ignored
    // the item name would show them twice.
    AppendValue("Other", second.Items()[0]);
    AppendValue("Body", second.Items()[0]);
    std::string path = env.path("body.cd");
    ASSERT_EQ(CopyRTItemToFile(&item, path.c_str()), 0);
    Bytes expected{1, 0};
    for (const Bytes &v : {first.Items()[0], second.Items()[0]}) expected.insert(expected.end(), v.begin() + 2, v.end());
    EXPECT_EQ(File(path), expected);

    Bytes fonts = zvtest::FontTableValue({zvtest::Face(5, 0x22, "Verdana")});
    // The fonts are appended to the note last yet must come out first, right after the word 1;
    // expected drops its own leading word before it is joined on.
    AppendValue("$Fonts", fonts);
    ASSERT_EQ(CopyRTItemToFile(&item, path.c_str()), 0);
    Bytes withFonts{1, 0};
    withFonts.insert(withFonts.end(), fonts.begin() + 2, fonts.end());
    withFonts.insert(withFonts.end(), expected.begin() + 2, expected.end());
    EXPECT_EQ(File(path), withFonts);

    EXPECT_EQ(CopyRTItemToFile(&item, env.path("no/such/dir.cd").c_str()), 257);
    // Both failures return 257; last_error, read after this second one, carries a code of its own.
    NSFItemSetText(note, "Body", "plain", 5);  // not rich text
    EXPECT_EQ(CopyRTItemToFile(&item, path.c_str()), 257);
    EXPECT_EQ(item.last_error, 20026);
}

TEST_F(CDFiles, AGraphicFileBecomesAnImageCDFileAfterATemplate) {
    // 10241 bytes take two segments, as SegCount below shows, so the split is tested as well as
    // the copy.
    const zvtest::RecordBuilder templ = GraphicInputs(10241);
    Bytes gif = Gif(10241, 1, 1);

    std::string out = env.path("pic.cd");
    ASSERT_EQ(GenerateCDFileFromGraphicFile(env.path("pic.gif").c_str(), env.path("template.cd").c_str(), out.c_str(),
                                            CDIMAGETYPE_GIF),
              0);
    Bytes file = File(out);
    // The template's word, its graphic (version 2), then the image records, canonical.
    ASSERT_GT(file.size(), 2u + 30 + 30);
    EXPECT_EQ(file[0], 1);
    Bytes graphic = zvtest::ToCanonical(templ.Records()[0]);
    // In the file the version stands two bytes earlier than in the struct in memory, hence the 2
    // taken off. The template held 1 here.
    graphic[offsetof(CDGRAPHIC, Version) - 2] = 2;
    EXPECT_EQ(Bytes(file.begin() + 2, file.begin() + 2 + long(graphic.size())), graphic);
    // The image header must follow the graphic at once: the template's bitmap lends its size but
    // is not itself copied.
    size_t at = 2 + graphic.size();
    CDHEADERINFO h;
    ASSERT_TRUE(ZVPCDReadHeader(file.data() + at, DWORD(file.size() - at), FALSE, &h));
    EXPECT_EQ(h.Signature, SIG_CD_IMAGEHEADER);
    EXPECT_EQ(h.Length, 30u);
    CDIMAGEHEADER header;
    // ODSReadMemory moves the pointer it is given, so it gets one of its own, and at stays on the
    // start of the record until h.Length is added.
    void *p = file.data() + at;
    ODSReadMemory(&p, ODS_CDIMAGEHEADER, &header, 1);
    EXPECT_EQ(header.Width, 33);
    EXPECT_EQ(header.Height, 22);
    EXPECT_EQ(header.ImageDataSize, 10241u);
    EXPECT_EQ(header.SegCount, 2u);
    at += h.Length;
    Bytes data;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(ZVPCDReadHeader(file.data() + at, DWORD(file.size() - at), FALSE, &h));
        EXPECT_EQ(h.Signature, SIG_CD_IMAGESEGMENT);
        // Within a segment record the data size is at byte 6 and the data begins at byte 10.
        // Records start on even offsets: one of 11 bytes moves at by 12.
        WORD size = WORD(file[at + 6] | (file[at + 7] << 8));
        data.insert(data.end(), file.begin() + long(at) + 10, file.begin() + long(at) + 10 + size);
        at += h.Length + (h.Length & 1);
    }
    EXPECT_EQ(at, file.size());
    EXPECT_EQ(data, gif);

    zvtest::WriteFile(env.path("empty.gif"), "");
    EXPECT_EQ(GenerateCDFileFromGraphicFile(env.path("empty.gif").c_str(), env.path("template.cd").c_str(),
                                            out.c_str(), 1),
              ERR_NOT_FOUND);
    EXPECT_EQ(GenerateCDFileFromGraphicFile(env.path("pic.gif").c_str(), env.path("none.cd").c_str(), out.c_str(), 1),
              ERR_NOT_FOUND);
}

// A CD file cut at any byte, as a full disk or as a kill, leaves the user's earlier file of its
// name as it was, and a full disk is said by its cause; the next write clears what a kill
// left and writes the file whole.
TEST_F(CDFiles, AFileCutAtAnyByteLeavesTheEarlierFile) {
    zvtest::RecordBuilder body;
    body.PabDefinition(1).PabReference(1).Text(std::string(3000, 'w')).Paragraph();
    AppendValue("Body", body.Items()[0]);
    TavixRTItem item(session.get());
    item.Handle = note;
    item.item_name = new char[5];
    std::memcpy(item.item_name, "Body", 5);
    GraphicInputs(30000);

    // Kept apart from the template and the GIF, since it is emptied for each case and its whole
    // listing is compared.
    const std::string folder = env.path("out");
    struct Case {
        const char *name;
        std::string path;
        std::function<long(const std::string &)> write;
    };
    const Case cases[] = {
        {"rich-text item", folder + "/body.cd",
         [&](const std::string &path) { return long(CopyRTItemToFile(&item, path.c_str())); }},
        {"graphic file", folder + "/pic.cd",
         [&](const std::string &path) {
             return long(GenerateCDFileFromGraphicFile(env.path("pic.gif").c_str(), env.path("template.cd").c_str(),
                                                       path.c_str(), CDIMAGETYPE_GIF));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        auto write = [&] { return c.write(c.path); };
        ASSERT_EQ(write(), 0);
        const auto whole = zvtest::FolderContents(folder);
        zvtest::ForEachCut(zvtest::ReadFile(c.path).size(), [&](const zvtest::Cut &cut) {
            // Each cut starts from the user's file again, because the round before ended with a
            // complete write over it.
            zvtest::WriteFile(c.path, "the user's");
            const auto earlier = zvtest::FolderContents(folder);
            // A write that runs out of room must return its errno, EFBIG, added to ERR_SYSTEM, and
            // not a general code such as 257.
            zvtest::RunCut(cut, write, ERR_SYSTEM + EFBIG);
            EXPECT_EQ(zvtest::VisibleContents(folder), earlier);
            // Only a killed writer with a named temporary leaves anything.
            EXPECT_EQ(zvtest::HasLeftovers(folder), cut.killed && cut.named);
            EXPECT_EQ(write(), 0);
            EXPECT_EQ(zvtest::FolderContents(folder), whole);
        });
    }
}
