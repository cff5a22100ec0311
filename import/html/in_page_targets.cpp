// In-page link targets from element ids: the page's href="#..." fragments are gathered
// before the body walk, and an element whose id is among them writes the anchor its links
// lead to.
#include "import/html/in_page_targets.h"

#include <strings.h>

#include "import/html/import_context.h"
#include "import/html/link_import.h"
#include "import/html/tree_queries.h"

void CollectInPageTargets(Node *root, InPageTargets *targets) {
    if (!root || !targets) return;
    for (Node *n = root; n; n = NextNodeBelow(root, n, 0)) {
        if (!NodeIsElement(n)) continue;
        for (AttVal *a = n->attributes; a; a = a->next)
            if (a->attribute && a->value && a->value[0] == '#' && a->value[1] && strcasecmp(a->attribute, "href") == 0)
                targets->names.emplace(a->value + 1);
    }
}

InPageTargetPlace InPageTargetPlaceOf(Node *element) {
    static const char *const kAfter[] = {"p",  "div", "h1", "h2", "h3",  "h4", "h5", "h6", "blockquote",
                                         "center", "li", "td", "th", "pre", "dd", "dt"};
    static const char *const kNone[] = {"tr", "tbody", "thead", "tfoot", "col", "colgroup", "caption"};
    const char *name = element ? element->element : nullptr;
    if (!name) return TARGET_NONE;
    for (const char *n : kNone)
        if (strcasecmp(name, n) == 0) return TARGET_NONE;
    for (const char *n : kAfter)
        if (strcasecmp(name, n) == 0) return TARGET_AFTER;
    return TARGET_BEFORE;
}

STATUS WriteInPageTarget(chunk_context *chunk, html_import_context *context, Node *element) {
    InPageTargets *targets = context ? context->in_page_targets : nullptr;
    if (!targets || targets->names.empty() || !element) return 0;
    const char *id = FindAttrValuePtr(element, "id");
    if (!id || !*id) return 0;
    // An a element's name of the same text writes that anchor already.
    const char *name = strcasecmp(element->element, "a") == 0 ? FindAttrValuePtr(element, "name") : nullptr;
    if (name && std::string(name) == id) return 0;
    const auto found = targets->names.find(id);
    if (found == targets->names.end()) return 0;
    targets->names.erase(found);
    return WriteNamedAnchor(chunk, context, id);
}
