// The body walk run over a page loaded with the in-memory loader: the chunk writer's
// paragraph state as an operation starts (the default definition, reference 1), the
// starting text font, and the import's record list read back in the tools/cddecode text
// form, one line per record without its offset.
#pragma once

#include <string>
#include <vector>

#include "emit_fixture.h"
#include "import/html/body_walk.h"
#include "import/html/element_slots.h"
#include "import/html/text_runs.h"
#include "tools/cddecode/cddecode.h"
#include "toolkit/chunk/paragraph_defs.h"

class WalkTest : public EmitTest {
protected:
    void SetUp() override {
        EmitTest::SetUp();
        slots_ = gHtmlElementSlots;
        services_ = gHtmlImportServices;
        _CDPABDEFEXT def = DefaultParagraphDefinition();
        std::memcpy(ctx->writer.pabdef_image, &def, sizeof def);
        SetReferenceInForce(ctx.get(), 1);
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

    // Loads the page and prepares the import as the entry does.
    void Prepare(const std::string &html, const std::string &css = "") {
        Load(html, css);
        import->base_pab_id = 1;
        import->font_stack[0] = FONT_MAKE(FONT_FACE_SANS, 0, 0, 10);
        SetItemTextFont(item, import->font_stack[0]);
    }
    // Walks the prepared body.
    void Walk() { RecurseOnParsedHTML(ctx.get(), import, Body() ? Body() : Document(), 1); }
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
    int CountLogged(const std::string &text) const {
        int n = 0;
        for (const std::string &line : log) n += line.find(text) != std::string::npos;
        return n;
    }

    html_element_slots slots_{};
    html_import_services services_{};
};
