// The layer's layout table as the ODS routines use it: per ODS type, the byte runs that
// move between canonical and native form.
#pragma once

#include <cstddef>

#include "zvp/types.h"

namespace zvp {

// A run of bytes at `canonical` in the stored form and `native` in the struct.
struct OdsSegment {
    WORD canonical;
    WORD native;
    WORD length;
};

struct OdsConversion {
    WORD canonicalSize;
    WORD nativeSize;
    bool nativeHasGaps;  // native padding bytes that the runs do not cover
    const OdsSegment *segments;
    size_t segmentCount;
};

// The conversion of an ODS type; nullptr when the type is unknown.
const OdsConversion *FindOdsConversion(WORD odsType);

}  // namespace zvp
