// The style-sheet loader's entry: the store of the import context or of the block.
#include "import/html/css_load.h"

#include "import/html/css_display_rules.h"
#include "import/html/import_context.h"
#include "toolkit/session/render_options.h"

STATUS ParseAndLoadCSS(html_import_context *context, xml_properties *block, const char *text, WORD length) {
    _CSSSRuleHeader **store = context ? &context->css_rules : block ? &block->css_rules : nullptr;
    if (context) LoadDisplayRules(context, text, length);
    return LoadCSSRules(store, text, length);
}
