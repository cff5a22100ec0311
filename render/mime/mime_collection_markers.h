// Collection markers as the stages of a message read them: a text record holding
// "[<!--$hDB=<db>$unid=<32 hex>-->]" names a document of a database, one holding
// "[<!--$hNote=<note>-->]" an open note. Only handles the collection registered count.
#pragma once

#include "render/mime/mime_conversion.h"
#include "toolkit/records/record_storage.h"
#include "zvp/types.h"

struct collection_marker {
    enum marker_kind { DOCUMENT, NOTE } kind = DOCUMENT;
    DBHANDLE db = NULLHANDLE;      // DOCUMENT: the database
    UNID unid{};                   // DOCUMENT: the document
    NOTEHANDLE note = NULLHANDLE;  // NOTE: the note
};

// In a collection conversion: true when the text record is a marker the collection wrote,
// which is then read into marker.
bool ReadCollectionMarker(const mime_conversion *c, const record_storage *node, collection_marker *marker);
