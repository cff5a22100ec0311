// The body walk with the link and input imports, over a note whose database has a
// default view: the texts a link record should carry (replica id, default view and note
// UNIDs) and the records of one kind read back.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "import/html/input_import.h"
#include "import/html/link_import.h"
#include "import/html/record_list.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/session/pool.h"
#include "walk_fixture.h"
#include "zvp/database.h"

class LinkTest : public WalkTest {
protected:
    void SetUp() override {
        WalkTest::SetUp();
        RouteWriterToImport(&ctx->writer, import);
        import->resolve_doclinks = 1;
        import->auto_attach_files = 1;
        // A default view, whose UNID in-page and database links carry.
        NOTEHANDLE view = 0;
        ASSERT_EQ(NSFNoteCreate(db, &view), NOERROR);
        WORD cls = NOTE_CLASS_VIEW;
        NSFNoteSetInfo(view, _NOTE_CLASS, &cls);
        NSFItemSetText(view, "$TITLE", "All", 3);
        ASSERT_EQ(NSFNoteUpdate(view, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(view, _NOTE_ID, &id);
        NoteUniversalIdText(view, view_unid);
        NSFNoteClose(view);
        ASSERT_EQ(ZVPDbSetSpecialNote(db, SPECIAL_ID_DEFAULT_VIEW, id), NOERROR);
        NoteUniversalIdText(note, note_unid);
        DBREPLICAINFO info{};
        NSFDbReplicaInfoGet(db, &info);
        std::snprintf(replica, sizeof replica, "%.8lX%.8lX", static_cast<unsigned long>(info.ID.Innards[1]),
                      static_cast<unsigned long>(info.ID.Innards[0]));
    }

    // The a element of the prepared page imported on its own.
    STATUS Hotspot(const std::string &html, int nth = 0) {
        Prepare(html);
        return ImportHTMLHotspot(ctx.get(), import, Find("a", nth), 1);
    }
    void SetDoclinkText(const char *text) {
        TavixDeallocatePtr(session.get(), import->doclink_text);
        import->doclink_text = TavixAllocatePtrAndCopy(session.get(), __LINE__, "test", text, 0);
    }
    // The decoded lines of the records of one kind ("LINKEXPORT2", "RESOURCE", ...).
    std::vector<std::string> LinesOf(const std::string &kind) const {
        std::vector<std::string> out;
        for (const std::string &l : Lines())
            if (l.compare(0, kind.size() + 1, kind + " ") == 0) out.push_back(l);
        return out;
    }
    size_t Count(WORD signature) const {
        size_t n = 0;
        for (record_storage *r : Records()) n += r->signature == signature;
        return n;
    }
    std::vector<record_storage *> RecordsOf(WORD signature) const {
        std::vector<record_storage *> out;
        for (record_storage *r : Records())
            if (r->signature == signature) out.push_back(r);
        return out;
    }
    // "NoteLink=<replica>/<view>/<note>" as the decoder shows a link.
    static std::string NoteLink(const std::string &replica, const std::string &view, const std::string &note) {
        return "NoteLink=" + replica + "/" + view + "/" + note;
    }

    char view_unid[33] = "";
    char note_unid[33] = "";
    char replica[17] = "";
};
