// The printer's output stream: memory buffer, spill into "$MIME_PART" files of the
// temporary directory, file output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "import/html/output_stream.h"
#include "import/html/parser.h"
#include "tests/support/scratch_env.h"
#include "toolkit/session/session.h"

namespace {

// Points the session's temporary directory at a fresh folder for one test.
class TempDir : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the name it chose over the six X, so the pattern has to stand in a
        // writable array.
        std::snprintf(dir_, sizeof dir_, "%s/zvsinkXXXXXX", testing::TempDir().c_str());
        ASSERT_NE(mkdtemp(dir_), nullptr);
        // temp_directory is shared by the whole process: it is saved here in full and TearDown
        // puts it back for later tests.
        std::memcpy(saved_, temp_directory, sizeof saved_);
        SetTempDirectory(std::string(dir_) + "/");
    }
    static void SetTempDirectory(const std::string &dir) {
        // Strictly less, to leave room for the terminator copied below.
        ASSERT_LT(dir.size(), sizeof temp_directory);
        std::memcpy(temp_directory, dir.c_str(), dir.size() + 1);
    }
    void TearDown() override {
        std::memcpy(temp_directory, saved_, sizeof saved_);
        // rmdir removes only an empty folder, so a test that spills under a further name has to
        // add it here.
        for (const char *name : {"$MIME_PART", "$MIME_PART_1", "$MIME_PART_2"}) unlink(Path(name).c_str());
        rmdir(dir_);
    }
    std::string Path(const std::string &name) const { return std::string(dir_) + "/" + name; }
    // Through unsigned char, so that bytes above 0x7F do not turn negative.
    void Write(Out &out, const std::string &text) {
        for (char c : text) Tavix_putc(static_cast<unsigned char>(c), &out);
    }
    // Closing also flushes, so it has to come before a test reads the spill file. With fp cleared
    // a second call does nothing.
    static void Close(Out &out) {
        if (out.fp) std::fclose(out.fp);
        out.fp = nullptr;
    }
    char dir_[512] = {};
    char saved_[sizeof temp_directory] = {};
};

using OutputStream = TempDir;

}  // namespace

TEST_F(OutputStream, FullBufferSpillsIntoTheFirstFreeFile) {
    char buffer[16];
    Out out{};
    ASSERT_EQ(OpenOutputForText(&out, buffer, sizeof buffer), &out);
    // 15 of 16 bytes: one short of full, so still in memory.
    Write(out, "0123456789abcde");
    EXPECT_EQ(out.fp, nullptr);
    EXPECT_EQ(out.length, 15u);
    Write(out, "f");  // the byte that fills the buffer spills it
    ASSERT_NE(out.fp, nullptr);
    EXPECT_STREQ(buffer, "$MIME_PART");
    // After a spill the buffer holds the file's name and length counts that name, ten characters,
    // not the output.
    EXPECT_EQ(out.length, 10u);
    EXPECT_STREQ(out.spill_name, "$MIME_PART");
    EXPECT_EQ(std::string(out.spill_path), Path("$MIME_PART"));
    Write(out, "g");
    Close(out);
    EXPECT_EQ(zvtest::ReadFile(Path("$MIME_PART")), "0123456789abcdefg");
    struct stat st;
    ASSERT_EQ(stat(Path("$MIME_PART").c_str(), &st), 0);
    // Readable and writable by the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // With "$MIME_PART" there, the next spill takes "$MIME_PART_1" and leaves it alone; blocks
    // of output spill the same way.
    Out next{};
    OpenOutputForText(&next, buffer, sizeof buffer);
    const std::string text = "<html>body text that is longer than the buffer</html>";
    WriteOutBytes(&next, text.data(), text.size());
    Close(next);
    EXPECT_STREQ(buffer, "$MIME_PART_1");
    EXPECT_EQ(next.length, 12u);
    EXPECT_EQ(zvtest::ReadFile(Path("$MIME_PART_1")), text);
    EXPECT_EQ(zvtest::ReadFile(Path("$MIME_PART")), "0123456789abcdefg");
}

TEST_F(OutputStream, WithoutASpillFileOutputStaysInTheBuffer) {
    char buffer[16];
    // A folder that cannot take files.
    SetTempDirectory(std::string(dir_) + "/missing/");
    Out out{};
    OpenOutputForText(&out, buffer, sizeof buffer);
    // 19 bytes for a buffer of 16: the first 16 stay and the other three are counted in dropped.
    // Nothing terminates the buffer, hence the explicit length in the check.
    Write(out, "0123456789abcdefXYZ");
    EXPECT_EQ(out.fp, nullptr);
    EXPECT_EQ(out.length, 16u);
    EXPECT_EQ(std::string(buffer, 16), "0123456789abcdef");
    EXPECT_EQ(out.dropped, 3u);

    // A buffer too small for the spill file's name never spills.
    SetTempDirectory(std::string(dir_) + "/");
    // "$MIME_PART" and its terminator need 11 bytes. With 8 there is no spill, even into a folder
    // that takes files: of ten bytes two are dropped.
    char small[8];
    Out tiny{};
    OpenOutputForText(&tiny, small, sizeof small);
    WriteOutBytes(&tiny, "0123456789", 10);
    EXPECT_EQ(tiny.fp, nullptr);
    EXPECT_EQ(std::string(small, 8), "01234567");
    EXPECT_EQ(tiny.dropped, 2u);
    EXPECT_NE(access(Path("$MIME_PART").c_str(), F_OK), 0);
}

TEST_F(OutputStream, FileOrNothing) {
    // A file and no buffer: everything to the file.
    FILE *file = std::tmpfile();
    Out out{};
    // Set by hand, without OpenOutputForText, so the stream has no buffer.
    out.fp = file;
    Write(out, "abc");
    WriteOutBytes(&out, "def", 3);
    std::rewind(file);
    // Two bytes more than are written and zeroed, which leaves a terminator for the string
    // comparison.
    char read[8] = {};
    EXPECT_EQ(std::fread(read, 1, sizeof read, file), 6u);
    EXPECT_STREQ(read, "abcdef");
    std::fclose(file);
    // Neither: nothing is written anywhere.
    Out none{};
    Write(none, "abc");
    EXPECT_EQ(none.length, 0u);
    EXPECT_NE(access(Path("$MIME_PART").c_str(), F_OK), 0);

    char buffer[4];
    // A missing stream, a missing buffer and a size of zero are each refused with null.
    EXPECT_EQ(OpenOutputForText(nullptr, buffer, 4), nullptr);
    EXPECT_EQ(OpenOutputForText(&none, nullptr, 4), nullptr);
    EXPECT_EQ(OpenOutputForText(&none, buffer, 0), nullptr);
}

TEST_F(OutputStream, CharactersInTheStreamsEncoding) {
    char buffer[64];
    Out out{};
    OpenOutputForText(&out, buffer, sizeof buffer);
    out.encoding = ENC_UTF8;
    // One character for each UTF-8 length from one to four bytes: 0xE9, for example, becomes C3
    // A9.
    for (unsigned c : {0x41u, 0xE9u, 0x20ACu, 0x1F600u}) WriteOutChar(c, &out);
    EXPECT_EQ(std::string(buffer, out.length), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // Opening the same stream again starts at the front of the buffer.
    OpenOutputForText(&out, buffer, sizeof buffer);
    out.encoding = ENC_ISO2022;
    // After ESC $ B the two bytes of a character are written without their high bit, B0 A1 as 30
    // 21; ESC ( B returns to ASCII. The +0u gives all the values one type, which the braced list
    // needs.
    for (unsigned c : {0x1Bu, '$'+0u, 'B'+0u, 0xB0u, 0xA1u, 0x1Bu, '('+0u, 'B'+0u, 'x'+0u}) WriteOutChar(c, &out);
    EXPECT_EQ(std::string(buffer, out.length), "\x1B$B\x30\x21\x1B(Bx");
}
