// The paragraph hide-formula actions: a formula set on part of an item gives the part
// definitions of its own and leaves the paragraphs outside as they were; an empty formula
// clears the flag and drops the formula records.
#include <string>
#include <vector>

#include "toolkit/chunk/engine_fixture.h"

using namespace enginetest;
using zvtest::RecordBuilder;

namespace {

class HideFormula : public EngineTest {
protected:
    // The stored body as short lines: "DEF 2 hide", "HIDE 3", "REF 3", "REFER 1>2", "TEXT a", "PARA".
    std::vector<std::string> Summary() {
        std::vector<std::string> out;
        for (const auto &[name, line] : DecodedRecords()) {
            const bool hidden = DecodedField(line, "Flags=") == "0x0800";
            const std::string text = DecodedField(line, "text=\"");
            if (name == "PABDEFINITION")
                out.push_back("DEF " + DecodedField(line, "PABID=") + (hidden ? " hide" : ""));
            else if (name == "PABHIDE")
                out.push_back("HIDE " + DecodedField(line, "PABID="));
            else if (name == "PABREFERENCE")
                out.push_back("REF " + DecodedField(line, "PABID="));
            else if (name == "PABFORMULAREF")
                out.push_back("REFER " + DecodedField(line, "SourcePABID=") + ">" + DecodedField(line, "DestPABID="));
            else if (name == "TEXT")
                out.push_back("TEXT " + text.substr(0, text.size() - 1));
            else if (name == "PARAGRAPH")
                out.push_back("PARA");
            else
                out.push_back(name);
        }
        return out;
    }
    void SetFormula(const char *definition, const char *formula) {
        TavixRTChunk *chunk = item->DefineChunk(definition);
        ASSERT_NE(chunk, nullptr);
        EXPECT_EQ(chunk->SetPropertyText("HideFormula", formula, 0), 1);
        EXPECT_EQ(chunk->status, 0);
        delete chunk;
    }
};

using Lines = std::vector<std::string>;

TEST_F(HideFormula, EmptyFormulaOnTheWholeItemClearsEveryFlagAndFormula) {
    CDPABDEFEXT hidden = {};
    hidden.Header = {SIG_CD_PABDEFINITION, CDPABDEFINITION_SIZE};
    hidden.LeftMargin = hidden.FirstLineLeftMargin = 1440;
    hidden.Flags = 0x0800;
    CDPABHIDE hide = {};
    hide.PABID = 1;
    CDPABFORMULAREF refer = {};
    refer.SourcePABID = 1;
    refer.DestPABID = 2;
    RecordBuilder b;
    hidden.PABID = 1;
    b.PabDefinition(hidden).Add(SIG_CD_PABHIDE, hide, std::string("ZVF1\x05\0@True\0", 12));
    hidden.PABID = 2;
    b.PabDefinition(hidden).PabReference(1).Text("a").Paragraph().PabReference(2).Add(SIG_CD_PABFORMULAREF, refer);
    b.Text("b");
    Bind(b);
    SetFormula("Everything", "");
    EXPECT_EQ(Summary(), (Lines{"DEF 1", "DEF 2", "REF 1", "TEXT a", "PARA", "REF 2", "TEXT b"}));
}

TEST_F(HideFormula, FormulaInMidParagraphGetsADefinitionOfItsOwn) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("mid").Text("dle").Paragraph().Text("next");
    Bind(b);
    SetFormula("Text 'dle' 1", "@True");
    EXPECT_EQ(Summary(), (Lines{"DEF 1", "REF 1", "TEXT mid", "DEF 3 hide", "HIDE 3", "REF 3", "TEXT ", "TEXT dle",
                                "PARA", "TEXT next"}));
}

TEST_F(HideFormula, OutsideParagraphsKeepTheirDefinition) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("a").Paragraph().PabDefinition(2).PabReference(2).Text("b");
    b.Paragraph().PabReference(2).Text("c");
    Bind(b);
    SetFormula("Paragraph 2", "@True");
    // The part begins with its paragraph record: no definition in front of it. Its own
    // definition is renumbered; the third paragraph gets its old one back.
    EXPECT_EQ(Summary(), (Lines{"DEF 1", "REF 1", "TEXT a", "PARA", "DEF 5 hide", "HIDE 5", "REF 5", "TEXT b", "PARA",
                                "DEF 2", "REF 2", "TEXT c"}));
}

TEST_F(HideFormula, FurtherDefinitionsReferToTheFirstFormula) {
    RecordBuilder b;
    b.PabDefinition(1).PabDefinition(2).PabReference(1).Text("a").Paragraph().PabReference(2).Text("b");
    Bind(b);
    SetFormula("Everything", "Subject = \"x\"");
    EXPECT_EQ(Summary(), (Lines{"DEF 1 hide", "HIDE 1", "DEF 2 hide", "REF 1", "TEXT a", "PARA", "REF 2",
                                "REFER 1>2", "TEXT b"}));
    TavixRTChunk *chunk = item->DefineChunk("Everything");
    char text[64];
    chunk->GetPropertyText("HideFormula", text, sizeof text - 1);
    EXPECT_STREQ(text, "Subject = \"x\"");
    delete chunk;
}

}  // namespace
