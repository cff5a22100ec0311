/* The name a file is attached to a note under, so that it never shadows an attachment the
 * note already holds. Internal to the toolkit. */
#ifndef ZV_TOOLKIT_CHUNK_ATTACHMENT_NAMES_H
#define ZV_TOOLKIT_CHUNK_ATTACHMENT_NAMES_H

#include <string>

#include "toolkit/session/session.h"
#include "zvp/types.h"

/* The last part of a path: after its last '\', else its last '/', else the whole path. */
const char *PathLastPart(const char *path);
/* The name for the file at path: the last part (at most 255 characters) of name, or of the
 * path when name is NULL or empty, into *base; when the note holds an attachment of that
 * name and reuse is false, the first free "Att<n>" (n from 0 to 999) with the extension of
 * the path's last part. 0, or 257 (logged) when every such name is taken. */
STATUS ChooseAttachmentName(ZADLsiSession *session, NOTEHANDLE note, const char *path, const char *name, bool reuse,
                            std::string *chosen, std::string *base);

#endif
