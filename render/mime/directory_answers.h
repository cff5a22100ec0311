// The directory's answers to name look-ups, remembered: a mail's header block asks for its
// sender up to three times, and a run converts many mails of the same senders, while
// every look-up opens the directory. An answer is kept until ForgetDirectoryAnswers, which
// a batch run calls as it starts, a monitor at every cycle and the server hook at every
// event, so a person's changed Internet address is seen by the next of them. A process
// that never calls it (a program on the toolkit) asks the directory at every look-up.
#pragma once

#include <memory>
#include <vector>

#include "zvp/types.h"

// One look-up of one name: the status and, when it succeeded, the look-up block as the
// directory returned it (its entries walked with the platform's NAMELocate* calls).
struct directory_answer {
    STATUS status = 0;
    std::vector<DWORD> block;  // 4-byte words, as the block's entries are aligned
};

// The answer of NAMELookup2 for the name `key` in one name space, with the `itemCount`
// items packed in `items` (NUL-separated), looked up when none is remembered (and only
// remembered once ForgetDirectoryAnswers has been called).
std::shared_ptr<const directory_answer> RememberedNameLookup(const char *server, const char *nameSpace,
                                                             const char *key, WORD itemCount, const char *items);

ZVP_BEGIN_DECLS

// Every remembered answer is let go: the next look-up of each name asks the directory, and
// its answer is remembered from then on.
void ForgetDirectoryAnswers(void);

ZVP_END_DECLS
