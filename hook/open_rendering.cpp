// The rendering of notes that web processes open: whether an opened note is mail worth
// converting, the doclink step, the message-store copy and notice, a rendered stored form,
// the marker text, and the conversion of the body into MIME in the open note (nothing here
// saves it). Also the @IsDocBeingEdited test.
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <strings.h>

#include "app/doclinks.h"
#include "app/mail_driver.h"
#include "app/mail_outputs.h"
#include "app/message_store.h"
#include "app/note_items.h"
#include "app/unid_text.h"
#include "app/zv_helpers.h"
#include "hook/hook.h"
#include "render/html/multibyte.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/stored_scan.h"
#include "toolkit/session/db_helpers.h"
#include "toolkit/session/session.h"
#include "zvp/addin.h"
#include "zvp/compound.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/formula.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

constexpr size_t kFormSize = 256;

// A copy an open has made: the copy's universal-id text and the recipient mix.
struct OpenCopy {
    std::string copyUnid;
    WORD mix = 0;
};

// The mails this process has copied into a message store on opening them, by their
// universal-id text. Opening a mail does not save it, so the stored mail cannot carry the
// mark; without this list every open of the same mail would add another copy. Used under
// the handler's lock.
std::map<std::string, OpenCopy> &OpenCopies() {
    static auto *copies = new std::map<std::string, OpenCopy>;
    return *copies;
}

// The state of one call.
struct Open {
    JobContext *job;
    const PreloadContext *settings;
    NOTEHANDLE note;
    char *processKind;
    TavixRTItem *item = nullptr;
    bool copied = false;
    bool storedForm = false;
    BOOL isSigned = FALSE;
    BOOL isSealed = FALSE;
    WORD mix = 0;
    char copyUnid[ZV_UNID_TEXT_SIZE] = "-";
    char reason[FORBIDDEN_KIND_NAME_SIZE] = "";
    STATUS bindStatus = NOERROR;
};

bool StartsWith(const char *text, const char *start) { return std::strncmp(text, start, std::strlen(start)) == 0; }

// Copies the mail into the message store once per mail: a mail this process copied before
// takes that copy's id instead of a new copy.
void CopyToStore(Open &o, const char *reason) {
    char unid[ZV_UNID_TEXT_SIZE];
    ZVNoteUnidText(o.note, unid);
    auto found = OpenCopies().find(unid);
    if (found != OpenCopies().end()) {
        strdncpy(o.copyUnid, found->second.copyUnid.c_str(), sizeof o.copyUnid);
        o.mix = found->second.mix;
    } else {
        copy_document_to_database(o.job, o.note, o.job->msgstore_db, 0, o.copyUnid, reason, &o.mix);
        if (o.copyUnid[0] != '-') OpenCopies()[unid] = OpenCopy{o.copyUnid, o.mix};
    }
    o.copied = true;
}

// Signed, sealed and stored-form mail copied before rendering.
void CopyBeforeRendering(Open &o) {
    const PreloadContext *s = o.settings;
    if (!o.job->msgstore_db || !s->msgstore_flags[0]) return;
    if (NSFNoteIsSignedOrSealed(o.note, &o.isSigned, &o.isSealed)) {
        if (o.isSealed)
            CopyToStore(o, "Encrypted");
        else if (o.isSigned && ZVMessageStoreFlagsAsk(s, '1'))
            CopyToStore(o, "Signed");
    } else if (ZVMessageStoreFlagsAsk(s, '5') && ZVHasStoredForm(o.note)) {
        CopyToStore(o, "Stored Form");
    }
}

// The note rendered with its stored form into "$ZVBody"; true when the item was written.
bool RenderStoredForm(NOTEHANDLE note) {
    HANDLE compound = NULLHANDLE;
    if (CompoundTextCreate(note, "$ZVBody", &compound)) return false;
    if (CompoundTextAddRenderedNote(compound, note, NULLHANDLE, 0) == NOERROR &&
        CompoundTextClose(compound, nullptr, nullptr, nullptr, 0) == NOERROR)
        return true;
    if (CompoundTextClose(compound, nullptr, nullptr, nullptr, 0)) CompoundTextDiscard(compound);
    return false;
}

void BindBody(Open &o) {
    if (o.settings->render_stored_form && ZVHasStoredForm(o.note) && RenderStoredForm(o.note)) {
        o.item->ConnectBackend(o.note, "$ZVBody", 1);
        if (o.item->IsConnected) o.storedForm = true;
    }
    if (o.storedForm) return;
    if (o.copied && (o.isSealed || o.settings->msgstore_link_only))
        o.bindStatus = o.item->CreateBackend(o.note, "Body", 1);
    else
        o.bindStatus = o.item->ConnectBackend(o.note, "Body", 1);
}

void DeleteItem(Open &o) {
    ZVDeleteItem(o.item);
    o.item = nullptr;
}

// Mail whose content the message-store flags name is copied; in link-only mode its body is
// replaced by a blank one. False when the item cannot be made again.
bool CopyByContent(Open &o) {
    const PreloadContext *s = o.settings;
    if (!o.job->msgstore_db || !s->msgstore_flags[0] || o.copied) return true;
    if (IncludesForbiddenContent(o.item, s->msgstore_flags, o.reason) != 1) return true;
    CopyToStore(o, o.reason);
    if (!s->msgstore_link_only) return true;
    o.item = ZVRecreateBlankBody(o.job, o.item, o.note);
    return o.item != nullptr;
}

// The marker text at the end of the body, unless the body holds it already. The setting is
// a text for the mail: read as NOTES.INI is written (ISO-8859-1) into the platform's set.
void AppendMarker(Open &o) {
    char marker[61] = "";
    if (!MyGetEnvironmentString("ZUVORenderToMIME", marker, sizeof marker) || !marker[0]) return;
    char definition[80];
    std::snprintf(definition, sizeof definition, "Text '%s' 1", marker);
    TavixRTChunk *chunk = o.item->DefineChunk(definition);
    if ((!chunk || !chunk->Exists()) && o.item->default_chunk) {
        o.item->default_chunk->AppendNewLines(1, 1);
        o.item->default_chunk->AppendText(marker, static_cast<WORD>(std::strlen(marker)),
                                          "Bold 8pt Red Default Serif");
    }
    delete chunk;
}

// Steps from the item's creation to the conversion; exceptions end in the caller.
void Render(Open &o) {
    char mimeProperties[257] = "";
    OSGetEnvironmentString("ZUVOMIMEProperties", mimeProperties, sizeof mimeProperties - 1);
    char buffer[ZV_PROPERTY_BUFFER_SIZE] = "";
    zv_property_text properties{};
    ZVPropertyTextAttach(&properties, buffer, sizeof buffer);
    ZVPropertyAppend(&properties, "%s", mimeProperties);
    o.item = new (std::nothrow) TavixRTItem(o.job->session);
    if (!o.item) return;

    BindBody(o);
    if (o.bindStatus == ZV_ERR_NOT_RICH_TEXT || !o.item->IsConnected) return;
    if (debug && zvitems::Present(o.note, "Subject")) {
        char subject[81] = "";
        NSFItemGetText(o.note, "Subject", subject, sizeof subject);
        AddInLogMessageText("ZuvoLinks: Converting %s email (open) '%s'", 0, "outbound", subject);
    }
    if (!CopyByContent(o)) return;
    if (o.copied) ZVInsertMessageStoreNotice(o.job, o.item, o.mix, o.copyUnid, o.reason);

    ZVPropertyAppend(&properties, " ZuvoLinks='Yes' Overwrite='Yes' ForceSave='No' ");
    ZVPropertyAppend(&properties, " ProcName='%s' ", o.processKind);
    AppendMarker(o);

    const char *header;
    if (DetectedMultibyteCharactersFromCDRecords(o.item, 1)) {
        ZVPropertyAppend(&properties, " charset='%s' ContentTransferEncoding='quoted-printable'", "UTF-8");
        header = "Content-Transfer-Encoding: quoted-printable\nContent-type: text/html; charset=UTF-8  \n"
                 "Content-Disposition: inline";
    } else {
        ZVPropertyAppend(&properties, " charset='%s' ", "iso-8859-1");
        header = "Content-type: text/html; charset=iso-8859-1  \nContent-Disposition: inline";
    }
    const WORD length = static_cast<WORD>(properties.length);
    o.item->ConvertToMIME("Body", header, nullptr, "HTML", buffer, length, buffer, length, nullptr,
                          o.job->ndl_count, nullptr);
}

void LogCatastrophe(NOTEHANDLE note) {
    AddInLogMessageText("%s: Catastrophic error in ProcessOpenEvent. Process aborted.", 257, gProgramName);
    char text[81] = "";
    NSFItemGetText(note, "From", text, sizeof text);
    AddInLogMessageText("[INF]From: %s", 0, text[0] ? text : "<Unknown sender>");
    text[0] = '\0';
    NSFItemGetText(note, "Subject", text, sizeof text);
    AddInLogMessageText("[INF]Subject: %s", 0, text[0] ? text : "<Unknown subject>");
    char unid[ZV_UNID_TEXT_SIZE];
    AddInLogMessageText("[INF]UNID: %s", 0, ZVNoteUnidText(note, unid));
}

// The web-mail switch, with the lines that report a change; false when it is off.
bool WebMailRenderingOn(const JobContext *job) {
    char value[3] = "";
    const bool off = OSGetEnvironmentString("ZUVOiNotesRendering", value, 2) && value[0] == '0';
    if (off) {
        if (debug && inotes_rendering) AddInLogMessageText("%s: iNotes MIME rendering disabled", 0, gProgramName);
        inotes_rendering = 0;
        if (job->debug_level > 2) AddInLogMessageText("Skipped because !inotes_rendering", 0);
        return false;
    }
    if (debug && !inotes_rendering) AddInLogMessageText("%s: iNotes MIME rendering enabled", 0, gProgramName);
    inotes_rendering = 1;
    return true;
}

}  // namespace

int NoteIsZuvoLinksNeeded(DBHANDLE db, NOTEHANDLE note, const char *processKind) {
    if (!db || !note) {
        if (debug > 3) AddInLogMessageText(db ? "ZuvoLinks (%s) hNote is null" : "ZuvoLinks (%s) hDB is null", 0, processKind);
        return 0;
    }
    WORD noteClass = 0;
    NSFNoteGetInfo(note, _NOTE_CLASS, &noteClass);
    if (!(noteClass & NOTE_CLASS_DOCUMENT)) {
        if (debug > 3) AddInLogMessageText("ZuvoLinks (%s) wClass=%ld", 0, processKind, static_cast<long>(noteClass));
        return 0;
    }
    if (zvitems::Present(note, "$ZUVOOverride")) {
        if (debug > 1) AddInLogMessageText("%s: Skipped due to presence of %s item", 0, gProgramName, "$ZUVOOverride");
        return 0;
    }
    char path[MAXPATH + 1] = "";
    if (const STATUS status = NSFDbPathGet(db, path, nullptr)) {
        if (debug > 1) AddInLogMessageText("(%s) Unable to get path", status, processKind);
        return 0;
    }
    if (path[0] == '~') {
        if (debug > 1) AddInLogMessageText("(%s) path starts with ~ '%s'", 0, processKind, path);
        return 0;
    }
    const size_t length = std::strlen(path);
    if (length <= 3 || strcasecmp(path + length - 4, ".box") == 0) {
        if (debug > 1) AddInLogMessageText("ZuvoLinks Kalvex exclusion from '%s'", 0, path);
        return 0;
    }
    char form[kFormSize] = "";
    NSFItemGetText(note, "Form", form, sizeof form);
    if (form[0] && strcasecmp(form, "Memo") != 0 && strcasecmp(form, "Reply") != 0 &&
        strcasecmp(form, "SimplifiedReply") != 0) {
        if (debug > 3) AddInLogMessageText("(%s) ZuvoLinks not needed for form '%s'", 0, processKind, form);
        return 0;
    }
    char from[kFormSize] = "";
    if (!form[0]) {
        NSFItemGetText(note, "From", from, sizeof from);
        if (!from[0]) {
            if (debug > 3)
                AddInLogMessageText("(%s) ZuvoLinks not needed for document with no form or From item", 0, processKind);
            return 0;
        }
    }
    if (debug > 3) {
        AddInLogMessageText("(%s) ZuvoLinks made it with From='%s' and wClass=%ld", 0, processKind,
                            form[0] ? form : from, static_cast<long>(noteClass));
        AddInLogMessageText("ZuvoLinks needed. Ready to process for %s", 0, processKind);
    }
    return 1;
}

STATUS ProcessOpenEvent(JobContext *job, DBHANDLE db, NOTEHANDLE note, char *processKind, int, DWORD) {
    debug = static_cast<WORD>(OSGetEnvironmentLong("ZUVODebug"));
    if (!job || !processKind) return NOERROR;
    if (StartsWith(processKind, "Client") || StartsWith(processKind, "Server")) {
        if (!NoteIsZuvoLinksNeeded(db, note, processKind)) {
            if (debug > 3)
                AddInLogMessageText("ZuvoLinks (%s): OPEN: ZuvoLinks not necessary for this document", 0, processKind);
        } else if (GetFieldDatatype(note, "Body") != TYPE_MIME_PART) {
            if (debug > 1)
                AddInLogMessageText("ZuvoLinks (%s): OPEN: ZuvoLinks not necessary as %s is not in MIME", 0,
                                    processKind, "Body");
        } else {
            inbound_rendering = 0;
        }
        return NOERROR;
    }
    if (!StartsWith(processKind, "HTTP") && !StartsWith(processKind, "Traveler")) {
        if (debug) AddInLogMessageText("%s: Open event caught for unknown reason", 0, gProgramName);
        return NOERROR;
    }
    if (!NoteIsZuvoLinksNeeded(db, note, processKind)) return NOERROR;
    if (debug > 2) AddInLogMessageText("ZuvoLinks (%s): OPEN: ZuvoLinks is necessary", 0, processKind);
    if (GetFieldDatatype(note, "Body") == TYPE_MIME_PART) {
        if (debug > 1)
            AddInLogMessageText("ZuvoLinks (%s): OPEN: ZuvoLinks not necessary as %s is already MIME", 0, processKind,
                                "Body");
        return NOERROR;
    }
    job->debug_level = static_cast<WORD>(OSGetEnvironmentLong("ZUVODebug"));
    strdncpy(processKind, stored_zuvoclient, ZV_EVENT_LABEL_SIZE);
    if (!ProcessZuvoLinksLogic(db, note, processKind, nullptr, 0, 1, job)) {
        if (job->debug_level > 2) AddInLogMessageText("Returned 'False' from ProcessZuvoLinksLogic 2", 0);
        return NOERROR;
    }
    if (!WebMailRenderingOn(job)) return NOERROR;
    if (!gSession_) {
        gSession_ = new (std::nothrow) ZADLsiSession();
        if (!gSession_) return NOERROR;
        gSession_->InitializeProduct();
    }
    gSession_->SetZVNameSpace(nullptr);
    if (!job->session) job->session = gSession_;

    Open o{job, ZVJobSettings(job), note, processKind};
    if (!o.settings) return NOERROR;
    CopyBeforeRendering(o);
    try {
        Render(o);
    } catch (...) {
        LogCatastrophe(note);
        GlobalSuppressMessages = 1;
        try {
            DeleteItem(o);
        } catch (...) {
        }
        o.item = nullptr;
        return NOERROR;
    }
    DeleteItem(o);
    return o.bindStatus == ZV_ERR_NOT_RICH_TEXT ? ZV_ERR_NOT_RICH_TEXT : NOERROR;
}

void ZVForgetOpenCopies(void) { OpenCopies().clear(); }

int check_is_doc_being_edited(NOTEHANDLE note) {
    static const char kFormula[] = "@IsDocBeingEdited";
    FORMULAHANDLE compiled = NULLHANDLE;
    WORD length = 0;
    if (const STATUS status = NSFFormulaCompile(nullptr, 0, kFormula, sizeof kFormula - 1, &compiled, &length,
                                                nullptr, nullptr, nullptr, nullptr, nullptr)) {
        AddInLogMessageText("%s: Unable to compile @IsDocBeingEdited", status, gProgramName);
        return 0;
    }
    OSMemFree(compiled);
    // The evaluation rules are those of the doclink step's usage formula: a number (or the
    // first of a range) of 0 is false, anything else true.
    return check_match_formula(nullptr, note, kFormula);
}
