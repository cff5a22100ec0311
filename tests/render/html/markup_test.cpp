// Markup buffers, element helpers and open-tag stacks.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "render/html/markup.h"
#include "render_kit.h"

using zvtest::RenderContext;

namespace {

std::string Attributes(xml_properties *ctx) { return ctx->attribute_buffer; }

}  // namespace

TEST(MarkupBuffers, StayHelpersBuildAtThePointerShiftHelpersAppend) {
    RenderContext r("HTML", "");
    xml_properties *ctx = r.ctx();
    reset_shift(ctx, XBUF_ATTRIBUTES, 0);
    strcpy_stay(ctx, XBUF_ATTRIBUTES, "id=\"a\"");
    strcat_stay(ctx, XBUF_ATTRIBUTES, " class=\"b\"");
    EXPECT_EQ(Attributes(ctx), "id=\"a\" class=\"b\"");
    EXPECT_EQ(ctx->attribute_cursor, ctx->attribute_buffer);

    strcpy_shift(ctx, XBUF_OUTPUT, "<p>");
    sprintf_shift(ctx, XBUF_OUTPUT, "%d%%", 50);
    strcat_shift(ctx, XBUF_OUTPUT, "</p>");
    EXPECT_EQ(r.Buffer(), "<p>50%</p>");
    EXPECT_EQ(ctx->write_cursor, ctx->output_buffer + 10);

    // A bounded copy from a longer source writes no NUL: the text runs on into what was there.
    strcpy_stay(ctx, XBUF_STYLE, "abcdef");
    strncpy_stay(ctx, XBUF_STYLE, "XY", 5);
    EXPECT_EQ(std::string(ctx->style_buffer, 6), std::string("XY\0\0\0f", 6));
    strncpy_stay(ctx, XBUF_STYLE, "1234567", 3);
    EXPECT_STREQ(ctx->style_buffer, "123");  // the padding left NULs behind
}

TEST(MarkupBuffers, ResetZeroesOnlyACountWithinTheBuffer) {
    RenderContext r("HTML", "");
    xml_properties *ctx = r.ctx();
    std::memcpy(ctx->attribute_buffer, "abcdefgh", 8);
    ctx->attribute_cursor = ctx->attribute_buffer + 4;
    reset_shift(ctx, XBUF_ATTRIBUTES, 5000);
    EXPECT_EQ(ctx->attribute_cursor, ctx->attribute_buffer);
    EXPECT_EQ(std::string(ctx->attribute_buffer, 8), std::string("\0bcdefgh", 8));
    reset_shift(ctx, XBUF_ATTRIBUTES, 5);
    EXPECT_EQ(std::string(ctx->attribute_buffer, 8), std::string("\0\0\0\0\0fgh", 8));
}

TEST(MarkupBuffers, TextThatDoesNotFitIsCutAtAWholeCharacter) {
    RenderContext r("HTML", "", {.buffer_size = 16});
    xml_properties *ctx = r.ctx();
    const std::string euro = zvtest::ToLmbcs("€");  // three bytes in LMBCS
    ASSERT_EQ(euro.size(), 3u);
    // 13 bytes leave room for 15 - 13 = 2: the euro sign does not fit and goes whole.
    EXPECT_EQ(strcat_shift(ctx, XBUF_OUTPUT, ("0123456789abc" + euro + "z").c_str()), 263);
    EXPECT_EQ(r.Buffer(), "0123456789abc");
    EXPECT_EQ(ctx->output_overflow, 1);
    EXPECT_EQ(sprintf_shift(ctx, XBUF_OUTPUT, "%s", "more"), 263);
    EXPECT_EQ(r.Buffer(), "0123456789abcmo");
    EXPECT_EQ(ctx->output_buffer[15], '\0');

    // The attribute buffer is bounded by its 4,096 bytes the same way.
    reset_shift(ctx, XBUF_ATTRIBUTES, 0);
    const std::string big(5000, 'a');
    EXPECT_EQ(sprintf_stay(ctx, XBUF_ATTRIBUTES, "%s", big.c_str()), 263);
    EXPECT_EQ(std::strlen(ctx->attribute_buffer), 4095u);
}

// The pieces written in place leave what strcpy_shift of their joined text leaves: the same
// bytes, write pointer and status, also when cut, at an exact fit and when a piece lies in
// the buffer being written (here the style text, copied over itself from its third byte).
TEST(MarkupBuffers, AppendsLandAtTheEndOfTheTextWhereverTheCursorStands) {
    // The cursor on the text's NUL takes the short path; the others, and a text that must
    // be cut, the general one: both append at the end of the text and leave the cursor there.
    struct Case {
        const char *name;
        std::ptrdiff_t cursor;  // from the buffer's start (16 is its end); -1 none
        const char *source;
        const char *text;
        WORD status;
    };
    const Case cases[] = {
        {"on the NUL", 3, "XY", "abcXY", 0},
        {"inside the text", 1, "XY", "abcXY", 0},
        {"at the start", 0, "XY", "abcXY", 0},
        {"none", -1, "XY", "abcXY", 0},
        {"at the buffer's end", 16, "XY", "abcXY", 0},
        {"fills the room", 3, "0123456789ab", "abc0123456789ab", 0},
        {"one byte too many", 3, "0123456789abc", "abc0123456789ab", 263},
        {"nothing", 3, "", "abc", 0},
    };
    for (const Case &c : cases) {
        for (bool view : {false, true}) {
            RenderContext r("HTML", "", {.buffer_size = 16});
            xml_properties *ctx = r.ctx();
            ctx->write_cursor = ctx->output_buffer;
            strcpy_stay(ctx, XBUF_OUTPUT, "abc");
            ctx->write_cursor = c.cursor < 0 ? nullptr : ctx->output_buffer + c.cursor;
            const WORD status =
                view ? strcat_shift_view(ctx, XBUF_OUTPUT, c.source) : strcat_shift(ctx, XBUF_OUTPUT, c.source);
            EXPECT_EQ(status, c.status) << c.name << (view ? " (view)" : "");
            EXPECT_EQ(r.Buffer(), c.text) << c.name << (view ? " (view)" : "");
            EXPECT_EQ(ctx->write_cursor, ctx->output_buffer + std::strlen(c.text)) << c.name;
            EXPECT_EQ(ctx->output_overflow, c.status ? 1 : 0) << c.name;
        }
    }
}

TEST(MarkupBuffers, PiecesWriteWhatTheirJoinedTextWrites) {
    const std::string euro = zvtest::ToLmbcs("€");
    struct Case {
        WORD buffer;
        size_t cursor;  // where the write pointer stands before
        std::string a, b, c;
        bool fromStyle;  // the middle piece is the style buffer's text from its third byte
    };
    const Case cases[] = {
        {XBUF_OUTPUT, 0, " width='", "120", "'", false},
        {XBUF_OUTPUT, 4, "", "", "", false},
        {XBUF_OUTPUT, 3, "0123", "456789", "ab", false},           // exactly fills the 15 bytes
        {XBUF_OUTPUT, 3, "0123", "456789" + euro, "z", false},    // the euro sign goes whole
        {XBUF_OUTPUT, 0, "0123456789", "abcdefgh", "", false},      // cut inside a piece
        {XBUF_STYLE, 0, "xyz:", "", ";", true},  // the first piece overwrites the middle one
        {XBUF_STYLE, 2, "", "", "", true},
    };
    for (const Case &k : cases) {
        std::string results[2];
        char *pointers[2];
        WORD statuses[2];
        for (int way = 0; way < 2; ++way) {
            zvtest::RenderContext r("HTML", "", {.buffer_size = 16});
            xml_properties *ctx = r.ctx();
            reset_shift(ctx, XBUF_STYLE, 0);
            strcpy_stay(ctx, XBUF_STYLE, "abcdefgh");
            std::memcpy(ctx->output_buffer, "ABCDEFGHIJKLMNO", 16);
            char *base = k.buffer == XBUF_OUTPUT ? ctx->output_buffer : ctx->style_buffer;
            char *&pointer = k.buffer == XBUF_OUTPUT ? ctx->write_cursor : ctx->style_cursor;
            pointer = base + k.cursor;
            const std::string_view middle = k.fromStyle ? std::string_view(ctx->style_buffer + 2) : k.b;
            if (way == 0) {
                statuses[0] = strcpy_shift_pieces(ctx, k.buffer, {k.a, middle, k.c});
            } else {
                const std::string joined = k.a + std::string(middle) + k.c;
                statuses[1] = strcpy_shift(ctx, k.buffer, joined.c_str());
            }
            results[way] = std::string(base, k.buffer == XBUF_OUTPUT ? 16 : 32);
            pointers[way] = reinterpret_cast<char *>(pointer - base);
        }
        SCOPED_TRACE(k.a + "|" + k.b + "|" + k.c);
        EXPECT_EQ(results[0], results[1]);
        EXPECT_EQ(pointers[0], pointers[1]);
        EXPECT_EQ(statuses[0], statuses[1]);
    }
}

TEST(MarkupElements, StartTagsSelfCloseOnlyOutsideHtml) {
    RenderContext xhtml("XHTML", "");
    CombineXMLTagSimple(xhtml.ctx(), "img", "", "border:0", 1);
    EXPECT_EQ(xhtml.Buffer(), "<img style=\"border:0\"/>");
    RenderContext html("HTML", "");
    CombineXMLTagSimple(html.ctx(), "img", "", "border:0", 1);
    CombineXMLTagSimple(html.ctx(), "a", "href=\"x\"", nullptr, 0);
    CombineXMLTagSimple(html.ctx(), "", "ignored", "ignored", 0);
    EXPECT_EQ(html.Buffer(), "<img style=\"border:0\"><a href=\"x\">");
}

TEST(MarkupElements, CombineXMLTagReadsTheAttributeAndStyleTexts) {
    struct Case {
        const char *format;
        WORD closing;
        const char *attributes;
        const char *style;
        const char *expected;
    };
    const Case cases[] = {
        {"HTML", 2, "", "", "<span></span>"},
        {"HTML", 0, "id=\"x\"", "color:red", "<span id=\"x\" style=\"color:red\">"},
        {"HTML", 1, "", "color:red", "<span style=\"color:red\">"},
        {"XHTML", 1, "class=\"c\"", "", "<span class=\"c\"/>"},
        {"XHTML", 2, "class=\"c\"", "", "<span class=\"c\"></span>"},
    };
    for (const Case &c : cases) {
        RenderContext r(c.format, "");
        reset_shift(r.ctx(), XBUF_ATTRIBUTES, 0);
        reset_shift(r.ctx(), XBUF_STYLE, 0);
        strcpy_stay(r.ctx(), XBUF_ATTRIBUTES, c.attributes);
        strcpy_stay(r.ctx(), XBUF_STYLE, c.style);
        CombineXMLTag(r.ctx(), "span", c.closing);
        AddEndingXMLTag(r.ctx(), "");
        EXPECT_EQ(r.Buffer(), c.expected) << c.format << " mode " << c.closing;
    }
}

TEST(MarkupElements, AnElementThatDoesNotFitIsNotWrittenAtAll) {
    RenderContext r("HTML", "", {.buffer_size = 20});
    strcat_shift(r.ctx(), XBUF_OUTPUT, "0123456789");
    EXPECT_EQ(CombineXMLTagSimple(r.ctx(), "img", "src=\"a.gif\"", "", 0), 263);
    EXPECT_EQ(r.Buffer(), "0123456789");
    EXPECT_EQ(AddEndingXMLTag(r.ctx(), "div"), 0);
    EXPECT_EQ(r.Buffer(), "0123456789</div>");
    EXPECT_EQ(r.ctx()->write_cursor, r.ctx()->output_buffer + 16);
}

TEST(MarkupElements, LineBreaks) {
    struct Case {
        const char *format;
        const char *properties;
        bool clearPending;
        int clear, thin;
        const char *expected;
    };
    const Case cases[] = {
        {"HTML", "", false, 0, 0, "<br>"},
        {"XHTML", "", false, 0, 0, "<br />"},
        {"HTML", "", false, 1, 1, "<br style=\"line-height:1px;\">"},
        {"HTML", "", true, 0, 0, "<br>"},  // a pending clear waits for a clearing break
        {"HTML", "", true, 1, 0, "<br style=\"clear:both;\">"},
        {"XHTML", "", true, 1, 1, "<br style=\"clear:both;line-height:1px;\"/>"},
        {"HTML", "StandardFontTags=Yes", true, 1, 0, "<br clear=\"all\">"},
        {"XHTML", "StandardFontTags=Yes", true, 1, 0, "<br clear=\"all\"/>"},
    };
    for (const Case &c : cases) {
        RenderContext r(c.format, c.properties);
        r.ctx()->clear_pending = c.clearPending;
        AddBRElement(r.ctx(), c.clear, c.thin);
        EXPECT_EQ(r.Buffer(), c.expected) << c.format << " " << c.properties;
        EXPECT_EQ(r.ctx()->clear_pending, c.clearPending && !c.clear);
    }
    RenderContext logged("HTML", "LogImprovements=Yes");
    logged.ctx()->clear_pending = 1;
    AddBRElement(logged.ctx(), 1, 0);
    EXPECT_EQ(logged.ctx()->improvement_count, 1);
}

class TagStack : public ::testing::Test {
protected:
    void Push(std::initializer_list<const char *> bottomToTop) {
        for (const char *tag : bottomToTop) PushXMLStack(r.ctx(), 0, tag);
    }
    std::string Stack() const {
        std::string s;
        for (const xml_stack_entry *e = r.ctx()->tag_stack; e; e = e->next) s += e->closing_tag;
        return s;
    }
    RenderContext r{"HTML", ""};
};

TEST_F(TagStack, GuardsRefuseToCloseAcrossATableBoundary) {
    Push({"</div>"});
    EXPECT_EQ(PopXMLStack(r.ctx(), 0, "</td>", 1, 0, 0, 1, 0), 0);
    EXPECT_EQ(Stack(), "</div>");
    EXPECT_EQ(PopXMLStack(r.ctx(), 0, "</p>", 1, 0, 0, 1, 0), 0);  // no table to close it in

    Push({"</ul>", "</td>", "</li>"});
    EXPECT_EQ(PopXMLStack(r.ctx(), 0, "</ul>", 1, 0, 0, 0, 1), 0);  // the list lies outside the cell
    EXPECT_EQ(PopXMLStack(r.ctx(), 0, "</LI>", 1, 0, 0, 0, 1), 1);  // the guard ignores case
    EXPECT_EQ(r.Buffer(), "</li></td></ul></div>");                   // the pop itself compares exactly
    EXPECT_EQ(Stack(), "");
}

TEST_F(TagStack, PopsStopWhereAsked) {
    Push({"</table>", "</ul>", "</li>", "</b>"});
    EXPECT_EQ(PopXMLStack(r.ctx(), 0, "</ul>", 1, 0, 1, 0, 0), 1);
    EXPECT_EQ(r.Buffer(), "</b></li>");
    EXPECT_EQ(Stack(), "</ul></table>");
    EXPECT_EQ(PopXMLStack(r.ctx(), 0, nullptr, 1, 0, 0, 0, 0), 1);  // exactly one
    EXPECT_EQ(Stack(), "</table>");
    EXPECT_EQ(PopXMLStack(r.ctx(), 0, "</p>", 1, 1, 0, 0, 0), 0);  // only if present
    Push({"</div>", "</span>"});
    EXPECT_EQ(PopXMLStack(r.ctx(), 0, "*", 0, 0, 0, 0, 0), 1);  // discards everything
    EXPECT_EQ(Stack(), "");
    EXPECT_EQ(r.Buffer(), "</b></li></ul>");
    EXPECT_EQ(PopXMLStack(r.ctx(), 0, "*", 1, 0, 0, 0, 0), 0);
}

TEST_F(TagStack, LineEndsFollowBlockTagsWithAddNewlines) {
    RenderContext lines("HTML", "AddNewlines=CRLF");
    PushXMLStack(lines.ctx(), 0, "</div>");
    PushXMLStack(lines.ctx(), 0, "</span>");
    PopXMLStack(lines.ctx(), 0, "*", 1, 0, 0, 0, 0);
    EXPECT_EQ(lines.Buffer(), "</span></div>\r\n");
}

TEST_F(TagStack, QueriesByTagAndId) {
    PushXMLStackWithID(r.ctx(), 0, "</div>", 7);
    PushXMLStack(r.ctx(), 0, "</div>");
    PushXMLStack(r.ctx(), 0, "</td>");
    EXPECT_EQ(TagOnXMLStack(r.ctx(), 0, "</div>", 1), 0);
    EXPECT_EQ(TagOnXMLStack(r.ctx(), 0, "</div>", 0), 1);
    EXPECT_EQ(TagOnXMLStack(r.ctx(), 0, "</DIV>", 0), 0);
    EXPECT_EQ(TagOnXMLStackWithID(r.ctx(), 0, "</div>", 0), 7);
    PopXMLStack(r.ctx(), 0, "</td>", 0, 0, 0, 0, 0);
    EXPECT_EQ(TagOnXMLStackWithID(r.ctx(), 0, "</div>", 1), 0);  // the top holds it with id 0
    EXPECT_EQ(TagOnXMLStackBefore(r.ctx(), 0, "</div>", "</td>", nullptr, nullptr), 1);
    PushXMLStack(r.ctx(), 0, "</td>");
    EXPECT_EQ(TagOnXMLStackBeforeTag(r.ctx(), 0, "</div>", "</td>", nullptr), 0);
    EXPECT_EQ(TagOnXMLStack(r.ctx(), 1, "</td>", 0), 0);  // the other stack is apart
}

TEST_F(TagStack, LongTagsAreCutAndDestinationsBounded) {
    PushXMLStack(r.ctx(), 0, "</a-very-long-element-name>");
    EXPECT_EQ(std::strlen(r.ctx()->tag_stack->closing_tag), 19u);
    Push({"</b>", "</i>"});
    char small[6] = {};
    PopXMLStackToBuffer(r.ctx(), 0, "*", 1, 0, small, sizeof small, 0, 0, 0);
    EXPECT_STREQ(small, "</i><");
    EXPECT_EQ(r.Buffer(), "");

    Push({"</p>", "</b>", "</i>"});
    xml_stack_entry *p = r.ctx()->tag_stack->next->next;
    char closing[32] = {};
    PopXMLStackToPointToBuffer(r.ctx(), 0, p, closing, sizeof closing);
    EXPECT_STREQ(closing, "</i></b>");
    EXPECT_EQ(Stack(), "</p>");
}

TEST_F(TagStack, TagsAreComparedWholeByTheTextAndTheViewForms) {
    // An entry that held a longer tag is used again for a shorter one: its old bytes
    // stay behind the NUL.
    PushXMLStack(r.ctx(), 0, "</strong>");
    PopXMLStack(r.ctx(), 0, nullptr, 0, 0, 0, 0, 0);
    PushXMLStackView(r.ctx(), 0, "</body>");
    PushXMLStack(r.ctx(), 0, "</s>");
    PushXMLStackView(r.ctx(), 0, "</a-very-long-element-name>");
    EXPECT_EQ(Stack(), "</a-very-long-eleme</s></body>");
    for (const char *probe : {"</s>", "</strong>", "</s", "</s> ", "</body>", "</bod", "</body>x", "</b>", "",
                              "</a-very-long-eleme", "</a-very-long-element-name>"}) {
        const int held = std::string(probe) == "</s>" || std::string(probe) == "</body>" ||
                         std::string(probe) == "</a-very-long-eleme";
        EXPECT_EQ(TagOnXMLStack(r.ctx(), 0, probe, 0), held) << probe;
        EXPECT_EQ(TagOnXMLStackView(r.ctx(), 0, probe, 0), held) << probe;
        EXPECT_EQ(TagOnXMLStackView(r.ctx(), 0, probe, 1), std::string(probe) == "</a-very-long-eleme") << probe;
    }
    EXPECT_EQ(TagOnXMLStackView(r.ctx(), 0, std::string_view(), 0), 0);  // a missing tag

    // Pops down to the tag, writing what they close; a missing tag pops exactly one.
    EXPECT_EQ(PopXMLStackView(r.ctx(), 0, "</p>", 1, 1), 0);
    EXPECT_EQ(PopXMLStackView(r.ctx(), 0, std::string_view(), 1, 0), 1);
    EXPECT_EQ(PopXMLStackView(r.ctx(), 0, "</body>", 1, 1), 1);
    EXPECT_EQ(r.Buffer(), "</a-very-long-eleme</s></body>");
    EXPECT_EQ(Stack(), "");
}

TEST_F(TagStack, BeforeQueriesAgreeInTheTextAndTheViewForms) {
    // A reused entry keeps the bytes of its longer tag behind the NUL.
    PushXMLStack(r.ctx(), 0, "</table-wrap>");
    PopXMLStack(r.ctx(), 0, nullptr, 0, 0, 0, 0, 0);
    Push({"</table>", "</td>", "</ul>", "</li>", "</p>"});  // top: </p>
    struct Case {
        const char *tag, *stop1, *stop2, *stop3;
        int expected;
    };
    const Case cases[] = {
        {"</ul>", "</td>", nullptr, nullptr, 1},     // above its stop
        {"</td>", "</ul>", nullptr, nullptr, 0},     // below its stop
        {"</td>", "</tr>", "</th>", nullptr, 1},     // stops not stacked
        {"</table>", "</ol>", nullptr, "</td>", 0},  // the third stop is seen after a missing second
        {"</table>", nullptr, nullptr, nullptr, 1},  // no stops at all
        {"</li>", "</l", "</li> ", "</LI>", 1},      // stops differing by length or case hold nothing
        {"</tab", nullptr, nullptr, nullptr, 0},     // a prefix is not the tag
        {"</p>", "</p>", nullptr, nullptr, 1},       // the tag wins over an equal stop
        {"", nullptr, nullptr, nullptr, 0},
    };
    auto view = [](const char *t) { return t ? std::string_view(t) : std::string_view(); };
    for (const Case &c : cases) {
        EXPECT_EQ(TagOnXMLStackBefore(r.ctx(), 0, c.tag, c.stop1, c.stop2, c.stop3), c.expected) << c.tag;
        EXPECT_EQ(TagOnXMLStackBeforeView(r.ctx(), 0, c.tag, view(c.stop1), view(c.stop2), view(c.stop3)),
                  c.expected)
            << c.tag;
    }
    EXPECT_EQ(TagOnXMLStackBeforeView(r.ctx(), 0, std::string_view(), "</td>"), 0);  // a missing tag
    EXPECT_EQ(TagOnXMLStackBeforeView(r.ctx(), 1, "</p>", "</td>"), 0);              // the other stack is apart
}

TEST(TagStackLifetime, PoppedEntriesServeLaterPushesAndGoBackWithTheReset) {
    RenderContext r("HTML", "");
    const DWORD before = zvtest::PoolBlocksInUse(r.session());
    // A popped entry that held a long, cut tag comes back holding a short one whole.
    PushXMLStack(r.ctx(), 0, "</a-very-long-element-name>");
    PushXMLStack(r.ctx(), 1, "</div>");
    PopXMLStack(r.ctx(), 0, nullptr, 0, 0, 0, 0, 0);
    PopXMLStack(r.ctx(), 1, nullptr, 0, 0, 0, 0, 0);
    for (int i = 0; i < 3; ++i) {
        PushXMLStack(r.ctx(), 0, "</b>");
        PushXMLStack(r.ctx(), 0, "</span>");
        EXPECT_STREQ(r.ctx()->tag_stack->closing_tag, "</span>");
        EXPECT_STREQ(r.ctx()->tag_stack->next->closing_tag, "</b>");
        PopXMLStack(r.ctx(), 0, "</b>", 1, 0, 0, 0, 0);
    }
    EXPECT_EQ(r.Buffer(), "</span></b></span></b></span></b>");
    EXPECT_EQ(zvtest::PoolBlocksInUse(r.session()), before + 2);  // two entries served every push
    r.session()->ResetXMLProperties(r.ctx());
    EXPECT_EQ(zvtest::PoolBlocksInUse(r.session()), before);
    EXPECT_EQ(r.ctx()->free_stack_entries, nullptr);
}

TEST(TagStackLifetime, ResetReturnsStackedEntriesToThePool) {
    RenderContext r("HTML", "");
    const DWORD before = zvtest::PoolBlocksInUse(r.session());
    for (int i = 0; i < 10; ++i) PushXMLStack(r.ctx(), i % 2, "</div>");
    EXPECT_EQ(zvtest::PoolBlocksInUse(r.session()), before + 10);
    r.session()->ResetXMLProperties(r.ctx());
    EXPECT_EQ(zvtest::PoolBlocksInUse(r.session()), before);
    EXPECT_EQ(r.ctx()->tag_stack, nullptr);
}
