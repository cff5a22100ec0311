// Pages imported through the loader and processing, rendered back by the system's HTML
// renderer and read by Python's html.parser: the same text, and the same words bold,
// italic, underlined, coloured and sized.
#include <cstdlib>
#include <string>
#include <vector>

#include "render/html/render_kit.h"
#include "render/html/stream.h"
#include "support/python_script.h"
#include "walk_fixture.h"

namespace {

std::vector<zvtest::NativeRecord> gWalked;

// The real walk, keeping a copy of the records it leaves for processing to copy out (the
// walk of the body's; the table generator walks a pre's content through here too).
void WalkAndKeep(chunk_context *chunk, html_import_context *context, Node *node, WORD depth) {
    RecurseOnParsedHTML(chunk, context, node, depth);
    if (depth != 1) return;
    for (record_storage *r = context->record_head; r; r = r->next)
        gWalked.push_back({r->signature, zvtest::Bytes(r->data, r->data + r->length)});
}

// For each page named in the list file (the original, and the rendered page beside it with
// ".out" added): "TEXT <original text> || <rendered text>" when the folded texts differ, and
// one line per style a word of the original has that the rendered page does not give it.
const char kScript[] = R"PY(
import re, sys
from html.parser import HTMLParser

class Styled(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack, self.words, self.text = [], [], []
    def handle_starttag(self, tag, attrs):
        if tag in ('br', 'hr', 'img', 'meta', 'link', 'input', 'col'):
            return
        a = dict(attrs)
        style = (a.get('style') or '').replace(' ', '').lower()
        marks = set()
        if tag in ('b', 'strong') or 'font-weight:bold' in style or 'font-weight:700' in style: marks.add('bold')
        if tag in ('i', 'em') or 'font-style:italic' in style: marks.add('italic')
        if tag == 'u' or 'underline' in style: marks.add('underline')
        if (tag == 'font' and a.get('color')) or re.search(r'(^|;)color:', style): marks.add('colour')
        size = re.search(r'font-size:([^;]*)', style)
        if (tag == 'font' and a.get('size')) or (size and size.group(1) != '10pt'): marks.add('size')
        self.stack.append((tag, marks))
    def handle_endtag(self, tag):
        for i in range(len(self.stack) - 1, -1, -1):
            if self.stack[i][0] == tag:
                del self.stack[i:]
                return
    def handle_data(self, data):
        if any(t in ('style', 'script', 'title', 'head') for t, _ in self.stack):
            return
        self.text.append(data)
        marks = set().union(*[m for _, m in self.stack]) if self.stack else set()
        for w in data.split():
            self.words.append((w, marks))

def read(path):
    p = Styled()
    p.feed(open(path, encoding='utf-8', errors='replace').read())
    return p

for path in open(sys.argv[1]).read().split():
    original, rendered = read(path), read(path + '.out')
    fold = lambda t: ' '.join(''.join(t).split())
    if fold(original.text) != fold(rendered.text):
        print(path, 'TEXT', fold(original.text), '||', fold(rendered.text))
    marked = {}
    for w, m in rendered.words:
        marked.setdefault(w, set()).update(m)
    for w, m in original.words:
        for style in sorted(m - marked.get(w, set())):
            print(path, 'STYLE', w, style)
print('done')
)PY";

class WalkRoundTrip : public WalkTest {
protected:
    // The page imported and rendered back as HTML.
    std::string RoundTrip(const std::string &html) {
        gWalked.clear();
        gHtmlImportServices.walk_body = &WalkAndKeep;
        EXPECT_EQ(LoadInline(html), 0);
        SetUpAsTheEntry();
        EXPECT_LE(ProcessParsedHTML("", ctx.get(), import), 1);
        std::vector<zvtest::NativeRecord> records = gWalked;
        // The faces the import defined, as the note's font table holds them.
        std::vector<CDFACE> faces;
        for (WORD i = 0; i < import->face_cache.count && i < IMPORT_FACE_CACHE_SIZE; ++i) {
            CDFACE face{};
            face.Face = import->face_cache.ids[i];
            std::snprintf(face.Name, sizeof face.Name, "%.*s", static_cast<int>(sizeof face.Name - 1),
                          import->face_cache.names[i]);
            faces.push_back(face);
        }
        zvtest::DrivenRender driven(
            [&](zvtest::RecordBuilder &b) {
                b.PabDefinition(1).PabReference(1);
                for (const zvtest::NativeRecord &r : records) b.Add(r.signature, r.data.data(), r.data.size());
            },
            "HTML", "", ZV_SEGMENT_SIZE, "", faces);
        EXPECT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
        return driven.Text();
    }

    // Imports and renders each page, writes the original as <name><n>.htm and the rendered
    // page beside it with ".out" added, and lets the script judge them all (it prints
    // "done" last and nothing else when all is well). With ZV_KEEP_ROUND_TRIP_PAGES set the
    // rendered pages are also kept there for scripts/validate-html --files.
    void JudgeRenderedPages(const std::vector<std::string> &pages, const std::string &name, const char *script) {
        std::string list, all;
        for (size_t i = 0; i < pages.size(); ++i) {
            SCOPED_TRACE(pages[i]);
            const std::string rendered = RoundTrip(pages[i]);
            const std::string path = env.path(name + std::to_string(i) + ".htm");
            zvtest::WriteFile(path, pages[i]);
            zvtest::WriteFile(path + ".out", rendered);
            list += path + "\n";
            all += path + ":\n" + rendered + "\n";
        }
        zvtest::WriteFile(env.path(name + "s.txt"), list);
        EXPECT_EQ(RunPythonScript("python3", script, env.path(name + "s.txt")), "done\n") << all;
        if (const char *keep = std::getenv("ZV_KEEP_ROUND_TRIP_PAGES"))
            for (size_t i = 0; i < pages.size(); ++i)
                zvtest::WriteFile(std::string(keep) + "/html/" + name + std::to_string(i) + ".html",
                                  zvtest::ReadFile(env.path(name + std::to_string(i) + ".htm.out")));
    }
};

}  // namespace

TEST_F(WalkRoundTrip, RenderedPagesKeepTextAndStyledWords) {
    const std::vector<std::string> pages = {
        "<p>One two three.</p><p>Then <b>bold</b>, <i>italic</i> and <u>underlined</u> words.</p>",
        "<h1>Heading</h1><p>Under the heading.</p><h2>Second</h2><h3>Third</h3><p>After them.</p>",
        "<html><head><style>p{margin-top:0}</style></head><body><h2>Styled</h2><p>Text after.</p></body></html>",
        "<p>Plain <font color=\"red\" size=\"5\">large red <font face=\"Georgia\">inner</font> outer</font> "
        "tail.</p>",
        "<div dir=\"rtl\">mirrored text</div><p>left again</p>",
        "<p>Before the quote.</p><blockquote>Quoted words here.</blockquote><hr><p>After the rule.</p>",
    };
    JudgeRenderedPages(pages, "page", kScript);
}

// A quoted reply rendered back: the quoted paragraphs stand in blocks indented by the quote,
// the older quote deeper, the answer and the text after the quote at the body's margin.
TEST_F(WalkRoundTrip, QuotedRepliesStandIndented) {
    const std::string page = RoundTrip(
        "<p>reply</p><blockquote type=\"cite\"><p>quoted one</p><div>quoted two</div>"
        "<blockquote type=\"cite\"><p>older</p></blockquote></blockquote><p>after</p>");
    // The margin-left of the block the text stands in ("" for none).
    auto margin = [&](const std::string &text) {
        const size_t at = page.find(">" + text + "<");
        const size_t block = page.rfind("<div", at);
        if (at == std::string::npos || block == std::string::npos) return std::string("missing");
        const std::string tag = page.substr(block, page.find('>', block) - block);
        const size_t style = tag.find("margin-left: ");
        return style == std::string::npos ? std::string() : tag.substr(style + 13, tag.find(';', style) - style - 13);
    };
    EXPECT_EQ(margin("reply"), "") << page;
    EXPECT_EQ(margin("quoted one"), "0.25in") << page;
    EXPECT_EQ(margin("quoted two"), "0.25in") << page;
    EXPECT_EQ(margin("older"), "0.50in") << page;
    EXPECT_EQ(margin("after"), "") << page;
}

namespace {

// For each page named in the list file (the original, and the rendered page beside it with
// ".out" added): "LISTS <original> || <rendered>" when the items differ in text, in the
// kinds of the lists around them (outermost first) or in their own marker, and "PRE" when a
// pre's lines do not stand in the rendered page as lines of their own.
const char kListScript[] = R"PY(
import re, sys
from html.parser import HTMLParser

CHECKED = ('vwicn201', 'R0lGODlhBwAHAKUPAAAAAIAAAACAAICAAAAAgIAAgACAgICAgMDAwP8AAAD',
           'R0lGODlhBwAHAIEAAP///wAAAICAgP///ywAAAAABwAHAAACHUyYMGFCgAARBgSYMCFChAgDIgSYECBAhAkTJkwBADs=')
UNCHECKED = ('vwicn200', 'R0lGODlhBwAHAIABAAAAAP///yH5BAEKAAEALAAAAAAHAAcAAAIMhG+hmhu9IAPuoVMAADs=',
             'R0lGODlhBwAHAIEAAP///wAAAICAgP///ywAAAAABwAHAAACHUyYMGFCgAARBgQIMCFAgAgDAgSYECBAhAkTJkwBADs=')
ORDERED = {'1': '1', 'decimal': '1', 'a': 'a', 'lower-alpha': 'a', 'lower-latin': 'a', 'A': 'A',
           'upper-alpha': 'A', 'upper-latin': 'A', 'i': 'i', 'lower-roman': 'i', 'I': 'I', 'upper-roman': 'I'}

def marker(tag, attrs, depth):
    style = attrs.get('style') or ''
    cls = attrs.get('class') or ''
    if any(c in style for c in CHECKED) or cls == 'checked': return 'checked'
    if any(c in style for c in UNCHECKED) or cls == 'unchecked': return 'unchecked'
    kind = re.search(r'list-style-type:\s*([\w-]+)', style)
    value = kind.group(1) if kind else attrs.get('type')
    if tag == 'ol' or (tag == 'li' and value in ORDERED):
        return ORDERED.get(value or '1', '1')
    if value in ('disc', 'circle', 'square'): return value
    return None if tag == 'li' else ('disc', 'circle', 'square')[min(depth, 2)]

class Lists(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.lists, self.items, self.pre, self.text = [], [], [], []
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag in ('ul', 'ol'):
            ul_depth = sum(1 for k, _ in self.lists if k != 'ol') if tag == 'ul' else 0
            own = marker(tag, a, ul_depth)
            self.lists.append((tag, own))
        elif tag == 'li' and self.lists:
            own = marker('li', a, 0) or self.lists[-1][1]
            self.items.append(['>'.join(k for _, k in self.lists[:-1] + [(None, own)]), ''])
        elif tag == 'br':
            self.text.append('\n')
    def handle_endtag(self, tag):
        if tag in ('ul', 'ol') and self.lists: self.lists.pop()
    def handle_data(self, data):
        self.text.append(data)
        if self.items and self.lists: self.items[-1][1] += data

def read(path):
    p = Lists()
    p.feed(open(path, encoding='utf-8', errors='replace').read())
    return p

def shown(p):
    return ['%s %s' % (k, ' '.join(t.split())) for k, t in p.items]

for path in open(sys.argv[1]).read().split():
    original, rendered = read(path), read(path + '.out')
    if shown(original) != shown(rendered):
        print(path, 'LISTS', shown(original), '||', shown(rendered))
    text = ''.join(rendered.text).replace('\xa0', ' ')
    for block in re.findall(r'<pre[^>]*>(.*?)</pre>', open(path).read(), re.S):
        lines = [l for l in block.split('\n') if l.strip()]
        if '\n'.join(lines) not in text:
            print(path, 'PRE', repr(block), '||', repr(text))
print('done')
)PY";

}  // namespace

TEST_F(WalkRoundTrip, RenderedListsKeepTheirNestingKindsAndPreformattedLines) {
    const std::vector<std::string> pages = {
        "<ul><li>one</li><li>two<ul><li>inner</li><li>inner two<ol type=\"a\"><li>deep</li><li>deeper</li></ol>"
        "</li></ul></li><li>three</li></ul><p>after the lists</p>",
        "<ol type=\"A\"><li>first</li><li>second<ol type=\"i\"><li>sub</li></ol></li></ol><p>gap</p>"
        "<ol type=\"I\"><li>roman</li></ol><p>gap</p><ol style=\"list-style-type:decimal\"><li>number</li></ol>",
        "<ul style=\"list-style-type:circle\"><li>round</li></ul><p>gap</p>"
        "<ul style=\"list-style-type:square; margin-left:0.5in\"><li>boxed</li></ul><p>gap</p>"
        "<ul class=\"checked\"><li>done</li></ul><p>gap</p><ul class=\"unchecked\"><li>to do</li></ul>",
        "<ul style=\"margin-left:10%; padding-left:5%\"><li>wide</li><li>margins</li></ul><p>tail</p>",
        "<p>before</p><pre>line one\nline  two\n  indented</pre><dl><dt>term</dt><dd>meaning</dd></dl><p>end</p>",
    };
    JudgeRenderedPages(pages, "list", kListScript);
}
