// An item bound to a rich-text "Body" for the item's MIME and HTML export tests, a
// stand-in renderer that writes known text the way the HTML renderer hands it over
// (into the offered room, or to the FILE), and a reader of written messages through
// Python's email package.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "mime_fixture.h"
#include "support/record_builder.h"
#include "toolkit/api/item_export.h"
#include "toolkit/api/rtitem.h"

// What the stand-in renderer writes and what it was asked.
struct StandInRender {
    std::string html = "<p>Hello &amp; welcome</p>";
    std::string plain = "Hello and welcome";
    std::string spill;               // when set: the output "did not fit" and lies in this attachment
    std::vector<std::string> formats;
    std::vector<std::string> properties;
    std::vector<WORD> kinds;
    std::vector<DWORD> rooms;
    std::vector<std::string> items;  // the item each render was of
    LONG link_icons[4] = {};         // link icons the HTML is said to use
};
inline StandInRender gRender;

inline STATUS StandInRenderer(TavixRTChunk *chunk, const chunk_render_call *call) {
    gRender.items.push_back(chunk && chunk->item && chunk->item->item_name ? chunk->item->item_name : "");
    gRender.formats.push_back(call->format ? call->format : "");
    gRender.properties.push_back(call->properties ? std::string(call->properties, call->properties_length) : "");
    gRender.kinds.push_back(call->part_kind);
    gRender.rooms.push_back(call->room ? *call->room : 0);
    if (call->link_icon_flags)
        for (int i = 0; i < 4; ++i) call->link_icon_flags[i] |= gRender.link_icons[i];
    const std::string &text = std::string(call->format ? call->format : "") == "Plain Text" ? gRender.plain : gRender.html;
    if (!gRender.spill.empty()) {
        std::snprintf(call->spill_name, 64, "%s", gRender.spill.c_str());
        *call->room = 0;
        return 0;
    }
    // A caller's file takes the output before the buffer does.
    if (call->file) {
        std::fwrite(text.data(), 1, text.size(), call->file);
        *call->room = 0;
    } else if (call->output) {
        const size_t n = std::min<size_t>(text.size(), *call->room);
        std::memcpy(call->output, text.data(), n);
        if (n < *call->room) call->output[n] = '\0';
        *call->room = static_cast<DWORD>(n);
    }
    return 0;
}

class ItemExportTest : public MimeNoteTest {
protected:
    void SetUp() override {
        MimeNoteTest::SetUp();
        gRender = StandInRender{};
        previous_ = SetExportRenderer(StandInRenderer);
    }
    void TearDown() override {
        SetExportRenderer(previous_);
        delete item;
        MimeNoteTest::TearDown();
    }

    // Writes the records as "Body" and binds a new item to it.
    void Bind(const zvtest::RecordBuilder &builder) {
        for (const auto &v : builder.Items())
            ASSERT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2, static_cast<DWORD>(v.size() - 2)),
                      NOERROR);
        item = new TavixRTItem(session.get());
        ASSERT_EQ(item->ConnectBackend(note, "Body", 0), NOERROR);
        ASSERT_TRUE(item->IsConnected);
    }
    void BindText(const char *text = "Hello") {
        zvtest::RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text(text).Paragraph();
        Bind(b);
    }
    // Converts into a caller buffer without a handler, so that every block goes to the
    // session cache "ActOnText"; returns that text and leaves the length in *length.
    std::string BufferExport(DWORD *length = nullptr) {
        std::vector<char> buffer(65406, 'x');
        DWORD used = static_cast<DWORD>(buffer.size());
        item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(), &used, nullptr, nullptr,
                                    nullptr, nullptr);
        if (length) *length = used;
        std::string cached(session->LengthOfCachedStuff("ActOnText"), '\0');
        session->CopyFromCachedStuff(static_cast<DWORD>(cached.size()), "ActOnText", cached.data());
        return cached;
    }
    // The names of the note's items in their order.
    std::vector<std::string> ItemNames() {
        std::vector<std::string> names;
        NSFItemScan(
            note,
            [](WORD, WORD, char *name, WORD length, void *, DWORD, void *ctx) -> STATUS {
                static_cast<std::vector<std::string> *>(ctx)->emplace_back(name, length);
                return NOERROR;
            },
            &names);
        return names;
    }

    TavixRTItem *item = nullptr;

private:
    ChunkRenderProc previous_ = nullptr;
};

// Python's reading of a message file, one line per finding: "DEFECT <kind>" for every
// defect, "MULTI <type>" for each multipart or message part, "PART <type> <text>" for each
// leaf (its decoded text stripped, line ends as '|'), and "CIDMISSING <id>" for every
// "cid:" of an HTML part without a part of that Content-ID. Empty without python3.
inline std::vector<std::string> MessageTree(const std::string &path) {
    static const char kScript[] =
        "import sys, re, email, email.policy\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
        "ids = set(str(p.get('Content-ID')).strip().strip('<>') for p in m.walk() if p.get('Content-ID'))\n"
        "for p in m.walk():\n"
        "    for d in p.defects: print('DEFECT', type(d).__name__)\n"
        "    if p.is_multipart(): print('MULTI', p.get_content_type()); continue\n"
        "    data = p.get_payload(decode=True) or b''\n"
        "    text = data.decode('utf-8', 'replace').strip().replace('\\r', '').replace('\\n', '|')\n"
        "    print('PART', p.get_content_type(), text)\n"
        "    if p.get_content_type() == 'text/html':\n"
        "        for ref in re.findall(rb'cid:([^\"\\'\\s>)]+)', data):\n"
        "            if ref.decode() not in ids: print('CIDMISSING', ref.decode())\n";
    std::vector<std::string> lines;
    if (!HavePython()) return lines;
    const std::string script = path + ".tree.py";
    zvtest::WriteFile(script, kScript);
    const std::string command = "python3 '" + script + "' '" + path + "' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return lines;
    char line[8192];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        lines.push_back(text);
    }
    pclose(pipe);
    return lines;
}
