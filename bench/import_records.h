// Helpers the importer benchmarks share: one product session for the whole run, and the
// release of the records an import left in its context.
#pragma once

#include <memory>

#include "import/html/import_context.h"
#include "scratch_data_dir.h"
#include "toolkit/records/record_storage.h"
#include "toolkit/session/session.h"

namespace zvbench {

// A product session in a scratch data folder, made on first use and kept for the run.
inline ZADLsiSession *ProductSession() {
    static ScratchDataDir dir;
    static std::unique_ptr<ZADLsiSession> session = [] {
        auto made = std::make_unique<ZADLsiSession>();
        made->InitializeProduct();
        return made;
    }();
    return session.get();
}

// Frees the context's record list and empties it.
inline void FreeImportRecords(html_import_context *context) {
    for (record_storage *r = context->record_head; r;) {
        record_storage *next = r->next;
        ReleaseRecordStorage(r);
        r = next;
    }
    context->record_head = context->record_tail = context->insert_after = context->last_record = nullptr;
}

}  // namespace zvbench
