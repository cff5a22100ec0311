// The file functions through which the zip library reaches an archive: a memory buffer
// of a zipstorage, or a disk file opened by path (an archive being written: a stream over
// the descriptor of its target, the file put in place when whole). The opaque pointer of
// the table is the zipstorage. A memory archive is opened without a path; its stream is the
// zipstorage itself, so that an archive read from memory and one written to disk can be
// open on the same holder at once.
//
// The names live in their own namespace: the zip library exports a fill_fopen_filefunc
// of its own.
#ifndef ZV_TOOLKIT_ENCODE_ZIP_IO_MEMORY_H
#define ZV_TOOLKIT_ENCODE_ZIP_IO_MEMORY_H

#include <ioapi.h>

namespace tavix_ioapi {

voidpf fopen_file_func(voidpf opaque, const char *filename, int mode);
uLong fread_file_func(voidpf opaque, voidpf stream, void *buf, uLong size);
uLong fwrite_file_func(voidpf opaque, voidpf stream, const void *buf, uLong size);
long ftell_file_func(voidpf opaque, voidpf stream);
long fseek_file_func(voidpf opaque, voidpf stream, uLong offset, int origin);
int fclose_file_func(voidpf opaque, voidpf stream);
int ferror_file_func(voidpf opaque, voidpf stream);

// Fills the seven functions; the opaque pointer is left NULL for the caller to set.
void fill_fopen_filefunc(zlib_filefunc_def *table);

}  // namespace tavix_ioapi

#endif
