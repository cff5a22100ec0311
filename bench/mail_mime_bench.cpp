// One rich-text mail of about 50 KB (paragraphs of text, a table, a 20 KB image and a
// 10 KB attachment behind a file hotspot) converted to a whole MIME message in memory:
// per mail, in mails per second on one core and in MB/s of message written. Beside it,
// in the same run, Python's email package building and serialising the same message from
// the same HTML, image and attachment (EmailMessage, add_alternative, add_related,
// add_attachment, as_bytes), and memcpy of the message's bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_python.h"
#include "bench_summary.h"
#include "scratch_data_dir.h"
#include "support/record_builder.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/session/session.h"
#include "zvp/cdrecords.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/time.h"

namespace {

constexpr size_t kImageBytes = 20 * 1024;
constexpr size_t kAttachmentBytes = 10 * 1024;

zvtest::Bytes Pseudorandom(size_t size, unsigned seed) {
    zvtest::Bytes bytes(size);
    unsigned x = seed;
    for (BYTE &b : bytes) {
        x = x * 1103515245 + 12345;
        b = static_cast<BYTE>(x >> 16);
    }
    return bytes;
}

// The mail's body: about 20 KB of paragraphs, a table of 4 x 3 cells, the image, and a
// file hotspot for the attachment.
zvtest::RecordBuilder MailBody() {
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1);
    const std::string sentence = "The quarterly figures are attached; shipments grew by 12% & returns fell. ";
    for (int p = 0; p < 40; ++p) {
        std::string text;
        while (text.size() < 480) text += sentence;
        b.Text(text).Paragraph();
    }
    b.TableBegin();
    for (BYTE row = 0; row < 4; ++row)
        for (BYTE column = 0; column < 3; ++column)
            b.TableCell(row, column, static_cast<WORD>(column * 2000), static_cast<WORD>(column * 2000 + 2000))
                .Text("Region " + std::to_string(row) + ", quarter " + std::to_string(column + 1))
                .Paragraph();
    b.TableEnd();
    b.Text("Chart").Image(Pseudorandom(kImageBytes, 7), 320, 200).Paragraph();
    const std::string hotspot = std::string("report.pdf") + '\0' + "report.pdf";
    b.HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, std::string_view(hotspot.data(), hotspot.size() + 1))
        .Text("report.pdf")
        .HotspotEnd(SIG_CD_HOTSPOTEND)
        .Paragraph();
    return b;
}

// A database holding the mail, and an item bound to its body.
struct Mail {
    zvbench::ScratchDataDir dir;
    ZADLsiSession session;
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    TavixRTItem *item = nullptr;
    size_t body_bytes = 0;

    Mail() {
        session.InitializeProduct();
        gSession_ = &session;
        NSFDbCreate("bench.nsf");
        NSFDbOpen("bench.nsf", &db);
        NSFNoteCreate(db, &note);
        for (const auto &[name, value] : {std::pair<const char *, std::string>{"Form", "Memo"},
                                          {"Subject", "Quarterly figures"},
                                          {"From", "Alice Smith <alice@acme.example>"},
                                          {"SendTo", "jdoe@example.com"}})
            NSFItemSetText(note, name, value.data(), static_cast<WORD>(value.size()));
        TIMEDATE now;
        OSCurrentTIMEDATE(&now);
        NSFItemSetTime(note, "PostedDate", &now);
        for (const zvtest::Bytes &v : MailBody().Items()) {
            NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2, static_cast<DWORD>(v.size() - 2));
            body_bytes += v.size();
        }
        const zvtest::Bytes attachment = Pseudorandom(kAttachmentBytes, 11);
        CreateAttachmentBackendFromBuffer(db, note, "report.pdf", attachment.data(),
                                          static_cast<DWORD>(attachment.size()));
        body_bytes += attachment.size();
        item = new TavixRTItem(&session);
        item->ConnectBackend(note, "Body", 0);
    }
    ~Mail() {
        delete item;
        NSFNoteClose(note);
        NSFDbClose(db);
        gSession_ = nullptr;
    }
    // The whole message, written into the memory stream.
    void Convert(FILE *file) {
        item->GenerateMIMEForRTItem(-1, nullptr, nullptr, "HTML", "", 0, "", 0, nullptr, nullptr, nullptr, nullptr,
                                    file, nullptr, nullptr);
        std::fflush(file);
    }
};

Mail *gMail = nullptr;

Mail &TheMail() {
    if (!gMail) gMail = new Mail();
    return *gMail;
}

// The message as the conversion writes it.
std::string Message() {
    char *data = nullptr;
    size_t size = 0;
    FILE *file = open_memstream(&data, &size);
    TheMail().Convert(file);
    std::fclose(file);
    std::string message(data, size);
    std::free(data);
    return message;
}

void BM_MailToMime(benchmark::State &state) {
    Mail &mail = TheMail();
    char *data = nullptr;
    size_t size = 0;
    FILE *file = open_memstream(&data, &size);
    size_t written = 0;
    for (auto _ : state) {
        std::fseek(file, 0, SEEK_SET);
        mail.Convert(file);
        written = static_cast<size_t>(std::ftell(file));
        benchmark::DoNotOptimize(data);
    }
    std::fclose(file);
    std::free(data);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written));
    state.counters["message_KB"] = static_cast<double>(written) / 1024;
    state.counters["rich_text_KB"] = static_cast<double>(mail.body_bytes) / 1024;
    state.counters["mails_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MailToMime)->Unit(benchmark::kMicrosecond);

// Python builds the message from the HTML, the image and the attachment that the
// conversion wrote, for about two seconds; it prints seconds per mail and message bytes.
constexpr char kPythonBuild[] = R"(import sys, time, email, email.policy
from email.message import EmailMessage
src = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
html = image = attachment = None
for p in src.walk():
    if p.get_content_type() == 'text/html' and html is None: html = p.get_content()
    elif p.get_content_maintype() == 'image' and image is None: image = (p.get_payload(decode=True), p['Content-ID'])
    elif p.get_content_disposition() == 'attachment': attachment = (p.get_payload(decode=True), p.get_filename())
def build():
    m = EmailMessage()
    m['From'] = 'Alice Smith <alice@acme.example>'
    m['To'] = 'jdoe@example.com'
    m['Subject'] = 'Quarterly figures'
    m.set_content('The quarterly figures are attached.')
    m.add_alternative(html, subtype='html')
    m.get_payload()[1].add_related(image[0], 'image', 'gif', cid=image[1])
    m.add_attachment(attachment[0], maintype='application', subtype='pdf', filename=attachment[1])
    return m.as_bytes()
n, start = 0, time.perf_counter()
while True:
    data = build(); n += 1
    elapsed = time.perf_counter() - start
    if elapsed > 2 and n >= 5: break
print(elapsed / n, len(data))
)";

void BM_PythonEmail(benchmark::State &state) {
    double perMail = 0;
    size_t bytes = 0;
    if (!zvbench::TimePython("python3", kPythonBuild, Message(), &perMail, &bytes)) {
        state.SkipWithError("python3 with the email package is not available");
        return;
    }
    for (auto _ : state) state.SetIterationTime(perMail);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["message_KB"] = static_cast<double>(bytes) / 1024;
    state.counters["mails_per_second"] = 1.0 / perMail;
}
BENCHMARK(BM_PythonEmail)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);

void BM_Memcpy(benchmark::State &state) {
    const std::string message = Message();
    zvbench::MemcpyBaseline(state, std::vector<unsigned char>(message.begin(), message.end()));
}
BENCHMARK(BM_Memcpy);

}  // namespace

int main(int argc, char **argv) {
    zvbench::SummaryReporter reporter("Mail to MIME (about 50 KB)");
    const int result = zvbench::RunWith(argc, argv, reporter);
    delete gMail;
    return result;
}
