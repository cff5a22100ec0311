// Small image files and record helpers for the image tests.
#pragma once

#include <cstring>
#include <vector>

#include "support/record_builder.h"
#include "toolkit/records/record_output.h"

namespace imagedata {

using zvtest::Bytes;

// A GIF of the given length whose screen descriptor says width x height.
inline Bytes Gif(size_t length, WORD width, WORD height) {
    Bytes g = {'G', 'I', 'F', '8', '9', 'a', BYTE(width), BYTE(width >> 8), BYTE(height), BYTE(height >> 8)};
    for (size_t i = g.size(); i < length; ++i) g.push_back(BYTE(i * 7));
    g.resize(length);
    return g;
}

// A JPEG whose first frame marker is `marker` (0xC0..0xC3 give the size), after an APP0.
inline Bytes Jpeg(BYTE marker, WORD width, WORD height) {
    Bytes j = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    Bytes frame = {0xFF, marker, 0x00, 0x11, 0x08, BYTE(height >> 8), BYTE(height), BYTE(width >> 8), BYTE(width),
                   0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
    j.insert(j.end(), frame.begin(), frame.end());
    Bytes rest(40, 0x5A);
    j.insert(j.end(), rest.begin(), rest.end());
    j.push_back(0xFF);
    j.push_back(0xD9);
    return j;
}

// A PNG signature, an IHDR (or another first chunk) with a 32-bit width and height.
inline Bytes Png(DWORD width, DWORD height, const char *chunk = "IHDR", size_t length = 64) {
    Bytes p = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, BYTE(chunk[0]), BYTE(chunk[1]), BYTE(chunk[2]), BYTE(chunk[3])};
    for (DWORD v : {width, height}) {
        p.push_back(BYTE(v >> 24));
        p.push_back(BYTE(v >> 16));
        p.push_back(BYTE(v >> 8));
        p.push_back(BYTE(v));
    }
    while (p.size() < length) p.push_back(BYTE(p.size()));
    return p;
}

// The nodes of a chain as a vector.
inline std::vector<record_storage *> Nodes(const record_chain &chain) {
    std::vector<record_storage *> out;
    for (record_storage *n = chain.head; n; n = n->next) out.push_back(n);
    return out;
}

template <class T>
T As(const record_storage *node) {
    T value{};
    std::memcpy(&value, node->data, sizeof value < node->length ? sizeof value : node->length);
    return value;
}

// Native records as a chain of nodes.
inline record_chain ChainOf(const zvtest::RecordBuilder &b) {
    record_chain chain{};
    for (const auto &r : b.Records()) AppendRecordToChain(&chain, r.data.data(), r.signature, DWORD(r.data.size()));
    return chain;
}

// The image bytes of every image segment of a chain, in order.
inline Bytes SegmentData(const record_chain &chain) {
    Bytes out;
    for (record_storage *n = chain.head; n; n = n->next)
        if (n->signature == SIG_CD_IMAGESEGMENT) {
            auto s = As<CDIMAGESEGMENT>(n);
            out.insert(out.end(), n->data + sizeof s, n->data + sizeof s + s.DataSize);
        }
    return out;
}

}  // namespace imagedata
