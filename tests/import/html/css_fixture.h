// CSS test helpers: an import context whose rule store a text fills, and the store written
// back as one line per rule.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "import/html/css_load.h"
#include "import/html/import_context.h"

namespace csstest {

// A zeroed import context with the unit factors processing sets; its stores are freed with it.
struct Context {
    std::unique_ptr<html_import_context> ctx = std::make_unique<html_import_context>();
    Context() {
        ctx->pixel_multiplier = 15;
        ctx->em_multiplier = 0.15f;
        ctx->cm_factor = 0.3937f;
        ctx->mm_factor = 0.03937f;
        ctx->pt_factor = 1.0f / 72;
        ctx->base_point_size = 10;
        const BYTE sizes[7] = {8, 10, 12, 14, 18, 24, 32};
        std::copy(sizes, sizes + 7, ctx->html_font_sizes);
    }
    ~Context() {
        delete ctx->css_rules;
        delete ctx->css_rules_extra;
        delete ctx->css_display_rules;
    }
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    void Load(const std::string &css) {
        ParseAndLoadCSS(ctx.get(), nullptr, css.data(), static_cast<WORD>(css.size()));
    }
    _CSSSRuleHeader *rules() const { return ctx->css_rules; }
    html_import_context *operator->() const { return ctx.get(); }
    html_import_context *get() const { return ctx.get(); }
};

// A step as selector text: "div.note", "#top", "p:before".
inline std::string StepText(const _selector *s) {
    std::string out = s->name;
    for (const css_attrib_match *t = s->tests; t; t = t->next) {
        if (t->kind == CSS_TEST_EQUALS && std::string(t->name) == "id")
            out += "#" + std::string(t->value);
        else if (t->kind == CSS_TEST_WORD && std::string(t->name) == "class")
            out += "." + std::string(t->value);
        else
            out += "[" + std::string(t->name) + "]";
    }
    for (const css_attrib_match *p = s->pseudo; p; p = p->next) out += ":" + std::string(p->name);
    return out;
}

// A rule as "div.note p{margin:0}": steps from the leftmost, then its declaration text.
inline std::string RuleText(const _CSSRules *r) {
    std::vector<std::string> steps;
    for (const _selector *s = r->chain; s; s = s->next) steps.insert(steps.begin(), StepText(s));
    std::string out;
    for (const std::string &s : steps) out += (out.empty() ? "" : " ") + s;
    return out + "{" + (r->style ? r->style : "") + "}";
}

// Every rule of the store: "I " id list, "C " class list, "E " element list, in list order.
inline std::vector<std::string> Dump(const _CSSSRuleHeader *store) {
    std::vector<std::string> out;
    if (!store) return out;
    for (const _CSSRules *r = store->ids; r; r = r->next) out.push_back("I " + RuleText(r));
    for (const _CSSRules *r = store->classes; r; r = r->next) out.push_back("C " + RuleText(r));
    for (const _CSSRules *r = store->others; r; r = r->next) out.push_back("E " + RuleText(r));
    return out;
}

// The rule of the store written as `text` (as RuleText writes it), or NULL.
inline _CSSRules *FindRule(const _CSSSRuleHeader *store, const std::string &text) {
    for (_CSSRules *list : {store->ids, store->classes, store->others})
        for (_CSSRules *r = list; r; r = r->next)
            if (RuleText(r) == text) return r;
    return nullptr;
}

inline std::vector<std::string> Parsed(const std::string &css) {
    Context c;
    c.Load(css);
    return Dump(c.rules());
}

}  // namespace csstest
