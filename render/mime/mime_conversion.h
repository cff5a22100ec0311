// One conversion of a rich-text item and its note into an Internet message: the call's
// arguments (mime_call), the state its stages share (mime_conversion), the writing
// primitives of the five output targets, and the stages in the order ConvertItemToMime
// runs them:
//   1. options, header texts, boundaries and target                  mime_options.cpp
//   2. the header block of the file and caller-buffer targets        mime_header_block.cpp
//   3. early exits for a body already MIME or not rich text          mime_conversion.cpp
//   4. in place: MIME_Version, $MessageID, removal of the old body   native_mime_items.cpp
//   5. structure scan, levels and prologs                            mime_structure.cpp
//      journal envelope part, text/plain, text/html, text/calendar   mime_body_parts.cpp
//   6. related section (alternative closing, images, closing)        mime_related.cpp
//      mixed section (attachments, link files, closing, JSON end)    mime_mixed.cpp
//   7. the finish                                                     mime_conversion.cpp
// The message goes into the note as MIME part items (in place, CR LF), to the caller's
// FILE, standard output or a named file (LF), or into the caller's buffer (CR LF), which
// the ActOnText handler empties at every handler flush.
#pragma once

#include <stdio.h>

#include <cstdarg>
#include <set>
#include <string>
#include <string_view>

#include "render/mime/mime_attachments.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/session.h"
#include "toolkit/output_files/caller_output.h"
#include "toolkit/output_files/whole_file.h"
#include "zvp/ods.h"
#include "zvp/types.h"

// Output targets.
enum mime_target : WORD {
    MIME_TARGET_BUFFER = 1,   // the caller's buffer
    MIME_TARGET_IN_PLACE,     // MIME part items in the note
    MIME_TARGET_CALLER_FILE,  // the caller's FILE; stays open
    MIME_TARGET_STDOUT,       // standard output; stays open
    MIME_TARGET_NAMED_FILE,   // output_path opened "w"; closed at the end
};

// Form kinds of the note.
#define MIME_FORM_OTHER 0
#define MIME_FORM_APPOINTMENT 1
#define MIME_FORM_TASK 2
#define MIME_FORM_JOURNAL 3

// Bytes a renderer may write into one part, and the room of one in-place part's
// boundary, headers and body together (the part header structure comes off it too).
constexpr DWORD MIME_RENDER_CAPACITY = 64382;
constexpr DWORD MIME_PART_ROOM = 65392;
// Longest header text the conversion forms; longest AltMimeField= name kept.
constexpr size_t MIME_HEADER_TEXT_MAX = 255;
constexpr size_t MIME_ALT_FIELD_MAX = 32;
constexpr size_t MIME_BOUNDARY_SIZE = 32;
constexpr size_t MIME_FILE_NAME_SIZE = 256;

// Statuses of the conversion reported in the item.
#define MIME_ERROR_CONVERSION 20014 // last error of a failed conversion
#define MIME_DETAIL_NO_PATH 546     // error detail: no output path; last error: file not opened
#define MIME_DETAIL_NO_RECORDS 263

// The arguments of TavixRTItem::SaveAsMimeInternal, in its order.
struct mime_call {
    const char *path;               // output path or part number text
    const char *html_header;        // may be NULL
    const char *alt_header;         // may be NULL
    const char *format;             // "HTML", "XHTML" or "Plain Text"
    const char *properties;         // first property string and its length (0: measured)
    WORD properties_length;
    const char *properties2;        // second property string and its length
    WORD properties2_length;
    char *buffer;                   // caller buffer, or NULL
    DWORD *length;                  // in: its capacity; out: bytes used
    int convert_first;
    int stream_flag;
    TavixCollection *collection;
    ActOnTextProc act_on_text;
    QueryLinkDataProc query_link_data;
    ORIGINATORID *originator;       // for the plain-text renderings
    WORD db_slot;                   // 1-based database slot of the collection, 0 none
    WORD link_files;                // "Link%d.ndl" attachments to add as parts
    FILE *file;
    WORD *attachment_count;         // may be NULL
    WORD *image_count;              // may be NULL; set to 0
};

// The state of one conversion. Zeroed at the start; texts it owns are freed at its end.
struct mime_conversion {
    ZADLsiSession *session;
    TavixRTItem *item;
    const mime_call *call;

    // Property strings: the conversion's own copies, which the options it adds go into.
    char *properties;
    WORD properties_length;
    char *properties2;
    WORD properties2_length;
    // The first property string read for the conversion's many keys (from ReadMimeOptions
    // on, which sets it up again after adding to the string).
    PropertyReader options{nullptr};

    // Target.
    WORD target;                    // mime_target
    int part_number;                // -1 without a caller buffer; 0 all parts
    char *output_path;              // owned
    char *out_buffer;
    DWORD out_capacity;
    DWORD out_used;
    FILE *out_file;
    zvfiles::CallerOutput named_output;  // the caller's named file, put in place when whole
    const char *line_end;           // "\r\n" or "\n"
    const char *header_line_end;    // line end of the header texts formed before the target
    int stream_flag;
    int convert_first;

    // Options.
    int json_mode;
    int first_json_part;
    WORD envelope_mode;             // Envelope= 0..2
    WORD header_cache_mode;         // CacheJournalHeader= 0..2
    int eml_mode;
    WORD form_kind;                 // MIME_FORM_*
    int attachment_links;           // AttachmentLinks=Yes
    int use_attached_images;        // UseAttachedImages=Yes
    DWORD data_images_limit;        // DataImages=
    LONG resolve_inet;              // NOTES.INI values the header block reads (0 when unset)
    LONG journal_groups;
    LONG journal_header_groups;
    LONG include_draft_msgs;

    // Header texts: the caller's, or texts the conversion formed (owned).
    const char *html_part_header;
    const char *alt_part_header;
    const char *calendar_part_header;
    char *owned_html_header;
    char *owned_alt_header;
    char *owned_calendar_header;

    // Identity and boundaries.
    char unid_text[33];
    char mixed_boundary[MIME_BOUNDARY_SIZE];
    char related_boundary[MIME_BOUNDARY_SIZE];
    char alternative_boundary[MIME_BOUNDARY_SIZE];

    // The part buffer of in-place parts (a platform memory block, locked while used).
    DHANDLE part_handle;
    BYTE *part_buffer;
    DWORD part_capacity;

    // Structure.
    int need_mixed;
    int links_only;
    int need_related;
    int need_alternative;
    int images_present;
    char alt_field_name[MIME_ALT_FIELD_MAX + 1];
    char attached_file_name[MIME_FILE_NAME_SIZE];
    char header_file_name[MIME_FILE_NAME_SIZE];
    char cached_file_name[MIME_FILE_NAME_SIZE];

    // What the renderer of the text/html part reports: the link icons its HTML refers to
    // (doclink, view link, database link, anchor link) and the collapse icon.
    LONG link_icon_flags[4];
    LONG collapse_icon;

    WORD status;                    // last status of the conversion
    WORD system_failure;            // the first failure of the system recorded (RenderSystemFailure)

    // The Content-IDs of the parts written so far (without angle brackets).
    std::set<std::string> content_ids;
    // The item's attachment chain by stored name (built with the chain).
    AttachmentMarks attachment_marks;
};

// True for the three file targets.
inline bool MimeFileTarget(const mime_conversion *c) {
    return c->target == MIME_TARGET_CALLER_FILE || c->target == MIME_TARGET_STDOUT ||
           c->target == MIME_TARGET_NAMED_FILE;
}

ZVP_BEGIN_DECLS

// ---- The conversion (mime_conversion.cpp) ----

// Runs one conversion of the item; the outcome is left in the item's last_error and
// last_status, the caller's length and counts.
void ConvertItemToMime(TavixRTItem *item, const mime_call *call);

// ---- Options, header texts and target (mime_options.cpp) ----

// Fixes the target kind, the part number, output path and buffer, the options of the
// property strings and NOTES.INI, the form kind, the boundary prefixes and the header
// texts, and takes the conversion's own copies of the property strings. 0, 546 when no
// output path remains, 263 when memory runs out.
STATUS ReadMimeOptions(mime_conversion *c);
// Forms unid_text from the note's originator id and the three boundaries.
void FormMimeBoundaries(mime_conversion *c, NOTEHANDLE note);
// Opens the named file or takes standard output or the caller's FILE. 546 (message
// posted) when the named file cannot be opened.
STATUS OpenMimeTarget(mime_conversion *c);
// Flushes a file target. The named file is put in place when the message is whole (else
// removed, the earlier file staying): 0, or the errno of a commit that failed.
int CloseMimeTarget(mime_conversion *c, bool whole);
// Frees what the options stage allocated.
void ReleaseMimeOptions(mime_conversion *c);

// ---- Writing (mime_output.cpp) ----
// Appends text to the file or the caller buffer (nothing in place). A caller buffer that
// has no room left is first emptied through the handler; text that still does not fit is
// cut, and status becomes 263. A short write to a file sets status 257. Returns status.
WORD MimeWrite(mime_conversion *c, std::string_view text);
WORD MimeWriteFormat(mime_conversion *c, const char *format, ...) __attribute__((format(printf, 2, 3)));
// snprintf and vsnprintf (same result) for the writer's formats: texts, %s and %% are
// joined without the C library's formatter; other formats go to it.
int FormatTexts(char *out, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
int FormatTextsV(char *out, size_t size, const char *format, va_list args);
// Handler flush: with a handler and bytes in the caller buffer, hands them on ("Event
// Restart" in the session's third scratch string meanwhile) and empties the buffer.
void MimeHandlerFlush(mime_conversion *c);
// Whether the conversion's output has a handler: the collection's ActOnText hook in a
// collection conversion, else the call's handler.
bool MimeHasHandler(const mime_conversion *c);
// Records a non-zero status in the item: last error 20014, last status the status. A
// failure of the system (RenderSystemFailure: storage, memory, a store that changed under
// the conversion) once recorded stays the item's status: a later lesser one (an attachment
// no longer found in a note that changed) does not hide it from the caller.
void MimeRecordStatus(mime_conversion *c, WORD status);
// Notes a Content-ID (without angle brackets) as carried by the message.
void MimeNoteContentId(mime_conversion *c, std::string id);

// ---- Stages ----

// The mbox line, the header lines and the journal header cache of the file and
// caller-buffer targets (mime_header_block.cpp).
STATUS WriteMimeHeaderBlock(mime_conversion *c);
// Attachment file names, structure scan, levels, top-level content type and the prologs
// of the three levels (mime_structure.cpp).
void WriteMimeStructure(mime_conversion *c);
// The journal envelope in the caller buffer: its "Content-type" line, which the header
// block writes after MIME-Version (mime_structure.cpp).
void WriteEnvelopeContentType(mime_conversion *c);
// The journal envelope's first part, the text/plain alternative, the text/html part and
// the text/calendar part (mime_body_parts.cpp).
void WriteMimeBodyParts(mime_conversion *c);
// Closes the alternative level, writes the related parts and closes the related level
// (mime_related.cpp).
void WriteMimeRelatedSection(mime_conversion *c);
// The attachment and link-file parts, the closing of the mixed level and the end of the
// JSON form (mime_mixed.cpp).
void WriteMimeMixedSection(mime_conversion *c);
// The candidate stored names the attachment parts of this thread's messages so far looked at, to
// find each a name no other attachment of its message took; tests count the work by it.
size_t MimeAttachmentNamesTried(void);

ZVP_END_DECLS

// An id no part of the message carries yet, noted: the id itself, else the id with "-2",
// "-3" ... before its extension.
std::string MimeUniqueContentId(mime_conversion *c, const std::string &id);

// One in-place part built in the conversion's part buffer: the texts are placed behind
// the room of the part header structure, the structure is written when the part is
// appended as a MIME part item of the body's name.
class mime_part_builder {
public:
    mime_part_builder(mime_conversion *c, BYTE partType);
    mime_part_builder(const mime_part_builder &) = delete;
    mime_part_builder &operator=(const mime_part_builder &) = delete;
    // Each text is appended to its area; the areas must be filled in order (boundary,
    // headers, body). Text that would pass the part's room is cut.
    void Boundary(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void Headers(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void Body(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void BodyBytes(std::string_view bytes);
    // Where a renderer writes the body's content, and how much it may write.
    char *BodyCursor();
    DWORD BodyRoom() const;
    // The renderer wrote n bytes at BodyCursor().
    void BodyWritten(DWORD n);
    // Ends the body with one line end: CR LF unless the body ends with one already (or is
    // the name of an attachment).
    void EndBodyLine();
    // The body is the name of the attachment that holds it (flag 4).
    void BodyInAttachment(const char *name);
    // Drops the headers and the body so that both are written again (the boundary stays).
    void RestartHeaders();
    // Sets the flags whatever the texts say (prologs declare a boundary they may lack).
    void ForceFlags(DWORD flags) { forced_flags_ = flags; }
    // Appends the part when the conversion's status is 0 (or always, with force); a
    // failing append sets status and records it. Returns the append's status.
    STATUS Append(bool force = false);

private:
    void Put(int area, const char *format, va_list args);
    mime_conversion *c_;
    BYTE type_;
    DWORD header_size_;
    DWORD boundary_ = 0, headers_ = 0, body_ = 0;
    DWORD flags_ = 0;
    DWORD forced_flags_ = 0;
    bool in_attachment_ = false;
};
