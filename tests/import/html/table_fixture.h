// Tables imported as the body walk meets them: a document is loaded and processed with the
// landed loaders and processing, and a check runs on the parsed tree where the body walk
// would (unit factors, character set and the head's style sheets in place). Records are
// built by hand into the import's list; the writer's route to the import inserts after the
// insertion point, as the import's record emission does.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "import/html/css_load.h"
#include "import/html/import_context.h"
#include "import/html/table_grid.h"
#include "import/html/table_marks.h"
#include "import_fixture.h"
#include "toolkit/records/record_storage.h"
#include "toolkit/records/record_writer.h"

namespace tabletest {

inline std::function<void(Node *)> *gCheck = nullptr;

inline STATUS NoText(chunk_context *, html_import_context *, Node *) { return 0; }
inline void CheckInsteadOfWalk(chunk_context *chunk, html_import_context *context, Node *body, WORD) {
    chunk->writer.import = context;
    (*gCheck)(body);
}

// The record inserted after the import's insertion point (or appended), which then moves to it.
inline STATUS InsertIntoImport(html_import_context *import, const void *record, WORD signature, DWORD length) {
    auto *node = new record_storage;
    node->signature = signature;
    node->length = length;
    node->flags = RECORD_FLAG_OWNS_DATA;
    node->data = new BYTE[length + (length & 1)]();
    std::memcpy(node->data, record, length);
    if (import->insert_after) {
        import->insert_after->InsertRecordAfter(node);
        if (import->record_tail == import->insert_after) import->record_tail = node;
        import->insert_after = node;
    } else if (import->record_tail) {
        import->record_tail->InsertRecordAfter(node);
        import->record_tail = node;
    } else {
        import->record_head = import->record_tail = node;
    }
    import->last_record = node;
    return 0;
}

}  // namespace tabletest

class TableImportTest : public ImportTest {
protected:
    void SetUp() override {
        ImportTest::SetUp();
        saved_ = gHtmlImportServices;
        gHtmlImportServices = {&ParseAndLoadCSS, &tabletest::NoText, &tabletest::CheckInsteadOfWalk};
        gHtmlImportHooks = {};
        gHtmlImportHooks.copy_record = &tabletest::InsertIntoImport;
        ctx->writer.import = import;
    }
    void TearDown() override {
        gHtmlImportServices = saved_;
        gHtmlImportHooks = {};
        FreeRecords();
        ImportTest::TearDown();
    }
    // The records a check built, freed before processing would copy them out.
    void FreeRecords() {
        for (record_storage *n = import->record_head; n;) {
            record_storage *next = n->next;
            ReleaseRecordStorage(n);
            n = next;
        }
        import->record_head = import->record_tail = import->insert_after = import->last_record = nullptr;
    }

    // Loads and processes the document; `check` runs on its body where the walk would.
    void Walk(const std::string &html, const std::function<void(Node *body)> &check, const char *properties = "") {
        properties_ = properties;
        import->properties = properties_.data();
        ASSERT_EQ(LoadInline(html), 0);
        std::function<void(Node *)> run = [&](Node *body) {
            check(body);
            FreeRecords();
        };
        tabletest::gCheck = &run;
        ProcessParsedHTML("indent", ctx.get(), import);
        tabletest::gCheck = nullptr;
        // The entries free the rule stores the head's style sheets filled.
        delete import->css_rules;
        delete import->css_rules_extra;
        delete import->css_display_rules;
        import->css_rules = import->css_rules_extra = import->css_display_rules = nullptr;
    }

    // The walk entering a table: one level deeper, its grid cleared and its spans marked.
    void EnterTable(Node *table) {
        ++import->table_level;
        std::memset(&import->table_grid[import->table_level - 1], 0, sizeof(import_table_grid));
        CheckParsedRowsAndColumnsForSpans(import, table->content);
    }

    // A record appended to the import's list: signature, length and bytes from offset 2 on
    // (after a byte form's header) or 4 on (after a word form's).
    record_storage *Append(WORD signature, DWORD length, std::initializer_list<std::pair<int, WORD>> words = {}) {
        std::vector<BYTE> data(length);
        if (signature & 0xFF00) {
            std::memcpy(data.data(), &signature, 2);
            const WORD l = static_cast<WORD>(length);
            std::memcpy(data.data() + 2, &l, 2);
        } else {
            data[0] = static_cast<BYTE>(signature);
            data[1] = static_cast<BYTE>(length);
        }
        for (const auto &[at, value] : words) std::memcpy(data.data() + at, &value, 2);
        record_storage *saved = import->insert_after;
        import->insert_after = nullptr;
        tabletest::InsertIntoImport(import, data.data(), signature, length);
        import->insert_after = saved;
        return import->record_tail;
    }
    record_storage *Cell(BYTE row, BYTE column, WORD left = 0, WORD right = 0, bool nested = false) {
        record_storage *r = Append(nested ? 0xD0 : 0xA4, 18, {{4, left}, {6, right}});
        r->data[2] = row;
        r->data[3] = column;
        return r;
    }

    ZADLsiSession *Session() const { return session.get(); }

private:
    std::string properties_;
    html_import_services saved_{};
};
