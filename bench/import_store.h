// A scratch data directory with a session and one open database, and a folder for the
// pictures the imports write: what the import benchmarks run in.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <string>

#include "scratch_data_dir.h"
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
    ImportStore(const ImportStore &) = delete;
    ImportStore &operator=(const ImportStore &) = delete;
};

}  // namespace zvbench
