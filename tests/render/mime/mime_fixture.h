// A session, a scratch database and one open note for the MIME writer's tests, and the
// check of written messages by Python's email package.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "render/mime/directory_answers.h"
#include "render/mime/mime_parts.h"
#include "support/python_script.h"
#include "support/scratch_env.h"
#include "toolkit/encode/base64.h"
#include "toolkit/session/log_capture.h"
#include "toolkit/session/session.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

class MimeNoteTest : public ::testing::Test {
protected:
    explicit MimeNoteTest(const std::string &ini = "") : env(ini), session(std::make_unique<ZADLsiSession>()) {
        session->InitializeProduct();
    }
    void SetUp() override {
        // Each test is a run of its own: no directory answers remembered from another
        // test's directory (a test that plays a batch run leaves remembering on).
        ForgetDirectoryAnswers();
        ASSERT_EQ(NSFDbCreate("mail.nsf"), NOERROR);
        ASSERT_EQ(NSFDbOpen("mail.nsf", &db), NOERROR);
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    }
    void TearDown() override {
        if (note) NSFNoteClose(note);
        if (db) NSFDbClose(db);
    }

    void SetText(const char *name, const std::string &text) {
        ASSERT_EQ(NSFItemSetText(note, name, text.data(), static_cast<WORD>(text.size())), NOERROR);
    }
    void SetList(const char *name, const std::vector<std::string> &entries) {
        NSFItemDelete(note, name, static_cast<WORD>(std::strlen(name)));
        for (const std::string &e : entries)
            ASSERT_EQ(NSFItemAppendTextList(note, name, e.data(), static_cast<WORD>(e.size()), TRUE), NOERROR);
    }
    // Appends an item value given without its type word.
    void Append(const char *name, WORD type, const std::string &value, WORD flags = 0) {
        ASSERT_EQ(NSFItemAppend(note, flags, name, static_cast<WORD>(std::strlen(name)), type, value.data(),
                                static_cast<DWORD>(value.size())),
                  NOERROR);
    }
    // Appends one MIME part item.
    void AddPart(DWORD flags, BYTE type, const std::string &boundary, const std::string &headers,
                 const std::string &body, const char *name = "Body") {
        ASSERT_EQ(AppendMimePartItem(note, name, flags, type, boundary, headers, body), NOERROR);
    }
    // The MIME part items of that name, in order: part type (-1 for an item that is no
    // MIME part), flags and texts.
    struct StoredPart {
        int type;
        DWORD flags;
        std::string boundary, headers, body;
    };
    std::vector<StoredPart> StoredParts(const char *name = "Body") {
        std::vector<StoredPart> parts;
        const WORD nameLength = static_cast<WORD>(std::strlen(name));
        BLOCKID item{}, value{};
        DWORD length = 0;
        STATUS s = NSFItemInfo(note, name, nameLength, &item, nullptr, &value, &length);
        while (s == NOERROR) {
            mime_part_view view{};
            auto *base = static_cast<const BYTE *>(OSLockObject(value.pool));
            if (ReadMimePartValue(base + value.block, length, &view))
                parts.push_back({view.header.PartType, view.header.Flags, std::string(view.boundary),
                                 std::string(view.headers), std::string(view.body)});
            else
                parts.push_back({-1, 0, {}, {}, {}});
            OSUnlockObject(value.pool);
            s = NSFItemInfoNext(note, item, name, nameLength, &item, nullptr, &value, &length);
        }
        return parts;
    }
    std::string Text(const char *name) {
        char buffer[4096];
        NSFItemGetText(note, name, buffer, sizeof buffer);
        return buffer;
    }

    zvtest::ScratchEnv env;
    std::unique_ptr<ZADLsiSession> session;
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;
};

using zvtest::CaptureFile;

// Runs Python's email package (policy default) over the message file and returns what
// the script prints: "DEFECT ..." lines for every defect of every part, then one line per
// leaf part, "<content type>|<hex of its decoded payload>", then "HEADER name: value" for
// each top-level header. Empty when python3 is missing.
inline bool HavePython() {
    static const bool have = std::system("python3 -c 'import email' >/dev/null 2>&1") == 0;
    return have;
}

inline std::string PythonEmailReport(const std::string &path) {
    static const char kScript[] =
        "import sys, email, email.policy\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
        "for part in m.walk():\n"
        "    for d in part.defects: print('DEFECT', type(d).__name__)\n"
        "for part in m.walk():\n"
        "    if part.is_multipart(): continue\n"
        "    print(part.get_content_type() + '|' + (part.get_payload(decode=True) or b'').hex())\n"
        "for k, v in m.items(): print('HEADER ' + k + ': ' + str(v))\n";
    return RunPythonScript("python3", kScript, path);
}

// Base64 of the bytes in lines ending in CRLF, as a part's body holds it.
inline std::string Base64Lines(const std::string &bytes) {
    std::string out(bytes.size() * 2 + 8, '\0');
    const DWORD n = GenerateBase64StreamFromBuffer(nullptr, out.data(), reinterpret_cast<const BYTE *>(bytes.data()),
                                                   static_cast<DWORD>(bytes.size()), nullptr, B64_MODE_CRLF, 1);
    out.resize(n);
    return out;
}

// Quoted-printable with every byte beyond ASCII, and '=', as an escape (lines as they are).
inline std::string QuotedPrintableOf(const std::string &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80 && c != '=') {
            out += c;
        } else {
            out += '=';
            out += digits[b >> 4];
            out += digits[b & 15];
        }
    }
    return out;
}

inline std::string Hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
