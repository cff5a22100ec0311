/* Attachments of a note: look-ups, reads, stream exports, copies, removal, the
 * attachment chain, exports of the session cache and the CD files the toolkit writes.
 *
 * Names are matched without regard to case and with equal length unless said otherwise;
 * a look-up of one attachment by name takes the one of exactly the name first
 * (AlikeAttachments). 546 (item not found) ends every walk of the "$FILE" items. */
#ifndef ZV_TOOLKIT_ENCODE_ATTACHMENTS_H
#define ZV_TOOLKIT_ENCODE_ATTACHMENTS_H

#include <stdio.h>

#include <string>

#include "toolkit/encode/attachment_backend.h"
#include "toolkit/records/writer_context.h"
#include "toolkit/session/session.h"

/* Kinds of cache segments that name an attachment (its stored name, a NUL may follow). */
#define CACHE_KIND_ATTACHMENT 1        /* the attachment's bytes */
#define CACHE_KIND_ATTACHMENT_BASE64 2 /* its Base64 text */

/* The cache the stream export to the cache fills. */
#define ATTACHMENT_STREAM_CACHE "ActOnText"

/* Flags of CreateAttachmentChain. */
#define ATTACHMENT_CHAIN_STRIP 1      /* ".nnn" left out of display names */
#define ATTACHMENT_CHAIN_KEEP_EMPTY 2 /* empty attachments listed and kept */

/* One node of a note's attachment chain (CreateAttachmentChain); each node is a heap
 * allocation owned by whoever asked for the chain (FreeAttachmentChain). Names are whole,
 * however long: the stored name is what finds the attachment again. */
struct attachment_info {
    std::string display_name;           /* LMBCS; empty unless names were stripped */
    std::string stored_name;            /* LMBCS */
    std::string display_name_converted; /* in the output character set */
    std::string stored_name_converted;
    DWORD flag = 0;
    attachment_info *next = nullptr;
};

/* True for an attachment the platform keeps for a MIME part: "mime...htm" (at least 8
 * characters, case ignored). */
bool IsSystemAttachmentName(const char *name, size_t length);
/* True for an attachment of size 0 whose name does not end in a letter. */
bool IsEmptyAttachment(const FILEOBJECT &object, const char *name, size_t length);

ZVP_BEGIN_DECLS

/* Compression type of the named attachment. 0 found, 546 not found; 0 at once without
 * an out pointer. The database is not read. */
STATUS FileCompressionFromInternal(DBHANDLE db, NOTEHANDLE note, const char *name, WORD *compression);
/* File size of the named attachment, or with storedSize its object's stored size. 0, 546,
 * or the failing status; 0 at once without an out pointer. */
STATUS FileSizeFromInternal(DBHANDLE db, NOTEHANDLE note, const char *name, DWORD *size, int storedSize);
/* Times and size of the last attachment of that name: the walk's final status (546 after
 * a complete walk); 0 when note, name or every out pointer is missing. */
STATUS FileTimeDatesSizeFromInternal(NOTEHANDLE note, const char *name, TIMEDATE *created, TIMEDATE *modified,
                                     DWORD *size);
/* 1 when the attachment exists. With translate the name is taken as UTF-8 and translated
 * to LMBCS first. An empty name with fill: 1 and the first attachment's name copied into
 * name (256 bytes) when there is one. */
int FileAttachmentExistsFromInternal(NOTEHANDLE note, char *name, int fill, int translate);
/* Copies the stored spelling of the attachment whose name equals the first nameLength
 * characters of name (0: all) into out (256 bytes). 0 found, 546 not found, 257 no name. */
STATUS ExternalFileNameFromInternal(NOTEHANDLE note, const char *name, WORD nameLength, char *out);
/* The first attachment's stored name into out (256 bytes); else the walk's status. */
STATUS GetFirstFileAttachmentName(NOTEHANDLE note, char *out);
/* 1 when an attachment exists that is neither a system attachment, nor "unchecked.gif",
 * nor empty; else 0 (also when a value cannot be locked). */
int NonSystemAttachmentsExist(DBHANDLE db, NOTEHANDLE note);

/* The attachment's content (decompressed) in a new heap array (delete[]) of size + 1
 * bytes, the last one zero. With remove and a successful read the "$FILE" item is
 * deleted. 0, or the look-up or read status (a read failure is logged; *buffer NULL). */
STATUS ExtractFileToBuffer(NOTEHANDLE note, const char *name, BYTE **buffer, DWORD *size, int remove);
/* Extracts the first attachment to prefix + its stored name (outPath: 256 bytes). A
 * stored name is reduced to its last path component, and one of the writers' own hidden
 * kinds changed (zvfiles::DocumentFileName); "", "." and ".." are refused (257). */
STATUS ExtractFirstFileCopyingName(NOTEHANDLE note, const char *prefix, char *outPath);
/* Extracts the named attachment to path. The extraction's status, or the look-up's. */
STATUS ExtractFileGivenName(NOTEHANDLE note, const char *name, const char *path);
/* Extracts the attachment of item to path as a file written beside an export's output:
 * into the set of such files current on this thread (renamed into place with the
 * output, or removed when it fails), else alone under a temporary name renamed over the
 * path when whole (mode 0600). With digest (33 bytes), the MD5 text of the bytes written,
 * from the same read (empty when it cannot be made). 0, the extraction's status, or the
 * status of the system's error when the file cannot be made or written (OSStatusFromErrno:
 * a full disk as such). */
STATUS ExtractFileBeside(NOTEHANDLE note, BLOCKID item, const char *path, char *digest = nullptr);

/* Writes the attachment's content to file with every CR LF as LF (also a pair split
 * between two pieces of the extraction). 0, 1028 not found, or the failing status; 0 at
 * once for a NULL file. */
STATUS ExportStreamFromAttachment(NOTEHANDLE note, const char *name, ENCRYPTION_KEY *key, FILE *file);
/* The same into the cache "ActOnText" (kind 0), leaving out every CR LF pair. */
STATUS ExportStreamFromAttachmentToCache(ZADLsiSession *session, NOTEHANDLE note, const char *name,
                                         ENCRYPTION_KEY *key);
/* Extraction callbacks of the two stream exports (context: their stream state). */
STATUS ExportStreamFromAttachment_Fragment(const BYTE *data, DWORD length, void *context);
STATUS ExportStreamFromAttachmentToCache_Fragment(const BYTE *data, DWORD length, void *context);

/* Builds an attachment of the note from the named cache: kind-0 segments as they are,
 * kind 1 the named attachment of the source note (the note itself when 0), kind 2 its
 * Base64 text in lines of 76 characters and CR LF. 546 for an empty cache. A source that
 * cannot be read is logged and left out (zeros keep the size); the result is then its
 * status. Otherwise the platform status & 0x3FFF. */
STATUS CreateAttachmentBackendFromCache(ZADLsiSession *session, DBHANDLE db, NOTEHANDLE note, NOTEHANDLE source,
                                        const char *name, const char *cacheName);
/* Copies the attachment to the target note (both in db) under a name it does not hold
 * yet (name, else stem_2.ext ... stem_999.ext, or att2.ext ... for names over 23
 * characters) and saves the target. The chosen name goes to newName (256 bytes).
 * 0, 1028 not found, 257 every name taken, or the failing status. */
STATUS CopyAttachmentBackend(DBHANDLE db, NOTEHANDLE source, NOTEHANDLE target, const char *name, char *newName);

/* Detaches the first attachment that matches: a name without '.' by equality; a name with
 * one by a stored name at least as long that starts with the part before the last '.'
 * and ends with the part after it. An empty name with fill takes the first attachment and
 * copies its name into name (256 bytes). 1 removed, 0 not. */
int RemoveAttachmentByInternal(NOTEHANDLE note, char *name, int fill);
/* With flag set, detaches every empty attachment. 0 after the walk, 263 when a value
 * cannot be locked, or the walk's failing status. */
STATUS RemoveEmptyAttachments(NOTEHANDLE note, int flag);

/* The note's user attachments in item order, names converted to the character set
 * (ConvertFromLMBCS); system attachments stay, empty ones are detached. `flags`: with
 * ATTACHMENT_CHAIN_STRIP a ".nnn" before the extension is left out of the display name;
 * with ATTACHMENT_CHAIN_KEEP_EMPTY empty attachments are listed like any other and stay in
 * the note (a mail's 0-byte file is still the sender's attachment). 0, 263 out of memory or
 * a value that cannot be locked (no chain then), 257 no out pointer, or the walk's status. */
STATUS CreateAttachmentChain(ZADLsiSession *session, NOTEHANDLE note, WORD charset, attachment_info **chain,
                             int flags);
/* Frees every node of a chain. */
void FreeAttachmentChain(attachment_info *chain);

/* Writes the named cache to file: kind 1 the attachment's bytes (CR LF as LF), kind 2 its
 * Base64 text in lines ended by LF, kind 0 the bytes without their CRs. The last kind-1
 * status, 257 after a short write; & 0x3FFF. */
STATUS ExportFromCache(ZADLsiSession *session, NOTEHANDLE note, FILE *file, const char *cacheName);
/* As ExportFromCache, literal segments translated to the character set first; 257 when
 * it does not load. */
STATUS ExportFromCacheTranslated(ZADLsiSession *session, NOTEHANDLE note, FILE *file, const char *cacheName,
                                 WORD charset);

/* Writes the item as a CD file: the 16-bit value 1, the note's "$Fonts" value (when
 * present) and every value of the item's name in item order, each without its type word.
 * 0; 257 when the file cannot be created, a value is not composite or a write fails; or
 * the platform's failing status. */
STATUS CopyRTItemToFile(TavixRTItem *item, const char *path);
/* Writes a CD file for an image file: the template CD file's leading word and its graphic
 * record (version 2), then an image header (the type, the template bitmap's width and
 * height, the file's size, its segment count) and image segments of 10,240 bytes, all
 * canonical. 0; 1028 when a file cannot be opened or the image file is empty. */
STATUS GenerateCDFileFromGraphicFile(const char *imagePath, const char *templatePath, const char *outputPath,
                                     WORD imageType);

/* Logs (with the writer's session's product name) that importing documents is
 * unavailable; 257. */
STATUS ImportFile(writer_context *writer, const char *fileName, const char *filterArguments);
/* Logs that exporting documents is unavailable; 257. */
STATUS ExportFile(ZADLsiSession *session, const char *fileName, const char *filterArguments);

ZVP_END_DECLS

#endif
