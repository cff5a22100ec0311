// A started session and a parsed render-options block with an output buffer of its own,
// for the tests of text translation, element ids and formula text.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "render/html/text_translation.h"
#include "support/scratch_env.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/render_options.h"
#include "toolkit/session/session.h"
#include "zvp/charset.h"
#include "zvp/formula.h"
#include "zvp/memory.h"
#include "zvp/status.h"

class TextRenderTest : public ::testing::Test {
protected:
    TextRenderTest() : session(std::make_unique<ZADLsiSession>()) {
        session->InitializeProduct();
        block = reinterpret_cast<xml_properties *>(
            TavixAllocatePtr(session.get(), __LINE__, "texttest", sizeof(xml_properties), 1));
        Parse("");
    }
    ~TextRenderTest() override {
        session->CleanupXMLProperties(block);
        TavixDeallocatePtr(session.get(), block);
    }

    // Parses the property string into a fresh block as an HTML render would, then gives it the
    // test's output buffer (capacity bytes) with the write cursor at its start.
    void Parse(const std::string &properties, size_t capacity = sizeof output) {
        session->CleanupXMLProperties(block);
        std::memset(static_cast<void *>(block), 0, sizeof *block);
        session->PreprocessXMLProperties(block, 0, 0, "HTML", properties.c_str(),
                                         static_cast<WORD>(properties.size()), 0, nullptr);
        block->session = session.get();
        std::memset(output, 0, sizeof output);
        block->output_buffer = output;
        block->buffer_size = static_cast<DWORD>(capacity);
        block->write_cursor = output;
    }

    // The LMBCS form of UTF-8 text.
    static std::string Lmbcs(const std::string &utf8) {
        char out[4096];
        WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), static_cast<WORD>(utf8.size()), out,
                             sizeof out);
        return std::string(out, n);
    }

    // The escaping copy of text appended to an empty destination.
    std::string Escape(const std::string &text, int noNewlineRefs = 0, int forceSpaces = 0, int raw = 0) {
        char dest[4096] = "";
        EXPECT_EQ(CopyEscaped(text, dest, sizeof dest, noNewlineRefs, forceSpaces, raw), 0) << text;
        return dest;
    }
    WORD CopyEscaped(const std::string &text, char *dest, size_t size, int noNewlineRefs = 0, int forceSpaces = 0,
                     int raw = 0) {
        return CopyTranslatedTextToBuffer(block, text.data(), static_cast<WORD>(text.size()), dest, size,
                                          noNewlineRefs, forceSpaces, 0, raw, 0);
    }

    // The compiled bytes of a formula.
    static std::string CompileFormula(const std::string &text) {
        FORMULAHANDLE handle = 0;
        WORD length = 0;
        EXPECT_EQ(NSFFormulaCompile(nullptr, 0, text.data(), static_cast<WORD>(text.size()), &handle, &length,
                                    nullptr, nullptr, nullptr, nullptr, nullptr),
                  NOERROR)
            << text;
        if (!handle) return {};
        std::string bytes(static_cast<const char *>(OSLockObject(handle)), length);
        OSUnlockObject(handle);
        OSMemFree(handle);
        return bytes;
    }

    zvtest::ScratchEnv env;
    std::unique_ptr<ZADLsiSession> session;
    xml_properties *block = nullptr;
    char output[8192];
};

