// Well-formedness of rendered markup: every closing tag closes the innermost open element
// of its name and nothing stays open. Void elements (br, img, hr ...) need no closing tag,
// and "html" and "body" may stay open (a rendered body ends without them).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zvtest {

// "" when the markup is well-formed, else a description of the first fault.
inline std::string MarkupFault(std::string_view html) {
    static const std::string_view kVoid[] = {"br", "img", "hr", "meta", "link", "input", "col", "area", "base"};
    std::vector<std::string> open;
    for (size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        const size_t end = html.find('>', at);
        if (end == std::string_view::npos) return "unterminated tag at " + std::to_string(at);
        std::string_view tag = html.substr(at + 1, end - at - 1);
        if (tag.empty() || tag[0] == '!') continue;
        const bool closing = tag[0] == '/';
        if (closing) tag.remove_prefix(1);
        const std::string name(tag.substr(0, tag.find_first_of(" \t\r\n/")));
        bool isVoid = tag.back() == '/';
        for (std::string_view v : kVoid) isVoid |= name == v;
        if (closing) {
            if (open.empty() || open.back() != name)
                return "</" + name + "> at " + std::to_string(at) + " closes " + (open.empty() ? "nothing" : "<" + open.back() + ">");
            open.pop_back();
        } else if (!isVoid) {
            open.push_back(name);
        }
    }
    while (!open.empty() && (open.back() == "body" || open.back() == "html")) open.pop_back();
    return open.empty() ? "" : "<" + open.back() + "> left open";
}

// Occurrences of a text in the markup.
inline size_t CountOf(std::string_view html, std::string_view what) {
    size_t n = 0;
    for (size_t at = html.find(what); at != std::string_view::npos; at = html.find(what, at + 1)) ++n;
    return n;
}

// "" when no list element stands directly in another list ("ul" or "ol" as the child of
// "ul" or "ol" is invalid HTML: a nested list belongs in an item), else the first fault.
inline std::string ListNestingFault(std::string_view html) {
    std::vector<std::string> open;
    for (size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        const size_t end = html.find('>', at);
        if (end == std::string_view::npos) break;
        std::string_view tag = html.substr(at + 1, end - at - 1);
        if (tag.empty() || tag[0] == '!') continue;
        const bool closing = tag[0] == '/';
        if (closing) tag.remove_prefix(1);
        const std::string name(tag.substr(0, tag.find_first_of(" \t\r\n/")));
        if (name != "ul" && name != "ol" && name != "li") continue;
        if (closing) {
            if (!open.empty()) open.pop_back();
            continue;
        }
        if (!open.empty() && open.back() != "li" && name != "li")
            return "<" + name + "> at " + std::to_string(at) + " stands directly in <" + open.back() + ">";
        open.push_back(name);
    }
    return "";
}

}  // namespace zvtest
