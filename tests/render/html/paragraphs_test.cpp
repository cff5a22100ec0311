// Paragraphs on rendered bodies: the element each paragraph opens in the class, inline
// and legacy forms, alignment, hidden paragraphs, and the text tests.
#include <gtest/gtest.h>

#include "render/html/paragraphs.h"
#include "render_kit.h"
#include "toolkit/api/rtitem.h"

namespace {

using zvtest::RecordBuilder;
using zvtest::RenderFixture;
using zvtest::RenderKit;

std::string Render(std::function<void(RecordBuilder &)> build, const std::string &properties,
                   const char *format = "HTML") {
    RenderKit kit(RenderFixture{"paragraphs", std::move(build), {}, {}});
    return kit.Render(format, properties).text;
}

TEST(Paragraphs, ProbeSection) {
    RenderKit kit(zvtest::FindRenderFixture("section"));
    std::cout << kit.Render("HTML", "Generation=Document").text << "\n";
    std::cout << kit.Render("HTML", "Generation=Document SectionsInCSS=Yes MoveStylesInline=No").text << "\n";
    std::cout << kit.Render("HTML", "Generation=Document ZuvoLinksSections=No SectionsInCSS=Yes").text << "\n";
}

TEST(Paragraphs, Probe) {
    std::string out = Render(
        [](RecordBuilder &b) {
            CDPABDEFEXT bullet{};
            bullet.PABID = 5; bullet.LeftMargin = 1800; bullet.FirstLineLeftMargin = 1440; bullet.Flags = PABFLAG_BULLET;
            CDPABDEFEXT deep = bullet; deep.PABID = 6; deep.LeftMargin = 2520; deep.FirstLineLeftMargin = 2160;
            CDPABDEFEXT num = bullet; num.PABID = 7; num.Flags = PABFLAG_NUMBEREDLIST; num.Flags2 = 0x0802;
            b.PabDefinition(3).PabDefinition(bullet).PabDefinition(deep).PabDefinition(num);
            b.PabReference(3).Text("one").Paragraph();
            b.PabReference(5).Text("b1").Paragraph();
            b.PabReference(5).Text("b2").Paragraph();
            b.PabReference(6).Text("d1").Paragraph();
            b.PabReference(5).Text("b3").Paragraph();
            b.PabReference(7).Text("n1").Paragraph();
            b.PabReference(3).Text("two").Paragraph();
        },
        "MoveStylesInline=No Generation=Document");
    std::cout << out << "\n";
}

}  // namespace
