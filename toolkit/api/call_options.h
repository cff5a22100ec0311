/* The call options of one chunk method: a pooled copy of the method's option text that the
 * session offers the engine for the length of the call (none for an empty text). */
#ifndef ZV_TOOLKIT_API_CALL_OPTIONS_H
#define ZV_TOOLKIT_API_CALL_OPTIONS_H

#include <cstring>

#include "toolkit/session/pool.h"
#include "toolkit/session/session.h"

class ScopedCallOptions {
public:
    ScopedCallOptions(ZADLsiSession *session, const char *options) : session_(session) {
        if (!options || !options[0]) return;
        const size_t length = std::strlen(options);
        copy_ = reinterpret_cast<char *>(
            TavixAllocatePtr(session, __LINE__, "calloptions", static_cast<int>(length + 1), 0));
        if (!copy_) {
            failed_ = true;
            return;
        }
        std::memcpy(copy_, options, length + 1);
        session->priv->call_options = copy_;
    }
    ~ScopedCallOptions() {
        session_->priv->call_options = nullptr;
        TavixDeallocatePtr(session_, copy_);
    }
    ScopedCallOptions(const ScopedCallOptions &) = delete;
    ScopedCallOptions &operator=(const ScopedCallOptions &) = delete;
    /* The copy could not be made. */
    bool failed() const { return failed_; }

private:
    ZADLsiSession *session_;
    char *copy_ = nullptr;
    bool failed_ = false;
};

#endif
