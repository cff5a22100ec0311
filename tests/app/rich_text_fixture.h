// Mail notes with rich-text bodies for the doclink rewrite tests, and readers of what the
// rewrite left in the note.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/doclinks.h"
#include "app/link_rewrite.h"
#include "app_fixture.h"
#include "support/record_builder.h"
#include "tools/cddecode/cddecode.h"
#include "zvp/cdrecords.h"
#include "zvp/memory.h"

namespace zvtest {

// One stored record of a body.
struct StoredRecord {
    WORD signature;
    Bytes bytes;
    // The characters of a text run.
    std::string text() const {
        return bytes.size() > 8 ? std::string(bytes.begin() + 8, bytes.end()) : std::string();
    }
};

class RichTextFixture : public AppFixture {
protected:
    RichTextFixture() {
        settings.doclink_type = 8;
        std::strcpy(settings.doclink_text, "Link");
        std::strcpy(settings.attachment_text, "Link");
        job.debug_level = 0;
    }

    // A mail whose Body holds the builder's records in items of at most maxValue bytes.
    NOTEHANDLE Mail(const RecordBuilder &body, const std::vector<NOTELINK> &links = {}, size_t maxValue = 65406) {
        NOTEHANDLE n = NewNote();
        SetText(n, "Subject", "Links");
        for (const Bytes &value : body.Items(maxValue))
            EXPECT_EQ(NSFItemAppend(n, 0, "Body", 4, TYPE_COMPOSITE, value.data() + 2,
                                    static_cast<DWORD>(value.size() - 2)),
                      0);
        if (!links.empty()) {
            Bytes list = NoteLinkListValue(links);
            EXPECT_EQ(NSFItemAppend(n, 0, "$Links", 6, TYPE_NOTELINK_LIST, list.data() + 2,
                                    static_cast<DWORD>(list.size() - 2)),
                      0);
        }
        return n;
    }

    // The values of the note's Body items, type word included.
    static std::vector<Bytes> BodyValues(NOTEHANDLE n) {
        std::vector<Bytes> values;
        BLOCKID item{}, value{};
        DWORD length = 0;
        STATUS status = NSFItemInfo(n, "Body", 4, &item, nullptr, &value, &length);
        while (!status) {
            const BYTE *p = static_cast<const BYTE *>(OSLockObject(value.pool)) + value.block;
            values.emplace_back(p, p + length);
            OSUnlockObject(value.pool);
            BLOCKID next{};
            status = NSFItemInfoNext(n, item, "Body", 4, &next, nullptr, &value, &length);
            item = next;
        }
        return values;
    }

    // Every record of the Body, across its items.
    static std::vector<StoredRecord> Records(NOTEHANDLE n) {
        std::vector<StoredRecord> records;
        for (const Bytes &value : BodyValues(n)) {
            for (size_t at = 2; at < value.size();) {
                CDHEADERINFO h{};
                if (!ZVPCDReadHeader(value.data() + at, static_cast<DWORD>(value.size() - at), FALSE, &h) ||
                    h.Length < 2 || at + h.Length > value.size()) {
                    ADD_FAILURE() << "damaged record at " << at;
                    return records;
                }
                records.push_back({h.Signature, Bytes(value.begin() + at, value.begin() + at + h.Length)});
                at += h.Length + (h.Length & 1);
            }
        }
        return records;
    }

    // The body still holds exactly these records.
    static void ExpectRecords(NOTEHANDLE n, const std::vector<StoredRecord> &expected) {
        const auto actual = Records(n);
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < actual.size(); ++i) EXPECT_EQ(actual[i].bytes, expected[i].bytes) << "record " << i;
    }

    static std::vector<WORD> Signatures(NOTEHANDLE n) {
        std::vector<WORD> out;
        for (const StoredRecord &r : Records(n)) out.push_back(r.signature);
        return out;
    }

    // The characters of every text run, one text per run, joined by '|'.
    static std::string Texts(NOTEHANDLE n) {
        std::string out;
        for (const StoredRecord &r : Records(n))
            if (r.signature == SIG_CD_TEXT) out += r.text() + "|";
        return out;
    }

    // The URL of every URL hotspot, joined by '|'.
    static std::string Urls(NOTEHANDLE n) {
        std::string out;
        for (const StoredRecord &r : Records(n))
            if (r.signature == SIG_CD_V4HOTSPOTBEGIN && r.bytes.size() > 16)
                out += std::string(reinterpret_cast<const char *>(r.bytes.data() + 16)) + "|";
        return out;
    }

    // The body as the project's decoder prints it.
    static std::string Decoded(NOTEHANDLE n) {
        std::string out;
        for (const Bytes &value : BodyValues(n)) out += cddecode::DecodeCompositeValue(value.data(), value.size());
        return out;
    }

    STATUS Rewrite(NOTEHANDLE n) { return ProcessRichTextFieldZV(&job, n, "Body"); }
};

// A link hotspot (type 32) around a visible text and a doclink of the $Links list.
inline RecordBuilder &LinkHotspot(RecordBuilder &b, const std::string &text, WORD linkIndex,
                                  const std::string &comment = "c") {
    return b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_LINK, 0).Text(text).Link(linkIndex, comment).HotspotEnd();
}

// A doclink with its NOTELINK inside BEGIN/END.
inline RecordBuilder &GroupedDocLink(RecordBuilder &b, const NOTELINK &link, const std::string &comment = "c",
                                     const std::string &hint = "") {
    return b.Begin(SIG_CD_LINKEXPORT2).DocLink(link, comment, hint).End(SIG_CD_LINKEXPORT2);
}

}  // namespace zvtest
