// Well-formedness of rendered markup: every closing tag closes the innermost open element
// of its name and nothing stays open. Void elements (br, img, hr ...) need no closing tag,
// and "html" and "body" may stay open (a rendered body ends without them).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zvtest {

// One tag of the markup: its name, whether it closes, whether it needs no closing tag (a
// void element or one written "<x/>"), and where it starts.
struct MarkupTag {
    std::string name;
    bool closing = false;
    bool isVoid = false;
    size_t at = 0;
};

// Calls visit(tag) for each tag before `limit`, comments and declarations passed over, until
// visit returns false. False when a tag runs on without its '>' (the walk ends there).
template <class Visit>
bool ForEachTag(std::string_view html, size_t limit, Visit visit) {
    static const std::string_view kVoid[] = {"br", "img", "hr", "meta", "link", "input", "col", "area", "base"};
    for (size_t at = html.find('<'); at < limit && at != std::string_view::npos; at = html.find('<', at + 1)) {
        const size_t end = html.find('>', at);
        if (end == std::string_view::npos) return false;
        std::string_view tag = html.substr(at + 1, end - at - 1);
        if (tag.empty() || tag[0] == '!') continue;
        MarkupTag t;
        t.at = at;
        t.closing = tag[0] == '/';
        if (t.closing) tag.remove_prefix(1);
        t.name = std::string(tag.substr(0, tag.find_first_of(" \t\r\n/")));
        t.isVoid = !tag.empty() && tag.back() == '/';
        for (std::string_view v : kVoid) t.isVoid |= t.name == v;
        if (!visit(t)) break;
    }
    return true;
}

// "" when the markup is well-formed, else a description of the first fault.
inline std::string MarkupFault(std::string_view html) {
    std::vector<std::string> open;
    std::string fault;
    const bool whole = ForEachTag(html, std::string_view::npos, [&](const MarkupTag &t) {
        if (t.closing) {
            if (open.empty() || open.back() != t.name) {
                fault = "</" + t.name + "> at " + std::to_string(t.at) + " closes " +
                        (open.empty() ? "nothing" : "<" + open.back() + ">");
                return false;
            }
            open.pop_back();
        } else if (!t.isVoid) {
            open.push_back(t.name);
        }
        return true;
    });
    if (!fault.empty()) return fault;
    if (!whole) return "unterminated tag";
    while (!open.empty() && (open.back() == "body" || open.back() == "html")) open.pop_back();
    return open.empty() ? "" : "<" + open.back() + "> left open";
}

// The elements open at a place of the markup, outermost first, without "html" and "body"
// (a closing tag closes the innermost open element, whatever its name).
inline std::vector<std::string> OpenElementsAt(std::string_view html, size_t place) {
    std::vector<std::string> open;
    ForEachTag(html, place, [&](const MarkupTag &t) {
        if (t.isVoid || t.name == "html" || t.name == "body") return true;
        if (!t.closing) open.push_back(t.name);
        else if (!open.empty()) open.pop_back();
        return true;
    });
    return open;
}

// Occurrences of a text in the markup.
inline size_t CountOf(std::string_view html, std::string_view what) {
    size_t n = 0;
    for (size_t at = html.find(what); at != std::string_view::npos; at = html.find(what, at + 1)) ++n;
    return n;
}

// "" when no list element stands directly in another list ("ul" or "ol" as the child of
// "ul" or "ol" is invalid HTML: a nested list belongs in an item) and no item stands outside
// a list, else the first fault.
inline std::string ListNestingFault(std::string_view html) {
    std::vector<std::string> open;
    std::string fault;
    ForEachTag(html, std::string_view::npos, [&](const MarkupTag &t) {
        if (t.name != "ul" && t.name != "ol" && t.name != "li") return true;
        if (t.closing) {
            if (!open.empty()) open.pop_back();
            return true;
        }
        if (!open.empty() && open.back() != "li" && t.name != "li") {
            fault = "<" + t.name + "> at " + std::to_string(t.at) + " stands directly in <" + open.back() + ">";
            return false;
        }
        if (t.name == "li" && (open.empty() || open.back() == "li")) {
            fault = "<li> at " + std::to_string(t.at) + " stands in no list";
            return false;
        }
        open.push_back(t.name);
        return true;
    });
    return fault;
}

}  // namespace zvtest
