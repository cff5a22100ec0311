// The layout of a message's body: which attachment files stand in for parts (journal
// envelopes), the scan of the records that decides which multipart levels the message
// needs (mixed for attachments, related for images, alternative for the text parts), the
// top-level Content-type of the file and caller-buffer targets, and the opening of each
// level: as text, as a JSON element, or as a prolog part in the note.
#include <strings.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/mime/mime_attachment_sources.h"
#include "render/mime/mime_conversion.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/helper_text.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "zvp/cdrecords.h"
#include "zvp/environment.h"
#include "zvp/object.h"

namespace {

// Works out which multipart levels one message needs and opens them. WriteMimeStructure gathers
// the needs in the need_ flags of the shared mime_conversion, from the call, the note, the options
// and the body's records, and FixLevels makes the flags consistent before a level is opened.
// Levels open from the outside in, mixed, related, alternative, because an inner opening follows
// the boundary of the level around it. File and buffer targets get text led by a top-level
// Content-type, JSON mode gets elements, and the in-place target gets prolog parts. For an
// envelope in a caller's buffer, WriteEnvelopeContentType has to run first.
constexpr WORD kFileHotspot = HOTSPOTREC_TYPE_FILE;
constexpr WORD kFileHotspotV4 = 10;
constexpr WORD kTableLabelImage = 0x0002;

// ---- Attachment file names ----

void CopyName(char *target, const char *value) { zvhelpers::CopyBounded(target, MIME_FILE_NAME_SIZE, value); }

// AttachedFile=: the file is attached to the note under its name without the directory.
void AttachNamedFile(mime_conversion *c, const char *path) {
    // The name starts after the last slash or backslash, so "C:\out/a.pdf" gives "a.pdf". A path
    // that ends in a separator leaves nothing after it, and the whole path then serves as the
    // name.
    const char *name = path;
    for (const char *p = path; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    if (!*name) name = path;
    // The file is attached under this bounded copy, so attached_file_name and the name in the note
    // agree even when a long name is cut.
    CopyName(c->attached_file_name, name);
    c->status = static_cast<WORD>(
        NSFNoteAttachFile(c->item->Handle, "$FILE", 5, path, c->attached_file_name, HOST_STREAM));
}

// One source at most is used, tried in the order UseAttachedFile=, UseCachedFile=, AttachedFile=.
// A buffer target reads none of them outside envelope mode, and within it only the first two, so a
// buffer conversion never attaches a file to the note here.
void ReadAttachmentFileNames(mime_conversion *c) {
    char *value = c->session->scratch2;
    const PropertyReader &props = c->options;
    const bool notBuffer = c->target != MIME_TARGET_BUFFER;
    if ((notBuffer || c->envelope_mode) && props.Extract("UseAttachedFile=", value)) {
        CopyName(c->attached_file_name, value);
        // This Extract overwrites scratch2, which is why the attached name was copied out first.
        if (c->envelope_mode == 2 && props.Extract("UseHeaderFile=", value))
            CopyName(c->header_file_name, value);
    } else if ((notBuffer || c->envelope_mode) && props.Extract("UseCachedFile=", value)) {
        CopyName(c->cached_file_name, value);
    } else if (notBuffer && props.Extract("AttachedFile=", value) && value[0]) {
        AttachNamedFile(c, value);
    }
}

// ---- The structure scan ----

bool IsFileHotspot(const record_storage *node) {
    // Either type number counts, but only with data behind it: a hotspot whose DataLength is 0
    // does not call for a mixed level.
    const WORD type = NodeWord(node, offsetof(CDHOTSPOTBEGIN, Type));
    return (type == kFileHotspot || type == kFileHotspotV4) && NodeWord(node, offsetof(CDHOTSPOTBEGIN, DataLength));
}

// A bulleted check list (checked or unchecked) is drawn with images.
bool IsImageList(const record_storage *node) {
    const WORD flags = NodeWord(node, offsetof(CDPABDEFINITION, Flags));
    const WORD flags2 = NodeWord(node, offsetof(CDPABDEFINITION, Flags2));
    // A paragraph that is both bulleted and numbered is not an image list, whatever its second
    // flag word says.
    if (!(flags & PABFLAG_BULLET) || (flags & PABFLAG_NUMBEREDLIST)) return false;
    // One of the four list styles must stand alone. Unchecked alone or checked alone gives true;
    // unchecked with circle, or checked with unchecked, gives false.
    return ((flags2 & PABFLAG2_UNCHECKEDLIST) && !(flags2 & (PABFLAG2_SQUARELIST | PABFLAG2_CIRCLELIST | PABFLAG2_CHECKEDLIST))) ||
           ((flags2 & PABFLAG2_CHECKEDLIST) && !(flags2 & (PABFLAG2_UNCHECKEDLIST | PABFLAG2_SQUARELIST | PABFLAG2_CIRCLELIST)));
}

void ScanResource(mime_conversion *c, const record_storage *node) {
    const WORD type = NodeWord(node, offsetof(CDRESOURCE, Type));
    if (type == CDRESOURCE_TYPE_NOTELINK) {
        // A note link asks for all three levels at once, which also ends the scan, since related
        // and mixed are then both known.
        c->need_related = c->need_mixed = c->need_alternative = 1;
        c->links_only = 0;
    } else if (type == CDRESOURCE_TYPE_NAMEDELEMENT &&
               NodeWord(node, offsetof(CDRESOURCE, ResourceClass)) == CDRESOURCE_CLASS_SHAREDIMAGE &&
               !NodeWord(node, offsetof(CDRESOURCE, ServerHintLength)) &&
               !NodeWord(node, offsetof(CDRESOURCE, FileHintLength)) && NodeWord(node, offsetof(CDRESOURCE, Length1))) {
        // A shared image counts only when it is named (Length1 not 0) and has neither a server nor
        // a file hint. It asks for the related level without setting images_present.
        c->need_related = c->need_alternative = 1;
    }
}

// Only turns flags on, apart from links_only, which it may clear; needs that the caller found
// earlier stay.
void ScanRecords(mime_conversion *c) {
    bool inFileHotspot = false;
    body_context *body = c->item->priv->current_body;
    // The scan can stop once related and mixed are both set, because FixLevels derives alternative
    // from them. With need_mixed already set by an attachment, the first record that needs related
    // is the last one read.
    for (record_storage *node = GetNextCDRecord(body, nullptr); node && !(c->need_related && c->need_mixed);
         node = node->next) {
        switch (node->signature) {
            case SIG_CD_IMAGEHEADER:
                // An image between the begin and end of a file hotspot belongs to the attachment,
                // so it does not ask for a related level.
                if (!inFileHotspot) c->need_related = c->images_present = 1;
                break;
            case SIG_CD_HOTSPOTBEGIN:
                if (IsFileHotspot(node)) {
                    c->need_mixed = 1;
                    // A file hotspot in the body overrules the links_only that WriteMimeStructure
                    // sets when the call links its files.
                    c->links_only = 0;
                    inFileHotspot = true;
                }
                break;
            case SIG_CD_HOTSPOTEND: inFileHotspot = false; break;
            case SIG_CD_BAR: c->need_related = c->images_present = 1; break;
            case SIG_CD_TABLELABEL:
                if (NodeWord(node, offsetof(CDTABLELABEL, Flags)) & kTableLabelImage)
                    c->need_related = c->images_present = 1;
                break;
            case SIG_CD_PABDEFINITION:
                if (IsImageList(node)) c->need_related = 1;
                break;
            case SIG_CD_LINK:
            case SIG_CD_LINKEXPORT2: c->need_related = c->need_alternative = 1; break;
            case SIG_CD_RESOURCE:
            case SIG_CD_RESOURCE_FF71:
            case SIG_CD_RESOURCE_FF78:
            case SIG_CD_BACKGROUNDRESOURCE: ScanResource(c, node); break;
            default: break;
        }
    }
}

// Must run after all the scans and before the openings, which rely on mixed implying related and
// related implying alternative outside envelope mode.
void FixLevels(mime_conversion *c) {
    if (c->envelope_mode) {
        // An envelope has the mixed level alone, so whatever asked for the inner levels before is
        // dropped.
        c->need_mixed = 1;
        c->need_related = c->need_alternative = 0;
        c->convert_first = 0;
        return;
    }
    // These targets are multipart even for a plain body: with convert_first they get at least
    // alternative, otherwise at least related.
    if (c->stream_flag || c->target == MIME_TARGET_BUFFER) {
        if (c->convert_first)
            c->need_alternative = 1;
        else
            c->need_related = 1;
    }
    // The order of these two lines matters. A body with just an attachment comes in as mixed only;
    // the first line adds related, and the second sees that and adds alternative.
    if (c->need_mixed) c->need_related = 1;
    if (c->need_related) c->need_alternative = 1;
}

// AltMimeField=: the item whose plain text becomes the text/plain alternative.
void ReadAltMimeField(mime_conversion *c) {
    char *value = c->session->scratch2;
    const PropertyReader &props = c->options;
    const char *name = c->item->item_name ? c->item->item_name : "";
    // The converted item itself cannot be its own alternative, so its name, compared without
    // regard to case, is treated like a missing option.
    if (props.Extract("AltMimeField=", value) && value[0] && strcasecmp(value, name) != 0) {
        // The name has to leave scratch2 here, because AltMimeHeader= is read into the same buffer
        // below.
        zvhelpers::CopyBounded(c->alt_field_name, sizeof c->alt_field_name, value);
        c->need_alternative = 1;
        // A header the caller supplied is kept. Otherwise one is built: AltMimeHeader= is taken as
        // it stands, and without it the charset and QuotedPrintable= decide. For example,
        // charset=utf-8 alone gives a text/plain type with charset "utf-8" and no transfer
        // encoding line.
        if (!c->alt_part_header) {
            char work[16];
            char charset[64] = "";
            const bool named = props.Extract_s("charset=", charset, sizeof charset - 1) && charset[0];
            if (props.Extract("AltMimeHeader=", value)) {
                c->owned_alt_header = TavixAllocatePtrAndCopy(c->session, __LINE__, "mimestru", value, 0);
            } else if (props.BOOL("QuotedPrintable=", work, 0)) {
                char text[MIME_HEADER_TEXT_MAX + 1];
                std::snprintf(text, sizeof text,
                              "Content-type: text/plain; charset=\"%s\"\r\nContent-Transfer-Encoding: quoted-printable",
                              named ? charset : "us-ascii");
                c->owned_alt_header = TavixAllocatePtrAndCopy(c->session, __LINE__, "mimestru", text, 0);
            } else if (named && strcasecmp(charset, "us-ascii") != 0) {
                char text[MIME_HEADER_TEXT_MAX + 1];
                std::snprintf(text, sizeof text, "Content-type: text/plain; charset=\"%s\"", charset);
                c->owned_alt_header = TavixAllocatePtrAndCopy(c->session, __LINE__, "mimestru", text, 0);
            } else {
                c->owned_alt_header =
                    TavixAllocatePtrAndCopy(c->session, __LINE__, "mimestru", "Content-type: text/plain; charset=\"us-ascii\"", 0);
            }
            c->alt_part_header = c->owned_alt_header;
        }
    } else {
        c->alt_field_name[0] = '\0';
    }
    c->status = 0;
}

// Overwrites scratch2, so no value read earlier may still be needed there.
bool IsMultipart(mime_conversion *c) {
    char work[16];
    if (c->need_related || c->need_mixed || c->need_alternative || c->images_present) return true;
    if (c->options.BOOL("MultiPart=", work, 0)) return true;
    return c->options.Extract("AltMimeField=", c->session->scratch2) && c->session->scratch2[0];
}

// ---- Openings of the levels ----

// The separator before a JSON element: nothing before the first.
void JsonSeparator(mime_conversion *c) {
    // first_json_part is 1 until an element has been written; OpenAlternativeLevel sets it back to
    // 1 after writing a comma of its own.
    if (!c->first_json_part) MimeWriteFormat(c, ",%s", c->line_end);
    c->first_json_part = 0;
}

// The top level's content type (the value of its "Content-type" line).
void TopLevelType(const mime_conversion *c, char *value, size_t size) {
    const char *le = c->line_end;
    if (c->need_mixed || c->envelope_mode) {
        if (c->envelope_mode == 1)
            FormatTexts(value, size, "multipart/mixed; %s\tboundary=\"%s\"; %s type=\"message/rfc822\"", le,
                        c->mixed_boundary, le);
        else if (c->envelope_mode == 2)
            FormatTexts(value, size, "multipart/mixed; %s\tboundary=\"%s\"; ", le, c->mixed_boundary);
        else
            FormatTexts(value, size, "multipart/mixed; %s\tboundary=\"%s\"; %s type=\"text/html\"", le,
                        c->mixed_boundary, le);
    } else if (c->need_related) {
        FormatTexts(value, size, "multipart/related; %s\tboundary=\"%s\"; %s type=\"text/html\"", le,
                    c->related_boundary, le);
    } else {
        FormatTexts(value, size, "multipart/alternative; %s\tboundary=\"%s\"; %s type=\"text/html\"", le,
                    c->alternative_boundary, le);
    }
}

bool EnvelopeInBuffer(const mime_conversion *c) { return c->envelope_mode && c->target == MIME_TARGET_BUFFER; }

void WriteTopLevel(mime_conversion *c) {
    const char *le = c->line_end;
    // The caller's buffer may already hold text, so writing goes on at its NUL. The capacity test
    // keeps the subtraction from wrapping, and the limit leaves a byte free: with capacity 100 and
    // 40 used, at most 59 bytes are searched and out_used ends at 99 or less.
    if (c->target == MIME_TARGET_BUFFER && c->out_buffer && c->out_capacity > c->out_used)
        c->out_used += static_cast<DWORD>(strnlen(c->out_buffer + c->out_used, c->out_capacity - c->out_used - 1));
    if (EnvelopeInBuffer(c)) {
        // The header block named the type after MIME-Version: the block ends here, and the
        // preamble comes before the first part.
        MimeWriteFormat(c, "%sThis is a multipart message in MIME format.%s", le, le);
    } else {
        char value[256];
        TopLevelType(c, value, sizeof value);
        // The second line end makes the blank line that closes the header block.
        MimeWriteFormat(c, "Content-type: %s%s%s", value, le, le);
    }
    MimeHandlerFlush(c);
}

// For file and buffer targets the mixed type is already in the top-level Content-type, so what is
// written here is the related level inside it. The in-place target gets the mixed level itself.
void OpenMixedLevel(mime_conversion *c) {
    if (c->json_mode) {
        JsonSeparator(c);
        if (c->envelope_mode)
            MimeWriteFormat(c, " {%s \"contentType\":\"multipart\\/mixed; boundary=\\\"%s\\\"\"%s }", c->line_end,
                            c->mixed_boundary, c->line_end);
        else
            MimeWriteFormat(c, " {%s \"contentType\":\"multipart\\/related; boundary=\\\"%s\\\"\"%s }", c->line_end,
                            c->related_boundary, c->line_end);
    } else if (c->target == MIME_TARGET_BUFFER) {
        // A journal envelope has no related level: its parts follow the mixed boundary.
        if (c->part_number == 0 && !c->envelope_mode)
            MimeWriteFormat(c,
                            "--%s\r\nContent-type: multipart/related;\r\n\ttype=\"multipart/alternative\";\r\n"
                            "\tboundary=\"%s\"\r\n\r\n",
                            c->mixed_boundary, c->related_boundary);
    } else if (MimeFileTarget(c)) {
        if (!c->envelope_mode)
            MimeWriteFormat(c, "--%s\nContent-type: multipart/related;\n\ttype=\"multipart/alternative\";\n\tboundary=\"%s\"\n\n",
                            c->mixed_boundary, c->related_boundary);
    } else {
        mime_part_builder part(c, MIME_PART_PROLOG);
        part.Headers("Content-type: multipart/mixed;\r\n\tboundary=\"%s\"\r\n\r\n", c->mixed_boundary);
        if (!c->envelope_mode) part.Body("MIME-Version: 1.0\r\n\r\n");
        part.Append(true);
    }
}

// Writes nothing for file and buffer text: there the related type came from WriteTopLevel when it
// is outermost, or from OpenMixedLevel when it lies inside mixed.
void OpenRelatedLevel(mime_conversion *c) {
    if (c->json_mode) {
        JsonSeparator(c);
        MimeWriteFormat(c, " {%s \"contentType\":\"multipart\\/related; Boundary=\\\"%s\\\"\"%s }", c->line_end,
                        c->related_boundary, c->line_end);
    } else if (c->target == MIME_TARGET_IN_PLACE) {
        mime_part_builder part(c, MIME_PART_PROLOG);
        // A boundary line is due only inside a mixed level; an outermost related level has no
        // boundary before it.
        if (c->need_mixed) part.Boundary("--%s\r\n", c->mixed_boundary);
        part.Headers("Content-type: multipart/related; boundary=\"%s\"\r\n\r\n", c->related_boundary);
        part.Body("\r\n");
        part.Append(true);
    }
}

void OpenAlternativeLevel(mime_conversion *c) {
    const char *le = c->line_end;
    if (c->json_mode) {
        JsonSeparator(c);
        if (c->need_related)
            MimeWriteFormat(c,
                            " {%s \"contentType\":\"multipart\\/alternative; Boundary=\\\"%s\\\"\",%s "
                            "\"boundary\":\"%s\"%s },%s",
                            le, c->alternative_boundary, le, c->related_boundary, le, le);
        else
            MimeWriteFormat(c, " {%s \"contentType\":\"multipart\\/alternative; Boundary=\\\"%s\\\"\"%s },%s", le,
                            c->alternative_boundary, le, le);
        // The element ends with its comma: the text/html element follows without one.
        c->first_json_part = 1;
    } else if (c->target == MIME_TARGET_BUFFER) {
        // Without a related level, alternative is the outermost one and WriteTopLevel has already
        // named it.
        if (c->part_number == 0 && c->need_related)
            MimeWriteFormat(c, "--%s\r\nContent-Type: multipart/alternative; \r\n\tboundary=\"%s\"\r\n\r\n",
                            c->related_boundary, c->alternative_boundary);
    } else if (MimeFileTarget(c)) {
        if (c->need_related)
            MimeWriteFormat(c, "--%s%sContent-Type: multipart/alternative; %s\tboundary=\"%s\"%s%s", c->related_boundary,
                            le, le, c->alternative_boundary, le, le);
    } else {
        mime_part_builder part(c, MIME_PART_PROLOG);
        if (c->need_related || c->need_mixed) part.Boundary("--%s\r\n", c->related_boundary);
        part.Headers("Content-type: multipart/alternative; \r\n\tBoundary=\"%s\"\r\n", c->alternative_boundary);
        part.Body("\r\n");
        // Both flags are passed even when alternative is outermost and no boundary line was added
        // above.
        part.ForceFlags(MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS);
        part.Append(true);
    }
}

}  // namespace

// Ends with a single line end, so the header block stays open for more fields until WriteTopLevel
// closes it. It can run before the scan because in envelope mode TopLevelType looks at
// envelope_mode and the mixed boundary, not at the need_ flags.
void WriteEnvelopeContentType(mime_conversion *c) {
    if (!EnvelopeInBuffer(c)) return;
    char value[256];
    TopLevelType(c, value, sizeof value);
    MimeWriteFormat(c, "Content-type: %s%s", value, c->line_end);
}

void WriteMimeStructure(mime_conversion *c) {
    ReadAttachmentFileNames(c);
    MimeHandlerFlush(c);

    if (c->call->link_files) {
        c->need_mixed = c->links_only = 1;
    } else if (c->item->priv->attachment_chain) {
        c->need_mixed = 1;
    }
    // An alternative part header from the caller asks for the level even without AltMimeField=.
    if (c->alt_part_header && *c->alt_part_header && !c->envelope_mode) c->need_alternative = 1;
    if (c->form_kind != MIME_FORM_OTHER) {
        char value[32] = "";
        // The alternative level is the default for these forms: a missing setting, 0 or a positive
        // number turns it on, and a negative one such as -1 leaves the flag alone.
        if (!OSGetEnvironmentString("ZUVOInviteHandling", value, sizeof value - 1) || std::atol(value) >= 0)
            c->need_alternative = 1;
    }
    if (!c->envelope_mode) ScanRecords(c);
    // A body a collection joined carries the attachments of the documents it names too.
    if (!c->need_mixed && !c->envelope_mode && c->call->collection && MarkedDocumentsHoldAttachments(c))
        c->need_mixed = 1;
    FixLevels(c);

    // A message with a single part gets no opening at all.
    if (!IsMultipart(c)) return;
    ReadAltMimeField(c);
    // For a file with an image and an attachment, this names multipart/mixed, OpenMixedLevel
    // writes the mixed boundary and multipart/related, OpenRelatedLevel adds nothing, and
    // OpenAlternativeLevel writes the related boundary and multipart/alternative.
    if ((MimeFileTarget(c) || c->target == MIME_TARGET_BUFFER) && !c->json_mode) WriteTopLevel(c);
    if (c->need_mixed) {
        OpenMixedLevel(c);
        if (!c->envelope_mode) c->need_related = 1;
        c->status = 0;
    }
    if (c->need_related) {
        OpenRelatedLevel(c);
        c->status = 0;
    }
    if (c->need_alternative) OpenAlternativeLevel(c);
}
