// Declaration lists made from declaration text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/css/style_props.h"

namespace {

std::vector<std::string> List(const char *text) {
    StyleProp *props = CreateProps(nullptr, text);
    std::vector<std::string> out;
    for (const StyleProp *p = props; p; p = p->next) out.push_back(std::string(p->name) + "=[" + p->value + "]");
    FreeStyleProps(props);
    return out;
}

}  // namespace

TEST(StyleProps, DeclarationLists) {
    using L = std::vector<std::string>;
    struct Case {
        const char *text;
        L list;
    } const cases[] = {
        // Sorted by name; quotes protect ';'; trailing blanks of a value stay; the first
        // declaration of a name wins.
        {"b: 1; a:'x;y' ;c:2;a:3", {"a=['x;y' ]", "b=[1]", "c=[2]"}},
        // Names compare byte for byte: both kept, "Color" sorts first.
        {"color:red;Color:blue", {"Color=[blue]", "color=[red]"}},
        // A declaration without ':' ends the list.
        {"a:1;b;c:2", {"a=[1]"}},
        // Blanks, tabs and line feeds before a name and a value are passed over, after a
        // name removed; double quotes work as single ones; an unclosed quote runs to the end.
        {"\n\t font-family :\t\"A;B\", serif ;width:1px", {"font-family=[\"A;B\", serif ]", "width=[1px]"}},
        {"content:'a;b", {"content=['a;b]"}},
        {"", {}},
        {";a:1", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(List(c.text), c.list);
    }
}

TEST(StyleProps, MoreDeclarationsJoinAList) {
    StyleProp *props = CreateProps(nullptr, "margin:0; color:red");
    props = CreateProps(props, "color:blue; border:1px");
    std::vector<std::string> names;
    for (const StyleProp *p = props; p; p = p->next) names.push_back(std::string(p->name) + "=" + p->value);
    EXPECT_EQ(names, (std::vector<std::string>{"border=1px", "color=red", "margin=0"}));
    FreeStyleProps(props);
    EXPECT_EQ(CreateProps(nullptr, nullptr), nullptr);
}
