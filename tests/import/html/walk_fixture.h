// The body walk run over a page loaded with the in-memory loader: the chunk writer's
// paragraph state as an operation starts (the default definition, reference 1), the
// starting text font, and the import's record list read back in the tools/cddecode text
// form, one line per record without its offset.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "emit_fixture.h"
#include "import/html/body_walk.h"
#include "import/html/element_slots.h"
#include "import/html/text_runs.h"
#include "tools/cddecode/cddecode.h"
#include "tools/cddecode/validity.h"
#include "toolkit/chunk/paragraph_defs.h"

class WalkTest : public EmitTest {
protected:
    void SetUp() override {
        EmitTest::SetUp();
        slots_ = gHtmlElementSlots;
        services_ = gHtmlImportServices;
        ResetParagraphs();
        ctx->paragraph_record[0] = static_cast<BYTE>(SIG_CD_PARAGRAPH);
        ctx->paragraph_record[1] = 2;
        gSession_ = session.get();  // colour readers leave their colour in the process's session
    }
    void TearDown() override {
        gHtmlElementSlots = slots_;
        gHtmlImportServices = services_;
        gImportRecordFailures = 0;
        gSession_ = nullptr;
        EmitTest::TearDown();
    }

    // The writer's paragraph state as an operation starts: the default definition, reference 1.
    void ResetParagraphs() {
        _CDPABDEFEXT def = DefaultParagraphDefinition();
        std::memcpy(ctx->writer.pabdef_image, &def, sizeof def);
        SetReferenceInForce(ctx.get(), 1);
        ctx->last_pab_id = 0;
    }
    // An empty record list and the paragraph state of a new operation, for the next case.
    void NextCase() {
        FreeList();
        ResetParagraphs();
    }

    // Loads the page and prepares the import as the entry does.
    void Prepare(const std::string &html, const std::string &css = "") {
        Load(html, css);
        import->base_pab_id = 1;
        import->font_stack[0] = FONT_MAKE(FONT_FACE_SANS, 0, 0, 10);
        SetItemTextFont(item, import->font_stack[0]);
    }
    // The import set up as its entry does for a whole page: base size, paragraph id, the
    // seven HTML font sizes and the starting text font.
    void SetUpAsTheEntry() {
        import->base_point_size = 10;
        import->base_pab_id = 1;
        const BYTE sizes[7] = {8, 10, 12, 14, 18, 24, 32};
        std::copy(sizes, sizes + 7, import->html_font_sizes);
        import->font_stack[0] = FONT_MAKE(FONT_FACE_SANS, 0, 0, 10);
        SetItemTextFont(item, import->font_stack[0]);
    }
    // Walks the prepared body. A walk that lost no record, with the real element importers
    // (a test's stand-in writes only what the test needs), leaves valid rich text: every
    // reference names a definition written before it (or the paragraph in force as the walk
    // began), every begin its end.
    void Walk() {
        const unsigned before = ReferenceInForce(ctx.get());
        RecurseOnParsedHTML(ctx.get(), import, Body() ? Body() : Document(), 1);
        const bool real = std::memcmp(&gHtmlElementSlots, &slots_, sizeof slots_) == 0 &&
                          std::memcmp(&gHtmlImportServices, &services_, sizeof services_) == 0;
        if (real && import->status != 263 && !import->out_of_memory && gImportRecordFailures == 0) {
            cddecode::Validity check;
            check.AssumeDefined(before);
            for (record_storage *r : Records()) check.AddRecords(r->data, r->length, true);
            EXPECT_EQ(check.Problems(), "") << Listing();
        }
    }
    void Walk(const std::string &html, const std::string &css = "") {
        Prepare(html, css);
        Walk();
    }

    // One record in the text form: its signature name onwards.
    static std::string Line(const record_storage *r) {
        std::string line = cddecode::DecodeCompositeRecords(r->data, r->length);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        const size_t blank = line.find(' ');
        return blank == std::string::npos ? line : line.substr(blank + 1);
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        for (record_storage *r : Records()) out.push_back(Line(r));
        return out;
    }
    // The records as one text, a line each.
    std::string Listing() const {
        std::string out;
        for (const std::string &l : Lines()) out += l + "\n";
        return out;
    }
    // Signature names only ("PARAGRAPH PABREFERENCE TEXT").
    std::string Kinds() const {
        std::string out;
        for (const std::string &l : Lines()) out += (out.empty() ? "" : " ") + l.substr(0, l.find(' '));
        return out;
    }
    // The texts of the text records, joined by "|".
    std::string Texts() const {
        std::string out;
        for (record_storage *r : Records())
            if (IsTextSignature(r->signature) && r->length > 8) out += (out.empty() ? "" : "|") + TextOf(r);
        return out;
    }
    // The list style of a paragraph definition record ("Bullet", "Circle_List", ...; "-"
    // for none), as the paragraph property text names it.
    static std::string ListStyle(const record_storage *definition) {
        if (!definition) return "?";
        char text[1100] = "";
        DumpParagraph(reinterpret_cast<const CDPABDEFINITION *>(definition->data), text, 0);
        for (const char *word : {"Bullet", "Checked_List", "Circle_List", "Square_List", "Unchecked_List",
                                 "Lower_Alpha_List", "Lower_Roman_List", "Upper_Alpha_List", "Upper_Roman_List",
                                 "Numbered_List"})
            if (std::strstr(text, (std::string(" ") + word + " ").c_str()) ||
                std::strncmp(text, (std::string(word) + " ").c_str(), std::strlen(word) + 1) == 0)
                return word;
        return "-";
    }
    // The definition each text with text refers to (the nearest reference before it and the
    // latest definition of that id before the reference): "text:Style" joined by blanks.
    // The item's starting paragraph (id 1, the default definition, whose record the writer
    // wrote before the import's) is plain; definitions of other ids no earlier record
    // defines show as "?".
    std::string ItemStyles() const {
        return ItemsBy([](const record_storage *d, WORD id) { return d || id != 1 ? ListStyle(d) : std::string("-"); });
    }
    // The same with the PAB id the texts refer to ("text:id").
    std::string ItemIds() const {
        return ItemsBy([](const record_storage *d, WORD id) {
            return d || id == 1 ? std::to_string(id) : std::string("?");
        });
    }
    template <class Show>
    std::string ItemsBy(Show show) const {
        std::map<WORD, const record_storage *> defined;
        const record_storage *current = nullptr;
        WORD id = 1;
        std::string out;
        for (record_storage *r : Records()) {
            if (r->signature == SIG_CD_PABDEFINITION) defined[static_cast<WORD>(r->data[4] | (r->data[5] << 8))] = r;
            if (r->signature == SIG_CD_PABREFERENCE) {
                id = static_cast<WORD>(r->data[2] | (r->data[3] << 8));
                auto found = defined.find(id);
                current = found == defined.end() ? nullptr : found->second;
            }
            if (IsTextSignature(r->signature) && r->length > 8)
                out += (out.empty() ? "" : " ") + TextOf(r) + ":" + show(current, id);
        }
        return out;
    }
    int Count(WORD signature) const {
        int n = 0;
        for (record_storage *r : Records()) n += r->signature == signature;
        return n;
    }

    int CountLogged(const std::string &text) const {
        int n = 0;
        for (const std::string &line : log) n += line.find(text) != std::string::npos;
        return n;
    }

    html_element_slots slots_{};
    html_import_services services_{};
};
