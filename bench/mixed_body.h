// A rich-text body of mixed canonical records for the walk and render benchmarks:
// paragraphs of text runs, one-cell tables, hotspots around text, graphics with their
// image header and, when asked, stretches of raw HTML.
#pragma once

#include <vector>

#include "bench_field.h"

namespace zvbench {

// Canonical records of at least `bytes` bytes; the record count in *count.
inline std::vector<BYTE> MixedBody(size_t bytes, bool rawHtml, size_t *count) {
    auto zeros = [](std::vector<BYTE> &v, size_t n) { v.insert(v.end(), n, 0); };
    std::vector<BYTE> r;
    size_t n = 0;
    for (unsigned i = 0; r.size() < bytes; ++i) {
        r.insert(r.end(), {0x83, 0x04, static_cast<BYTE>(i % 5), 0});
        PutTextRun(r, i, static_cast<WORD>(40 + (i * 37) % 400));
        r.insert(r.end(), {0x81, 0x02});
        n += 3;
        if (i % 20 == 0) {  // a one-cell table
            r.insert(r.end(), {0xA3, 14});
            zeros(r, 12);
            r.insert(r.end(), {0xA4, 18, 0, 0});
            zeros(r, 14);
            PutTextRun(r, i, 12);
            r.insert(r.end(), {0xA5, 8});
            zeros(r, 6);
            n += 4;
        }
        if (i % 30 == 0) {  // a hotspot around a text
            Put16(r, 0xFFAD);
            Put16(r, 16);
            Put16(r, 2);
            zeros(r, 10);
            PutTextRun(r, i, 8);
            r.insert(r.end(), {0xAE, 2});
            n += 3;
        }
        if (i % 50 == 0) {  // a graphic with its image header
            r.insert(r.end(), {0x99, 0x00, 30, 0, 0, 0});
            zeros(r, 24);
            r.insert(r.end(), {0x7D, 0x00, 30, 0, 0, 0, 1, 0, 16, 0, 16, 0});
            zeros(r, 18);
            n += 2;
        }
        if (rawHtml && i % 10 == 5) {  // raw HTML of two text runs
            Put16(r, 0xFFCC);
            Put16(r, 8);
            zeros(r, 4);
            PutTextRun(r, i, 120);
            PutTextRun(r, i + 1, 60);
            Put16(r, 0xFFCD);
            Put16(r, 8);
            zeros(r, 4);
            n += 4;
        }
    }
    *count = n;
    return r;
}

}  // namespace zvbench
