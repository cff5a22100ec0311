// A chunk operation's writer over an item bound to a note, for the record writer and the
// generators: records go into the item's output body, which a test can save, decode with
// the golden text form and load back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "records_fixture.h"
#include "toolkit/session/pool.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/records/record_writer.h"
#include "tools/cddecode/cddecode.h"

class WriterTest : public BodyTest {
protected:
    void SetUp() override {
        BodyTest::SetUp();
        ctx = std::make_unique<chunk_context>();
        ctx->session = session.get();
        ctx->writer.session = session.get();
        ctx->writer.item = item;
        ctx->writer.note = note;
        allow_save_with_defects = 0;
        copycd_previous_record_type = 0;
    }
    void TearDown() override {
        allow_save_with_defects = 0;
        gHtmlImportHooks = {};
        BodyTest::TearDown();
    }

    writer_context &W() { return ctx->writer; }

    STATUS Put(const zvtest::NativeRecord &r) {
        return CopyCDUpdated(r.data.data(), r.signature, static_cast<DWORD>(r.data.size()), &W());
    }
    // Copies every record of the builder; stops at the first failure and returns it.
    STATUS PutAll(const zvtest::RecordBuilder &b) {
        for (const auto &r : b.Records())
            if (STATUS s = Put(r)) return s;
        return 0;
    }

    std::vector<record_storage *> Out() { return Nodes(item->priv->output_body); }
    std::vector<WORD> Signatures() {
        std::vector<WORD> out;
        for (record_storage *n : Out()) out.push_back(n->signature);
        return out;
    }
    zvtest::Bytes Data(const record_storage *n) { return AsBytes(n->data, n->length); }

    // Saves the output body as the note's "Body", checks that every stored value decodes
    // cleanly and that loading gives back the same records; returns the decoded text.
    std::string SaveAndReload() {
        body_context *out = item->priv->output_body;
        EXPECT_NE(out, nullptr);
        if (!out) return {};
        EXPECT_EQ(SaveBodyItems(out, item), 0);
        std::string text;
        for (const zvtest::Bytes &v : Values()) text += cddecode::DecodeCompositeValue(v.data(), v.size());
        EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
        EXPECT_EQ(text.find("UNKNOWN"), std::string::npos) << text;
        if (body_context *old = item->priv->current_body) {  // a source body loaded by the test
            CleanupBodyContext(session.get(), old);
            TavixDeallocatePtr(session.get(), old);
            item->priv->current_body = nullptr;
        }
        body_context *loaded = Load();
        EXPECT_NE(loaded, nullptr);
        if (!loaded) return text;
        std::vector<record_storage *> written = Nodes(out), read = Nodes(loaded);
        EXPECT_EQ(read.size(), written.size()) << text;
        for (size_t i = 0; i < std::min(read.size(), written.size()); ++i) {
            EXPECT_EQ(read[i]->signature, written[i]->signature) << "record " << i;
            EXPECT_EQ(Data(read[i]), Data(written[i])) << "record " << i << "\n" << text;
        }
        return text;
    }

    std::unique_ptr<chunk_context> ctx;
};
