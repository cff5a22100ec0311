// Fields written straight into a scratch note (several items of a name, raw values,
// damaged values) and items bound to them: what the stored-record scans, the item copies
// and the attachment removal read.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/record_builder.h"
#include "support/scratch_env.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/writer_context.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/session.h"
#include "tools/cddecode/cddecode.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/object.h"
#include "zvp/status.h"

namespace scantest {

using zvtest::Bytes;
using zvtest::RecordBuilder;

inline void Put16(Bytes &v, WORD w) {
    v.push_back(static_cast<BYTE>(w));
    v.push_back(static_cast<BYTE>(w >> 8));
}

// A file hotspot (data: stored and shown name) around the name as text.
inline void FileHotspot(RecordBuilder &b, const std::string &name) {
    b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, 4, 0, name + '\0' + name + '\0').Text(name).HotspotEnd();
}
// An OLE object's begin and end records.
inline void OleObject(RecordBuilder &b, const std::string &name) {
    CDOLEBEGIN ole{};
    ole.AttachNameLength = static_cast<WORD>(name.size());
    b.Add(SIG_CD_OLEBEGIN, ole, name);
    b.Add(SIG_CD_OLEEND, CDOLEEND{});
}

class ScanTest : public ::testing::Test {
protected:
    ScanTest() : session(std::make_unique<ZADLsiSession>()) { session->InitializeProduct(); }
    void SetUp() override {
        ASSERT_EQ(NSFDbCreate("scan.nsf"), NOERROR);
        ASSERT_EQ(NSFDbOpen("scan.nsf", &db), NOERROR);
        note = NewNote();
    }
    void TearDown() override {
        for (TavixRTItem *i : items) delete i;
        for (NOTEHANDLE n : notes) NSFNoteClose(n);
        if (db) NSFDbClose(db);
    }

    NOTEHANDLE NewNote() {
        NOTEHANDLE n = 0;
        EXPECT_EQ(NSFNoteCreate(db, &n), NOERROR);
        notes.push_back(n);
        return n;
    }
    // Appends the builder's records as items of the field (each value at most maxValue bytes).
    void Append(const char *field, const RecordBuilder &b, size_t maxValue = 65406, NOTEHANDLE n = 0) {
        for (const auto &v : b.Items(maxValue)) AppendRaw(field, Bytes(v.begin() + 2, v.end()), n);
    }
    // Appends one composite item whose value (after its type word) is exactly `bytes`.
    void AppendRaw(const char *field, const Bytes &bytes, NOTEHANDLE n = 0) {
        ASSERT_EQ(NSFItemAppend(n ? n : note, 0, field, static_cast<WORD>(std::strlen(field)), TYPE_COMPOSITE,
                                bytes.data(), static_cast<DWORD>(bytes.size())),
                  NOERROR);
    }
    // Appends one item whose value (its type word first) is `value`.
    void AppendValue(const char *field, const Bytes &value, NOTEHANDLE n = 0) {
        WORD type = static_cast<WORD>(value[0] | (value[1] << 8));
        ASSERT_EQ(NSFItemAppend(n ? n : note, 0, field, static_cast<WORD>(std::strlen(field)), type, value.data() + 2,
                                static_cast<DWORD>(value.size() - 2)),
                  NOERROR);
    }
    void AppendText(const char *field, const char *text, NOTEHANDLE n = 0) {
        ASSERT_EQ(NSFItemAppend(n ? n : note, 0, field, static_cast<WORD>(std::strlen(field)), TYPE_TEXT, text,
                                static_cast<DWORD>(std::strlen(text))),
                  NOERROR);
    }
    // An operation state whose writer appends to a new output body of the item.
    std::unique_ptr<chunk_context> OutputContext(TavixRTItem *item) {
        auto context = std::make_unique<chunk_context>();
        context->session = session.get();
        context->writer.session = session.get();
        context->writer.item = item;
        context->writer.note = item->Handle;
        context->writer.item_name = item->item_name;
        EXPECT_EQ(CreateBodyItem(&context->writer), NOERROR);
        return context;
    }
    // Frees the output body a test's writer made for the item, and the writer's handles.
    void ReleaseOutput(TavixRTItem *item, writer_context *writer) {
        if (body_context *output = item->priv->output_body) {
            CleanupBodyContext(session.get(), output);
            TavixDeallocatePtr(session.get(), output);
            item->priv->output_body = nullptr;
        }
        CleanupBodyItems(writer, 0);
    }
    // An item bound to the field of the note without loading or converting anything.
    TavixRTItem *Item(const char *field, NOTEHANDLE n = 0) {
        auto *item = new TavixRTItem(session.get());
        items.push_back(item);
        item->Handle = n ? n : note;
        item->db_handle = db;
        item->priv->borrowed_handles = 1;  // the fixture closes its notes itself
        item->StoreItemName(field);
        item->IsConnected = 1;
        return item;
    }
    // The field as decoded text, one line per record.
    std::string Decoded(const char *field, NOTEHANDLE n = 0) {
        std::string out;
        BLOCKID id{}, value{};
        DWORD length = 0;
        const WORD nameLength = static_cast<WORD>(std::strlen(field));
        STATUS s = NSFItemInfo(n ? n : note, field, nameLength, &id, nullptr, &value, &length);
        while (s == NOERROR) {
            auto *p = static_cast<BYTE *>(OSLockObject(value.pool)) + value.block;
            out += cddecode::DecodeCompositeValue(p, length);
            OSUnlockObject(value.pool);
            s = NSFItemInfoNext(n ? n : note, id, field, nameLength, &id, nullptr, &value, &length);
        }
        return out;
    }
    // Attaches a file of that content under the name.
    void Attach(const std::string &name, const std::string &content, NOTEHANDLE n = 0) {
        const std::string path = env.path("attach.tmp");
        zvtest::WriteFile(path, content);
        ASSERT_EQ(NSFNoteAttachFile(n ? n : note, ITEM_NAME_ATTACHMENT, 5, path.c_str(), name.c_str(), 0), NOERROR);
    }
    // Attaches an OLE object of that name.
    void AttachOle(const std::string &name, NOTEHANDLE n = 0) {
        const std::string path = env.path("ole.bin");
        zvtest::WriteFile(path, "ole bytes");
        ASSERT_EQ(NSFNoteAttachOLE2Object(n ? n : note, name.c_str(), path.c_str()), NOERROR);
    }
    // Stored names of the note's attachments, in order.
    std::vector<std::string> Attachments(NOTEHANDLE n = 0) {
        std::vector<std::string> names;
        BLOCKID id{}, value{};
        DWORD length = 0;
        STATUS s = NSFItemInfo(n ? n : note, ITEM_NAME_ATTACHMENT, 5, &id, nullptr, &value, &length);
        while (s == NOERROR) {
            auto *p = static_cast<BYTE *>(OSLockObject(value.pool)) + value.block;
            FILEOBJECT object;
            ZVPFileObjectRead(p + 2, &object);
            names.emplace_back(reinterpret_cast<const char *>(p + 2 + FILEOBJECT_CANONICAL_SIZE),
                               object.FileNameLength);
            OSUnlockObject(value.pool);
            s = NSFItemInfoNext(n ? n : note, id, ITEM_NAME_ATTACHMENT, 5, &id, nullptr, &value, &length);
        }
        return names;
    }

    zvtest::ScratchEnv env;
    std::unique_ptr<ZADLsiSession> session;
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;
    std::vector<NOTEHANDLE> notes;
    std::vector<TavixRTItem *> items;
};

}  // namespace scantest
