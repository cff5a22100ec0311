// The directory's answers to name look-ups, remembered by name space, name and items.
#include "render/mime/directory_answers.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "zvp/addin.h"
#include "zvp/memory.h"
#include "zvp/names.h"
#include "zvp/status.h"

namespace {

// A run that meets more distinct names than this starts remembering afresh, so that the
// answers of a long run stay a bounded amount of memory.
constexpr size_t kMostAnswers = 4096;

struct remembered_answers {
    std::mutex lock;
    bool remembering = false;  // set by the first ForgetDirectoryAnswers
    // The last look-up failed (the directory did not open, or its read failed): the
    // failure is logged as it starts, not at each look-up that meets it again.
    bool failing = false;
    std::unordered_map<std::string, std::shared_ptr<const directory_answer>> answers;
};

remembered_answers &Answers() {
    static auto *remembered = new remembered_answers;
    return *remembered;
}

// Server, name space, name and items, each ended by a NUL.
std::string KeyOf(const char *server, const char *nameSpace, const char *key, WORD itemCount, const char *items) {
    std::string text;
    for (const char *part : {server, nameSpace, key}) {
        if (part) text += part;
        text += '\0';
    }
    for (WORD i = 0; items && i < itemCount; ++i) {
        const size_t n = std::strlen(items);
        text.append(items, n + 1);
        items += n + 1;
    }
    return text;
}

std::shared_ptr<const directory_answer> AskDirectory(const char *server, const char *nameSpace, const char *key,
                                                     WORD itemCount, const char *items) {
    auto answer = std::make_shared<directory_answer>();
    DHANDLE handle = NULLHANDLE;
    answer->status = NAMELookup2(server, 0, 1, nameSpace, 1, key, itemCount, items, &handle);
    if (!answer->status && handle) {
        DWORD size = 0;
        const void *bytes = OSMemGetSize(handle, &size) == NOERROR ? OSLockObject(handle) : nullptr;
        if (bytes) {
            answer->block.resize((size + 3) / 4);
            std::memcpy(answer->block.data(), bytes, size);
            OSUnlockObject(handle);
        }
    }
    if (handle) OSMemFree(handle);
    return answer;
}

}  // namespace

std::shared_ptr<const directory_answer> RememberedNameLookup(const char *server, const char *nameSpace,
                                                             const char *key, WORD itemCount, const char *items) {
    const std::string text = KeyOf(server, nameSpace, key, itemCount, items);
    remembered_answers &r = Answers();
    {
        std::lock_guard<std::mutex> hold(r.lock);
        const auto found = r.answers.find(text);
        if (found != r.answers.end()) return found->second;
    }
    // Asked without the lock: two threads that ask for the same name at once both ask.
    std::shared_ptr<const directory_answer> answer = AskDirectory(server, nameSpace, key, itemCount, items);
    std::lock_guard<std::mutex> hold(r.lock);
    // Only a directory's answers are remembered, never its failure: a directory away for a
    // moment is asked again at the next look-up, and answers once it is back.
    if (answer->status) {
        if (!r.failing)
            AddInLogMessageText("Directory look-up of names failed; the directory is asked again at the next look-up",
                                answer->status);
        r.failing = true;
        return answer;
    }
    r.failing = false;
    if (!r.remembering) return answer;
    if (r.answers.size() >= kMostAnswers) r.answers.clear();
    r.answers.emplace(text, answer);
    return answer;
}

void ForgetDirectoryAnswers() {
    remembered_answers &r = Answers();
    std::lock_guard<std::mutex> hold(r.lock);
    r.answers.clear();
    r.remembering = true;
    r.failing = false;
}
