// An import loaded from a text, ready for its emitters: the unit factors and size table that
// processing sets, the document's character set UTF-8, the style elements' rules in the
// store, and the import's record list read back as one line per record.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "import/html/css_load.h"
#include "import/html/record_list.h"
#include "import_fixture.h"
#include "toolkit/records/record_storage.h"
#include "zvp/cdrecords.h"
#include "zvp/charset.h"

class EmitTest : public ImportTest {
protected:
    void TearDown() override {
        FreeList();
        delete import->css_rules;
        delete import->css_rules_extra;
        delete import->css_display_rules;
        import->css_rules = import->css_rules_extra = import->css_display_rules = nullptr;
        gHtmlImportHooks = {};
        ImportTest::TearDown();
    }

    // Loads the page; `css` goes into the rule store.
    void Load(const std::string &html, const std::string &css = "") {
        ASSERT_EQ(LoadInline(html), 0);
        import->pixel_multiplier = 15.0f;
        import->em_multiplier = 0.15f;
        import->cm_factor = 0.3937f;
        import->mm_factor = 0.03937f;
        import->pt_factor = 1.0f / 72.0f;
        import->base_point_size = 10;
        const BYTE sizes[7] = {8, 10, 12, 14, 18, 24, 32};
        std::copy(sizes, sizes + 7, import->html_font_sizes);
        import->csid = NLS_CS_UTF8;
        if (!css.empty()) ParseAndLoadCSS(import, nullptr, css.data(), static_cast<WORD>(css.size()));
    }

    // The first text node holding `text`.
    Node *TextHolding(const std::string &text) const {
        for (Node *n = import->document; n; n = NextNodeBelow(import->document, n, 0))
            if (n->type == TextNode && Text(n).find(text) != std::string::npos) return n;
        ADD_FAILURE() << "no text node holds " << text;
        return nullptr;
    }

    std::vector<record_storage *> Records() const {
        std::vector<record_storage *> out;
        for (record_storage *r = import->record_head; r; r = r->next) out.push_back(r);
        return out;
    }

    static WORD Word(const BYTE *at) { return static_cast<WORD>(at[0] | (at[1] << 8)); }
    static FONTID FontOf(const record_storage *r) {
        FONTID font;
        std::memcpy(&font, r->data + 4, sizeof font);
        return font;
    }
    static std::string TextOf(const record_storage *r) {
        return std::string(reinterpret_cast<const char *>(r->data) + 8, Word(r->data + 2) - 8);
    }
    // "face/attributes/colour/size" of a font.
    static std::string FontText(FONTID f) {
        char out[40];
        std::snprintf(out, sizeof out, "%u/%02X/%u/%u", FONT_FACE(f), FONT_ATTRIB(f), FONT_COLOR(f), FONT_SIZE(f));
        return out;
    }

    // One line per record of the list: "TEXT <font> <text>" (RTL for 0xFFE4), "BEGIN <sig>",
    // "END <sig>", "COLOR <flags> <r> <g> <b>", else the signature in hex.
    std::vector<std::string> Summary() const {
        std::vector<std::string> out;
        char line[96];
        for (const record_storage *r : Records()) {
            if (r->signature == SIG_CD_TEXT || r->signature == SIG_CD_RTLTEXT) {
                out.push_back(std::string(r->signature == SIG_CD_TEXT ? "TEXT " : "RTL ") + FontText(FontOf(r)) + " " +
                              TextOf(r));
            } else if (r->signature == SIG_CD_BEGIN || r->signature == SIG_CD_END) {
                std::snprintf(line, sizeof line, "%s %04X", r->signature == SIG_CD_BEGIN ? "BEGIN" : "END",
                              Word(r->data + 4));
                out.push_back(line);
            } else if (r->signature == SIG_CD_COLOR) {
                std::snprintf(line, sizeof line, "COLOR %04X %u %u %u", Word(r->data + 2), r->data[4], r->data[5],
                              r->data[6]);
                out.push_back(line);
            } else {
                std::snprintf(line, sizeof line, "%04X", r->signature);
                out.push_back(line);
            }
        }
        return out;
    }

    void FreeList() {
        for (record_storage *r = import->record_head; r;) {
            record_storage *next = r->next;
            ReleaseRecordStorage(r);
            r = next;
        }
        import->record_head = import->record_tail = import->insert_after = import->last_record = nullptr;
    }
};
