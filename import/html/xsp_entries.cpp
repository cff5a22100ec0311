// The import entries of the XPages dependency scan: the scan's context, the copy of the
// caller's properties, loading and walking.
#include "import/html/xsp_entries.h"

#include <cstring>

#include "import/html/import_context.h"
#include "import/html/xsp_scan.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "zvp/status.h"

namespace {

constexpr STATUS kFailed = 257;
constexpr STATUS kNoMemory = 263;

// The property copy: 1,024 bytes, or the text's length and 201 when it is longer than 800.
char *CopyProperties(ZADLsiSession *session, const char *properties) {
    const size_t length = properties ? std::strlen(properties) : 0;
    const size_t size = length > 800 ? length + 201 : 1024;
    if (size > 0x7FFFFFFF) return nullptr;
    char *copy = reinterpret_cast<char *>(TavixAllocatePtr(session, __LINE__, __FILE__, static_cast<int>(size), 1));
    if (copy && length) std::memcpy(copy, properties, length);
    return copy;
}

// Exclude= from its key on, when its value is not empty (kept, read by nothing).
const char *ExcludeText(const char *properties) {
    char value[2];
    if (!properties || !ExtractProperty_s(properties, "Exclude=", value, 1) || !*value) return nullptr;
    for (const char *p = stristr(properties, "Exclude="); p; p = stristr(p + 1, "Exclude=")) {
        const char before = p == properties ? ' ' : p[-1];
        const bool letterOrDigit = (before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z') ||
                                   (before >= '0' && before <= '9');
        if (!letterOrDigit && !std::strchr("\"'|~", before)) return p;
    }
    return nullptr;
}

// Loads with the loader given and walks; 1 (warnings) counts as success, 2 (errors) as
// failure. A loader's failure is returned as it is: nothing is walked without a tree.
template <typename Load>
STATUS Scan(ZADLsiSession *session, html_import_context *context, const char *properties, Load load) {
    context->properties = CopyProperties(session, properties);
    if (!context->properties) return kNoMemory;
    STATUS status = load(context);
    if (status == NOERROR) {
        status = ProcessParsedXSP(nullptr, context);
        if (status == 1) status = NOERROR;
        if (status == 2) status = kFailed;
    }
    TavixDeallocatePtr(session, context->properties);
    context->properties = nullptr;
    return status;
}

html_import_context *NewContext(ZADLsiSession *session, DBHANDLE source, const char *properties) {
    auto *context = reinterpret_cast<html_import_context *>(
        TavixAllocatePtr(session, __LINE__, __FILE__, static_cast<int>(sizeof(html_import_context)), 1));
    if (!context) return nullptr;
    context->session = session;
    context->xsp_source_db = source;
    char work[11];
    context->xsp_overwrite = ExtractPropertyBOOL(properties, "Overwrite=", work, 0) ? 1 : 0;
    context->xsp_exclude = ExcludeText(properties);
    return context;
}

}  // namespace

STATUS FindDependenciesInXSPInline(ZADLsiSession *session, DBHANDLE source, DBHANDLE target,
                                   TIMEDATE *sourceReplica, DBID *targetId, TIMEDATE *targetReplica,
                                   const char *text, DWORD length, const char *properties) {
    html_import_context *context = NewContext(session, source, properties);
    if (!context) return kNoMemory;
    STATUS status = kFailed;
    if (!target || (targetId && targetReplica)) {
        context->xsp_target_db = target;
        context->xsp_source_replica = sourceReplica;
        context->xsp_target_db_id = targetId;
        context->xsp_target_replica = targetReplica;
        status = Scan(session, context, properties, [&](html_import_context *c) {
            return LoadAndParseXSPInline(text, length, "indent", c);
        });
    }
    TavixDeallocatePtr(session, context);
    return status;
}

STATUS FindDependenciesInXSPFile(ZADLsiSession *session, DBHANDLE source, const char *path,
                                 const char *properties) {
    html_import_context *context = NewContext(session, source, properties);
    if (!context) return kNoMemory;
    context->xsp_overwrite = 0;  // without a target there is nothing to overwrite
    const STATUS status = Scan(session, context, properties, [&](html_import_context *c) {
        return LoadAndParseXSP(path, "indent", c);
    });
    TavixDeallocatePtr(session, context);
    return status;
}
