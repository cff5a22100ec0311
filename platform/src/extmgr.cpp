// The Extension Manager registry of the process and the raising of events.
#include <memory>
#include <set>
#include <vector>

#include "handles.h"
#include "zvp/extmgr.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace zvp {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Keeps the handlers registered for events and calls them when an event is raised. A recursion ID
// must be created first, since EMRegister refuses one it does not know. Each registration lives in
// the handle table, while the registry lists the handles in calling order, so both change together
// under the layer's lock. Raising collects the fitting handlers under that lock and runs them
// after letting it go.
struct Registration : HandleObject {
    Registration() : HandleObject(HandleKind::Registration) {}
    WORD eventId = 0;
    DWORD flags = 0;
    EMHANDLER handler = nullptr;
    WORD recursionId = 0;
};

struct Registry {
    std::vector<HANDLE> registrations;  // in registration order
    WORD lastRecursionId = 0;
    std::set<WORD> recursionIds;
    bool failNext = false;
    // Failing call counted from now: 2 lets one EMRegister pass and fails the next; 0 is off.
    DWORD failRegisterCountdown = 0;
};

Registry &TheRegistry() {
    static auto *r = new Registry;  // never destroyed: handlers may still run during exit
    return *r;
}

// Handlers running on this thread; events raised meanwhile call nothing.
thread_local int t_inHandler = 0;

bool KnownEvent(WORD id) {
    switch (id) {
        case EM_NSFNOTEOPEN:
        case EM_NSFNOTECREATE:
        case EM_NSFNOTEOPENBYUNID:
        case EM_NSFNOTEOPENEXTENDED:
        case EM_MAILSENDNOTE:
        case EM_NSFNOTECOPY:
        case EM_NSFNOTEUPDATEMAILBOX:
        case EM_JOURNALNOTE: return true;
        default: return false;
    }
}

}  // namespace
}  // namespace zvp

using namespace zvp;

extern "C" {

void ZVPTestFailEMRegister(BOOL fail) {
    Lock lock(LayerMutex());
    TheRegistry().failNext = fail != FALSE;
}

void ZVPTestFailEMRegisterCall(DWORD n) {
    Lock lock(LayerMutex());
    TheRegistry().failRegisterCountdown = n;
}

STATUS EMCreateRecursionID(WORD *retId) {
    if (!retId) return ERR_BAD_ARGUMENT;
    *retId = 0;
    Lock lock(LayerMutex());
    Registry &r = TheRegistry();
    // EMRegister uses up the same flag, so whichever of the two calls comes first fails.
    if (r.failNext) {
        r.failNext = false;
        return ERR_EM_REGISTER;
    }
    // IDs run from 1 to 0xFFFF; stopping there keeps the counter from wrapping to 0 and giving out
    // an ID twice.
    if (r.lastRecursionId == 0xFFFF) return ERR_EM_REGISTER;
    *retId = ++r.lastRecursionId;
    r.recursionIds.insert(*retId);
    return NOERROR;
}

STATUS EMRegister(WORD eventId, DWORD flags, EMHANDLER handler, WORD recursionId, HANDLE *retRegistration) {
    if (retRegistration) *retRegistration = 0;
    Lock lock(LayerMutex());
    Registry &r = TheRegistry();
    // When failNext is set, the || skips the countdown, so that call is not counted.
    bool injected = r.failNext || (r.failRegisterCountdown && --r.failRegisterCountdown == 0);
    r.failNext = false;
    if (injected || !KnownEvent(eventId) || !(flags & (EM_REG_BEFORE | EM_REG_AFTER)) || !handler ||
        !retRegistration || !r.recursionIds.count(recursionId))
        return ERR_EM_REGISTER;
    auto reg = std::make_unique<Registration>();
    reg->eventId = eventId;
    reg->flags = flags;
    reg->handler = handler;
    reg->recursionId = recursionId;
    HANDLE h = AddHandle(std::move(reg));
    if (!h) return ERR_EM_REGISTER;
    r.registrations.push_back(h);
    *retRegistration = h;
    return NOERROR;
}

STATUS EMDeregister(HANDLE registration) {
    Lock lock(LayerMutex());
    // The kind is checked too, so a handle of another kind is refused and the list stays as it
    // was.
    if (!RemoveHandle(registration, HandleKind::Registration)) return ERR_INVALID_HANDLE;
    std::erase(TheRegistry().registrations, registration);
    return NOERROR;
}

STATUS ZVPEMRaise(WORD eventId, WORD notificationType, STATUS status, const uint64_t *args, WORD argCount) {
    // The counter is per thread: a handler's own calls raise nothing further, while other threads
    // still reach their handlers.
    if (t_inHandler) return ERR_EM_CONTINUE;
    // Any type other than EM_BEFORE counts as an after event.
    DWORD want = notificationType == EM_BEFORE ? EM_REG_BEFORE : EM_REG_AFTER;
    // A copy, so a handler may register or deregister without disturbing the loop below.
    std::vector<EMHANDLER> handlers;
    {
        Lock lock(LayerMutex());
        for (HANDLE h : TheRegistry().registrations) {
            auto *reg = FindAs<Registration>(h, HandleKind::Registration);
            if (reg && reg->eventId == eventId && (reg->flags & want)) handlers.push_back(reg->handler);
        }
    }
    // Handlers run without the layer's lock: they may take long and run on several threads.
    STATUS result = ERR_EM_CONTINUE;
    for (EMHANDLER handler : handlers) {
        EMRECORD rec{eventId, notificationType, status, VARARG{args, args ? argCount : WORD(0), 0}};
        ++t_inHandler;
        STATUS st = handler(&rec);
        --t_inHandler;
        if (ERR(st) == ERR_EM_CONTINUE) continue;
        result = st;
        // Before an event, the first handler that answers other than ERR_EM_CONTINUE decides and
        // the rest are not called. Afterwards all of them run, and the last such answer is
        // returned.
        if (notificationType == EM_BEFORE) break;
    }
    return result;
}

DWORD ZVPEMRegistrations(WORD eventId) {
    Lock lock(LayerMutex());
    DWORD n = 0;
    for (HANDLE h : TheRegistry().registrations) {
        auto *reg = FindAs<Registration>(h, HandleKind::Registration);
        if (reg && reg->eventId == eventId) ++n;
    }
    return n;
}

}  // extern "C"
