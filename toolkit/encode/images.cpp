// Image records from files, buffers, attachments and old bitmaps. Each producer checks
// its image data before it writes anything, so a failure leaves nothing half written.
#include "toolkit/encode/images.h"
#include "toolkit/records/attribute_readers.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/api/rtitem.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/session/input_files.h"
#include "toolkit/session/properties.h"
#include "zvp/bitmap.h"
#include "zvp/cdrecords.h"
#include "zvp/memory.h"
#include "zvp/status.h"


namespace {

constexpr STATUS kFailed = 257;
constexpr STATUS kNoFile = 259;
constexpr STATUS kTooShort = 263;
constexpr WORD kGraphicVersion = 2;
constexpr WORD kBeginVersion = 1;
constexpr WORD kDefaultShadow = 12;
// The cut also keeps the text lengths within the WORD fields of the records that carry them.
constexpr size_t kLongestText = 4096;  // alt text and spacing values are cut to this

bool Given(const char *text) { return text && *text; }

// A record of type T built zeroed with its header, plus a tail, handed out padded to even.
class RecordImage {
public:
    // The caller fills in the fields after the header and leaves the header zeroed. The
    // constructor copies the fixed part and the tail into one buffer and stamps the header over
    // its start, once the final length is known.
    template <class T>
    RecordImage(WORD signature, const T &fixed, const void *tail = nullptr, size_t tailLength = 0, bool padInLength = false)
        : signature_(signature) {
        bytes_.resize(sizeof(T) + tailLength);
        std::memcpy(bytes_.data(), &fixed, sizeof(T));
        if (tailLength) std::memcpy(bytes_.data() + sizeof(T), tail, tailLength);
        DWORD recordLength = DWORD(bytes_.size());
        if (recordLength & 1) {
            bytes_.push_back(0);
            // Decides whether the pad byte belongs to the record. A record of 13 bytes is written
            // as 14 either way, but its header says 14 with padInLength and 13 without.
            if (padInLength) ++recordLength;
        }
        ZVPCDWriteHeader(bytes_.data(), signature, recordLength, TRUE);
    }
    // Gives access to the built record so that fields can still be changed in place before Write;
    // the length must stay as it is.
    BYTE *data() { return bytes_.data(); }
    STATUS Write(record_output *out) { return WriteRecord(out, bytes_.data(), signature_, DWORD(bytes_.size())); }

private:
    WORD signature_;
    std::vector<BYTE> bytes_;
};

// Borrows the caller's strings for the length of one WriteLook call. A null or empty string means
// that the attribute was not given.
struct ImageLook {
    const char *alt;
    const char *align;
    const char *hspace;
    const char *vspace;
    const char *border;
    const char *borderProperties;
    WORD borderColorFlags;  // 0, or COLOR_VALUE_FLAGS_ISRGB (black)
};

// Left and right make the image float, ignoring case; other values are treated as vertical
// alignment in WriteLook.
bool Floats(const char *align) {
    return Given(align) && (strcasecmp(align, "left") == 0 || strcasecmp(align, "right") == 0);
}

// BEGIN (0xDD) or END (0xDE) of the graphic construct.
STATUS WriteBracket(record_output *out, WORD signature) {
    CDBEGIN b{};
    b.Version = kBeginVersion;
    b.Signature = SIG_CD_GRAPHIC;
    return RecordImage(signature, b).Write(out);
}

STATUS WriteGraphic(record_output *out, WORD destWidth, WORD destHeight, bool pixels, const char *align) {
    CDGRAPHIC g{};
    g.Version = kGraphicVersion;
    // Without pixels the width and height arguments are ignored and the graphic keeps zero sizes
    // and no resize flag.
    if (pixels) {
        g.DestWidth = destWidth;
        g.DestHeight = destHeight;
        g.Resize = 1;
        g.Flags |= CDGRAPHIC_FLAG_PIXELS;
    }
    if (Floats(align)) g.Flags |= CDGRAPHIC_FLAG_SPANSLINES;
    return RecordImage(SIG_CD_GRAPHIC, g).Write(out);
}

STATUS WriteImageHeader(record_output *out, WORD type, WORD width, WORD height, DWORD dataSize, DWORD segments) {
    CDIMAGEHEADER h{};
    h.ImageType = type;
    h.Width = width;
    h.Height = height;
    h.ImageDataSize = dataSize;
    h.SegCount = segments;
    return RecordImage(SIG_CD_IMAGEHEADER, h).Write(out);
}

// Carries the real byte and segment counts of a PNG, which ImageRunData prefers to those in the
// image header.
STATUS WriteImageExtension(record_output *out, DWORD dataSize, DWORD segments) {
    CDIMAGEEXT e{};
    e.Type = IMAGE_TYPE_PNG_FILE;
    e.DataSize = dataSize;
    e.SegCount = segments;
    return RecordImage(SIG_CD_IMAGEEXT, e).Write(out);
}

// Up to `count` segments of 10,240 bytes from the data.
STATUS WriteSegments(record_output *out, const BYTE *data, DWORD length, DWORD count) {
    STATUS status = 0;
    for (DWORD i = 0, at = 0; i < count && at < length && !status; ++i, at += IMAGE_SEGMENT_DATA) {
        // The last segment takes what is left: 25,000 bytes make segments of 10,240, 10,240 and
        // 4,520.
        DWORD n = std::min<DWORD>(IMAGE_SEGMENT_DATA, length - at);
        CDIMAGESEGMENT s{};
        s.DataSize = WORD(n);
        // SegSize includes the pad byte and DataSize does not, so a reader going by DataSize does
        // not take the padding for image data. For 4,521 bytes they are 4,522 and 4,521, and the
        // record's own length counts the pad as well.
        s.SegSize = WORD(n + (n & 1));
        status = RecordImage(SIG_CD_IMAGESEGMENT, s, data + at, n, true).Write(out);
    }
    return status;
}

// Alt text, border, IDNAME, float or vertical alignment, as given. The status of the last
// record written (`status` when none is).
STATUS WriteLook(ZADLsiSession *session, record_output *out, const ImageLook &look, STATUS status) {
    // Each part tests the status first, so callers may pass in that of an earlier failed write:
    // nothing more is written and it comes back unchanged.
    if (Given(look.alt) && !status) {
        size_t n = strnlen(look.alt, kLongestText);
        CDALTTEXT a{};
        a.Length = WORD(n);
        status = RecordImage(SIG_CD_ALTTEXT, a, look.alt, n).Write(out);
    }
    if ((Given(look.border) || Given(look.borderProperties)) && !status) {
        // Border properties without a border value start from width 0 and are then applied to the
        // record.
        WORD width = Given(look.border) ? WORD(std::atoi(look.border)) : 0;
        CDBORDERINFO b{};
        b.BorderStyle = 1;  // solid
        b.BorderWidthTop = b.BorderWidthLeft = b.BorderWidthBottom = b.BorderWidthRight = width;
        b.DropShadowWidth = kDefaultShadow;
        b.Color.Flags = look.borderColorFlags;
        // The record is built before the properties are applied because they are changed directly
        // in its buffer, which is what gets written.
        RecordImage record(SIG_CD_BORDERINFO, b);
        if (Given(look.borderProperties))
            ApplyPropertiesToBorderRecord(session, SIG_CD_BORDERINFO, reinterpret_cast<CDBORDERINFO *>(record.data()),
                                          look.borderProperties, 1);
        status = record.Write(out);
    }
    if ((Given(look.hspace) || Given(look.vspace)) && !status) {
        std::string text;
        // Values of 5 and 3 give hspace='5' vspace='3'. The space after the first attribute
        // separates the two and stays even when there is no second one.
        if (Given(look.hspace)) text += "hspace='" + std::string(look.hspace, strnlen(look.hspace, kLongestText)) + "' ";
        if (Given(look.vspace)) text += "vspace='" + std::string(look.vspace, strnlen(look.vspace, kLongestText)) + "'";
        CDIDNAME id{};
        id.OtherLength = WORD(text.size());
        status = RecordImage(SIG_CD_IDNAME, id, text.data(), text.size(), true).Write(out);
    }
    if (Given(look.align) && !status) {
        if (Floats(look.align)) {
            CDFLOAT f{};
            f.Float = strcasecmp(look.align, "left") == 0 ? 1 : 2;
            status = RecordImage(SIG_CD_FLOAT, f).Write(out);
        } else {
            std::string align(look.align);
            for (char &c : align) c = char(std::tolower(static_cast<unsigned char>(c)));
            // Matches part of the text, so absmiddle counts as middle; when several words occur,
            // top goes before middle and middle before bottom.
            WORD v = align.find("top") != std::string::npos      ? 2
                     : align.find("middle") != std::string::npos ? 1
                     : align.find("bottom") != std::string::npos ? 5
                                                                 : 0;
            // A value with none of the three words, such as center, writes no alignment record.
            if (v) {
                CDVERTICALALIGN a{};
                a.Alignment = v;
                status = RecordImage(SIG_CD_VERTICALALIGN, a).Write(out);
            }
        }
    }
    return status;
}

// The image's size by its type, and whether a PNG's first chunk is IHDR.
struct ParsedImage {
    bool parsed = false;
    // Stays at 100 by 100 when the header cannot be read, so callers that accept such data still
    // have a size to write.
    WORD width = IMAGE_DEFAULT_SIZE, height = IMAGE_DEFAULT_SIZE;
    bool ihdr = false;
};

ParsedImage Parse(const BYTE *data, DWORD length, WORD type) {
    ParsedImage p;
    WORD w, h;
    switch (type) {
        case IMAGE_TYPE_GIF: p.parsed = GIFImageSize(data, length, &w, &h); break;
        case IMAGE_TYPE_JPEG: p.parsed = JPEGImageSize(data, length, &w, &h); break;
        case IMAGE_TYPE_PNG:
        case IMAGE_TYPE_PNG_FILE: p.parsed = PNGImageSize(data, length, &w, &h, &p.ihdr); break;
        default: break;
    }
    // The local w and h hold nothing usable unless the header was read, so they are copied only
    // then.
    if (p.parsed) {
        p.width = w;
        p.height = h;
    }
    return p;
}

// Reads a whole file into a platform memory block of its length + 2.
class FileBytes {
public:
    ~FileBytes() {
        if (handle_) {
            OSUnlockObject(handle_);
            OSMemFree(handle_);
        }
    }
    STATUS Read(const char *path) {
        int fd = path ? OpenInput(path) : -1;
        if (fd < 0) return kNoFile;
        struct stat sb {};
        STATUS status = 0;
        // Only regular files of up to 0x7FFFFFFF bytes are read, so the size plus 2 fits in a
        // DWORD.
        if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_size > 0x7FFFFFFF) status = kNoFile;
        if (!status) status = OSMemAlloc(0, DWORD(sb.st_size) + 2, &handle_);
        if (!status) {
            bytes_ = static_cast<BYTE *>(OSLockObject(handle_));
            // Reads until the size found by fstat is reached, since one read may return less. The
            // length reported is that of the bytes really read, and it stays 0 if the block could
            // not be locked.
            while (bytes_ && length_ < DWORD(sb.st_size)) {
                ssize_t n = read(fd, bytes_ + length_, size_t(sb.st_size) - length_);
                if (n <= 0) break;
                length_ += DWORD(n);
            }
        } else {
            // Keeps the destructor from unlocking and freeing a block that was not allocated.
            handle_ = 0;
        }
        close(fd);
        return status;
    }
    const BYTE *bytes() const { return bytes_; }
    DWORD length() const { return length_; }

private:
    DHANDLE handle_ = 0;
    BYTE *bytes_ = nullptr;
    DWORD length_ = 0;
};

// Hands the status back unchanged, so it can be wrapped round a call; a status of 0 posts nothing.
STATUS Post(STATUS status) {
    if (status) {
        char text[256] = "ORVIN: ";
        // The message is loaded behind the prefix of 7 characters, and the room given is reduced
        // by the same 7.
        OSLoadString(0, status, text + 7, WORD(sizeof text - 7));
        TavixPostMessage(text);
    }
    return status;
}

// Walks the bitmap run at node through the platform's conversion.
STATUS ConvertBitmapRun(TavixRTItem *item, record_storage *node, BITMAPOUTPUTPROC output, void *ctx,
                        bool toleratesTransparency, bool needsSegment) {
    // Refuses a bitmap that directly follows a storage link record, as well as a node that does
    // not start a bitmap run.
    if (!item || !node || node->signature != SIG_CD_BITMAPHEADER ||
        (node->prev && node->prev->signature == SIG_CD_STORAGELINK))
        return ERR_NOT_FOUND;
    HANDLE conv = 0;
    STATUS status = 0;
    bool header = false, segment = false;
    // Feeds the run to the converter record by record, ending at the first record of another kind.
    // The output callback is passed on only after the loop, so a failure while reading leaves
    // nothing written.
    for (record_storage *n = node; n && !status; n = n->next) {
        WORD s = n->signature;
        if (s != SIG_CD_BITMAPHEADER && s != SIG_CD_BITMAPSEGMENT && s != SIG_CD_COLORTABLE &&
            s != SIG_CD_PATTERNTABLE && s != SIG_CD_TRANSPARENTTABLE)
            break;
        DWORD length = n->length;
        // The converter is given canonical data, and length is updated from the native to the
        // canonical size on the way.
        BYTE *canonical = item->ConvertToCanonicalData(n->data, s, &length);
        if (!canonical) {
            status = 263;
            break;
        }
        status = ConvertNotesBitmapRead(&conv, canonical, s, length);
        // Must stand before Post, so that a transparency table skipped with the caller's consent
        // is not reported as an error.
        if (status == ERR_BITMAP_SKIPPED && s == SIG_CD_TRANSPARENTTABLE && toleratesTransparency) status = 0;
        Post(status);
        header |= s == SIG_CD_BITMAPHEADER;
        segment |= s == SIG_CD_BITMAPSEGMENT;
    }
    if (!status && header && (segment || !needsSegment)) status = Post(ConvertNotesBitmap(conv, output, ctx));
    // Released after a failure too, since the handle may have been set by an earlier record of the
    // run.
    if (conv) {
        STATUS freed = Post(ConvertNotesBitmapFree(conv));
        if (!status) status = freed;  // a failing step is never hidden by a good release
    }
    return status;
}

}  // namespace

STATUS GenerateCDRecordsFromGraphicFile(ZADLsiSession *session, const char *path, WORD type, record_output *out,
                                        WORD width, WORD height, const char *alt, const char *align,
                                        const char *hspace, const char *vspace, const char *border,
                                        const char *borderProperties) {
    FileBytes file;
    if (STATUS status = file.Read(path)) return status;
    const BYTE *data = file.bytes();
    const DWORD length = file.length();
    if (length < IMAGE_MIN_DATA) return kTooShort;
    ParsedImage parsed = Parse(data, length, type);
    // Type PNG requires IHDR as the first chunk, while type PNG_FILE needs only the signature and
    // length check. A type that Parse does not know fails here as well.
    if (!parsed.parsed || (type == IMAGE_TYPE_PNG && !parsed.ihdr)) return kFailed;

    const bool framed = Given(alt) || Given(align) || Given(hspace) || Given(vspace) || Given(borderProperties);
    const DWORD segments = ImageSegmentCount(length);
    STATUS status = framed ? WriteBracket(out, SIG_CD_BEGIN) : 0;
    if (!status) status = WriteGraphic(out, 0, 0, false, align);
    const bool sized = type != IMAGE_TYPE_PNG;  // a PNG gives its size in the second header
    // A size given by the caller goes before the one in the image, separately for width and
    // height. For a PNG both counts are 0 here and follow in the extension record.
    if (!status)
        status = WriteImageHeader(out, type, width ? width : parsed.width, height ? height : parsed.height,
                                  sized ? length : 0, sized ? segments : 0);
    if (!status && type == IMAGE_TYPE_PNG) status = WriteImageExtension(out, length, segments);
    if (!status) status = WriteSegments(out, data, length, segments);
    // The look records are written only inside the brackets, and the closing one only if
    // everything before it succeeded.
    if (framed && !status) {
        status = WriteLook(session, out, ImageLook{alt, align, hspace, vspace, border, borderProperties, 0}, status);
        if (!status) status = WriteBracket(out, SIG_CD_END);
    }
    return status;
}

STATUS GenerateCDRecordsFromGraphicBuffer(ZADLsiSession *session, const BYTE *data, DWORD length, WORD type,
                                          record_output *out, WORD width, WORD height, const char *alt,
                                          const char *align, const char *hspace, const char *vspace,
                                          const char *border, int noFrame) {
    if (!data || length < IMAGE_MIN_DATA) return kTooShort;
    ParsedImage parsed = Parse(data, length, type);
    // Only a JPEG is refused when no size is found. A PNG whose header does not match goes on with
    // 100 by 100, unless the caller gave a size.
    if (type == IMAGE_TYPE_JPEG && !parsed.parsed) return kFailed;
    // Any type outside these three, PNG_FILE included, drops what was parsed and falls back to the
    // default size.
    if (type != IMAGE_TYPE_GIF && type != IMAGE_TYPE_JPEG && type != IMAGE_TYPE_PNG) parsed = ParsedImage{};

    // With noFrame the brackets are left out, but the alignment and other look records below are
    // still written.
    const bool framed = Given(align) && !noFrame;
    const DWORD segments = ImageSegmentCount(length);
    STATUS status = framed ? WriteBracket(out, SIG_CD_BEGIN) : 0;
    if (!status) status = WriteGraphic(out, 0, 0, false, align);
    if (!status) {
        // A PNG's header counts whole segments only; its second header gives the real size.
        bool png = type == IMAGE_TYPE_PNG;
        // For a PNG of 25,000 bytes the header says 2 segments and the extension 3, the number
        // really written.
        status = WriteImageHeader(out, type, width ? width : parsed.width, height ? height : parsed.height,
                                  png ? 0 : length, png ? length / IMAGE_SEGMENT_DATA : segments);
    }
    if (!status && type == IMAGE_TYPE_PNG) status = WriteImageExtension(out, length, segments);
    if (!status) status = WriteSegments(out, data, length, segments);
    status = WriteLook(session, out,
                       ImageLook{alt, align, hspace, vspace, border, nullptr, COLOR_VALUE_FLAGS_ISRGB}, status);
    if (framed && !status) status = WriteBracket(out, SIG_CD_END);
    return status;
}

STATUS GenerateCDRecordsFromGraphicAttachment(ZADLsiSession *session, DBHANDLE, NOTEHANDLE note, const char *name,
                                              WORD type, record_output *out, WORD width, WORD height,
                                              const char *alt, const char *align, const char *hspace,
                                              const char *vspace, const char *border) {
    if (!name) return ERR_NOT_FOUND;
    BLOCKID item;
    FILEOBJECT object;
    STATUS status = FindAttachmentItem(note, name, WORD(strnlen(name, 0xFFFF)), &item, &object);
    // A missing attachment gets the same status as a missing name; other look-up failures are
    // passed on.
    if (status == ERR_ITEM_NOT_FOUND) return ERR_NOT_FOUND;
    if (status) return status;
    std::vector<BYTE> content;
    // The whole attachment is in memory before the first record is written, so a failed read
    // leaves the output untouched.
    if ((status = ReadAttachmentContent(note, name, item, object, &content))) return status;
    const DWORD length = DWORD(content.size());

    ParsedImage parsed;
    // Other types, PNG among them, are not parsed and take the caller's size or 100 by 100.
    if (type == IMAGE_TYPE_GIF || type == IMAGE_TYPE_JPEG) parsed = Parse(content.data(), length, type);
    // The reverse of the file and buffer producers: the size in the image goes before the
    // caller's, because the caller's size is written to the graphic record as the display size in
    // pixels.
    WORD w = parsed.parsed ? parsed.width : width ? width : IMAGE_DEFAULT_SIZE;
    WORD h = parsed.parsed ? parsed.height : height ? height : IMAGE_DEFAULT_SIZE;

    const bool framed = Given(alt) || Given(align) || Given(hspace) || Given(vspace);
    const DWORD segments = ImageSegmentCount(length);
    status = framed ? WriteBracket(out, SIG_CD_BEGIN) : 0;
    if (!status) status = WriteGraphic(out, width, height, true, align);
    if (!status) status = WriteImageHeader(out, type, w, h, length, segments);
    if (!status) status = WriteSegments(out, content.data(), length, segments);
    status = WriteLook(session, out,
                       ImageLook{alt, align, hspace, vspace, border, nullptr, COLOR_VALUE_FLAGS_ISRGB}, status);
    if (framed && !status) status = WriteBracket(out, SIG_CD_END);
    return status;
}

// Output callback for the bitmap conversion, so its signature is fixed by that interface; ctx must
// be the record_output that the records go to.
STATUS WriteGIFToCDRecords(void *gif, DWORD length, void *ctx) {
    auto *out = static_cast<record_output *>(ctx);
    const BYTE *data = static_cast<const BYTE *>(gif);
    WORD width = IMAGE_DEFAULT_SIZE, height = IMAGE_DEFAULT_SIZE;
    // The result is not needed: for data below 10 bytes the function leaves both values at their
    // defaults.
    GIFImageSize(data, length, &width, &height);
    const DWORD segments = ImageSegmentCount(length);
    STATUS status = WriteImageHeader(out, IMAGE_TYPE_GIF, width, height, length, segments);
    if (!status) status = WriteSegments(out, data, length, segments);
    return status;
}

STATUS GenerateGIFRecordsFromBitmapRecords(TavixRTItem *item, record_storage *node, record_output *out) {
    // Stricter than the file variant below: a skipped transparency table is an error, and the GIF
    // is made only if the run holds at least one bitmap segment.
    return ConvertBitmapRun(item, node, WriteGIFToCDRecords, out, false, true);
}

STATUS GenerateGIFFileFromBitmapRecords(TavixRTItem *item, const char *path, record_storage *node) {
    // The path travels as the callback's context. The const is cast away only to fit the void
    // pointer, and WriteGIFToFile puts it back before use.
    return ConvertBitmapRun(item, node, WriteGIFToFile, const_cast<char *>(path), true, false);
}

STATUS GenerateCDRecordsFromWinHttpImage(void) { return 0; }
