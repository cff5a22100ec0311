// The parts of a message's related section besides its graphics, as the walk over the
// body's records writes them: built-in icons, image resources and the note switches of
// collection markers; and the private temporary file that large in-place data spills to.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "render/mime/mime_conversion.h"
#include "render/mime/mime_icon_data.h"
#include "toolkit/records/record_storage.h"

// Counters and state of the walk over the body's records.
struct related_walk {
    WORD part_counter = 1;
    WORD icon_counter = 0;
    bool in_file_hotspot = false;
    std::vector<std::string> resources;  // image resources written, in order
    DBHANDLE marker_db = NULLHANDLE;     // database of the last database marker
    NOTEHANDLE marker_note = NULLHANDLE; // note that marker opened (closed by the walk)
};

// Base64 text up to this length stays in an in-place part; longer text is spilled.
constexpr DWORD MIME_IN_PLACE_BASE64_LIMIT = 32703;

// Writes one built-in icon part to the conversion's target.
void WriteIconPart(mime_conversion *c, MimeIcon icon, related_walk *w);
// Writes the part of the image resource a resource record names, once per name; ".bmp"
// and ".svg" resources and resources without data give none.
void WriteImageResourcePart(mime_conversion *c, const record_storage *node, related_walk *w);
// In a collection conversion, a text record holding a marker of a database and note (or
// a note) the collection registered makes that note the evaluation note. True when the
// record was such a marker.
bool ApplyCollectionMarker(mime_conversion *c, const record_storage *node, related_walk *w);
// Closes the note a database marker opened and restores the item's evaluation note.
void EndCollectionMarkers(mime_conversion *c, related_walk *w);

// A file in a directory of its own, created exclusively, attached to the note under its
// name and removed again: nobody else can place or swap the file the note takes in.
class spill_file {
public:
    explicit spill_file(const char *name);
    ~spill_file();
    spill_file(const spill_file &) = delete;
    spill_file &operator=(const spill_file &) = delete;
    FILE *file() const { return file_; }
    // Closes the file and attaches it as "$FILE" under name (stream, not compressed).
    STATUS Attach(NOTEHANDLE note, const char *name);

private:
    char dir_[300] = {};
    std::string path_;
    FILE *file_ = nullptr;
};
