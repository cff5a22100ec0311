// Blocks nested in one another, imported and rendered again: each text stands in the lists,
// items, cells and indented or aligned blocks the page gives it, no item is added or lost,
// and the item is valid rich text (the fixture's import checks it).
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "engine_import_fixture.h"
#include "render/html/markup_check.h"

namespace {

class NestedBlocks : public EngineImportTest {};

// The value of `name` in a tag's attributes or its style ("" when absent), without quotes.
std::string TagValue(const std::string &tag, const std::string &name) {
    const size_t at = tag.find(name);
    if (at == std::string::npos) return "";
    size_t from = at + name.size();
    while (from < tag.size() && (tag[from] == '=' || tag[from] == ':' || tag[from] == ' ' || tag[from] == '\'' ||
                                 tag[from] == '"'))
        ++from;
    const size_t end = tag.find_first_of("'\"; >", from);
    return tag.substr(from, end - from);
}

// Each text of a rendered page, "text[where]", where lists, items, cells and the blocks
// that set their text in or align it stand around it, outermost first: "ul", "ol", an item
// by its number in its list ("li2", a list's start counted; "li-" for one without a
// marker), "td", and for a div or p its margin ("0.25in") or alignment ("center", "right").
std::string Placed(const std::string &page) {
    static const char *const kVoid[] = {"br", "img", "hr", "meta", "link", "input", "col", "area", "base"};
    std::vector<std::pair<std::string, std::string>> open;  // element name, its label
    std::vector<int> items;                                  // items so far of each open list
    std::string out, text;
    auto flush = [&] {
        std::string words;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text.compare(i, 6, "&nbsp;") == 0) {
                words += ' ';
                i += 5;
            } else {
                words += text[i];
            }
        }
        text.clear();
        const size_t first = words.find_first_not_of(" \n\t"), last = words.find_last_not_of(" \n\t");
        if (first == std::string::npos) return;
        std::string where;
        for (const auto &[name, label] : open)
            if (!label.empty()) where += (where.empty() ? "" : " ") + label;
        out += (out.empty() ? "" : " ") + words.substr(first, last - first + 1) + "[" + where + "]";
    };
    const size_t body = page.find("<body");
    for (size_t at = body == std::string::npos ? 0 : page.find('>', body) + 1; at < page.size();) {
        if (page[at] != '<') {
            text += page[at++];
            continue;
        }
        const size_t end = page.find('>', at);
        if (end == std::string::npos) break;
        const std::string tag = page.substr(at + 1, end - at - 1);
        at = end + 1;
        if (tag.empty() || tag[0] == '!') continue;
        const bool closing = tag[0] == '/';
        const std::string name = tag.substr(closing ? 1 : 0, tag.find_first_of(" \t\n/>", closing ? 1 : 0) - (closing ? 1 : 0));
        if (name == "br") text += ' ';
        if (std::find(std::begin(kVoid), std::end(kVoid), name) != std::end(kVoid)) continue;
        flush();
        if (closing) {
            for (size_t i = open.size(); i-- > 0;)
                if (open[i].first == name) {
                    for (size_t j = i; j < open.size(); ++j)
                        if (open[j].first == "ul" || open[j].first == "ol") items.pop_back();
                    open.resize(i);
                    break;
                }
            continue;
        }
        std::string label;
        if (name == "ul" || name == "ol") {
            label = name;
            const std::string start = TagValue(tag, "start");
            items.push_back(start.empty() ? 0 : std::stoi(start) - 1);
        }
        if (name == "li") {
            const bool marked = tag.find("list-style-type: none") == std::string::npos;
            label = marked && !items.empty() ? "li" + std::to_string(++items.back()) : "li-";
        }
        if (name == "td" || name == "th") label = "td";
        if (name == "div" || name == "p") {
            const std::string align = TagValue(tag, "align"), margin = TagValue(tag, "margin-left");
            if (align == "center" || align == "right") label = align;
            if (!margin.empty() && margin != "0.00in" && margin != "0.0in") label += (label.empty() ? "" : " ") + margin;
        }
        open.emplace_back(name, label);
    }
    flush();
    return out;
}

}  // namespace

TEST_F(NestedBlocks, EachTextStandsWhereThePageSetsIt) {
    const struct {
        const char *html, *placed;
    } cases[] = {
        // A heading that opens a centred cell: in the cell's own paragraph, centred.
        {"<table><tr><td align=\"center\"><h1>Title</h1></td></tr></table><p>After</p>", "Title[td center] After[]"},
        // A list in a cell of a table in a numbered item: the items after it keep their
        // numbers, and text after the cell's list is no item.
        {"<ol><li>outer<table><tr><td><ol><li>one two</li></ol></td></tr></table></li><li>outer two</li>"
         "<li>outer three</li></ol>",
         "outer[ol li1] one two[ol li1 td ol li1] outer two[ol li2] outer three[ol li3]"},
        {"<ol><li>outer<table><tr><td><ul><li>one two</li></ul>more</td></tr></table></li><li>outer two</li></ol>",
         "outer[ol li1] one two[ol li1 td ul li1] more[ol li1 td] outer two[ol li2]"},
        // Text after a quote in a cell of a table in an item: at the cell's level, no item.
        {"<ul><li>I1a<table><tr><td>C0a<blockquote>Q1a</blockquote>C0b</td></tr></table></li></ul>",
         "I1a[ul li1] C0a[ul li1 td] Q1a[ul li1 td 0.25in] C0b[ul li1 td]"},
        {"<ul><li>I1a<table><tr><td><p>C0a</p><blockquote><p>Q1a</p></blockquote><p>C0b</p></td></tr></table></li></ul>",
         "I1a[ul li1] C0a[ul li1 td] Q1a[ul li1 td 0.25in] C0b[ul li1 td]"},
        // Blocks at an item's own level stay in the item, each on a line of its own.
        {"<ul><li><p>I1one</p></li><li><p>I1two</p></li></ul>", "I1one[ul li1] I1two[ul li2]"},
        {"<ol><li><p>N1one</p><p>N1more</p></li><li><h3>N1two</h3>N1text</li></ol>",
         "N1one N1more[ol li1] N1two[ol li2] N1text[ol li2]"},
        // A quote in an item stands deeper than the item's text, and the item's text after it
        // (after a nested list or a table too) at the item's indent, in no item of its own.
        // Rich text has no paragraph that goes on in an item: the list after it is a list of
        // its own, a numbered one counting on.
        {"<ul><li>I1item<blockquote>Q1a<blockquote>Q2a</blockquote></blockquote>I1after</li><li>I1next</li></ul>",
         "I1item[ul li1] Q1a[0.50in] Q2a[0.75in] I1after[0.25in] I1next[ul li1]"},
        {"<ul><li>I1a<ul><li>I2a</li></ul>I1after</li><li>I1b</li></ul>",
         "I1a[ul li1] I2a[ul li1 ul li1] I1after[0.25in] I1b[ul li1]"},
        {"<ol><li>N1a<ol><li>N2a</li></ol>N1after</li><li>N1b</li></ol>",
         "N1a[ol li1] N2a[ol li1 ol li1] N1after[0.25in] N1b[ol li2]"},
        {"<ul><li>I1a<table><tr><td>cell</td></tr></table>I1after</li><li>I1b</li></ul>",
         "I1a[ul li1] cell[ul li1 td] I1after[0.25in] I1b[ul li1]"},
        // A table in a block, or in a cell's item, of an item: no item of its own after it,
        // and the cell's text after the item's list in no item.
        {"<ol><li>N1a<fieldset>F2a<table><tr><td>C3a</td></tr></table>F2b</fieldset>N1b</li></ol>",
         "N1a F2a[ol li1] C3a[ol li1 td] F2b N1b[0.25in]"},
        {"T0a<table><tr><td>C1a<ol><li>N2a<table><tr><td>C3a</td></tr></table>N2b</li></ol>C1b</td></tr></table>T0z",
         "T0a[] C1a[td] N2a[td ol li1] C3a[td ol li1 td] N2b[td ol li1] C1b[td] T0z[]"},
        // A list in a quote in an item: the quote's text after it stays in the quote.
        {"<ul><li>I1a<blockquote>Q2a<ul><li>I3a</li></ul>Q2b</blockquote>I1b</li></ul>",
         "I1a[ul li1] Q2a[0.50in] I3a[ul li1] Q2b[0.50in] I1b[0.25in]"},
        // Numbered items that open with a list: each keeps its number.
        {"<ol><li><ul><li>a</li><li>b</li></ul></li><li><ul><li>c</li></ul></li></ol>",
         "a[ol li1 ul li1] b[ol li1 ul li2] c[ol li2 ul li1]"},
        // A table after a list stands in no item of it, nor does the text after the table.
        {"<ul><li>I1a</li></ul><table><tr><td>cell</td></tr></table>T0after", "I1a[ul li1] cell[td] T0after[]"},
        {"<ul><li>I1a</li></ul><table><tr><td>cell</td></tr></table><h2>H0</h2>T0after",
         "I1a[ul li1] cell[td] H0[] T0after[]"},
        // A block's settings end with it, a heading after it between; two headings in a row
        // leave the text after them in the paragraph in force before the first.
        {"T0a<center>C0c<table><tr><td>cell</td></tr></table></center><h2>H0</h2>T0after",
         "T0a[] C0c[center] cell[center center td] H0[] T0after[]"},
        {"T0a<div style=\"margin-left:40px\">D0c<table><tr><td>cell</td></tr></table></div><h2>H0</h2>T0after",
         "T0a[] D0c[0.42in] cell[0.42in td] H0[] T0after[]"},
        {"<h2>H1</h2><h3>H2</h3>T0after", "H1[] H2[] T0after[]"},
        // Blocks with a margin inside one with a margin stand at its margin, and so does a quote
        // there; inside the quote the margins add up again, each level deeper.
        {"T0a<div style=\"margin-left:40px\">M1a<div style=\"margin-left:40px\">M2a<blockquote>Q3a Q3b</blockquote>"
         "M2b</div>M1b</div>T0b",
         "T0a[] M1a[0.42in] M2a[0.42in] Q3a Q3b[0.42in] M2b[0.42in] M1b[0.42in] T0b[]"},
        {"T0a<div style=\"margin-left:40px\">M1a<blockquote>Q2a<div style=\"margin-left:40px\">M3a M3b</div>Q2b"
         "</blockquote>M1b</div>T0b",
         "T0a[] M1a[0.42in] Q2a[0.42in] M3a M3b[0.83in] Q2b[0.42in] M1b[0.42in] T0b[]"},
        // Quoted text stays in the quote after a p, a line break or a pre; a table in a quote
        // after a p or after headings stands in the quote.
        {"T0a<blockquote><p>Q1a</p>Q1b</blockquote>T0after", "T0a[] Q1a[0.25in] Q1b[0.25in] T0after[]"},
        {"T0a<blockquote><p>Q1a</p><br>Q1b</blockquote>", "T0a[] Q1a[0.25in] Q1b[0.25in]"},
        {"T0a<blockquote>Q1a<pre>P1a\n</pre>Q1b</blockquote>", "T0a[] Q1a[0.25in] P1a[0.25in td] Q1b[0.25in]"},
        {"<blockquote><p>Q1a</p><table><tr><td>C1a</td></tr></table></blockquote>", "Q1a[0.25in] C1a[0.25in td]"},
        {"<h4>H</h4><p>P</p><blockquote><table><tr><td>C1a</td></tr></table></blockquote>", "H[] P[] C1a[0.25in td]"},
        // An empty fieldset keeps the words around it apart, and so does a block after a table.
        {"Q1a<fieldset></fieldset>Q1b", "Q1a[] Q1b[]"},
        {"T0a<table><tr><td>C1a</td></tr></table><p>P0a</p>T0b<div>D0a</div>T0c", "T0a[] C1a[td] P0a[] T0b[] D0a[] T0c[]"},
        // Ordered lists in divs, as a DocBook page writes them: every item in its list; lists
        // left open in one another, empty or straight inside another, show no item.
        {"<div class=\"orderedlist\"><ol type=\"A\"><ol type=\"1\"></div>21.6.2. Analysis<ol type=\"1\"><li>L1a</li></ol>",
         "21.6.2. Analysis[] L1a[ol li1]"},
        {"<div class=\"orderedlist\"><ol type=\"1\"><li><div class=\"itemizedlist\"><ul><li><p>a</p></li>"
         "<li><p>b</p></li></ul></div></li><li><p>c</p></li></ol></div>",
         "a[ol li1 ul li1] b[ol li1 ul li2] c[ol li2]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.html);
        ASSERT_EQ(ImportBody(std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>") + c.html +
                             "</body></html>"),
                  NOERROR);
        const std::string page = Rendered();
        EXPECT_EQ(Placed(page), c.placed) << page;
        EXPECT_EQ(zvtest::MarkupFault(page), "") << page;
        EXPECT_EQ(zvtest::ListNestingFault(page), "") << page;
    }
}
