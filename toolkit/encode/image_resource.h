/* Image and file resources read for encoding: the design note found by name, a temporary
 * rich-text item and the records of its "$ImageData" or "$FileData" item. */
#ifndef ZV_TOOLKIT_ENCODE_IMAGE_RESOURCE_H
#define ZV_TOOLKIT_ENCODE_IMAGE_RESOURCE_H

#include "toolkit/records/body_context.h"
#include "toolkit/session/session.h"

#define IMAGE_RESOURCE_PATTERN "+i"
#define FILE_RESOURCE_PATTERN "(+g=-/*"
#define IMAGE_RESOURCE_ITEM "$ImageData"
#define FILE_RESOURCE_ITEM "$FileData"

/* Everything a loaded resource holds; the destructor releases the records, the item, the
 * note and any database opened here. */
class LoadedResource {
public:
    explicit LoadedResource(ZADLsiSession *session) : session_(session) {}
    ~LoadedResource();
    LoadedResource(const LoadedResource &) = delete;
    LoadedResource &operator=(const LoadedResource &) = delete;

    /* Finds the design note of the form class named name whose flags match pattern in db,
     * and with useTemplate, when it is not there, in the database ZUVOMailTemplate names;
     * opens it and loads itemName. 0; the look-up's status (1028 none); the status of the
     * template database or the note not opening; 263 no item; 546 no records. */
    STATUS Load(DBHANDLE db, const char *name, const char *pattern, const char *itemName, bool useTemplate);
    /* The same in the database at path (over "server!!path"), opened here, no template. */
    STATUS LoadFromPath(const char *server, const char *path, const char *name, const char *pattern,
                        const char *itemName);

    /* The first loaded record with that signature, or NULL. */
    record_storage *First(WORD signature) const;

private:
    ZADLsiSession *session_;
    DBHANDLE openedDb_ = 0;
    NOTEHANDLE note_ = 0;
    TavixRTItem *item_ = nullptr;
    body_context *body_ = nullptr;
};

/* Data bytes of a segment record (image 0x7C or file 0x60), never past the record; false
 * for another record. */
bool SegmentBytes(const record_storage *node, const BYTE **bytes, DWORD *count);

#endif
