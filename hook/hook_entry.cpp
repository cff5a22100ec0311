// The library's entry: which kind of server process loaded it, the process-wide switches,
// the hook table and its registration, the session and settings of the process, and the
// tear-down nothing calls.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "app/mail_driver.h"
#include "app/zv_helpers.h"
#include "hook/handler_lock.h"
#include "hook/hook.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/session.h"
#include "zvp/addin.h"
#include "zvp/environment.h"
#include "zvp/status.h"

// The entry point reads the switches from the environment, matches the executable's base name and
// kittype to a process kind, registers one handler for the rows of this table that suit the
// process, and creates the shared session and settings last. ValidRegisterEntry decides which rows
// suit, for registering and for removing alike, so both pick the same rows while the process name
// reads the same. EMRegister writes its handle into the row, and DeregisterEntry later hands it
// back. Loops over the table stop at the null name, so a new row must go above the last one.
zv_hook_row ExtensionHookTable[] = {
    {EM_NSFNOTEOPEN, EM_REG_AFTER, 0, "EM_NSFNOTEOPEN"},
    {EM_NSFNOTEOPENBYUNID, EM_REG_AFTER, 0, "EM_NSFNOTEOPENBYUNID"},
    {EM_NSFNOTEOPENEXTENDED, EM_REG_AFTER, 0, "EM_NSFNOTEOPENEXTENDED"},
    {EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, 0, "EM_NSFNOTEUPDATEMAILBOX"},
    {EM_MAILSENDNOTE, EM_REG_BEFORE, 0, "EM_MAILSENDNOTE"},
    {0, 0, 0, nullptr},
};

DWORD gHooksRegistered = 0;
LONG force_rc = ZV_FORCE_RC_DEFAULT;
WORD inotes_rendering = 0;
WORD inbound_rendering = 0;
int web_server = 1;
int gProcessRecognised = 0;
EMHANDLER gHandlerProc = nullptr;
WORD gRecursionID = 0;

namespace {

constexpr WORD kProcessPathSize = 1024;
constexpr const char *kNotice = "rich-text mail rendered as MIME for the server's processes";

bool Contains(const char *text, const char *part) { return std::strstr(text, part) != nullptr; }

// The base name of the running executable ("" when it cannot be read).
void ProcessBaseName(char *path, WORD size, const char **base) {
    ZVGetProcessName(path, size);
    *base = ZVFindNameWithoutPath(path);
}

// A NOTES.INI value read as at most maxChars characters; false when unset.
bool Setting(const char *name, char *buffer, WORD maxChars) {
    return OSGetEnvironmentString(name, buffer, maxChars) != FALSE;
}

// The process kind by the first rule that matches; NULL when none does.
const char *ProcessKind(const char *base) {
    if (kittype == 2 && Contains(base, "router")) return "Router";
    // The "st" test looks at the whole base name: with kittype 2, "nserver" gives "Server", while
    // "testserver" falls through the remaining rules and gives NULL.
    if (kittype == 2 && Contains(base, "server") && !stristr(base, "st")) return "Server";
    if (Contains(base, "http")) return "HTTP";
    if (kittype == 2 && Contains(base, "traveler")) return "Traveler";
    if (Contains(base, "notes2")) return "Xpages";
    if (kittype == 1 && Contains(base, "lnotes")) return "Client";
    return nullptr;
}

// ZUVOForceRC as a whole decimal status (0 to 65535). Anything else is taken as unset and
// said once: an empty value, a typing error or a hexadecimal number must not read as 0 and
// make every event skip the platform's own send or deposit, so that every mail is lost.
LONG ReadForceStatus() {
    char value[32] = "";
    // Unset and empty both give 725 without a log line; other unusable values are reported below.
    if (!Setting("ZUVOForceRC", value, sizeof value - 1) || !value[0]) return ZV_FORCE_RC_DEFAULT;
    // Blanks around the number are let through, as they always were.
    const char *digits = value + std::strspn(value, " \t");
    const size_t count = std::strspn(digits, "0123456789");
    // The digits may be followed only by blanks up to the terminator. " 725 " counts three digits
    // and passes; "0x10" counts one digit, meets the x and is refused; blanks alone count none.
    if (count > 0 && digits[count + std::strspn(digits + count, " \t")] == '\0') {
        const unsigned long status = std::strtoul(digits, nullptr, 10);
        // A number too long for strtoul comes back as its largest value, so it fails this range
        // test just as 70000 does.
        if (status <= 0xFFFF) return static_cast<LONG>(status);
    }
    AddInLogMessageText("%s: ZUVOForceRC '%s' is not a status from 0 to 65535; %d is returned instead", 0,
                        gProgramName, value, ZV_FORCE_RC_DEFAULT);
    return ZV_FORCE_RC_DEFAULT;
}

void InstallSignalHandler() {
    char value[6] = "";
    // Unset or non-numeric text reads as 0 and installs nothing. Level 1 covers the listed signals
    // except SIGSEGV, which needs level 2 or more.
    signal_level = Setting("ZUVOSignalHandling", value, 5) ? std::atol(value) : 0;
    if (signal_level <= 0) return;
    std::signal(SIGABRT, ZVSignalHandler);
    std::signal(SIGFPE, ZVSignalHandler);
    std::signal(SIGILL, ZVSignalHandler);
    std::signal(SIGINT, ZVSignalHandler);
    if (signal_level > 1) std::signal(SIGSEGV, ZVSignalHandler);
    std::signal(SIGTERM, ZVSignalHandler);
}

void ReadRenderingSwitches() {
    char value[3] = "";
    const WORD inotes = Setting("ZUVOiNotesRendering", value, 2) && value[0] != '0' ? 1 : 0;
    // The new value is compared with the old one before it is stored, so only a change is logged,
    // and only with debug on.
    if (debug >= 1 && inotes_rendering && !inotes)
        AddInLogMessageText("%s: iNotes MIME rendering disabled", 0, gProgramName);
    else if (debug >= 1 && !inotes_rendering && inotes)
        AddInLogMessageText("%s: iNotes MIME rendering enabled", 0, gProgramName);
    inotes_rendering = inotes;
    inbound_rendering = 0;

    value[0] = '\0';
    // Outbound rendering is on unless switched off: an unset value leaves it on, a value starting
    // with 0 turns it off, and kittype 1 turns it off whatever the setting says.
    const bool outboundOff = (Setting("ZUVOOutboundRendering", value, 2) && value[0] == '0') || kittype == 1;
    if (mime_rendering && outboundOff)
        AddInLogMessageText("%s: Outbound MIME rendering disabled%s", 0, gProgramName, kittype == 1 ? " on client" : "");
    else if (!mime_rendering && !outboundOff)
        AddInLogMessageText("%s: Outbound MIME rendering enabled", 0, gProgramName);
    mime_rendering = outboundOff ? 0 : 1;
}

// Only tests that a directory can be found; the path itself is dropped. ZUVODirectory wins when it
// is not empty, otherwise the platform's data directory must have a length above 0.
bool DataDirectoryKnown() {
    char directory[MAXPATH + 1] = "";
    if (Setting("ZUVODirectory", directory, 255) && directory[0]) return true;
    return OSGetDataDirectory(directory) > 0 && directory[0];
}

STATUS RegisterHooks() {
    // The handler and the recursion id must both be set before the loop, because RegisterEntry
    // passes them to EMRegister.
    gHandlerProc = EMHandlerProc;
    STATUS status = EMCreateRecursionID(&gRecursionID);
    if (debug >= 2 || status)
        AddInLogMessageText("%s: Recursion id is %ld", status, gProgramName, static_cast<long>(gRecursionID));
    // A row that does not fit the process returns 0 and the loop goes on; the first real failure
    // ends it and becomes the result.
    for (int row = 0; !status && ExtensionHookTable[row].name; ++row) status = RegisterEntry(row);
    return status;
}

void CreateSessionAndSettings(const char *base) {
    if (!gSession_) {
        // A failed allocation leaves the pointer null instead of throwing, so users of gSession_
        // must test it; ProcessOpenEvent tries again to create a missing session.
        gSession_ = new (std::nothrow) ZADLsiSession();
        if (gSession_) gSession_->InitializeProduct();
        // The override needs a positive setting, kittype 2 and a router or server name, and is
        // worked out only when the session is created here.
        zuvojournal_override = OSGetEnvironmentLong("ZUVOJournalingOverride") > 0 && kittype == 2 &&
                                       (Contains(base, "router") || Contains(base, "server"))
                                   ? 1
                                   : 0;
    }
    if (gSession_) gSession_->SetZVNameSpace(nullptr);
    if (!CtxPreload_) {
        CtxPreload_ = new (std::nothrow) PreloadContext{};
        if (CtxPreload_) InitializePreloadContext(CtxPreload_, 1);
    }
}

}  // namespace

STATUS MainEntryPoint(void) {
    if (gHooksRegistered) return NOERROR;
    // Set before any work, so a later call returns 0 even if this one fails or finds an unknown
    // process; nothing is retried.
    gHooksRegistered = 1;
    ZVSetProgramKind(1);
    zuvo_enabled = 1;
    debug = static_cast<WORD>(OSGetEnvironmentLong("ZUVODebug"));
    // Must be read before ProcessKind, ReadRenderingSwitches and CreateSessionAndSettings, which
    // all branch on it.
    kittype = static_cast<int>(OSGetEnvironmentLong("KitType"));
    force_rc = ReadForceStatus();

    char path[kProcessPathSize];
    const char *base = nullptr;
    ProcessBaseName(path, sizeof path, &base);
    if (debug >= 2) AddInLogMessageText("%s: Extension-Manager Init for '%s'...", 0, gProgramName, base);

    strdncpy(stored_zuvoclient, "NONE", sizeof stored_zuvoclient);
    const char *kind = ProcessKind(base);
    if (!kind) {
        gProcessRecognised = 0;
        if (debug >= 2)
            AddInLogMessageText("%s: Extension-Manager for '%s' excluded on %s", 0, gProgramName, base,
                                kittype == 2 ? "server" : kittype == 1 ? "client" : "unrecognized");
        // An unrecognised process still gets success, but with no hooks, no session and "NONE" as
        // its stored kind.
        return NOERROR;
    }
    strdncpy(stored_zuvoclient, kind, sizeof stored_zuvoclient);

    InstallSignalHandler();
    ReadRenderingSwitches();
    if (debug >= 2 && !Contains(base, "lnotes"))
        AddInLogMessageText("%s %s: %s", 0, gProgramName, ZV_VERSION_TEXT, kNotice);
    // From here CleanUp will act, even when the directory check or the registration below fails.
    gProcessRecognised = 1;

    if (!DataDirectoryKnown()) {
        AddInLogMessageText("%s: Cannot read Notes directory location", 0, gProgramName);
        return NOERROR;
    }
    if (const STATUS status = RegisterHooks()) {
        AddInLogMessageText("%s: General Error Initializing Extension Manager", status, gProgramName);
        return status;
    }
    if (debug >= 2) AddInLogMessageText("%s: Extension-Manager Init for '%s' successful", 0, gProgramName, base);
    CreateSessionAndSettings(base);
    return NOERROR;
}

int ValidRegisterEntry(int index) {
    // Every call sets web_server afresh, so the last call decides it. "nhttp" admits all five
    // events and leaves 1; "nrouter" admits the two mail events and leaves 1; "nlnotes" admits the
    // same two and sets 0.
    web_server = 1;
    const zv_hook_row &row = ExtensionHookTable[index];
    if (!row.name) return 0;
    char path[kProcessPathSize];
    const char *base = nullptr;
    ProcessBaseName(path, sizeof path, &base);
    const WORD id = row.event_id;
    const bool mailEvent = id == EM_NSFNOTEUPDATEMAILBOX || id == EM_MAILSENDNOTE;
    bool admitted;
    if (Contains(base, "http") || Contains(base, "traveler") || Contains(base, "notes2")) {
        admitted = mailEvent || id == EM_NSFNOTEOPEN || id == EM_NSFNOTEOPENBYUNID || id == EM_NSFNOTEOPENEXTENDED;
    } else {
        if (!Contains(base, "server") && Contains(base, "lnotes")) web_server = 0;
        admitted = mailEvent;
    }
    if (!admitted) return 0;
    if (debug >= 3) AddInLogMessageText("Registering %s in process %s", 0, row.name, base);
    return 1;
}

STATUS RegisterEntry(int index) {
    // A row that is not admitted also returns 0, so success does not prove that the row was
    // registered.
    if (!ValidRegisterEntry(index)) return NOERROR;
    zv_hook_row &row = ExtensionHookTable[index];
    return EMRegister(row.event_id, row.flags, gHandlerProc, gRecursionID, &row.registration);
}

STATUS DeregisterEntry(int index) {
    if (!ValidRegisterEntry(index)) return NOERROR;
    return EMDeregister(ExtensionHookTable[index].registration);
}

int GetNameOfProcess(char *buffer, int size) {
    if (!buffer || size <= 0) return 0;
    // The size is capped at 65535 before the cast, since a plain cast to WORD would turn 65536
    // into 0.
    return ZVGetProcessName(buffer, static_cast<WORD>(size > 0xFFFF ? 0xFFFF : size));
}

void CleanUp(void) {
    if (!gProcessRecognised) return;
    // No event may be using the session while it goes.
    std::lock_guard<std::mutex> lock(ZVHandlerLock());
    // Hooks go before the session they use. A failing row's status is ignored so that the
    // remaining rows are still tried.
    for (int row = 0; ExtensionHookTable[row].name; ++row) DeregisterEntry(row);
    delete gSession_;
    // Cleared so that the null tests elsewhere see no session instead of a dangling pointer.
    gSession_ = nullptr;
}
