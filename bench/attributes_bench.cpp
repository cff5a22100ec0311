// Record attributes as text: a table's property string written from its records and
// applied back, font texts and colour texts, beside memcpy of the same text.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "toolkit/api/rtitem.h"
#include "toolkit/records/attribute_readers.h"
#include "toolkit/records/attribute_writers.h"
#include "toolkit/records/colors.h"
#include "toolkit/records/font_strings.h"
#include "toolkit/session/session.h"

namespace {

// Measures how fast table, font and colour attributes are turned into text and read back, with a
// plain memcpy as the yardstick. A single Fixture holds a session, an item with its own font face,
// a set of filled table records and the property text written from them. The writing benchmark
// repeats that step into its own buffer, the applying one feeds the text to blank records, and the
// memcpy one copies it. Colour parsing needs none of this and works on fixed texts. Each reports
// bytes of text processed, so the rates can be compared.
struct Table {
    CDPRETABLEBEGIN pre{};
    CDTABLEBEGIN begin{};
    // These two records carry data behind their fixed part, so they are byte arrays with room for
    // it; alignas makes the casts to the record types properly aligned.
    alignas(CDTABLEDATAEXTENSION) BYTE extension[62] = {};
    alignas(CDIDNAME) BYTE idname[128] = {};
};

// Order matters here: the font face is registered and all four records are filled before Write
// produces the text that the benchmarks share.
struct Fixture {
    Fixture() : item(&session) {
        // One face of the note's own: Arial, id 5.
        BYTE fonts[6 + 34] = {0x8B, 0xFF, 40, 0, 1, 0, 5, 0x20, 'A', 'r', 'i', 'a', 'l'};
        // The extension's font below and the one in BM_FontTextRoundTrip both use face id 5, so
        // this must come before either is turned into text.
        item.RecordFontFaces(fonts, sizeof fonts);

        ZVPCDWriteHeader(&table.pre, SIG_CD_PRETABLEBEGIN, sizeof table.pre, TRUE);
        table.pre.Flags = 0x125;
        table.pre.ViewerType = 4;
        table.pre.StyleColor1 = 0x0000FF;
        table.pre.StyleColor2 = 0x563412;
        table.pre.InnerBorderColor = COLOR_VALUE{1, 1, 2, 3, 0};
        ZVPCDWriteHeader(&table.begin, SIG_CD_TABLEBEGIN, sizeof table.begin, TRUE);
        table.begin.Flags = 0x00C5;
        auto *ext = reinterpret_cast<CDTABLEDATAEXTENSION *>(table.extension);
        ZVPCDWriteHeader(ext, SIG_CD_TABLEDATAEXTENSION, sizeof table.extension, TRUE);
        ext->TabsEqual = 1;
        ext->TabIndent = 720;
        ext->TabLabelPartLength = 14;
        const FONTID font = FONT_MAKE(5, FONT_ATTRIB_BOLD, 2, 10);
        const COLOR_VALUE color{1, 255, 0, 0, 0};
        // The label part is the last 14 of the 62 bytes, from offset 48: the font goes at its
        // start and the colour at 56, where its 6 bytes reach the end. A change to one of these
        // numbers must be carried through to the others.
        std::memcpy(table.extension + 48, &font, sizeof font);
        std::memcpy(table.extension + 56, &color, sizeof color);
        auto *id = reinterpret_cast<CDIDNAME *>(table.idname);
        const std::string pieces[6] = {"t1", "grid", "color:red", "It's", "data-x=\"1\"", "sales"};
        // Must list the lengths in the order of pieces, because one index k picks both the text
        // and the field that receives its length.
        WORD *lengths[6] = {&id->IdLength, &id->ClassLength, &id->StyleLength, &id->TitleLength, &id->OtherLength,
                            &id->NameLength};
        size_t used = sizeof(CDIDNAME);
        for (int k = 0; k < 6; ++k) {
            *lengths[k] = static_cast<WORD>(pieces[k].size());
            std::memcpy(table.idname + used, pieces[k].data(), pieces[k].size());
            used += pieces[k].size();
        }
        // Written last because the record's length is known only now: the fixed part plus 2 + 4 +
        // 9 + 4 + 10 + 5 = 34 bytes of strings, well within the array.
        ZVPCDWriteHeader(id, SIG_CD_IDNAME, static_cast<DWORD>(used), TRUE);
        Write(text, sizeof text);
    }

    // The four writers work on the same buffer and the same written array. Both are reset on each
    // call, so every round starts from an empty text and does the same work.
    void Write(char *out, size_t size) {
        DWORD written[32] = {};
        out[0] = '\0';
        CalculateTableAttributesPRETABLEString(&table.pre, out, size, TABLE_PROP_ALL, written);
        CalculateTableAttributesTABLEBEGINString(&table.begin, out, size, TABLE_PROP_ALL, written);
        CalculateTableAttributesTABLEDATAEXTENSIONString(reinterpret_cast<CDTABLEDATAEXTENSION *>(table.extension),
                                                         &item, out, size, TABLE_PROP_ALL, written);
        CalculateAttributesIDNAMEString(reinterpret_cast<CDIDNAME *>(table.idname), out, size, "Table",
                                        TABLE_PROP_ALL, TABLE_PROP_HTML_ID, TABLE_PROP_ALL, written);
    }

    // Must stay declared before item, whose constructor is given its address: members are built in
    // order of declaration and destroyed in reverse.
    ZADLsiSession session;
    TavixRTItem item;
    Table table;
    char text[2048];
};

Fixture &Shared() {
    // Built on the first call, not at program start. The benchmarks call Shared before their
    // loops, so the set-up is not timed.
    static Fixture f;
    return f;
}

void BM_Memcpy(benchmark::State &state) {
    Fixture &f = Shared();
    const size_t n = std::strlen(f.text);
    char out[2048];
    for (auto _ : state) {
        std::memcpy(out, f.text, n);
        benchmark::DoNotOptimize(out);
        // Together with DoNotOptimize this makes the compiler treat the copied bytes as used;
        // otherwise it could drop the copy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_WriteTableProperties(benchmark::State &state) {
    Fixture &f = Shared();
    char out[2048];
    for (auto _ : state) {
        f.Write(out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    // The records do not change between rounds, so the fixture's text has the same length as the
    // one written here.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::strlen(f.text)));
}

void BM_ApplyTableProperties(benchmark::State &state) {
    Fixture &f = Shared();
    for (auto _ : state) {
        // Fresh zeroed records each round keep one round's values out of the next; clearing them
        // and writing the two headers is part of the measured time.
        Table t{};
        ZVPCDWriteHeader(&t.pre, SIG_CD_PRETABLEBEGIN, sizeof t.pre, TRUE);
        ApplyPropertiesToTableRecord(&f.session, &f.item, nullptr, nullptr, SIG_CD_PRETABLEBEGIN, &t.pre, sizeof t.pre,
                                     f.text, 1);
        ApplyPropertiesToTableRecord(&f.session, &f.item, nullptr, nullptr, SIG_CD_TABLEBEGIN, &t.begin,
                                     sizeof t.begin, f.text, 1);
        ApplyPropertiesToIDNAMERecord(&f.session, reinterpret_cast<CDIDNAME *>(t.idname), sizeof t.idname, nullptr,
                                      "Table", f.text, nullptr);
        benchmark::DoNotOptimize(t);
    }
    // The text counts once per round, although each of the three calls is given all of it.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::strlen(f.text)));
}

void BM_FontTextRoundTrip(benchmark::State &state) {
    Fixture &f = Shared();
    char out[128];
    font_spec specs[2];
    font_spec_mask masks[2];
    size_t bytes = 0;
    for (auto _ : state) {
        CalculateFontStringInternal(FONT_MAKE(5, FONT_ATTRIB_BOLD, 2, 10), nullptr, &f.item, out, sizeof out,
                                    FONT_TEXT_ALL);
        ParseFontString(out, nullptr, &f.item, specs, masks);
        benchmark::DoNotOptimize(specs);
        // The text is made inside the loop, so its length is added up round by round; it counts
        // once for writing and parsing together.
        bytes += std::strlen(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_ParseColors(benchmark::State &state) {
    static const char *const texts[] = {"#ff0000", "f00", "rgb(12,34,56)", "DarkRed", "Feldspar", "Bold COLOR17"};
    size_t bytes = 0;
    for (auto _ : state) {
        for (const char *t : texts) {
            // Both results are reset for each text, so nothing carries over from the one before.
            WORD index = 0;
            DWORD rgb = 0;
            ParseColorString(t, &index, &rgb);
            benchmark::DoNotOptimize(rgb);
            // One round parses all six texts and adds 7 + 3 + 13 + 7 + 8 + 12 = 50 bytes.
            bytes += std::strlen(t);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

}  // namespace

// Registered first, so the baseline heads the report, above the figures to be read against it.
BENCHMARK(BM_Memcpy);
BENCHMARK(BM_WriteTableProperties);
BENCHMARK(BM_ApplyTableProperties);
BENCHMARK(BM_FontTextRoundTrip);
BENCHMARK(BM_ParseColors);
BENCHMARK_MAIN();
