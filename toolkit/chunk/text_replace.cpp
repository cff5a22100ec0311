// ReplaceTextInBuffer: the replacement of a chunk operation, into the session's second
// scratch string.
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/chunk/text_search.h"
#include "zvp/addin.h"

namespace {
constexpr WORD kSameLengthAction = 2399;  // each match replaced by as many bytes as it has
}

// Gathers pattern, replacement and options from the context and lets ReplaceText write into
// scratch2. The returned byte count describes that buffer, whose former contents are overwritten,
// so a caller must use the result before the next call.
WORD ReplaceTextInBuffer(const char *text, WORD length, chunk_context *context) {
    if (!context || !context->session) return 0;
    ZADLsiSession *session = context->session;
    const char *search = context->str2 ? context->str2 : "";
    const char *replacement = context->str1 ? context->str1 : "";
    // A nonzero p2 is taken as the pattern's length in bytes; zero means measure up to the NUL. p1
    // does the same for the replacement.
    WORD searchLength = static_cast<WORD>(context->p2 ? context->p2 : std::strlen(search));
    WORD replacementLength = static_cast<WORD>(context->p1 ? context->p1 : std::strlen(replacement));
    const TavixRTChunk *chunk = context->chunk;
    // Without a chunk, the case, accent and word-boundary options are all off.
    text_search_options options{static_cast<int>(context->wildcards != 0), chunk && chunk->CaseSensitive,
                                chunk && chunk->AccentSensitive, chunk && chunk->SearchWordBoundaries,
                                session->priv ? session->priv->lmbcs_cls : nullptr};
    bool cut = false;
    WORD n = ReplaceText(text, length, search, searchLength, replacement, replacementLength,
                         context->action == kSameLengthAction, options, session->scratch2, sizeof session->scratch2,
                         &cut);
    // The limit reported is one below the buffer size, as the last byte is kept for the NUL.
    if (cut && !GlobalSuppressMessages)
        AddInLogMessageText("%s: Text after replacement is longer than %u bytes and was cut", 0, session->product_name,
                            static_cast<unsigned>(sizeof session->scratch2 - 1));
    return n;
}
