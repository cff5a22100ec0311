// Image resources for tests that need one in a database: a picture (by default a one-pixel
// GIF) stored as the design element of that name, made by the toolkit's own generator.
#pragma once

#include <gtest/gtest.h>

#include "support/record_builder.h"
#include "toolkit/api/item_export.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/images.h"
#include "toolkit/records/body_context.h"
#include "zvp/item.h"
#include "zvp/note.h"

namespace zvtest {

// Adds the image resource `name` to the database (through a scratch note's picture of the
// file, whose picture records say width by height).
inline void AddImageResource(ZADLsiSession *session, DBHANDLE db, const char *name, const Bytes &file = TinyGif(),
                             WORD width = 1, WORD height = 1) {
    NOTEHANDLE source = 0;
    ASSERT_EQ(NSFNoteCreate(db, &source), 0);
    RecordBuilder b;
    b.Image(file, width, height);
    for (const Bytes &v : b.Items())
        ASSERT_EQ(NSFItemAppend(source, 0, "Picture", 7, TYPE_COMPOSITE, v.data() + 2, static_cast<DWORD>(v.size() - 2)),
                  0);
    {
        TavixRTItem picture(session);
        picture.ConnectBackend(source, "Picture", 0);
        ASSERT_TRUE(PrepareItemRecords(&picture));
        record_storage *graphic = GetNextCDRecord(picture.priv->current_body, nullptr);
        while (graphic && graphic->signature != SIG_CD_GRAPHIC) graphic = graphic->next;
        ASSERT_NE(graphic, nullptr);
        ASSERT_EQ(GenerateImageResourceFromCDRecords(session, name, graphic, db, 0), 0);
    }
    NSFNoteClose(source);
}

}  // namespace zvtest
