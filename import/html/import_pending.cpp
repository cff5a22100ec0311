// Import stages that are not built yet: each logs that it is not available in this build
// and answers 257, so that an import that needs one fails instead of reporting success.
#include "import/html/import_services.h"
#include "toolkit/chunk/chunk_actions.h"

namespace {

ZADLsiSession *SessionOf(const html_import_context *context) { return context ? context->session : nullptr; }

}  // namespace

void RecurseOnParsedHTML(chunk_context *, html_import_context *context, Node *, WORD) {
    const STATUS status = ReportUnavailable(SessionOf(context), "RecurseOnParsedHTML");
    if (context) context->status = status;
}
