// The render test kit: what tests of the HTML renderer stand on.
//
//   RenderContext  a session and a render-options block prepared as a render entry
//                  prepares them (format name, property string, target), to drive the
//                  flush, the encodings and the markup helpers directly and to read back
//                  what every sink received.
//   RenderFixtures rich-text bodies built record by record from the platform's structures
//                  (never by the product's generators), together covering every record the
//                  renderer reads.
//   RenderKit      one fixture stored in a note and loaded through the record store: the
//                  record list a render walks. Render() renders it with a format and a
//                  property string through the chunk's render entry.
//
//   zvtest::RenderContext r("HTML", "ContentTransferEncoding=quoted-printable", {.mime = true});
//   r.Write("From here");
//   r.Flush(true);
//   EXPECT_EQ(r.Buffer(), "=46rom here");
#pragma once

#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/record_builder.h"
#include "support/scratch_env.h"
#include "render/html/output_flush.h"
#include "toolkit/session/render_options.h"

class TavixRTItem;
struct body_context;
class record_storage;

namespace zvtest {

// Where a test render's output goes (the render's own buffer when nothing else is set).
struct RenderTarget {
    bool mime = false;            // a MIME body part
    bool caller_file = false;     // a caller's file, read back by FileText()
    bool collection = false;      // a collection export (a stand-in the flush hooks know)
    zipstorage *zip = nullptr;    // with zip_entry: an archive entry receives the output
    const char *zip_entry = nullptr;
    DWORD buffer_size = 0;        // a caller's buffer of this size instead of the render's own
};

class RenderContext {
public:
    RenderContext(const char *format, const std::string &properties, const RenderTarget &target = {});
    ~RenderContext();
    RenderContext(const RenderContext &) = delete;
    RenderContext &operator=(const RenderContext &) = delete;

    xml_properties *ctx() const { return ctx_; }
    ZADLsiSession *session() const { return session_.get(); }
    const ScratchEnv &env() const { return env_; }

    // Appends text at the write cursor as a renderer would (LMBCS, or UTF-8 translated).
    void Write(std::string_view text);
    void WriteUtf8(std::string_view text);
    // FlushXMLOutput.
    WORD Flush(bool final = false);
    // The text in the output buffer: what earlier flushes kept there and what waits.
    std::string Buffer() const;
    // What the caller's file received so far.
    std::string FileText() const;
    // What the part file holds so far ("" when there is none).
    std::string PartFileText() const;

    std::vector<std::string> events;     // ActOnText blocks, in order
    STATUS event_answer = 0;             // what the event hook answers
    WORD collection_status = 0;          // the stand-in collection's toolkit status

private:
    ScratchEnv env_;
    std::unique_ptr<ZADLsiSession> session_;
    xml_properties *ctx_ = nullptr;
    char *own_buffer_ = nullptr;
    std::vector<char> caller_buffer_;
    FILE *file_ = nullptr;
    std::string file_path_;
};

// A named body for render tests; `links` fill "$Links" and `faces` "$Fonts" when given.
struct RenderFixture {
    std::string name;
    std::function<void(RecordBuilder &)> build;
    std::vector<CDFACE> faces;
    std::vector<NOTELINK> links;

    RecordBuilder Records() const {
        RecordBuilder b;
        build(b);
        return b;
    }
};

// Test names and failure messages show a fixture by its name.
inline void PrintTo(const RenderFixture &fixture, std::ostream *os) { *os << fixture.name; }
// The fixture's name as a test name: blanks become underscores.
inline std::string TestNameOf(const RenderFixture &fixture) {
    std::string name = fixture.name;
    for (char &c : name)
        if (c == ' ') c = '_';
    return name;
}

// Every fixture of the kit; their records together cover every signature of
// RenderedSignatures().
const std::vector<RenderFixture> &RenderFixtures();
const RenderFixture &FindRenderFixture(std::string_view name);
// The signatures the renderer reads: those of the stream driver's dispatch table and the
// records its element renderers read after them.
const std::vector<WORD> &RenderedSignatures();

// What a render produced.
struct RenderResult {
    bool rendered = false;        // the chunk's render entry ran
    WORD status = 0;              // the chunk's status afterwards
    std::string text;             // the text left in the output buffer (or GenerateHTML's copy)
    std::string file_text;        // what the caller's file received
    std::string part_file;        // name of the attached part file, when one was made
    bool name_untouched = false;  // a MIME render left the attachment name argument alone
    std::vector<std::string> events;
};

class RenderKit {
public:
    explicit RenderKit(const RenderFixture &fixture, const std::string &iniLines = "");
    // The fixture's fonts and links with these "Body" item values instead of its records
    // (damaged bodies, whose bytes no builder writes).
    RenderKit(const RenderFixture &fixture, const std::vector<Bytes> &body, const std::string &iniLines = "");
    ~RenderKit();
    RenderKit(const RenderKit &) = delete;
    RenderKit &operator=(const RenderKit &) = delete;

    ZADLsiSession *session() const { return session_.get(); }
    TavixRTItem *item() const { return item_; }
    NOTEHANDLE note() const { return note_; }
    const ScratchEnv &env() const { return env_; }
    // The loaded records, in order.
    std::vector<record_storage *> Records() const;
    record_storage *First() const;
    record_storage *Last() const;

    // Renders the whole body with a format name and a property string: through
    // GenerateHTMLToEPub with a zip entry, GenerateHTMLToMime for a MIME target or a caller's
    // buffer (MIME mode only for a MIME target), else GenerateHTML. ActOnText events are
    // collected in the result.
    RenderResult Render(const char *format, const std::string &properties, const RenderTarget &target = {});

private:
    ScratchEnv env_;
    std::unique_ptr<ZADLsiSession> session_;
    DBHANDLE db_ = 0;
    NOTEHANDLE note_ = 0;
    TavixRTItem *item_ = nullptr;
    body_context *body_ = nullptr;
};

// A record list and a render block prepared for a direct call of the stream driver or of
// one renderer: options parsed from a format and a property string, the output buffer of
// the given size, the current record on the first record and the end record on the last.
// ActOnText blocks are collected in `blocks`, answered with `answer`.
class DrivenRender {
public:
    explicit DrivenRender(std::function<void(RecordBuilder &)> build, const char *format = "HTML",
                          const std::string &properties = "", DWORD bufferSize = ZV_SEGMENT_SIZE,
                          const std::string &ini = "", std::vector<CDFACE> faces = {});
    ~DrivenRender();
    DrivenRender(const DrivenRender &) = delete;
    DrivenRender &operator=(const DrivenRender &) = delete;

    // ProcessXMLStream on the whole list.
    WORD Run(DWORD mode = 0, WORD level = 0, WORD begin = 0);
    // The text in the output buffer.
    std::string Text() const;
    std::vector<record_storage *> Records() const { return kit_.Records(); }
    TavixRTItem *item() const { return kit_.item(); }
    ZADLsiSession *session() const { return kit_.session(); }
    const RenderKit &kit() const { return kit_; }

    xml_properties *ctx = nullptr;
    std::vector<std::string> blocks;
    STATUS answer = 0;

private:
    RenderKit kit_;
    std::vector<char> buffer_;
    RenderOutputHooks saved_{};
};

// Blocks of the session's pool in use (for leak checks).
DWORD PoolBlocksInUse(ZADLsiSession *session);

// A paragraph with a file hotspot for `names` (stored name, NUL, display name, NUL):
// "File:", the hotspot around "icon", then "after".
inline std::function<void(RecordBuilder &)> FileHotspot(std::string names) {
    return [=](RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1).Text("File:");
        b.HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, names);
        b.Text("icon").HotspotEnd(SIG_CD_HOTSPOTEND).Text("after").Paragraph();
    };
}

// Text in the platform's character set from UTF-8, and back.
std::string ToLmbcs(std::string_view utf8);
std::string FromLmbcs(std::string_view lmbcs);

}  // namespace zvtest
