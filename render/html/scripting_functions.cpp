// The script functions that tabbed tables, collapsible sections and caption tables call
// from their onclick attributes (switchTab, expandCollapseSection, switchCaption) and the
// style sheet of the tab strip, written once per document for the constructs it holds.
// A header text from the property string ("TabbedCSSHeader=", "SectionCSSHeader=",
// "CaptionCSSHeader=") replaces the built-in text of its construct.
#include <cstdio>
#include <initializer_list>

#include "render/html/stream.h"
#include "render/html/stream_output.h"
#include "toolkit/session/properties.h"

namespace {

constexpr const char *kTabStyle[] = {
    "<style type=\"text/css\">",
    "ul#tabnav {",
    "font: bold 11px verdana, arial, sans-serif;",
    "list-style-type: none;",
    "padding-bottom: 24px;",
    "padding-left: 10px;",
    "border-bottom:1px solid #6c6;",
    "margin: 0;",
    "}",
    "ul#tabnav li {",
    "float: left;",
    "height: 21px;",
    "background-color: #cfc;",
    "margin: 2px 2px 0 2px;",
    "border: 1px solid #6c6;",
    "}",
    "body#tab1 li.tab1, body#tab2 li.tab2,",
    "body#tab3 li.tab3, body#tab4 li.tab4 {",
    "border-bottom: 1px solid #fff;",
    "background-color: #fff;",
    "}",
    "body#tab1 li.tab1 a, body#tab2 li.tab2 a,",
    "body#tab3 li.tab3 a, body#tab4 li.tab4 a {",
    "color: #000;",
    "}",
    "",
    "#tabnav a {",
    "float: left;",
    "display: block;",
    "color: #666;",
    "text-decoration: none;",
    "padding: 4px;",
    "}",
    "#tabnav a:hover {",
    "background: #fff;",
    "}",
    "</style>",
};

constexpr const char *kSectionFunction[] = {
    "function expandCollapseSection(i){",
    " if (document.getElementById){",
    "  if (document.getElementById('sctn'+i+'c').style.display == 'none'){",
    "   document.getElementById('sctn'+i+'c').style.display='block';",
    "   document.getElementById('sctnc'+i+'c').innerHTML='&#x25BC;'",
    "  } else {",
    "   document.getElementById('sctn'+i+'c').style.display='none';",
    "   document.getElementById('sctnc'+i+'c').innerHTML='&#x25B6;'",
    " }}",
    "}",
};

const char *Or(const char *text, const char *fallback) { return text && *text ? text : fallback; }

class Script {
public:
    explicit Script(xml_properties *ctx) : ctx_(ctx), out_(ctx) {}

    WORD Line(const char *text) {
        if (!status_) status_ = out_.Put(text);
        if (!status_) status_ = out_.Put("\n", 1);
        return status_;
    }
    template <size_t N>
    WORD Lines(const char *const (&lines)[N]) {
        for (const char *line : lines) Line(line);
        return status_;
    }
    // A style of the element whose id the expression before the index variable builds.
    struct Styled {
        const char *element;
        const char *property;
        const char *value;
    };
    // A function that hides the rows of a table but the chosen one (i), shows that one,
    // and gives the chosen and the other elements their colours.
    WORD Switch(const char *name, const char *count, const char *row, std::initializer_list<Styled> others,
                std::initializer_list<Styled> chosen) {
        Open();
        Format("function %s(%s, tbl, i){", name, count);
        Line(" if (document.getElementById){");
        Format("  for (f=1;f<%s+1;f++){", count);
        Format("   document.getElementById(%sf).style.display='none';", row);
        for (const Styled &s : others) Format("   document.getElementById(%sf).style.%s='%s';", s.element, s.property, s.value);
        Line("  }");
        Format("  document.getElementById(%si).style.display='block';", row);
        for (const Styled &s : chosen) Format("  document.getElementById(%si).style.%s='%s';", s.element, s.property, s.value);
        Line(" }");
        return Line("}");
    }
    template <class... Args>
    WORD Format(const char *format, Args... args) {
        char line[512];
        std::snprintf(line, sizeof line, format, args...);
        return Line(line);
    }
    // The value of a header key written in place of the built-in text; false without one.
    bool Header(const char *key) {
        char value[PROPERTY_VALUE_MAX + 1];
        if (!ExtractProperty(ctx_->properties, key, value)) return false;
        if (!status_) status_ = out_.Put(value);
        return true;
    }
    void Open() {
        if (open_) return;
        Line("");
        Line("<script type=\"text/javascript\">");
        Line("<!--");
        open_ = true;
    }
    WORD Close() {
        if (open_) {
            Line("//-->");
            Line("</script>");
        }
        return status_;
    }

private:
    xml_properties *ctx_;
    stream::Writer out_;
    WORD status_ = 0;
    bool open_ = false;
};

}  // namespace

STATUS AddScriptingFunctions(xml_properties *ctx) {
    if (!ctx) return 0;
    const bool pseudo = ctx->element_flags & XELEMENT_PSEUDO_SCRIPT;
    Script script(ctx);

    if (ctx->tabbed_tables_present && (ctx->html_flags & XHTML_TABBED_TABLES_CSS) && !script.Header("TabbedCSSHeader=")) {
        script.Line("");
        script.Lines(kTabStyle);
        if (!pseudo) {
            const char *link = "'t'+tbl+'link'+";
            script.Switch("switchTab", "numberOfTabs", "'ttbl'+tbl+'row'+",
                          {{link, "background", Or(ctx->tab_no_sel_background, "#e0e0e0")},
                           {link, "color", Or(ctx->tab_no_sel_text, "#0e0e0e")}},
                          {{link, "background", Or(ctx->tab_sel_background, "#f7f7f7")},
                           {link, "color", Or(ctx->tab_sel_text, "#000000")}});
        }
    }
    if (ctx->collapsible_sections_present && (ctx->html_flags & XHTML_SECTIONS_CSS) &&
        !script.Header("SectionCSSHeader=") && !pseudo) {
        script.Open();
        script.Lines(kSectionFunction);
    }
    if (ctx->caption_tables_present && (ctx->feature_flags & XFEATURE_CAPTION_TABLES_CSS) &&
        !script.Header("CaptionCSSHeader=") && !pseudo) {
        const char *row = "'ctbl'+tbl+'row'+";
        script.Switch("switchCaption", "numberOfCaptions", row,
                      {{row, "background", Or(ctx->caption_no_sel_background, "#c0c0c0")}},
                      {{row, "background", Or(ctx->caption_sel_background, "#f0f0f0")}});
    }
    return script.Close();
}
