/*
 * Checks the escaping of slashes, carriage returns and line feeds for JSON in three forms: in
 * place without a limit, in place within a given size, and out to a stdio stream. Escaped builds
 * the expected text on its own, and Guarded lends a buffer whose tail shows writes beyond the
 * granted room.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "toolkit/encode/json_text.h"

namespace {

// Quotes and backslashes pass through unchanged, so the expected text is not full JSON escaping.
std::string Escaped(const std::string &s) {
    std::string out;
    for (char c : s) out += c == '/' ? "\\/" : c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
    return out;
}

// A text in a buffer of `room` bytes followed by guard bytes.
struct Guarded {
    std::vector<char> bytes;
    size_t room;
    // The text and its NUL must fit in the room: "ab/" with room 4 puts the NUL at index 3 and
    // leaves the guard at 4 to 19.
    Guarded(const std::string &text, size_t room) : bytes(room + 16, '@'), room(room) {
        std::copy(text.begin(), text.end(), bytes.begin());
        bytes[text.size()] = '\0';
    }
    char *data() { return bytes.data(); }
    bool guardIntact() const {
        for (size_t i = room; i < bytes.size(); ++i)
            if (bytes[i] != '@') return false;
        return true;
    }
};

}  // namespace

TEST(JsonText, InPlaceEscapingOfShortAndLongTexts) {
    const std::vector<std::string> texts = {
        "", "abc", "a/b\r\nc\"d\\e", "////", std::string(76, '/') + "\r\n", [] {
            std::string s;
            for (int i = 0; i < 400; ++i) s += "AB/\n";  // far beyond any small scratch
            return s;
        }()};
    for (const std::string &text : texts) {
        std::string expected = Escaped(text);
        // The call takes no size, so the buffer must already have space for the grown text: "////"
        // becomes 8 characters and gets room 9.
        Guarded buffer(text, expected.size() + 1);
        JSONifyBase64Buffer(buffer.data());
        EXPECT_EQ(std::string(buffer.data()), expected);
        EXPECT_TRUE(buffer.guardIntact()) << "wrote past the escaped text of " << text.size() << " characters";
    }
    JSONifyBase64Buffer(nullptr);
}

TEST(JsonText, BoundedEscapingKeepsWithinItsRoom) {
    std::string text = "ab/cd/ef\n";
    Guarded whole(text, 32);
    JSONifyBuffer(whole.data(), 32);
    EXPECT_EQ(std::string(whole.data()), Escaped(text));

    // Room for 6 characters and the NUL: "ab\/cd" fits, the next escape would not.
    Guarded cut("ab/cd/", 7);
    JSONifyBuffer(cut.data(), 7);
    EXPECT_EQ(std::string(cut.data()), "ab\\/cd");
    EXPECT_TRUE(cut.guardIntact());

    // An escape is never split: room for 3 characters keeps "ab".
    Guarded tight("ab/", 4);
    JSONifyBuffer(tight.data(), 4);
    EXPECT_EQ(std::string(tight.data()), "ab");
    EXPECT_TRUE(tight.guardIntact());
}

TEST(JsonText, EscapingToAFile) {
    std::string text;
    // 2,100 characters grow to 3,500, so reading them back takes several 1,024-byte reads.
    for (int i = 0; i < 700; ++i) text += "x/\r";
    FILE *f = std::tmpfile();
    JSONifyBufferOut(text.c_str(), f);
    JSONifyBufferOut(text.c_str(), nullptr);
    // C streams need a reposition between writing and reading.
    std::rewind(f);
    std::string written;
    char buf[1024];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) written.append(buf, n);
    std::fclose(f);
    EXPECT_EQ(written, Escaped(text));
}
