/* The image list: a caller-owned singly linked list of the images of rich-text items.
 * The scans and copies that produce it (ListRTImages, CopyRTImages, UseAttachmentImages)
 * append nodes made with new; the list's owner deletes them (FreeImageList). The HTML and
 * MIME renderers and the collection exports read it. */
#ifndef ZV_TOOLKIT_CHUNK_IMAGE_LIST_H
#define ZV_TOOLKIT_CHUNK_IMAGE_LIST_H

#include "zvp/types.h"

/* Room of a node's name, and the most characters of it that count. */
#define IMAGE_LIST_NAME_SIZE 132
#define IMAGE_LIST_NAME_MAX 131

struct _Image_Offset_Info {
    LONG record_index;       /* record of the image in its item; 0 for image resources */
    DWORD resource;          /* 1: an image resource listed by name; 0: an image of the records */
    DWORD size;              /* attachment size; 0 for resources */
    char *data;              /* attachment name, or text whose Base64 image data starts at its
                                16th character; NULL for resources. Owned (array new). */
    char name[IMAGE_LIST_NAME_SIZE]; /* resource name or the image's URL, NUL-terminated */
    WORD tag;                /* source tag of the producer's caller */
    _Image_Offset_Info *next;
};

ZVP_BEGIN_DECLS

/* Deletes every node of the list (and each node's data text). */
void FreeImageList(_Image_Offset_Info *list);

ZVP_END_DECLS

#endif
