// The printer's output stream and its spill into a temporary file.
#include "import/html/output_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "import/html/char_tables.h"
#include "import/html/parser.h"
#include "toolkit/output_files/path_calls.h"
#include "toolkit/session/session.h"

namespace {

constexpr int kSpillNames = 2000;  // "$MIME_PART" and "$MIME_PART_1" to "$MIME_PART_1999"

// Creates the first free spill file; false when none can be made (or its name would not
// leave room for a NUL in the buffer).
bool OpenSpillFile(Out *out) {
    const char *dir = temp_directory[0] ? temp_directory : "/tmp/";
    const size_t dirLength = std::strlen(dir);
    const bool slash = dirLength > 0 && dir[dirLength - 1] == '/';
    for (long n = 0; n < kSpillNames; ++n) {
        char name[OUT_SPILL_NAME_SIZE];
        if (n == 0) std::snprintf(name, sizeof name, "$MIME_PART");
        else std::snprintf(name, sizeof name, "$MIME_PART_%ld", n);
        const size_t nameLength = std::strlen(name);
        if (nameLength >= out->capacity) return false;
        char path[OUT_SPILL_PATH_SIZE];
        if (std::snprintf(path, sizeof path, "%s%s%s", dir, slash ? "" : "/", name) >= static_cast<int>(sizeof path))
            return false;
        // Created anew: a file that appeared under the name meanwhile is never truncated.
        const int fd = zvfiles::CreateNewFile(path, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;  // the folder cannot take a file: no later name would do better
        }
        FILE *file = fdopen(fd, "wb");
        if (!file) {
            close(fd);
            zvfiles::RemoveName(path);
            return false;
        }
        if (out->length && std::fwrite(out->buffer, 1, out->length, file) != out->length) {
            std::fclose(file);
            zvfiles::RemoveName(path);
            return false;
        }
        std::memset(out->buffer, 0, out->length);
        std::memcpy(out->buffer, name, nameLength);
        std::memcpy(out->spill_name, name, nameLength + 1);
        std::memcpy(out->spill_path, path, std::strlen(path) + 1);
        out->length = static_cast<DWORD>(nameLength);
        out->fp = file;
        return true;
    }
    return false;
}

}  // namespace

Out *OpenOutputForText(Out *out, char *buffer, DWORD capacity) {
    if (!out || !buffer || capacity == 0) return nullptr;
    out->fp = nullptr;
    out->buffer = buffer;
    out->capacity = capacity;
    out->length = 0;
    out->dropped = 0;
    out->state = 0;
    out->spill_name[0] = out->spill_path[0] = '\0';
    return out;
}

void Tavix_putc(unsigned int c, Out *out) {
    if (!out) return;
    if (out->fp) {
        std::fputc(static_cast<int>(c & 0xFF), out->fp);
        return;
    }
    if (!out->buffer) return;
    if (out->length >= out->capacity) {
        ++out->dropped;  // the spill failed before: the buffer stays as it is
        return;
    }
    out->buffer[out->length++] = static_cast<char>(c);
    if (out->length == out->capacity) OpenSpillFile(out);
}

void WriteOutBytes(Out *out, const char *bytes, size_t length) {
    if (!out || length == 0) return;
    if (out->fp) {
        std::fwrite(bytes, 1, length, out->fp);
        return;
    }
    if (!out->buffer) return;
    // Whole blocks up to the byte that fills the buffer; that one and the rest byte by byte.
    while (length > 0 && !out->fp) {
        if (out->length >= out->capacity) {
            out->dropped += static_cast<DWORD>(length);
            return;
        }
        const size_t room = out->capacity - out->length;
        if (length < room) {
            std::memcpy(out->buffer + out->length, bytes, length);
            out->length += static_cast<DWORD>(length);
            return;
        }
        std::memcpy(out->buffer + out->length, bytes, room - 1);
        out->length += static_cast<DWORD>(room - 1);
        bytes += room - 1;
        length -= room - 1;
        Tavix_putc(static_cast<unsigned char>(*bytes++), out);
        --length;
    }
    if (length > 0 && out->fp) std::fwrite(bytes, 1, length, out->fp);
}

void WriteOutChar(unsigned int c, Out *out) {
    if (!out) return;
    char bytes[4];
    size_t n = 1;
    switch (out->encoding) {
        case ENC_UTF8:
            n = EncodeUtf8(c, bytes);
            break;
        case ENC_ISO2022:
            // The shift states as the reader follows them: in state 5 the byte goes out
            // without its high bit.
            if (c == 27) out->state = 1;
            else
                switch (out->state) {
                    case 1: out->state = c == '$' ? 2 : c == '(' ? 4 : 0; break;
                    case 2: out->state = c == '(' ? 3 : 5; break;
                    case 3: out->state = 5; break;
                    case 4: out->state = 0; break;
                    case 5: c &= 0x7F; break;
                    default: break;
                }
            bytes[0] = static_cast<char>(c);
            break;
        default:
            bytes[0] = static_cast<char>(c);
            break;
    }
    WriteOutBytes(out, bytes, n);
}
