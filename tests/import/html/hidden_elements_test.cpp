// Hidden content of elements the parser library does not know, and of elements that the
// page's sheets hide by names holding '-' or '_'.
#include <string>

#include "walk_fixture.h"

// An unknown element hidden by its style attribute or its hidden attribute, or by a sheet
// rule on its class, is left out with all it holds; rules whose names hold '-' or '_' hide
// known elements too. Unknown elements that are not hidden keep their text as before.
TEST_F(WalkTest, HiddenUnknownElementsAndDashedNames) {
    const std::string css = ".mobile-hide{display:none} #side_bar{display:none} .x_y{display:none}";
    Walk("<html><head><style>" + css + "</style></head><body>"
         "<p>one<h style=\"display:none\">h1</h> two</p>"
         "<p>three<x-foo hidden>x1<b>bold</b><x-foo>inner</x-foo></x-foo> four</p>"
         "<p class=\"mobile-hide\">mobile</p><div id=\"side_bar\">side</div><p class=\"a x_y\">under</p>"
         "<p>five<x-foo class=\"mobile-hide\">x2</x-foo> <x-bar class=\"shown\">kept</x-bar></p>"
         "<p><x-foo style=\"display:inline\">inline</x-foo></p>"
         "</body></html>",
         css);
    EXPECT_EQ(Texts(), "one| two|three| four|five|kept|inline") << Listing();
    // As the same page with spans in place of the unknown elements.
    const std::string withUnknown = Listing();
    NextCase();
    Walk("<html><head><style>" + css + "</style></head><body>"
         "<p>one<span style=\"display:none\">h1</span> two</p>"
         "<p>three<span hidden>x1<b>bold</b><span>inner</span></span> four</p>"
         "<p class=\"mobile-hide\">mobile</p><div id=\"side_bar\">side</div><p class=\"a x_y\">under</p>"
         "<p>five<span class=\"mobile-hide\">x2</span> <span class=\"shown\">kept</span></p>"
         "<p><span style=\"display:inline\">inline</span></p>"
         "</body></html>",
         css);
    EXPECT_EQ(Listing(), withUnknown);
}
