// One rich-text mail of about 50 KB (paragraphs of text, a table, a 20 KB image and a
// 10 KB attachment behind a file hotspot) converted to a whole MIME message in memory, and
// beside it, from the same bytes, two peers that only assemble and serialise that message:
//
//   BM_MailToMime/repeated   the same mail converted again and again (one bound item)
//   BM_MailToMime/fresh      a new mail each time: a new note, a new item bound to it
//   BM_MailFromDatabase      as a batch run converts mail: each saved mail opened from the
//                            database, converted and closed, the session's name space reset
//                            before it (the server's host name is not in the directory)
//   BM_GMimeAssembly         GMime 3 building the message's tree from the HTML, image and
//                            attachment bytes the conversion wrote, and serialising it
//   BM_Memcpy                the message's bytes copied
//   BM_SideBySide            all of them and Python's email package in interleaved rounds:
//                            the medians per mail and their ratios (printed at the end); the
//                            batch and GMime also with the first mail of a round apart
//
// GMime and Python rebuild exactly the tree the conversion wrote (multipart/mixed >
// multipart/related > multipart/alternative > text/html, the image; the attachment), with
// the same headers, boundaries, content ids and encodings; the benchmark checks that
// before it measures.
//
// Measured under callgrind (instructions of GenerateMIMEForRTItem per conversion of the
// repeated mail): 0.732 M, with or without the zone change below. The platform's settings,
// clock and attachment look-ups are a small part of them: 15 NOTES.INI reads of about 320
// instructions each (4.8 K, the debug level 4 of them), two look-ups of the process zone
// of about 830 each (950 while the zone rules were looked at again once a second; 120
// fewer per look-up is all that change saves), and the note's attachments walked twice,
// for the chain and the index (5.2 K for both). Reading the attachment costs a stat and
// two fcntl's besides, in system time.
// Earlier counts: 0.736 M; 0.747 M while each render read its database's replica
// information (a stored read, with its locks and file checks) whether or not a part used
// it, the header block read the sender's items once per line that shows them, and the
// recipient lines were gathered through a memory stream set up per line; 0.75 M with the
// text parts' line ends checked by two memchr's per line, 1.52 M when the check ran one
// two-character search per byte. GMime's assembly of the same message takes 2.42 M
// instructions. Beside GMime, pinned to one processor of a machine at a load of 5 to 14,
// in three sets of 20 runs, each run alternating with the build before: the medians of the
// repeated mail's conversion 0.403-0.409 x its assembly (0.420-0.426 x before, in the same
// sets), of a fresh mail 0.464-0.467 x (0.481-0.485 x). At a load of 9 to 12, in two sets
// of 10 runs alternating with the build before the zone change: 0.421-0.422 x (0.423-0.427
// x), runs ranging 0.399-0.435 x on either side, and a fresh mail 0.478-0.485 x
// (0.486-0.488 x): within the noise of the load. Earlier, at a load of 10 to 13:
// 0.41-0.43 x, and 0.74 x with the per-byte search (0.33-0.34 x on an idle machine before
// that search came).
#include <benchmark/benchmark.h>
#include <gmime/gmime.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_python.h"
#include "bench_summary.h"
#include "mail_store.h"
#include "zvp/testhooks.h"

namespace {

using zvbench::Pseudorandom;

constexpr size_t kImageBytes = 20 * 1024;
constexpr size_t kAttachmentBytes = 10 * 1024;

// The mail's body: about 20 KB of paragraphs, a table of 4 x 3 cells, the image, and a
// file hotspot for the attachment.
zvtest::RecordBuilder MailBody() {
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1);
    zvbench::AddParagraphs(b, 40);
    zvbench::AddTable(b);
    b.Text("Chart").Image(Pseudorandom(kImageBytes, 7), 320, 200).Paragraph();
    const std::string hotspot = std::string("report.pdf") + '\0' + "report.pdf";
    b.HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, std::string_view(hotspot.data(), hotspot.size() + 1))
        .Text("report.pdf")
        .HotspotEnd(SIG_CD_HOTSPOTEND)
        .Paragraph();
    return b;
}

// The mail database, the body's item values and the attachment, one mail of it bound to
// an item for repeated conversions, and copies of it saved in the database for the batch
// path.
struct Mail {
    static constexpr int kSaved = 10;
    zvbench::MailStore store;
    std::vector<zvtest::Bytes> body = MailBody().Items();
    zvtest::Bytes attachment = Pseudorandom(kAttachmentBytes, 11);
    NOTEHANDLE note = store.NewMemo(body, attachment);
    TavixRTItem *item = nullptr;
    size_t body_bytes = 0;
    std::vector<NOTEID> saved;

    Mail() {
        for (const zvtest::Bytes &v : body) body_bytes += v.size();
        body_bytes += attachment.size();
        item = new TavixRTItem(&store.session());
        item->ConnectBackend(note, "Body", 0);
        for (int i = 0; i < kSaved; ++i) saved.push_back(store.SavedMemo(body, attachment));
    }
    ~Mail() {
        delete item;
        NSFNoteClose(note);
    }
    void ConvertAgain(FILE *file) { zvbench::ConvertItem(*item, file); }
    void ConvertNew(NOTEHANDLE fresh, FILE *file) { zvbench::ConvertNote(store.session(), fresh, file); }
    // The i-th saved mail (round the list) as the batch run converts it.
    void ConvertSaved(int i, FILE *file) {
        zvbench::ConvertStored(store.session(), store.db(), saved[static_cast<size_t>(i) % saved.size()], file);
    }
};

Mail *gMail = nullptr;

Mail &TheMail() {
    if (!gMail) gMail = new Mail();
    return *gMail;
}

// A memory stream the conversions write into, reused from mail to mail.
class MemoryFile {
public:
    MemoryFile() : file_(open_memstream(&data_, &size_)) {}
    ~MemoryFile() {
        std::fclose(file_);
        std::free(data_);
    }
    FILE *Rewound() {
        std::fseek(file_, 0, SEEK_SET);
        return file_;
    }
    size_t Written() { return static_cast<size_t>(std::ftell(file_)); }
    std::string Text() {
        std::fflush(file_);
        return std::string(data_, Written());
    }

private:
    char *data_ = nullptr;
    size_t size_ = 0;
    FILE *file_;
};

// The message as the conversion writes it.
std::string Message() {
    MemoryFile file;
    TheMail().ConvertAgain(file.Rewound());
    return file.Text();
}

// ---- GMime ----

// One part of a message as GMime sees it: its type, parameters and headers, and either
// its children or its decoded content.
struct PartShape {
    std::string type, subtype, boundary, content_id, disposition, filename;
    std::vector<std::pair<std::string, std::string>> parameters;  // of the content type, but the boundary
    GMimeContentEncoding encoding = GMIME_CONTENT_ENCODING_DEFAULT;
    std::vector<PartShape> children;
    std::shared_ptr<GByteArray> content;

    bool operator==(const PartShape &o) const {
        const auto bytes = [](const GByteArray *a) { return a ? std::string(reinterpret_cast<char *>(a->data), a->len) : ""; };
        return type == o.type && subtype == o.subtype && boundary == o.boundary && content_id == o.content_id &&
               disposition == o.disposition && filename == o.filename && parameters == o.parameters &&
               encoding == o.encoding && children == o.children && bytes(content.get()) == bytes(o.content.get());
    }
};

std::string Text(const char *s) { return s ? s : ""; }

PartShape Describe(GMimeObject *object) {
    PartShape shape;
    GMimeContentType *type = g_mime_object_get_content_type(object);
    shape.type = Text(g_mime_content_type_get_media_type(type));
    shape.subtype = Text(g_mime_content_type_get_media_subtype(type));
    GMimeParamList *parameters = g_mime_content_type_get_parameters(type);
    for (int i = 0; i < g_mime_param_list_length(parameters); ++i) {
        GMimeParam *p = g_mime_param_list_get_parameter_at(parameters, i);
        if (g_ascii_strcasecmp(g_mime_param_get_name(p), "boundary") != 0)
            shape.parameters.emplace_back(g_mime_param_get_name(p), g_mime_param_get_value(p));
    }
    shape.content_id = Text(g_mime_object_get_content_id(object));
    shape.disposition = Text(g_mime_object_get_disposition(object));
    shape.filename = Text(g_mime_object_get_content_disposition_parameter(object, "filename"));
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart *multipart = GMIME_MULTIPART(object);
        shape.boundary = Text(g_mime_multipart_get_boundary(multipart));
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
            shape.children.push_back(Describe(g_mime_multipart_get_part(multipart, i)));
    } else if (GMIME_IS_PART(object)) {
        GMimePart *part = GMIME_PART(object);
        shape.encoding = g_mime_part_get_content_encoding(part);
        shape.content.reset(g_byte_array_new(), [](GByteArray *a) { g_byte_array_unref(a); });
        GMimeStream *out = g_mime_stream_mem_new_with_byte_array(shape.content.get());
        g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(out), FALSE);
        if (GMimeDataWrapper *content = g_mime_part_get_content(part)) g_mime_data_wrapper_write_to_stream(content, out);
        g_object_unref(out);
    }
    return shape;
}

// A message: its envelope line ("From ..."), its headers but the content type, and its tree.
struct MessageShape {
    std::string envelope;
    std::vector<std::pair<std::string, std::string>> headers;
    PartShape body;
    bool operator==(const MessageShape &o) const { return headers == o.headers && body == o.body; }
};

// Parses a message; false when GMime cannot.
bool Parse(const std::string &message, MessageShape *shape) {
    size_t start = 0;
    if (message.compare(0, 5, "From ") == 0) {
        start = message.find('\n') + 1;
        shape->envelope = message.substr(0, start);
    }
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(message.data() + start, message.size() - start);
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage *parsed = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (!parsed) return false;
    GMimeHeaderList *headers = g_mime_object_get_header_list(GMIME_OBJECT(parsed));
    for (int i = 0; i < g_mime_header_list_get_count(headers); ++i) {
        GMimeHeader *h = g_mime_header_list_get_header_at(headers, i);
        const std::string name = g_mime_header_get_name(h);
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") != 0) shape->headers.emplace_back(name, g_mime_header_get_value(h));
    }
    GMimeObject *body = g_mime_message_get_mime_part(parsed);
    if (body) shape->body = Describe(body);
    g_object_unref(parsed);
    return body != nullptr;
}

GMimeObject *Build(const PartShape &shape) {
    GMimeObject *object;
    if (shape.type == "multipart") {
        GMimeMultipart *multipart = g_mime_multipart_new_with_subtype(shape.subtype.c_str());
        g_mime_multipart_set_boundary(multipart, shape.boundary.c_str());
        for (const PartShape &child : shape.children) {
            GMimeObject *part = Build(child);
            g_mime_multipart_add(multipart, part);
            g_object_unref(part);
        }
        object = GMIME_OBJECT(multipart);
    } else {
        GMimePart *part = g_mime_part_new_with_type(shape.type.c_str(), shape.subtype.c_str());
        // The bytes are read where they lie: the stream does not own them.
        GMimeStream *stream = g_mime_stream_mem_new_with_byte_array(shape.content.get());
        g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
        GMimeDataWrapper *content = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
        g_mime_part_set_content(part, content);
        g_object_unref(content);
        g_object_unref(stream);
        if (shape.encoding != GMIME_CONTENT_ENCODING_DEFAULT) g_mime_part_set_content_encoding(part, shape.encoding);
        object = GMIME_OBJECT(part);
    }
    for (const auto &[name, value] : shape.parameters)
        g_mime_object_set_content_type_parameter(object, name.c_str(), value.c_str());
    if (!shape.disposition.empty()) g_mime_object_set_disposition(object, shape.disposition.c_str());
    if (!shape.filename.empty()) g_mime_object_set_content_disposition_parameter(object, "filename", shape.filename.c_str());
    if (!shape.content_id.empty()) g_mime_object_set_content_id(object, shape.content_id.c_str());
    return object;
}

// GMime assembling and serialising the message into a reused memory array.
class GMimeAssembly {
public:
    explicit GMimeAssembly(const std::string &message) {
        g_mime_init();
        if (!Parse(message, &shape_)) {
            error_ = "GMime cannot parse the conversion's message";
            return;
        }
        MessageShape rebuilt;
        if (!Parse(Serialise(), &rebuilt) || !(rebuilt == shape_)) error_ = "GMime's message differs from the conversion's";
    }
    ~GMimeAssembly() { g_byte_array_unref(out_); }
    const char *error() const { return error_; }

    // The message, built and written; its size.
    size_t Assemble() {
        g_byte_array_set_size(out_, 0);
        GMimeStream *stream = g_mime_stream_mem_new_with_byte_array(out_);
        g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
        GMimeMessage *message = g_mime_message_new(TRUE);
        for (const auto &[name, value] : shape_.headers)
            g_mime_object_append_header(GMIME_OBJECT(message), name.c_str(), value.c_str(), nullptr);
        GMimeObject *body = Build(shape_.body);
        g_mime_message_set_mime_part(message, body);
        g_object_unref(body);
        g_mime_stream_write(stream, shape_.envelope.data(), shape_.envelope.size());
        g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, stream);
        g_object_unref(message);
        g_object_unref(stream);
        return out_->len;
    }
    std::string Serialise() {
        Assemble();
        return std::string(reinterpret_cast<char *>(out_->data), out_->len);
    }

private:
    MessageShape shape_;
    GByteArray *out_ = g_byte_array_new();
    const char *error_ = nullptr;
};

// ---- Python ----

// Python's email package building the same tree from the HTML, image and attachment of
// the conversion's message, with its headers. It first prints the tree of both messages
// (content types and parameters in walk order, one line); then, for every number n read,
// builds n messages and prints the seconds per message and the message's size.
constexpr char kPythonBuild[] = R"(import sys, time, email, email.policy
from email.message import EmailMessage, MIMEPart
src = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
html = image = attachment = None
for p in src.walk():
    if p.get_content_type() == 'text/html' and html is None: html = p.get_content()
    elif p.get_content_maintype() == 'image' and image is None: image = p
    elif p.get_content_disposition() == 'attachment': attachment = p
headers = [(k, v) for k, v in src.items() if k.lower() != 'content-type']
multiparts = [p for p in src.walk() if p.is_multipart()]
# A multipart level with the content type (boundary and parameters) of the source's level.
def level(part, source):
    part['Content-Type'] = source['Content-Type']
    return part
def leaf(source, **kw):
    part = MIMEPart()
    part.set_content(source.get_payload(decode=True), source.get_content_maintype(), source.get_content_subtype(),
                     cid=source['Content-ID'], **kw)
    return part
def build():
    m = EmailMessage()
    for k, v in headers: m[k] = v
    level(m, multiparts[0])
    related = level(MIMEPart(), multiparts[1])
    alternative = level(MIMEPart(), multiparts[2])
    text = MIMEPart()
    text.set_content(html, subtype='html', charset='us-ascii', cte='7bit')
    del text['Content-Transfer-Encoding']
    alternative.attach(text)
    related.attach(alternative)
    related.attach(leaf(image))
    m.attach(related)
    m.attach(leaf(attachment, disposition='attachment', filename=attachment.get_filename(),
                  params={'name': attachment.get_filename()}))
    return m.as_bytes()
def tree(m):
    return ' '.join('%s/%s/%s/%s/%s' % (p.get_content_type(), p.get_boundary(), p['Content-ID'], p.get_filename(),
                                         p['Content-Transfer-Encoding']) for p in m.walk())
built = email.message_from_bytes(build(), policy=email.policy.default)
print(tree(src) + '|' + tree(built), flush=True)
for line in sys.stdin:
    n = int(line)
    start = time.perf_counter()
    for _ in range(n): data = build()
    print((time.perf_counter() - start) / n, len(data), flush=True)
)";

class PythonBuilder {
public:
    explicit PythonBuilder(const std::string &message) {
        char dir[] = "/tmp/zvbench-py.XXXXXX";
        if (!mkdtemp(dir)) return;
        dir_ = dir;
        std::ofstream(dir_ + "/mail.eml", std::ios::binary) << message;
        std::ofstream(dir_ + "/build.py") << kPythonBuild;
        int in[2], out[2];
        if (pipe(in) != 0) return;
        if (pipe(out) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            execl(zvbench::kPython, zvbench::kPython, (dir_ + "/build.py").c_str(), (dir_ + "/mail.eml").c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
        char line[4096];
        if (pid_ > 0 && std::fgets(line, sizeof line, from_)) {
            std::string trees(line);
            if (!trees.empty() && trees.back() == '\n') trees.pop_back();
            const size_t bar = trees.find('|');
            same_tree_ = bar != std::string::npos && trees.substr(0, bar) == trees.substr(bar + 1);
            tree_ = trees.substr(0, bar);
        }
    }
    ~PythonBuilder() {
        if (to_) std::fclose(to_);
        if (from_) std::fclose(from_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        if (!dir_.empty()) {
            std::remove((dir_ + "/mail.eml").c_str());
            std::remove((dir_ + "/build.py").c_str());
            rmdir(dir_.c_str());
        }
    }
    const char *error() const {
        if (tree_.empty()) return "/usr/bin/python3 with the email package is not available";
        return same_tree_ ? nullptr : "Python's message differs from the conversion's";
    }
    // Seconds per message over n messages; 0 on failure. *bytes: the message size.
    double SecondsPerMessage(int n, size_t *bytes) {
        if (error()) return 0;
        std::fprintf(to_, "%d\n", n);
        std::fflush(to_);
        double seconds = 0;
        if (std::fscanf(from_, "%lf %zu", &seconds, bytes) != 2) return 0;
        return seconds;
    }

private:
    std::string dir_;
    pid_t pid_ = -1;
    FILE *to_ = nullptr;
    FILE *from_ = nullptr;
    std::string tree_;
    bool same_tree_ = false;
};

// ---- The benchmarks ----

void Report(benchmark::State &state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["message_KB"] = static_cast<double>(bytes) / 1024;
    state.counters["mails_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_MailToMime(benchmark::State &state) {
    const bool fresh = state.range(0) != 0;
    Mail &mail = TheMail();
    MemoryFile file;
    size_t written = 0;
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            NOTEHANDLE note = mail.store.NewMemo(mail.body, mail.attachment);
            state.ResumeTiming();
            mail.ConvertNew(note, file.Rewound());
            state.PauseTiming();
            NSFNoteClose(note);
            state.ResumeTiming();
        } else {
            mail.ConvertAgain(file.Rewound());
        }
        written = file.Written();
    }
    Report(state, written);
    state.counters["rich_text_KB"] = static_cast<double>(mail.body_bytes) / 1024;
}
BENCHMARK(BM_MailToMime)->ArgName("fresh")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The batch path; also the opens of the directory per mail (the server's host name is
// looked up in it).
void BM_MailFromDatabase(benchmark::State &state) {
    Mail &mail = TheMail();
    MemoryFile file;
    size_t written = 0;
    const DWORD opensBefore = ZVPTestDbOpenCount("names.nsf");
    int i = 0;
    for (auto _ : state) {
        mail.ConvertSaved(i++, file.Rewound());
        written = file.Written();
    }
    Report(state, written);
    state.counters["directory_opens_per_mail"] =
        static_cast<double>(ZVPTestDbOpenCount("names.nsf") - opensBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MailFromDatabase)->Unit(benchmark::kMicrosecond);

void BM_GMimeAssembly(benchmark::State &state) {
    GMimeAssembly gmime(Message());
    if (gmime.error()) {
        state.SkipWithError(gmime.error());
        return;
    }
    size_t written = 0;
    for (auto _ : state) written = gmime.Assemble();
    Report(state, written);
}
BENCHMARK(BM_GMimeAssembly)->Unit(benchmark::kMicrosecond);

void BM_Memcpy(benchmark::State &state) {
    const std::string message = Message();
    zvbench::MemcpyBaseline(state, std::vector<unsigned char>(message.begin(), message.end()));
}
BENCHMARK(BM_Memcpy);

// Seconds per call of `work` over n calls.
double SecondsEach(int n, const std::function<void(int)> &work) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) work(i);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n;
}

// Seconds of the first call of `work` in `first`, per call of the n - 1 after it in `rest`;
// returns seconds per call of all n. The first call of a round finds the caches as the
// contestants before it left them (Python's process evicts nearly all): the split shows that
// cost apart from the steady cost of the calls after it.
double SecondsFirstAndRest(int n, const std::function<void(int)> &work, std::vector<double> *first,
                           std::vector<double> *rest) {
    const double once = SecondsEach(1, work);
    const double after = SecondsEach(n - 1, [&](int i) { work(i + 1); });
    first->push_back(once * 1e6);
    rest->push_back(after * 1e6);
    return (once + after * (n - 1)) / n;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Every contestant in turn, round after round (the order reversed every other round);
// counters: the median microseconds per mail of each, and the medians of their ratios in
// each round.
void BM_SideBySide(benchmark::State &state) {
    constexpr int kMails = 10;       // mails per contestant and round
    constexpr int kPythonMails = 2;
    constexpr int kCopies = 1000;
    Mail &mail = TheMail();
    const std::string message = Message();
    GMimeAssembly gmime(message);
    PythonBuilder python(message);
    for (const char *error : {gmime.error(), python.error()})
        if (error) {
            state.SkipWithError(error);
            return;
        }
    MemoryFile file;
    std::vector<char> copy(message.size());
    size_t pythonBytes = 0;
    std::map<std::string, std::vector<double>> times;
    std::vector<std::pair<std::string, std::function<double()>>> contestants = {
        {"fresh", [&] {
             std::vector<NOTEHANDLE> notes;
             for (int i = 0; i < kMails; ++i) notes.push_back(mail.store.NewMemo(mail.body, mail.attachment));
             const double t = SecondsEach(kMails, [&](int i) { mail.ConvertNew(notes[i], file.Rewound()); });
             for (NOTEHANDLE note : notes) NSFNoteClose(note);
             return t;
         }},
        {"repeated", [&] { return SecondsEach(kMails, [&](int) { mail.ConvertAgain(file.Rewound()); }); }},
        {"batch", [&] {
             return SecondsFirstAndRest(kMails, [&](int i) { mail.ConvertSaved(i, file.Rewound()); },
                                        &times["batch_first"], &times["batch_rest"]);
         }},
        {"gmime", [&] {
             return SecondsFirstAndRest(kMails, [&](int) { gmime.Assemble(); }, &times["gmime_first"],
                                        &times["gmime_rest"]);
         }},
        {"python", [&] { return python.SecondsPerMessage(kPythonMails, &pythonBytes); }},
        {"memcpy", [&] {
             return SecondsEach(kCopies, [&](int) {
                 std::memcpy(copy.data(), message.data(), message.size());
                 benchmark::ClobberMemory();
             });
         }},
    };
    bool reversed = false;
    for (auto _ : state) {
        for (size_t i = 0; i < contestants.size(); ++i) {
            auto &[name, run] = contestants[reversed ? contestants.size() - 1 - i : i];
            times[name].push_back(run() * 1e6);
        }
        reversed = !reversed;
    }
    for (const auto &[name, values] : times) state.counters[name + "_us"] = Median(values);
    // Ratios round by round, so that a slow stretch of the machine weighs on both sides.
    auto ratios = [&](const std::string &a, const std::string &b) {
        std::vector<double> r;
        for (size_t i = 0; i < times[a].size() && i < times[b].size(); ++i) r.push_back(times[a][i] / times[b][i]);
        return Median(r);
    };
    for (const char *kind : {"fresh", "repeated", "batch"}) {
        state.counters[std::string(kind) + "_per_gmime"] = ratios(kind, "gmime");
        state.counters["python_per_" + std::string(kind)] = ratios("python", kind);
    }
    state.counters["batch_first_per_gmime_first"] = ratios("batch_first", "gmime_first");
    state.counters["batch_rest_per_gmime_rest"] = ratios("batch_rest", "gmime_rest");
    state.counters["message_KB"] = static_cast<double>(message.size()) / 1024;
    state.counters["gmime_message_KB"] = static_cast<double>(gmime.Assemble()) / 1024;
    state.counters["python_message_KB"] = static_cast<double>(pythonBytes) / 1024;
}
BENCHMARK(BM_SideBySide)->Iterations(60)->Unit(benchmark::kMillisecond);

// The summary table, then the side-by-side medians and ratios.
class Reporter : public zvbench::SummaryReporter {
public:
    Reporter() : SummaryReporter("Mail to MIME (about 50 KB)") {}
    void ReportRuns(const std::vector<Run> &runs) override {
        SummaryReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.benchmark_name().rfind("BM_SideBySide", 0) == 0 && !run.error_occurred) side_ = run.counters;
    }
    void Finalize() override {
        SummaryReporter::Finalize();
        if (side_.empty()) return;
        auto c = [this](const char *name) { return side_[name].value; };
        std::printf("\nSide by side: medians of interleaved rounds, per mail, and of the ratios within a round "
                    "(message %.1f KB; GMime %.1f KB, Python %.1f KB)\n",
                    c("message_KB"), c("gmime_message_KB"), c("python_message_KB"));
        std::printf("  %-34s %10.1f us   %5.2f x GMime   Python %5.1f x slower\n", "conversion, fresh mail",
                    c("fresh_us"), c("fresh_per_gmime"), c("python_per_fresh"));
        std::printf("  %-34s %10.1f us   %5.2f x GMime   Python %5.1f x slower\n", "conversion, repeated mail",
                    c("repeated_us"), c("repeated_per_gmime"), c("python_per_repeated"));
        std::printf("  %-34s %10.1f us   %5.2f x GMime   Python %5.1f x slower\n", "batch: opened, converted, closed",
                    c("batch_us"), c("batch_per_gmime"), c("python_per_batch"));
        std::printf("  %-34s %10.1f us   %5.2f x GMime's first (%.1f us)\n", "  first mail of a round",
                    c("batch_first_us"), c("batch_first_per_gmime_first"), c("gmime_first_us"));
        std::printf("  %-34s %10.1f us   %5.2f x GMime's others (%.1f us)\n", "  the other mails",
                    c("batch_rest_us"), c("batch_rest_per_gmime_rest"), c("gmime_rest_us"));
        std::printf("  %-34s %10.1f us\n", "GMime 3, assembly", c("gmime_us"));
        std::printf("  %-34s %10.1f us\n", "Python email, assembly", c("python_us"));
        std::printf("  %-34s %10.2f us\n", "memcpy of the message", c("memcpy_us"));
    }

private:
    benchmark::UserCounters side_;
};

}  // namespace

int main(int argc, char **argv) {
    Reporter reporter;
    const int result = zvbench::RunWith(argc, argv, reporter);
    delete gMail;
    return result;
}
