// Picture records for the graphic tests: a graphic record, an image header and an image
// segment with the fields the tests set, built through the record builder.
#pragma once

#include "support/record_builder.h"

namespace picturetest {

inline zvtest::RecordBuilder &Graphic(zvtest::RecordBuilder &b, WORD width = 0, WORD height = 0, BYTE version = 2,
                                      BYTE flags = 0, WORD resize = 0) {
    CDGRAPHIC g{};
    g.DestWidth = width;
    g.DestHeight = height;
    g.Version = version;
    g.Flags = flags;
    g.Resize = resize;
    return b.Add(SIG_CD_GRAPHIC, g);
}

inline zvtest::RecordBuilder &ImageHeader(zvtest::RecordBuilder &b, WORD type, WORD width, WORD height,
                                          DWORD bytes = 0, DWORD segments = 0) {
    CDIMAGEHEADER h{};
    h.ImageType = type;
    h.Width = width;
    h.Height = height;
    h.ImageDataSize = bytes;
    h.SegCount = segments;
    return b.Add(SIG_CD_IMAGEHEADER, h);
}

}  // namespace picturetest
