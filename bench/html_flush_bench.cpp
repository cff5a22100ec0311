// Throughput of the HTML renderer's output flush on 1 MB of rendered mail text (markup,
// words, accented Latin and some CJK, in LMBCS), handed over in blocks of 6,144 bytes as the
// stream driver flushes them, next to a memcpy of the same bytes: wrapping alone, with
// translation to UTF-8, quoted-printable, base64 and the JSON value shape. The summary
// gives each flush's MB/s of rendered (input) text and its share of memcpy's speed.
#include <benchmark/benchmark.h>

#include "bench_summary.h"

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "render/html/output_flush.h"
#include "toolkit/session/pool.h"
#include "zvp/charset.h"

namespace {

constexpr size_t kSize = 1 << 20;
constexpr size_t kBlock = 6144;  // three quarters of the default event block of a MIME render

std::string Lmbcs(const std::string &utf8) {
    std::string out(utf8.size() * 2 + 16, '\0');
    WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), static_cast<WORD>(utf8.size()), out.data(),
                         static_cast<WORD>(out.size()));
    out.resize(n);
    return out;
}

// Rendered mail text: paragraphs of words with inline markup, some accents and CJK.
const std::string &Text() {
    static const std::string text = [] {
        const std::vector<std::string> words = {
            Lmbcs("the"),         Lmbcs("message"),       Lmbcs("<b>important</b>"),
            Lmbcs("caf\xC3\xA9"), Lmbcs("na\xC3\xAFve"), Lmbcs("<a href=\"https://example.com/x?a=1&amp;b=2\">link</a>"),
            Lmbcs("From"),        Lmbcs("x=y;"),          Lmbcs("\xE6\xBC\xA2\xE5\xAD\x97"),
            Lmbcs("price:"),      Lmbcs("\xE2\x82\xAC" "12"), Lmbcs("<span style=\"color:#336699\">blue</span>")};
        std::mt19937 random(3);
        std::string t;
        while (t.size() < kSize) {
            t += "<p>";
            for (int i = 0, n = 10 + static_cast<int>(random() % 40); i < n; ++i) {
                t += words[random() % words.size()];
                t += ' ';
            }
            t += "</p>\r\n";
        }
        t.resize(kSize);
        return t;
    }();
    return text;
}

size_t gDelivered = 0;
STATUS Count(TavixRTChunk *, const char *, WORD length) {
    gDelivered += length;
    return 0;
}

// A render block flushing to the ActOnText event.
class Flush {
public:
    explicit Flush(const std::string &properties) : session_(std::make_unique<ZADLsiSession>()) {
        session_->InitializeProduct();
        ctx_ = reinterpret_cast<xml_properties *>(
            TavixAllocatePtr(session_.get(), __LINE__, "bench", sizeof(xml_properties), 1));
        session_->PreprocessXMLProperties(ctx_, 0, 1, "HTML", properties.c_str(),
                                          static_cast<WORD>(properties.size()), 0, nullptr);
        ctx_->session = session_.get();
        ctx_->output_buffer = reinterpret_cast<char *>(TavixAllocatePtr(session_.get(), __LINE__, "bench", ZV_SEGMENT_SIZE, 1));
        ctx_->buffer_size = ZV_SEGMENT_SIZE;
        ctx_->write_cursor = ctx_->output_buffer;
        ctx_->element_flags |= XELEMENT_RENDER_BEGIN;  // no part file: the event takes every block
        gRenderOutputHooks.chunk_act_on_text = &Count;
    }
    ~Flush() {
        TavixDeallocatePtr(session_.get(), ctx_->output_buffer);
        session_->CleanupXMLProperties(ctx_);
        TavixDeallocatePtr(session_.get(), ctx_);
        gRenderOutputHooks.chunk_act_on_text = nullptr;
    }

    void Run(benchmark::State &state) {
        const std::string &text = Text();
        for (auto _ : state) {
            for (size_t at = 0; at < text.size(); at += kBlock) {
                const size_t n = std::min(kBlock, text.size() - at);
                std::memcpy(ctx_->output_buffer, text.data() + at, n);
                ctx_->output_buffer[n] = '\0';
                if (FlushXMLOutput(ctx_, at + n == text.size()) != 0) state.SkipWithError("flush failed");
            }
            benchmark::DoNotOptimize(gDelivered);
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    }

private:
    std::unique_ptr<ZADLsiSession> session_;
    xml_properties *ctx_ = nullptr;
};

void BM_Memcpy(benchmark::State &state) {
    std::vector<char> out(kSize);
    for (auto _ : state) {
        std::memcpy(out.data(), Text().data(), kSize);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

const char *kEvents = "OutputToEvent=Yes OutputAllToEvent=Yes ";

void BM_Flush_Wrap(benchmark::State &state) { Flush(std::string(kEvents) + "Translation=No").Run(state); }
void BM_Flush_Wrap_UTF8(benchmark::State &state) {
    Flush(std::string(kEvents) + "Translation=Yes CharsetNum=171").Run(state);
}
void BM_Flush_QuotedPrintable(benchmark::State &state) {
    Flush(std::string(kEvents) + "Translation=Yes CharsetNum=171 ContentTransferEncoding=quoted-printable").Run(state);
}
void BM_Flush_Base64(benchmark::State &state) {
    Flush(std::string(kEvents) + "Translation=Yes CharsetNum=171 ContentTransferEncoding=base64").Run(state);
}
void BM_Flush_Json(benchmark::State &state) { Flush(std::string(kEvents) + "JSON=Yes").Run(state); }

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Flush_Wrap);
BENCHMARK(BM_Flush_Wrap_UTF8);
BENCHMARK(BM_Flush_QuotedPrintable);
BENCHMARK(BM_Flush_Base64);
BENCHMARK(BM_Flush_Json);

}  // namespace

int main(int argc, char **argv) { return zvbench::RunWithSummary(argc, argv, "HTML output flush (1 MB)"); }
