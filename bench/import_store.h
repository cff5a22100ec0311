// A scratch data directory with a session and one open database, and a folder for the
// pictures the imports write: what the import benchmarks run in.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <string>

#include "render/mime/mime_parts.h"
#include "scratch_data_dir.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/session/session.h"
#include "zvp/database.h"

namespace zvbench {

struct ImportStore {
    ScratchDataDir dir;
    std::unique_ptr<ZADLsiSession> session;
    DBHANDLE db = 0;
    std::string images;  // ends with '/'
    explicit ImportStore(const char *database) : session(std::make_unique<ZADLsiSession>()) {
        session->InitializeProduct();
        if (NSFDbCreate(database) || NSFDbOpen(database, &db)) std::abort();
        char pattern[] = "/tmp/zvbench-images.XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        images = std::string(pattern) + "/";
    }
    ~ImportStore() {
        session.reset();
        NSFDbClose(db);
        std::remove(images.c_str());
    }
    // A new note whose Body is one text/html part holding `html`, its body in an attachment
    // as a stored part longer than one item holds it.
    NOTEHANDLE NoteWithHtmlPart(const std::string &html) const {
        NOTEHANDLE note = 0;
        NSFNoteCreate(db, &note);
        CreateAttachmentBackendFromBuffer(db, note, "part.htm", html.data(), static_cast<DWORD>(html.size()));
        AppendMimePartItem(note, "Body", MIME_PART_HAS_HEADERS | MIME_PART_BODY_IN_DBOBJECT, MIME_PART_BODY, "",
                           "Content-Type: text/html; charset=utf-8\r\n\r\n", "part.htm");
        return note;
    }
    ImportStore(const ImportStore &) = delete;
    ImportStore &operator=(const ImportStore &) = delete;
};

}  // namespace zvbench
