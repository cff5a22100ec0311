/* The output flush of the HTML renderer: the text that the renderers wrote into the output
 * buffer is translated into the render's character set ("Translation="), shaped by its
 * transfer encoding or value form (quoted-printable, base64, formula string, CSV field,
 * JSON string, iCalendar text), wrapped into lines and handed to the first sink that
 * applies: the zip entry, the caller's file, the temporary MIME part file, the ActOnText
 * event, else the output buffer itself, where it stays for the caller.
 *
 * Text that stays in the output buffer is flushed once: later flushes work only on what
 * the renderers wrote after it (output_kept). Every stage is bounded by its work area; a
 * block too large for one pass is delivered in pieces, and text that has to stay in the
 * buffer but no longer fits it is left as it was with status 263. A sink that fails (a
 * short write, a zip error, a failing event) makes the flush return 257; the failure is
 * kept in output_failure and the part file of such a render is never attached.
 *
 * Statuses: 0, 257 a sink failed, 263 no room or no work buffer. */
#ifndef ZV_RENDER_HTML_OUTPUT_FLUSH_H
#define ZV_RENDER_HTML_OUTPUT_FLUSH_H

#include <stddef.h>

#include "toolkit/session/render_options.h"

/* Encoding bits that make the flush run its encoding step. */
constexpr DWORD XENC_ENCODING_STEP = 0x123F;
/* Field size limit of a CSV value (encoded bytes) and the collection status of a cut. */
constexpr DWORD XCSV_FIELD_LIMIT = 32666;
constexpr WORD XCSV_FIELD_CUT = 20034;

/* What the flush needs of the chunk and collection objects, which their own subsystems
 * build. They fill the entries when they are set up; the flush calls an entry only when it
 * is set. An event that has no entry to go to counts as a failed delivery. */
struct RenderOutputHooks {
    /* Raises the chunk's ActOnText event with one block of output; 0 when delivered. */
    STATUS (*chunk_act_on_text)(TavixRTChunk *chunk, const char *text, WORD length);
    /* Raises the collection's ActOnText event; 0 when delivered. */
    STATUS (*collection_act_on_text)(TavixCollection *collection, const char *text, WORD length);
    /* The collection's toolkit status word, where a cut CSV value leaves 20034. */
    WORD *(*collection_status)(TavixCollection *collection);
};
extern RenderOutputHooks gRenderOutputHooks;

ZVP_BEGIN_DECLS

/* One flush: translation when "Translation=" is on, the encoding step when an encoding
 * bit of XENC_ENCODING_STEP is set, then the output. final: the last flush of the render
 * (base64 pads its last group, CSV and formula values get their closing quote, the ActOnText
 * event takes the text only with "OutputAllToEvent="). On return the write cursor stands at
 * the end of the text left in the output buffer. */
WORD FlushXMLOutput(xml_properties *ctx, int final);

/* The flush's steps one at a time, each on the text after the kept part. Translation and
 * encoding work in place: a result that does not fit the work area or the output buffer
 * leaves the text unchanged and returns 263. mode is not read by them. */
WORD ProcessHTMLTranslation(xml_properties *ctx, int mode);
WORD ProcessHTMLEncoding(xml_properties *ctx, int mode);
/* The output step: wraps the text and hands it to its sink. mode nonzero: final flush. */
WORD ProcessHTMLOutput(xml_properties *ctx, int mode);

/* Appends text at the write cursor, flushing as often as the output buffer fills; then
 * flushes once more. Used by encoders that stage their own text (Base64 of images). */
WORD AppendAndFlushXMLOutput(xml_properties *ctx, const char *text, DWORD length);

/* Ends the temporary MIME part file of a render: closes it and attaches it to the note as
 * "$FILE" under its name, then removes it from disk (with its private folder). On success
 * the name is copied into nameOut (nameSize bytes) and into the session's "ActOnText" cache
 * segment when that exists. When the render's output failed, the file cannot be closed or
 * the attach fails, the file is removed, nameOut gets no name (its first 8 bytes are
 * zeroed) and the status is returned. Without a part file nameOut's first 8 bytes are
 * zeroed and 0 is returned. */
STATUS FinishXMLPartFile(xml_properties *ctx, NOTEHANDLE note, char *nameOut, size_t nameSize);

/* Translates length bytes of LMBCS text into destination with the session's export
 * character set (copied unchanged when none is loaded). *size: the destination's room on
 * entry (65,342 without a pointer), the translated length on return. */
void CopyTranslatedTextToBufferCSID(ZADLsiSession *session, const char *text, DWORD length, char *destination,
                                    WORD *size);

ZVP_END_DECLS

#endif
