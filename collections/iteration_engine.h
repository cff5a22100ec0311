// The engine of an iteration export (TavixCollection::SaveAsIterInternal) as its sources
// share it: the output buffer with its delivery rules, the state of one export, and the rows
// of one document by the repeat mode (one row, chunk rows, repeated item values, responses,
// attachments and the rich-text files written beside them).
#pragma once

#include <stddef.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "collections/collection.h"
#include "collections/iteration_output.h"

namespace zvcollections {

// ---- The output buffer ----

constexpr size_t kExportBufferSize = 65406;   // the buffer, a caller's too, its closing NUL included
constexpr size_t kExportBufferLimit = 61310;  // a buffer export takes no further document beyond it
constexpr size_t kFieldDeliveryAt = 8192;     // a field step hands on more than this
constexpr size_t kFlushAfter = 1000;          // a file is flushed after more than this at once
constexpr size_t kTrailerRoom = 64;           // the longest JSON trailer
constexpr WORD kEventBlockMin = 2048;
constexpr WORD kEventBlockMax = 64382;

// OutputToEvent=: -1 off (absent, 0, or no number), 0 on without a block size ("Yes"), else
// the block size clamped to 2,048 and 64,382.
long IterEventBlockSize(const char *value, bool present);

// The output of one export: text waits in a buffer of fixed size and leaves it for the
// output file, for the collection's ActOnText hook (OutputToEvent=), or stays, which is the
// result of an export into a buffer. The buffer is never written past: text that does not
// fit is handed on first (file, hook); where nothing can be handed on, the text is refused
// and the export takes back the document it belongs to.
class ExportBuffer {
public:
    // buffer: capacity bytes (its last one for the closing NUL); the text stays
    // NUL-terminated. blockSize: the hook's block size, 0 for none (with toEvent).
    ExportBuffer(TavixCollection *collection, char *buffer, size_t capacity, FILE *file, bool toEvent,
                 WORD blockSize);
    ExportBuffer(const ExportBuffer &) = delete;
    ExportBuffer &operator=(const ExportBuffer &) = delete;

    iter_output *Output() { return &io_; }
    // The descriptor of the output file when its stream has none of its own (a take-back
    // cuts the file through it).
    void SetFileDescriptor(int fd) { fd_ = fd; }
    size_t Waiting() const { return waiting_; }
    const char *Text() const { return buffer_; }
    // Text can leave the buffer during the export (a file or the hook).
    bool Delivers() const { return io_.file || io_.to_event; }
    // The delivery at a moment of the writers (ITER_DELIVER_*).
    void Deliver(WORD moment);
    // Everything waiting leaves for the file or the hook; nothing without either.
    void HandOn();
    // Room kept free while documents are written (the JSON trailer of an export into a
    // buffer); 0 lets text use the whole buffer again.
    void Reserve(size_t bytes) { reserve_ = bytes < room_ ? bytes : room_; }
    // Where the document now written begins, for a take-back: in the buffer, and in the
    // output file.
    void MarkDocument();
    // A text was refused since the mark.
    bool Refused() const { return refused_; }
    // The output cut back to the mark: the buffer, and the output file where text went to
    // it since. False when text handed to the hook since cannot be taken back, or the file
    // could not be cut.
    bool TakeBackDocument();
    // The end: the waiting text to the file (flushed), else to the hook whatever OutputToEvent=
    // says; a buffer the caller gave keeps its text.
    void Finish();

private:
    static void AppendText(iter_output *output, const char *text, size_t length);
    static void DeliverText(iter_output *output, WORD moment);
    void Append(const char *text, size_t length);
    // Text straight to the file or, with OutputToEvent=, the hook.
    void Send(const char *text, size_t length);
    // Text to the hook in pieces it can take.
    void Raise(const char *text, size_t length);

    iter_output io_{};
    TavixCollection *collection_;
    char *buffer_;
    size_t room_;          // text bytes the buffer holds (capacity less the NUL)
    size_t waiting_ = 0;
    size_t mark_ = 0;
    FILE *markedFile_ = nullptr;  // the output file at the mark, its length then, and the
    long fileMark_ = -1;          // length it keeps at a take-back (with the text waiting then)
    long fileKeep_ = -1;
    int fd_ = -1;
    bool raisedSinceMark_ = false;
    size_t reserve_ = 0;
    bool refused_ = false;
    WORD blockSize_;
};

// ---- One export ----

// The counts of an export's walk.
struct ExportCounts {
    DWORD matched = 0;       // entries whose database is open (walk position)
    DWORD written = 0;       // documents exported
    DWORD repeated = 0;      // the rows printed as "rows written"
    DWORD objects = 0;       // JSON objects written (the plain trailer's Count)
};

// The repeat and related-document switches of an export.
struct ExportRepeat {
    bool responses = false;           // the related note is the document's current response
    std::string restrict_form;        // RestrictRelatedToForm= / IterForm
    std::string chunk;                // RepeatChunk= as given: the rows' target column
    std::string chunk_clauses;        // the same as the chunk engine reads it (IterChunkClauses)
    std::string body = "Body";        // RepeatBody=
    bool at_least_once = false;       // RepeatAtLeastOnce=
    bool no_attachments = false;      // IncludeNoAttachments=
    bool extract = false;             // SkipExtracts=No
    bool unid_folder = true;          // UNIDAsFolder=
    bool skip_attachment_only = false;  // SkipAttachmentOnlyFields=
};

// What the rows of a document need of the export.
struct ExportRun {
    ZADLsiSession *session = nullptr;
    TavixCollection *collection = nullptr;
    iter_writer_state writer{};
    iter_value_context context{};
    _ConvertContext13 *definitions = nullptr;
    ExportBuffer *buffer = nullptr;
    ExportRepeat repeat;
    ExportCounts counts;
    std::vector<iter_repeat_list> lists;  // item mode: one per repeated definition
    const iter_watson *watson = nullptr;  // Watson flavour with a definition note
    // The document: its database and open note (context.document), and while responses are
    // visited its response table and the count still to visit.
    DBHANDLE database = 0;
    DHANDLE response_table = 0;
    DWORD responses_left = 0;
    bool response_scan_started = false;
};

// RepeatChunk= as the chunk engine reads it: a '.' right after one clause's index and before
// the next clause's target word ("Table 1.Row *") separates the clauses as ';' does ("Table 1;
// Row *"); text in quotes stays as it is.
std::string IterChunkClauses(const std::string &definition);

// The rows of the open document by the repeat mode, each with its head, fields and end
// (JSON: an object of its own), the log line of each row, then the Watson answer units.
// The related note opened for a row is closed before it returns.
void WriteDocumentRows(ExportRun &run);
// The first response of the document (with its response table) as the related note; false
// when it has none.
bool FirstResponse(ExportRun &run);
// Closes the related note, if one is open.
void CloseRelated(ExportRun &run);

}  // namespace zvcollections
