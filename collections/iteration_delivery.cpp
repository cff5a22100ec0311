// The output buffer of an iteration export and its delivery rules: text waits in one buffer
// of 65,406 bytes and leaves it for the output file, for the collection's ActOnText hook in
// blocks of the OutputToEvent= size, or stays for the caller. Text that does not fit is
// handed on first; in an export that cannot hand text on, it is refused.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "collections/iteration_engine.h"

namespace zvcollections {

long IterEventBlockSize(const char *value, bool present) {
    if (!present || !value) return -1;
    const char *at = value;
    while (*at == ' ') ++at;
    if ((at[0] == 'Y' || at[0] == 'y') && (at[1] == 'E' || at[1] == 'e') && (at[2] == 'S' || at[2] == 's') &&
        at[3] == '\0')
        return 0;
    if (*at < '0' || *at > '9') return -1;
    errno = 0;
    const unsigned long number = std::strtoul(at, nullptr, 10);
    if (number == 0) return -1;
    if (errno == ERANGE || number > kEventBlockMax) return kEventBlockMax;
    return number < kEventBlockMin ? kEventBlockMin : static_cast<long>(number);
}

ExportBuffer::ExportBuffer(TavixCollection *collection, char *buffer, size_t capacity, FILE *file, bool toEvent,
                           WORD blockSize)
    : collection_(collection), buffer_(buffer), room_(capacity ? capacity - 1 : 0), blockSize_(blockSize) {
    io_.owner = this;
    io_.append = &AppendText;
    io_.deliver = &DeliverText;
    io_.file = file;
    io_.to_event = toEvent ? 1 : 0;
    if (buffer_ && capacity) buffer_[0] = '\0';
}

void ExportBuffer::AppendText(iter_output *output, const char *text, size_t length) {
    static_cast<ExportBuffer *>(output->owner)->Append(text, length);
}

void ExportBuffer::DeliverText(iter_output *output, WORD moment) {
    static_cast<ExportBuffer *>(output->owner)->Deliver(moment);
}

void ExportBuffer::Send(const char *text, size_t length) {
    if (!length) return;
    if (io_.file) {
        std::fwrite(text, 1, length, io_.file);
        if (length > kFlushAfter) std::fflush(io_.file);
        return;
    }
    if (io_.to_event) Raise(text, length);
}

void ExportBuffer::Raise(const char *text, size_t length) {
    if (!collection_) return;
    raisedSinceMark_ = true;
    // The hook takes 16-bit lengths: pieces of at most the buffer's size.
    const size_t piece = kExportBufferSize - 1;
    for (size_t at = 0; at < length; at += piece) {
        const size_t n = length - at < piece ? length - at : piece;
        collection_->RaiseActOnText(text + at, static_cast<WORD>(n));
    }
}

void ExportBuffer::Append(const char *text, size_t length) {
    if (!text || !length || refused_) return;
    const size_t usable = Delivers() ? room_ : room_ - reserve_;
    if (waiting_ <= usable && length <= usable - waiting_) {
        std::memcpy(buffer_ + waiting_, text, length);
        waiting_ += length;
        buffer_[waiting_] = '\0';
        return;
    }
    if (!Delivers()) {
        refused_ = true;  // the document is taken back
        return;
    }
    HandOn();
    if (length <= room_) {
        std::memcpy(buffer_, text, length);
        waiting_ = length;
        buffer_[waiting_] = '\0';
        return;
    }
    Send(text, length);
}

void ExportBuffer::HandOn() {
    if (!waiting_ || !Delivers()) return;
    Send(buffer_, waiting_);
    waiting_ = 0;
    mark_ = 0;
    buffer_[0] = '\0';
}

void ExportBuffer::Deliver(WORD moment) {
    if (!waiting_) return;
    if (io_.file) {
        if (moment != ITER_DELIVER_FIELD || waiting_ > kFieldDeliveryAt) HandOn();
    } else if (io_.to_event) {
        bool due = true;
        if (moment == ITER_DELIVER_FRAME)
            due = blockSize_ == 0 || waiting_ >= blockSize_;
        else if (moment == ITER_DELIVER_FIELD)
            due = blockSize_ == 0 ? waiting_ > kFieldDeliveryAt : waiting_ >= blockSize_;
        if (due) HandOn();
    }
}

void ExportBuffer::MarkDocument() {
    mark_ = waiting_;
    markedFile_ = io_.file;
    fileMark_ = io_.file ? std::ftell(io_.file) : -1;
    fileKeep_ = fileMark_ < 0 ? -1 : fileMark_ + static_cast<long>(waiting_);
    raisedSinceMark_ = false;
}

bool ExportBuffer::TakeBackDocument() {
    refused_ = false;
    FILE *file = markedFile_;
    const long now = file && file == io_.file ? std::ftell(file) : -1;
    if (file && now != fileMark_) {
        // Text went to the file since the mark, the waiting text of the mark first (every
        // hand-on sends the buffer from its start): the file keeps what it held then and
        // that text, and the buffer is emptied.
        const long keep = fileKeep_;
        const int fd = file == io_.file && fd_ >= 0 ? fd_ : ::fileno(file);
        if (keep < 0 || now < keep || fd < 0 || std::fflush(file) != 0 || ::ftruncate(fd, keep) != 0 ||
            std::fseek(file, keep, SEEK_SET) != 0)
            return false;
        waiting_ = mark_ = 0;
        buffer_[0] = '\0';
        fileMark_ = fileKeep_ = keep;
        return true;
    }
    if (mark_ > waiting_) mark_ = waiting_;
    waiting_ = mark_;
    buffer_[waiting_] = '\0';
    return !raisedSinceMark_;
}

void ExportBuffer::Finish() {
    if (!waiting_) return;
    if (io_.file) {
        Send(buffer_, waiting_);
        std::fflush(io_.file);
        waiting_ = mark_ = 0;
        buffer_[0] = '\0';
        return;
    }
    // Without a file the text also goes to the hook, whatever OutputToEvent= says; what a
    // caller's buffer holds stays there.
    Raise(buffer_, waiting_);
}

}  // namespace zvcollections
