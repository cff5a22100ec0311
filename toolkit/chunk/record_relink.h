/* Making copied records valid in another note: a doclink stored as a number into the
 * source note's link lists becomes a self-contained link, a resource pointing to a note by
 * number takes the NOTELINK in its place, and the OLE objects and attached files the
 * records show are attached again to the target note. The item copy and the chunk append
 * share them. Internal to the chunk engine. */
#ifndef ZV_TOOLKIT_CHUNK_RECORD_RELINK_H
#define ZV_TOOLKIT_CHUNK_RECORD_RELINK_H

#include <string>

#include "toolkit/records/writer_context.h"
#include "toolkit/session/session.h"
#include "zvp/types.h"

/* Where copied records come from and go to. */
struct relink_source {
    ZADLsiSession *session;
    writer_context *writer;
    NOTEHANDLE source;
    NOTEHANDLE target;
    DWORD links;        /* link numbers index "$Links" */
    DWORD form_links;   /* ... or "$FormLinks" */
    bool strict;        /* a number that does not resolve ends the copy with the look-up's
                         * status; otherwise the record is written as it is */
    bool share_objects; /* the target note is never saved: objects are shared, not written */
};

/* Kinds of object a record shows (ShownObject). */
#define RELINK_NONE 0
#define RELINK_OLE 'O'
#define RELINK_FILE 'F'

/* A link by number (0xFF91) written as a link with its NOTELINK (0xFF92). 0 or a status;
 * without memory "ORVIN: Memory allocation error" is posted and the writer's detail code
 * becomes 20021. */
STATUS RelinkLink(const relink_source &from, const BYTE *link, DWORD length);
/* 1 when the record is a resource pointing to a note by number (flag 0x02 clear). */
bool IsResourceByNumber(const BYTE *record, WORD signature, DWORD length);
/* Writes such a resource with the NOTELINK in place of the number (flag 0x02 set) and
 * returns true with *status; false when the record is no such resource or (not strict)
 * its number does not resolve: the caller writes it as it is. */
bool RelinkResource(const relink_source &from, const BYTE *record, WORD signature, DWORD length, STATUS *status);
/* The OLE object (RELINK_OLE) or attached file (RELINK_FILE) the record shows, with its
 * name; RELINK_NONE for neither. */
char ShownObject(const BYTE *record, WORD signature, DWORD length, std::string *name);
/* Attaches the object of that kind and name from the source note to the target note. The
 * name must match the object's exactly; a name holding a path separator or ".." is passed
 * over (logged) unless the object is shared, as is an object the source lacks (546 when
 * strict, else 0). Only a private
 * file of the toolkit's own in the temporary directory is written.
 * With share_objects the target takes a copy of the source's attachment item, whose object
 * stays the source's: nothing is written into a database or a file. That needs both notes
 * in one database (16008 otherwise: the object cannot be shared, and no copy is written);
 * an object the source lacks is then left to the render (0). */
STATUS ReattachObject(const relink_source &from, char kind, const std::string &name);

#endif
