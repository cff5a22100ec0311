// Scratch databases of design elements for the design look-up, dependency scan and design
// copy tests: design notes by class, title and flags, XPages with their source, image
// resources, and what a test reads back (notes of a name, items, sequence numbers).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/image_resources.h"
#include "support/record_builder.h"
#include "support/scratch_env.h"
#include "toolkit/session/log_capture.h"
#include "toolkit/session/posted_texts.h"
#include "toolkit/session/session.h"
#include "zvp/database.h"
#include "zvp/design.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/search.h"
#include "zvp/status.h"

namespace designtest {

using Texts = std::vector<std::pair<std::string, std::string>>;

// A GIF whose screen descriptor says width x height.
inline zvtest::Bytes Gif(WORD width, WORD height) {
    zvtest::Bytes g = {'G', 'I', 'F', '8', '9', 'a', BYTE(width), BYTE(width >> 8), BYTE(height), BYTE(height >> 8),
                       0, 0, 0};
    g.resize(40, 0x3B);
    return g;
}

class DesignDb {
public:
    explicit DesignDb(const std::string &name) : name_(name) {
        EXPECT_EQ(NSFDbCreate(name.c_str()), NOERROR);
        EXPECT_EQ(NSFDbOpen(name.c_str(), &h_), NOERROR);
    }
    ~DesignDb() {
        if (h_) NSFDbClose(h_);
    }
    DesignDb(const DesignDb &) = delete;
    DesignDb &operator=(const DesignDb &) = delete;

    DBHANDLE h() const { return h_; }
    const std::string &name() const { return name_; }

    // A design note of the class, titled (aliases after '|'), with its flags and text items.
    NOTEID Add(WORD cls, const std::string &title, const std::string &flags, const Texts &texts = {}) {
        NOTEHANDLE n = 0;
        EXPECT_EQ(NSFNoteCreate(h_, &n), NOERROR);
        NSFNoteSetInfo(n, _NOTE_CLASS, &cls);
        Set(n, DESIGN_TITLE_ITEM, title);
        Set(n, DESIGN_FLAGS_ITEM, flags);
        for (const auto &t : texts) Set(n, t.first.c_str(), t.second);
        return Save(n);
    }
    // An XPage (or, with the flags "g;", a custom control) whose "$FileData" holds source.
    NOTEID XPage(const std::string &name, const std::string &source, const std::string &flags = "gK") {
        const NOTEID id = Add(NOTE_CLASS_FORM, name, flags);
        NOTEHANDLE n = Open(id);
        zvtest::RecordBuilder b;
        b.FileData(source, static_cast<DWORD>(source.size()));
        for (const auto &v : b.Items())
            EXPECT_EQ(NSFItemAppend(n, 0, "$FileData", 9, TYPE_COMPOSITE, v.data() + 2,
                                    static_cast<DWORD>(v.size() - 2)),
                      NOERROR);
        Save(n);
        return id;
    }
    // An image resource of a GIF of that size; its note id.
    NOTEID Image(ZADLsiSession *session, const std::string &name, WORD width, WORD height) {
        zvtest::AddImageResource(session, h_, name.c_str(), Gif(width, height), width, height);
        const std::vector<NOTEID> ids = Named(NOTE_CLASS_FORM, name);
        EXPECT_EQ(ids.size(), 1u) << name;
        return ids.empty() ? 0 : ids.back();
    }
    // Sets a text item of a saved note.
    void SetText(NOTEID id, const char *item, const std::string &value) {
        NOTEHANDLE n = Open(id);
        Set(n, item, value);
        Save(n);
    }
    // Appends the entries as the note's text list item.
    void SetTextList(NOTEID id, const char *item, const std::vector<std::string> &entries) {
        NOTEHANDLE n = Open(id);
        NSFItemDelete(n, item, static_cast<WORD>(std::strlen(item)));
        for (const std::string &e : entries)
            EXPECT_EQ(NSFItemAppendTextList(n, item, e.data(), static_cast<WORD>(e.size()), TRUE), NOERROR);
        Save(n);
    }

    TIMEDATE Replica() const {
        DBREPLICAINFO info{};
        NSFDbReplicaInfoGet(h_, &info);
        return info.ID;
    }
    void SetReplica(const TIMEDATE &id) { EXPECT_EQ(ZVPDbSetReplicaID(h_, &id), NOERROR); }
    DBID Id() const {
        DBID id{};
        NSFDbIDGet(h_, &id);
        return id;
    }

    // Live notes of the class whose title (or one of its aliases) is name, by note id.
    std::vector<NOTEID> Named(WORD cls, const std::string &name) {
        std::vector<NOTEID> out;
        for (NOTEID id : Notes(cls)) {
            const std::string title = Text(id, DESIGN_TITLE_ITEM);
            size_t from = 0;
            for (;;) {
                const size_t bar = title.find('|', from);
                if (title.substr(from, bar - from) == name) {
                    out.push_back(id);
                    break;
                }
                if (bar == std::string::npos) break;
                from = bar + 1;
            }
        }
        return out;
    }
    // A note's item as text ("" when missing).
    std::string Text(NOTEID id, const char *item) {
        NOTEHANDLE n = 0;
        if (NSFNoteOpen(h_, id, 0, &n) != NOERROR) return "";
        char buffer[1024] = "";
        NSFItemConvertToText(n, item, buffer, sizeof buffer, '|');
        NSFNoteClose(n);
        return buffer;
    }
    // Every live note with its UNID and sequence number: what "nothing changed" compares.
    std::map<NOTEID, std::pair<std::string, DWORD>> Versions() {
        std::map<NOTEID, std::pair<std::string, DWORD>> out;
        for (NOTEID id : Notes(NOTE_CLASS_ALL)) {
            ORIGINATORID oid{};
            NSFDbGetNoteInfo(h_, id, &oid, nullptr, nullptr);
            out[id] = {std::string(reinterpret_cast<const char *>(&oid), sizeof(UNID)), oid.Sequence};
        }
        return out;
    }

private:
    static void Set(NOTEHANDLE n, const char *item, const std::string &value) {
        EXPECT_EQ(NSFItemSetText(n, item, value.data(), static_cast<WORD>(value.size())), NOERROR);
    }
    NOTEHANDLE Open(NOTEID id) {
        NOTEHANDLE n = 0;
        EXPECT_EQ(NSFNoteOpen(h_, id, 0, &n), NOERROR);
        return n;
    }
    static NOTEID Save(NOTEHANDLE n) {
        EXPECT_EQ(NSFNoteUpdate(n, UPDATE_FORCE), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(n, _NOTE_ID, &id);
        NSFNoteClose(n);
        return id;
    }
    std::vector<NOTEID> Notes(WORD cls) {
        std::vector<NOTEID> out;
        NSFSearch(
            h_, 0, nullptr, 0, cls, nullptr,
            [](void *ctx, SEARCH_MATCH *m, ITEM_TABLE *) -> STATUS {
                if (m->SERetFlags & SE_FMATCH) static_cast<std::vector<NOTEID> *>(ctx)->push_back(m->ID.NoteID);
                return NOERROR;
            },
            &out, nullptr);
        return out;
    }

    std::string name_;
    DBHANDLE h_ = 0;
};

// A scratch data directory and a started session.
class DesignTest : public ::testing::Test {
protected:
    DesignTest() : session(std::make_unique<ZADLsiSession>()) { session->InitializeProduct(); }

    zvtest::ScratchEnv env;
    std::unique_ptr<ZADLsiSession> session;
};

// An XPage's source around the body's elements.
inline std::string Page(const std::string &body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xp:view xmlns:xp=\"http://www.ibm.com/xsp/core\" "
           "xmlns:xc=\"http://www.ibm.com/xsp/custom\">\n" +
           body + "\n</xp:view>\n";
}

// Lines (log or posted texts) that contain part, in order.
inline std::vector<std::string> Containing(const std::vector<std::string> &lines, const std::string &part) {
    std::vector<std::string> out;
    for (const std::string &l : lines)
        if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
}

}  // namespace designtest
