// The combined export: every document of the collection rendered as its form shows it,
// written as web archives (.mht), mail archives (.eml) or HTML, either as separate outputs
// tied together by tables of contents or as one document in which each document sits
// behind an anchor and a navigation bar. The nine public members choose the output kind,
// check the file name and the destination (files, the caller's buffer and hook, a "$FILE"
// attachment); SaveAsMIMEInternal does the work.
//
// The export works on its own copies of the caller's property strings: its additions
// (" Capsule='2'", the naming options, a document's " bgcolor=") never touch the caller's
// text. It restores GlobalSuppressMessages, which every item it makes sets, on every
// return.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "collections/collection_log.h"
#include "collections/combined_export.h"
#include "collections/export_support.h"
#include "render/html/navigation_image.h"
#include "render/html/output_characters.h"
#include "render/html/stream.h"
#include "toolkit/api/item_export.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/encode/attachment_index.h"
#include "toolkit/output_files/path_calls.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/render_options.h"
#include "toolkit/session/utilities.h"
#include "toolkit/output_files/run_folders.h"
#include "toolkit/output_files/whole_file.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"
#include "zvp/compound.h"
#include "zvp/database.h"
#include "zvp/design.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/time.h"

using zvcollections::CloseExportFile;
using zvcollections::Compound;
using zvcollections::ItemText;
using zvcollections::OpenNote;
using zvcollections::Option;
using zvcollections::PostAndLog;
using zvcollections::PostRenderWithForm;
using zvcollections::PostStatus;
using zvcollections::SuppressGuard;
using zvcollections::TitleOf;

namespace {

constexpr char kFileTag[] = "colli";
constexpr DWORD kBlockSize = 65406;
constexpr size_t kBaseMax = 255;
constexpr size_t kFormMax = 63;
constexpr size_t kRenderFormMax = 132;
constexpr size_t kTitleMax = 95;
constexpr DWORD kOpenDocument = OPEN_RAW_MIME_PART;
constexpr DWORD kOpenForm = OPEN_MARK_READ;
constexpr char kFormPattern[] = "-U-W";
constexpr FONTID kMarkerFont = FONT_MAKE(1, 0, 0, 10);  // Plain 10pt Default Sans Serif
constexpr char kLineDelimiter[] = "\r\n";
constexpr int kDocumentError = 42;

// ---- Extension checks ----

struct ExtensionRule {
    const char *const *refused;
    const char *message;
};
const char *const kWebArchiveRefused[] = {".eml", ".htm", ".html", ".xhtml", ".epub", ".json", ".csv", nullptr};
const char *const kMailArchiveRefused[] = {".mht", ".htm", ".html", ".xhtml", ".epub", ".json", ".csv", nullptr};
const char *const kHtmlRefused[] = {".mht", ".eml", ".epub", ".json", ".csv", nullptr};
const ExtensionRule kWebArchiveRule{kWebArchiveRefused,
                                    "ORVIN: Invalid extension '%s' for Web Archive file. Should be '.mht'"};
const ExtensionRule kMailArchiveRule{kMailArchiveRefused,
                                     "ORVIN: Invalid extension '%s' for Mail Archive file. Should be '.eml'"};
const ExtensionRule kHtmlRule{kHtmlRefused, "ORVIN: Invalid extension '%s' for HTML file."};

// True when the file name's extension is one the member refuses (the message is then
// posted and logged and the statuses set).
bool Refused(TavixCollection *c, const char *fileName, const ExtensionRule &rule) {
    return zvcollections::RefusedExtension(c, fileName, rule.refused, rule.message);
}

// ---- Small helpers ----

// Removes every pair of the key from the text.
void RemoveAll(std::string &text, const char *key) {
    std::vector<char> work(text.begin(), text.end());
    work.push_back('\0');
    while (EliminateProperty(work.data(), key)) {
    }
    text = work.data();
}

// The log file of the export, when it is open and the level asks for it.
void LogFileLine(TavixCollection *c, WORD minimumLevel, const std::string &line) {
    if (c->LogFile && c->LogLevel >= minimumLevel) std::fputs(line.c_str(), c->LogFile);
}

double Seconds(const TIMEDATE &from, const TIMEDATE &to) {
    return static_cast<double>(static_cast<LONG>(TimeExtractTicks(&to) - TimeExtractTicks(&from))) / 100.0;
}

// The collection's RunningExport while the export runs.
class RunningGuard {
public:
    RunningGuard(TavixCollection *c, combined_export *x) : c_(c), saved_(c->RunningExport) { c->RunningExport = x; }
    ~RunningGuard() { c_->RunningExport = saved_; }
    RunningGuard(const RunningGuard &) = delete;
    RunningGuard &operator=(const RunningGuard &) = delete;

private:
    TavixCollection *c_;
    combined_export *saved_;
};

// ---- The steps of the worker ----

// Step 2's DataImages= and step 3's options; step 5's naming.
void ReadOptions(combined_export &x) {
    std::string value;
    x.data_images = Option(x.properties2, "DataImages=", &value) ? ParseDataImagesLimit(value.c_str()) : 0;
    char work[PROPERTY_VALUE_MAX + 1];
    x.subdirectory = ExtractPropertyBOOL(x.properties.c_str(), "UseSubdirectory=", work, 0) != 0;
    x.include_toc = zvcollections::IncludeTocThreshold(x.properties2, x.collection->DocCount);
    x.native_render = ExtractPropertyBOOL(x.properties2.c_str(), "NativeRender=", work, 0) != 0;
    x.report_interval = ExtractPropertyDWORD(x.properties2.c_str(), "ReportInterval=", work, 0, 0xFFFFFFFF, 0);
    if (Option(x.properties2, "TOCPrefix=", &value)) x.toc_prefix = value;
    if (Option(x.properties2, "TOCTitle=", &value)) x.toc_title = value;
    const size_t title = LmbcsCharacters().WholePrefix(reinterpret_cast<const BYTE *>(x.toc_title.data()),
                                                       x.toc_title.size(), kTitleMax);
    x.toc_title.resize(title);
}

// The extension of the outputs (step 3).
void ChooseExtension(combined_export &x) {
    if (x.kind == COMBINED_WEB_ARCHIVE) {
        x.extension = ".mht";
    } else if (x.kind == COMBINED_MAIL_ARCHIVE) {
        x.extension = ".eml";
    } else {
        // A file name that names none of the HTML extensions still gets HTML outputs.
        x.extension = ".html";
        for (const char *e : {".html", ".xhtml", ".htm"})
            if (strcasestr(x.file_name.c_str(), e)) {
                x.extension = e;
                break;
            }
    }
}

// RenderWithForm= (step 5): Exact looks for the document's own form; another value but
// Yes and No is the form (or pattern, or form UNID) to render with.
void ReadRenderWithForm(combined_export &x) {
    x.exact_form = zvcollections::ReadRenderWithForm(x.collection, x.properties2) == zvcollections::FormMode::Exact;
}

// Capsule= (step 5): absent gives 2, and the renderers are told so.
void ReadCapsule(combined_export &x) {
    std::string value;
    if (!Option(x.properties2, "Capsule=", &value)) {
        x.capsule = 2;
        x.properties2 += " Capsule='2'";
    } else if (strcasecmp(value.c_str(), "Yes") == 0) {
        x.capsule = 1;
    } else if (strcasecmp(value.c_str(), "No") == 0) {
        x.capsule = 0;
    } else {
        const long n = std::atol(value.c_str());
        x.capsule = n < 0 ? 0 : n > 2 ? 2 : static_cast<int>(n);
    }
}

// The base path and base name of the outputs (step 5). CollectionPrefix= replaces the
// file name's last part when the name has a folder; otherwise the name loses its
// extension. With UseSubdirectory= the documents' folder is made.
void NameOutputs(combined_export &x) {
    if (x.file_name.empty()) return;
    std::string base = x.file_name.substr(0, kBaseMax);
    const size_t slash = base.rfind('/');
    std::string prefix;
    if (slash != std::string::npos && Option(x.properties2, "CollectionPrefix=", &prefix)) {
        base = base.substr(0, slash + 1) + prefix;
    } else {
        const size_t dot = base.rfind('.');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
    }
    x.base_path = base.substr(0, kBaseMax);
    const size_t last = x.base_path.rfind('/');
    x.base_name = last == std::string::npos ? x.base_path : x.base_path.substr(last + 1);
    if (x.subdirectory && !x.base_name.empty()) MakeDirectoryIfNecessary(x.base_path.c_str());
    // What an export killed before its renames left beside the outputs and in the folders
    // inside theirs (pictures, extracted files) is completed or undone.
    if (!x.buffer) {
        const size_t folder = x.file_name.rfind('/');
        zvfiles::RemoveLeftovers(folder == std::string::npos ? "" : x.file_name.substr(0, folder ? folder : 1));
        zvfiles::RunFolders::KeepFolder(folder == std::string::npos ? "." : x.file_name.substr(0, folder ? folder : 1));
        if (x.subdirectory && !x.base_name.empty()) zvfiles::RemoveLeftovers(x.base_path);
    }
}

// The progress message (step 11); final: the one after the loop.
void Progress(combined_export &x, DWORD r, const std::string &form, bool final) {
    TavixCollection *c = x.collection;
    if (!x.report_interval || !c->EntryHead) return;
    if (!final && r % x.report_interval != 0 && r <= c->DocCount) return;
    char text[1024];
    const tavix_collection *first = c->EntryHead;
    const view_cursor *cursor =
        (first->flags & COLL_VIEW_CURSOR) ? static_cast<const view_cursor *>(first->data) : nullptr;
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    if (cursor && (cursor->key[0] || cursor->restrict_form[0]) && c->DocCount > c->ProcessedCount) {
        std::snprintf(text, sizeof text,
                      "%ld of %ld rows in view, %ld documents rendered to %s. Only those matching %s were exported.",
                      static_cast<long>(r), static_cast<long>(c->DocCount), static_cast<long>(c->ProcessedCount),
                      x.kind_name, cursor->key[0] ? "key" : "form");
    } else if (final) {
        std::snprintf(text, sizeof text, "%ld of %ld documents rendered to %s", static_cast<long>(r),
                      static_cast<long>(c->DocCount), x.kind_name);
    } else {
        std::snprintf(text, sizeof text,
                      "%ld of %ld documents rendered to %s after %3.2f total seconds, %3.2f seconds this interval "
                      "[form: %s]",
                      static_cast<long>(r), static_cast<long>(c->DocCount), x.kind_name, Seconds(x.started, now),
                      Seconds(x.last_report, now), form.c_str());
        x.last_report = now;
    }
    PostAndLog(text);
}

// The catastrophe of one document's render (step 10.11).
void DocumentFailed(combined_export &x, const std::string &unid, int line) {
    TavixCollection *c = x.collection;
    const char *what = x.kind == COMBINED_HTML ? "HTML" : "MIME";
    c->ExportErrorState = kDocumentError;
    AddInLogMessageText("%s: Catastrophic error while generating %s for rendered document. Operation aborted. [Line %d]",
                        COMBINED_ERR_STOPPED, x.session->product_name, what, line);
    AddInLogMessageText("[INF]UNID: %s", 0, unid.c_str());
    if (c->LogFile && c->LogLevel) std::fprintf(c->LogFile, "%s: Catastrophic error while rendering %s.\n", unid.c_str(), what);
}

// A document that could not be rendered whole: logged with its UNID and the cause, and
// remembered for the export's status. Its output is not written (in a combined document
// its division stays empty); the other documents are. bare: the document has no form the
// export or the platform finds, and no rich-text "Body" to show instead.
void DocumentLost(combined_export &x, const std::string &unid, STATUS status, bool bare = false) {
    TavixCollection *c = x.collection;
    AddInLogMessageText("%s: Document %s could not be rendered%s", status, x.session->product_name, unid.c_str(),
                        bare ? " (it has no form and no Body)" : "");
    if (c->LogFile && c->LogLevel)
        std::fprintf(c->LogFile, "%s: not rendered: %s\n", unid.c_str(), zvcollections::StatusText(status).c_str());
    if (!x.lost) x.lost = status;
}

// The item of one document's output (step 10.11): bound to the output note's "Body" that
// the platform's rendering filled, or, for the toolkit's rendering, filled here with the
// document as its form shows it. A document whose form is not in the database is shown
// as its own "Body" (an empty output would lose it). The output note is never saved: what
// the rendering copies into it is shared with the document, nothing is written into the
// database. The status of a step that failed, 0 when the item holds the document whole.
STATUS DocumentItem(combined_export &x, DBHANDLE db, NOTEHANDLE output, NOTEHANDLE document, bool platform,
                    const std::string &form, TavixRTItem *item) {
    NOTEID formId = 0;
    NOTEHANDLE formNote = NULLHANDLE;
    STATUS status = NOERROR;
    if (platform) {
        status = item->ConnectBackend(output, "Body", 0);
    } else if (!form.empty() &&
               NIFFindDesignNoteExt(db, form.c_str(), NOTE_CLASS_FORM, kFormPattern, &formId, 0) == NOERROR &&
               NSFNoteOpenExt(db, formId, kOpenForm, &formNote) == NOERROR) {
        status = item->CreateBackend(output, "Body", 1);
        if (item->priv) item->priv->never_saved = 1;
        if (!status) status = item->RenderNoteBackend(document, formNote, x.properties2.c_str());
        NSFNoteClose(formNote);
    } else {
        status = item->ConnectBackend(document, "Body", 0);
    }
    item->evaluation_note = document;
    if (!status && !item->IsConnected) status = item->last_status ? item->last_status : ERR_ITEM_NOT_FOUND;
    return status;
}

// Readies an item for its render: its messages, the chunk, the pictures, the records,
// and the owner's look at it.
void PrepareItem(combined_export &x, TavixRTItem *item) {
    zvcollections::SuppressItemMessages(item);
    if (TavixRTChunk *chunk = EnsureDefaultChunk(item)) chunk->ConvertBitmaps("");
    PrepareItemRecords(item);
    x.collection->RaiseActOnResult(item);
}

// The document has a rich-text "Body".
bool HasBody(NOTEHANDLE document) {
    WORD type = 0;
    return NSFItemInfo(document, "Body", 4, nullptr, &type, nullptr, nullptr) == NOERROR && type == TYPE_COMPOSITE;
}

// A "Body" kept as MIME made rich text in the open document, which is never saved: the
// platform's rendering takes a rich-text field's value from rich text only. 0 when the
// body is rich text (or there is none), else the status of a conversion that failed.
STATUS BodyAsRichText(combined_export &x, NOTEHANDLE document) {
    WORD type = 0;
    if (NSFItemInfo(document, "Body", 4, nullptr, &type, nullptr, nullptr) != NOERROR || type != TYPE_MIME_PART)
        return NOERROR;
    TavixRTItem body(x.session);
    const STATUS status = body.ConnectBackend(document, "Body", 0);
    if (status || body.IsConnected) return status;
    return body.last_status ? body.last_status : RTITEM_STATUS_UNSUPPORTED;
}

// The platform's rendering of one document into the compound text (step 10.9), its body
// as the toolkit's rendering shows it: a MIME body as rich text, and for a document the
// platform finds no form for (none given, none named or stored, no default form) the
// "Body" alone; one that has none renders nothing, which is a failure. 0 or the status of
// the failure.
STATUS AddRenderedNote(combined_export &x, Compound &compound, NOTEHANDLE document, NOTEHANDLE form,
                       const std::string &title) {
    STATUS status = BodyAsRichText(x, document);
    if (!status) status = CompoundTextAddRenderedNote(compound.get(), document, form, 0);
    if (status == ERR_COMPOUND_TEXT && !form) {
        if (!HasBody(document))
            status = ERR_ITEM_NOT_FOUND;
        else if ((status = zvcollections::BodyForm(x, document)) == NOERROR)
            status = CompoundTextAddRenderedNote(compound.get(), document, x.body_form, 0);
    }
    if (status) PostRenderWithForm(title, status);
    return status;
}

// The form a document is rendered with (step 10.8): its colour, and with a form note its
// subforms flattened against the document.
NOTEHANDLE RenderForm(combined_export &x, NOTEHANDLE document, char *color) {
    TavixCollection *c = x.collection;
    const std::string form = ItemText(document, "Form", kRenderFormMax);
    if (form.empty() && !(c->RenderWithForm && *c->RenderWithForm)) return NULLHANDLE;
    const char *suffix = x.exact_form                      ? ""
                         : x.kind == COMBINED_HTML         ? "-HTML"
                         : x.kind == COMBINED_MAIL_ARCHIVE ? "-EML"
                                                           : "-MHT";
    const NOTEHANDLE formNote = c->RenderFormHandle(form.c_str(), suffix, color);
    if (!formNote) return NULLHANDLE;
    TavixRTItem body(x.session);
    body.ConnectBackend(formNote, "$Body", 0);
    if (body.priv) body.priv->design_note = 1;
    if (body.IsConnected) {
        body.FlattenForm(document);
        body.Commit();
    }
    return formNote;
}

// Steps 9 to 15 over the documents: the output note, each document, the end.
void WriteDocuments(combined_export &x, DBHANDLE db) {
    TavixCollection *c = x.collection;
    OpenNote output;
    if (STATUS status = NSFNoteCreate(db, output.out())) return zvcollections::Abandon(x, "RenderWithForm: ", status);
    DBHANDLE outputDb = db;
    Compound shared;
    if (x.capsule == 1)
        if (STATUS status = shared.Create(output.get())) {
            output.Close();
            return zvcollections::Abandon(x, "RenderWithForm: ", status);
        }

    const DWORD d = c->DocCount;
    x.total_rows = d;
    DWORD r = 0;
    std::string form;
    for (tavix_collection *entry = c->EntryHead ? c->EntryHead->GetNext(1, 1) : nullptr; entry;
         entry = entry->GetNext(0, 1)) {
        ++r;
        if (!c->GetAvailableDatabase(&entry->link.File, 1) || !c->DatabaseHandles[c->CurrentSlot]) continue;
        const DBHANDLE entryDb = c->DatabaseHandles[c->CurrentSlot];
        NOTEID noteId = 0;
        OpenNote document;
        STATUS opened = NSFDbGetNoteInfoByUNID(entryDb, &entry->link.Note, &noteId, nullptr, nullptr, nullptr);
        if (!opened) opened = NSFNoteOpenExt(entryDb, noteId, kOpenDocument, document.out());
        if (opened) {
            // A document that no longer opens (deleted or damaged since the collection was
            // made) is passed over with a line; one the system failed to read, one missing
            // because another file was put at the database's path since (the platform says
            // the document changed), or one that a table of contents of this export lists
            // (it would link to no output), fails the export's status.
            const STATUS lost = zvcollections::LeftOutUnread(
                x.session, "Document " + zvcollections::UnidText(entry->link.Note), x.kind_name, opened);
            const bool listed = x.capsule != 0 && x.include_toc != 0;
            if ((lost || listed) && !x.lost) x.lost = opened;
            continue;
        }
        form = ItemText(document.get(), "Form", kFormMax);
        if (entry->flags & COLL_VIEW_CURSOR) {
            const auto *cursor = static_cast<const view_cursor *>(entry->data);
            if (cursor && cursor->restrict_form[0] && strcasecmp(form.c_str(), cursor->restrict_form) != 0) continue;
        }
        ++c->ProcessedCount;
        Progress(x, r, form, false);
        const std::string unid = zvcollections::UnidText(entry->link.Note);
        const std::string title = TitleOf(entry);

        // The document's place in the combined document, or its own compound text.
        Compound own;
        if (x.capsule == 1) {
            if (shared) {
                const std::string marker = "[" + zvcollections::OpeningMarker(x, entryDb, unid, r, d) + "]";
                const STATUS status = CompoundTextAddTextExt(shared.get(), STYLE_ID_SAMEASPREV, kMarkerFont,
                                                             marker.data(), static_cast<DWORD>(marker.size()),
                                                             kLineDelimiter, 0, nullptr);
                if (status == NOERROR) {
                    ORIGINATORID version{};
                    NSFNoteGetInfo(document.get(), _NOTE_OID, &version);
                    x.rows[r] = combined_row{entryDb, unid, entry->link.Note, version};
                    x.marker_databases.insert(entryDb);
                } else {
                    // Without its markers no document can be placed: the combined document
                    // is not made.
                    shared.Discard();
                    DocumentLost(x, unid, status);
                }
            }
        } else {
            // The output note lies in the document's own database: what the rendering
            // copies into it is shared with the document, which only works within one
            // database.
            if (entryDb != outputDb) {
                if (STATUS status = NSFNoteCreate(entryDb, output.out())) {
                    DocumentLost(x, unid, status);
                    continue;
                }
                outputDb = entryDb;
            }
            // The output note serves every document: it starts each one without the body
            // and the attached files of the one before.
            NSFItemDelete(output.get(), "Body", 4);
            while (NSFItemDelete(output.get(), ITEM_NAME_ATTACHMENT, sizeof ITEM_NAME_ATTACHMENT - 1) == NOERROR) {
            }
            if (x.native_render)
                if (STATUS status = own.Create(output.get()))
                    PostRenderWithForm(title, status);
        }
        Compound &compound = x.capsule == 1 ? shared : own;

        char color[COLL_COLOR_SIZE] = "";
        const NOTEHANDLE formNote = RenderForm(x, document.get(), color);
        // A document the platform cannot render is lost; in a combined document the others
        // stay.
        STATUS lost = NOERROR;
        if (compound) {
            lost = AddRenderedNote(x, compound, document.get(), formNote, title);
            if (lost && x.capsule != 1) compound.Discard();
        }
        const size_t plain = x.properties2.size();
        if (std::strlen(color) == 7 && strcasecmp(color, "#ffffff") != 0)
            x.properties2 += zvcollections::PropertyPair("bgcolor=", color);

        if (x.capsule == 1 && shared) {
            if (lost) DocumentLost(x, unid, lost, lost == ERR_ITEM_NOT_FOUND && !HasBody(document.get()));
            const std::string closing = "[" + zvcollections::ClosingMarker(r) + "]";
            if (CompoundTextAddParagraphExt(shared.get(), STYLE_ID_SAMEASPREV, kMarkerFont, closing.data(),
                                            static_cast<DWORD>(closing.size()), nullptr) == NOERROR)
                x.closed_rows.insert(r);
        } else if (x.capsule != 1) {
            const bool platform = static_cast<bool>(own);
            // Only this document is lost when its compound text cannot be closed.
            if (!lost && platform) lost = own.Close();
            if (!lost) {
                TavixRTItem *item = nullptr;
                try {
                    item = new TavixRTItem(x.session);
                    lost = DocumentItem(x, entryDb, output.get(), document.get(), platform, form, item);
                    if (!lost) {
                        PrepareItem(x, item);
                        ORIGINATORID oid{};
                        NSFNoteGetInfo(item->evaluation_note ? item->evaluation_note : item->Handle, _NOTE_OID, &oid);
                        const std::string name =
                            zvcollections::DocumentOutput(x, zvfiles::OutputNames::DatabaseName(entryDb), unid);
                        lost = name.empty() ? OSStatusFromErrno(EEXIST)
                                            : zvcollections::RenderItem(x, item, name, &oid, false);
                        if (!x.failed && !lost) LogFileLine(c, 1, unid + ": processed successfully\n");
                    }
                } catch (...) {
                    DocumentFailed(x, unid, __LINE__);
                }
                delete item;
            }
            if (lost) DocumentLost(x, unid, lost, lost == ERR_ITEM_NOT_FOUND && !HasBody(document.get()));
            own.Discard();
        }
        x.properties2.resize(plain);
        document.Close();
        if (x.failed) return;
        if (ControlBreak && ControlBreak()) {
            c->LastStatus = COMBINED_ERR_STOPPED;
            TavixPostMessage("ORVIN: Interrupted by user!");
            return;
        }
    }
    Progress(x, r, form, true);

    if (x.capsule != 1 || !shared) return;
    if (STATUS status = shared.Close()) {
        AddInLogMessageText("%s: The combined document could not be made", status, x.session->product_name);
        if (!x.lost) x.lost = status;
        return;
    }
    // The combined document, framed by the header and the footer.
    TavixRTItem item(x.session);
    item.ConnectBackend(output.get(), "Body", 0);
    item.evaluation_note = output.get();
    if (!item.IsConnected) return;
    item.priv->never_saved = 1;
    PrepareItem(x, &item);
    TavixRTChunk *chunk = item.default_chunk;
    // A frame that cannot be copied in whole leaves the combined document unwritten.
    STATUS framed = NOERROR;
    if (chunk && x.header && x.header->IsConnected) {
        chunk->InsertParagraph("Justify='Left' Below='Single' ", "Plain 10pt Default Sans Serif", nullptr, 0);
        framed = chunk->AppendRTItemInternal(x.header, 0, 0);  // inserted before the documents
        item.evaluation_note = x.header->Handle;
    }
    if (chunk && x.footer && x.footer->IsConnected) {
        const std::string marker = "[" + zvcollections::NoteMarker(x.footer->Handle) + "]";
        x.marker_notes.insert(x.footer->Handle);
        chunk->append = 1;  // after the body, whatever the header's insertion left
        chunk->AppendNewLines(0, 1);
        chunk->AppendText(marker.data(), static_cast<WORD>(marker.size()), "Plain 10pt");
        if (STATUS status = chunk->AppendRTItemInternal(x.footer, 1, 0); !framed) framed = status;
    }
    if (framed) {
        AddInLogMessageText("%s: The combined document could not be made", framed, x.session->product_name);
        if (!x.lost) x.lost = framed;
        return;
    }
    if (chunk) chunk->ConvertBitmaps("");
    PrepareItemRecords(&item);
    zvcollections::RenderItem(x, &item, x.file_name, nullptr, true);
}

}  // namespace

namespace zvcollections {

void Abandon(combined_export &x, const char *prefix, STATUS status) {
    PostStatus(prefix, status);
    x.collection->CloseAllDatabases();
    x.collection->LastStatus = COMBINED_ERR_NOT_MADE;
    x.collection->LastToolkitStatus = COMBINED_ERR_REFUSED;
}

void SuppressItemMessages(TavixRTItem *item) {
    item->SuppressMessages = 1;
    GlobalSuppressMessages = 1;
}

std::string UnidText(const UNIVERSALNOTEID &unid) {
    char text[33];
    std::snprintf(text, sizeof text, "%.8lX%.8lX%.8lX%.8lX", static_cast<unsigned long>(unid.File.Innards[1]),
                  static_cast<unsigned long>(unid.File.Innards[0]), static_cast<unsigned long>(unid.Note.Innards[1]),
                  static_cast<unsigned long>(unid.Note.Innards[0]));
    return text;
}

std::string DocumentKey(const std::string &database, const std::string &unid) { return database + '\n' + unid; }

DBHANDLE EntryDatabase(TavixCollection *c, const tavix_collection *e) {
    const WORD slot = c->CurrentSlot;
    const DBHANDLE db = c->GetAvailableDatabase(&e->link.File, 1) ? c->DatabaseHandles[c->CurrentSlot] : NULLHANDLE;
    c->CurrentSlot = slot;
    return db;
}

namespace {

const char *Separator(const combined_export &x) { return x.base_name.empty() ? "" : x.subdirectory ? "/" : "_"; }

// The name of a document's output after the base path and its separator, as the export's
// namer gives it, with the folder of the files beside it: the document's stem and the
// extension, numbered only when another file of the export took that name. "" when no
// name is free (logged).
const std::string &OutputName(combined_export &x, const std::string &database, const std::string &unid) {
    const std::string key = DocumentKey(database, unid);
    const auto known = x.outputs.find(key);
    if (known != x.outputs.end()) return known->second;
    const std::string stem = x.names.Stem(database, unid);
    const std::string before = x.base_path + Separator(x);
    const unsigned number = x.names.Give(key, [&](unsigned n) {
        return std::vector<std::string>{before + NumberedFileName(stem + x.extension, n),
                                        before + NumberedFileName(stem, n)};
    });
    if (!number)
        AddInLogMessageText("%s: No name of its own is left for the output of document %s of %s beside %s",
                            OSStatusFromErrno(EEXIST), x.session->product_name, unid.c_str(), database.c_str(),
                            (before + stem + x.extension).c_str());
    return x.outputs.emplace(key, number ? NumberedFileName(stem + x.extension, number) : std::string()).first->second;
}

}  // namespace

std::string DocumentOutput(combined_export &x, const std::string &database, const std::string &unid) {
    const std::string &name = OutputName(x, database, unid);
    return name.empty() ? std::string() : x.base_path + Separator(x) + name;
}

std::string DocumentLink(combined_export &x, const std::string *database, const std::string &unid, bool fromTable) {
    if (x.capsule == 1) {
        const size_t slash = x.file_name.find_last_of("/\\");
        const std::string file = slash == std::string::npos ? x.file_name : x.file_name.substr(slash + 1);
        const auto row = database ? x.row_of.find(DocumentKey(*database, unid)) : x.row_of_unid.find(unid);
        return file + "#capsuleDoc" +
               std::to_string(row == (database ? x.row_of.end() : x.row_of_unid.end()) ? 0 : row->second);
    }
    // Tables of contents sit beside the base path; documents share one folder. A document
    // named by its UNID alone is the first of that UNID (the one whose stem the UNID is).
    std::string link;
    if (!x.base_name.empty() && (fromTable || !x.subdirectory)) link = x.base_name + (x.subdirectory ? "/" : "_");
    if (!database) database = x.names.DatabaseOfStem(unid);
    const std::string name = database ? OutputName(x, *database, unid) : std::string();
    return link + (name.empty() ? unid + x.extension : name);
}

void PlanOutputs(combined_export &x) {
    TavixCollection *c = x.collection;
    for (tavix_collection *e = c->EntryHead ? c->EntryHead->GetNext(1, 1) : nullptr; e; e = e->GetNext(0, 1))
        if (const DBHANDLE db = EntryDatabase(c, e))
            OutputName(x, zvfiles::OutputNames::DatabaseName(db), UnidText(e->link.Note));
}

std::string OpeningMarker(const combined_export &x, DBHANDLE db, const std::string &unid, DWORD r, DWORD d) {
    char part[512];
    std::string m;
    std::snprintf(part, sizeof part, "<!--$hDB=%ld$unid=%s-->", static_cast<long>(db), unid.c_str());
    m += part;
    if (r > 1) m += "<hr width='100%'>";
    // The target of "#capsuleDoc%d" is the div that follows the bar: no empty anchor.
    const bool inlined = NavigationImageInline(x.data_images);
    std::string source;
    if (inlined)
        source = std::string("data:image/jpeg;base64,") + NavigationImageBase64();
    else
        source = x.kind == COMBINED_HTML ? "capsulenavbar.jpg" : "cid:_a_capsulenavbar";
    m += "<img src=\"" + source + "\"";
    std::snprintf(part, sizeof part,
                  " height=\"24\" width=\"95\" alt=\"Capsule Nav Bar\" border=\"0\" align='top' "
                  "usemap=\"#capsulemap%lu\"><span style=\"font-size: 16pt; font-family: Arial; \">%lu / %lu</span>",
                  static_cast<unsigned long>(r), static_cast<unsigned long>(r), static_cast<unsigned long>(d));
    m += part;
    const DWORD previous = r < 2 ? 1 : r - 1, next = r < d ? r + 1 : d;
    std::snprintf(part, sizeof part,
                  "<map name=\"capsulemap%lu\">"
                  "<area shape=\"rect\" coords=\"3,4,24,20\" alt=\"#1 (first)\" href=\"#capsuleDoc1\">"
                  "<area shape=\"rect\" coords=\"25,4,46,20\" alt=\"#%lu\" href=\"#capsuleDoc%lu\">"
                  "<area shape=\"rect\" coords=\"47,4,68,20\" alt=\"#%lu\" href=\"#capsuleDoc%lu\">"
                  "<area shape=\"rect\" coords=\"69,4,90,20\" alt=\"#%lu (last)\" href=\"#capsuleDoc%lu\">"
                  "</map><div id='capsuleDoc%lu'>",
                  static_cast<unsigned long>(r), static_cast<unsigned long>(previous),
                  static_cast<unsigned long>(previous), static_cast<unsigned long>(next),
                  static_cast<unsigned long>(next), static_cast<unsigned long>(d), static_cast<unsigned long>(d),
                  static_cast<unsigned long>(r));
    m += part;
    return m;
}

void PlanRows(combined_export &x) {
    DWORD r = 0;
    TavixCollection *c = x.collection;
    for (tavix_collection *e = c->EntryHead ? c->EntryHead->GetNext(1, 1) : nullptr; e; e = e->GetNext(0, 1)) {
        const std::string unid = UnidText(e->link.Note);
        x.row_of.emplace(DocumentKey(zvfiles::OutputNames::DatabaseName(EntryDatabase(c, e)), unid), ++r);
        x.row_of_unid.emplace(unid, r);
    }
}

std::string ClosingMarker(DWORD r) { return "</div><!--capsuleDoc" + std::to_string(r) + "-->"; }

std::string NoteMarker(NOTEHANDLE note) { return "<!--$hNote=" + std::to_string(static_cast<long>(note)) + "-->"; }

namespace {

// Puts an output into place with its files (a failure ends the export); one put where
// nothing stood that replaced no earlier file is noted, to be taken back whole if the
// export fails later.
void CommitOutput(combined_export &x, zvfiles::WholeFile &output) {
    struct stat st {};
    const bool existed = ::lstat(output.Path().c_str(), &st) == 0;
    x.failed = CloseExportFile(x.session, output, x.kind_name);
    const zvfiles::SideFiles::Made &beside = output.Beside().LastMade();
    if (x.failed || existed || beside.replaced) return;
    combined_made made;
    auto note = [&made, &st](const std::string &path) {
        if (::lstat(path.c_str(), &st) == 0) made.files.push_back({path, st.st_dev, st.st_ino});
    };
    note(output.Path());  // first, so that no output taken back names a file already gone
    for (const std::string &path : beside.files) note(path);
    made.folders = beside.folders;
    x.created.push_back(std::move(made));
}

// ERR_NOTE_CHANGED when a document of the combined document is no longer the version
// whose body went into it (each such one logged), else 0.
STATUS ChangedDocuments(const combined_export &x) {
    STATUS changed = NOERROR;
    for (const auto &[r, row] : x.rows) {
        UNIVERSALNOTEID id = row.id;
        NOTEID noteId = 0;
        ORIGINATORID now{};
        const STATUS st = NSFDbGetNoteInfoByUNID(row.db, &id, &noteId, &now, nullptr, nullptr);
        if (st == NOERROR && now.Sequence == row.version.Sequence &&
            std::memcmp(&now.SequenceTime, &row.version.SequenceTime, sizeof now.SequenceTime) == 0)
            continue;
        AddInLogMessageText("%s: Document %s could not be rendered: the combined document is not written",
                            ERR_NOTE_CHANGED, x.session->product_name, row.unid.c_str());
        changed = ERR_NOTE_CHANGED;
    }
    return changed;
}

}  // namespace

STATUS RenderItem(combined_export &x, TavixRTItem *item, const std::string &outputName, ORIGINATORID *originator,
                  bool combined) {
    TavixCollection *c = x.collection;
    if (x.failed) return NOERROR;  // an output was lost: the export ends
    // Output goes to a file when the export has a file name and no buffer of its own.
    const bool toFile = !x.file_name.empty() && !x.buffer;
    const std::string name = toFile ? outputName : std::string("0");
    // The export opens each output itself, so that it learns whether everything reached the
    // file. A body kept as MIME goes its own way in an HTML export (to the cache, no file).
    // An output whose temporary cannot be made (a folder the user may not write, a file
    // system that refuses new files) fails the export: the renderer would otherwise write
    // the final name itself, in place.
    const bool mimeBody = item->priv && item->priv->current_body &&
                          item->priv->current_body->value_type == TYPE_MIME_PART;
    // The file is made under a temporary name and renamed into place when whole.
    // A table of contents is held back until the outputs it lists are written; an output
    // under the name of a held one (the combined document after its table) replaces it.
    std::erase_if(x.held, [&name](const auto &held) { return held.first == name; });
    auto owned = std::make_unique<zvfiles::WholeFile>();
    zvfiles::WholeFile &output = *owned;
    FILE *file = nullptr;
    if (toFile && !(x.kind == COMBINED_HTML && mimeBody) && strncasecmp(name.c_str(), "<stdout>.", 9) != 0) {
        // A separate document's output is named by the export, the combined one by the caller.
        x.failed = BeginExportFile(x.session, output, name, x.kind_name, name != x.file_name);
        if (x.failed) return NOERROR;
        file = output.Stream();
    }
    // The pictures and attachments the render writes beside the output are renamed into
    // place with it, or removed with it when it fails.
    zvfiles::SideFiles::Scope beside(file ? &output.Beside() : zvfiles::SideFiles::Current());
    // Each render gets the buffer's whole capacity; the length written is what it left.
    DWORD room = x.capacity;
    DWORD *length = x.buffer ? &room : nullptr;
    const char *props2 = x.properties2.c_str();
    const WORD length2 = static_cast<WORD>(std::min<size_t>(x.properties2.size(), 0xFFFF));
    const WORD slot = static_cast<WORD>(c->CurrentSlot + 1);
    // A document's own output, and the combined document, are judged by what their render
    // met alone.
    const bool document = !combined && !x.rendering_table;
    if (!x.rendering_table) item->last_error = item->last_status = 0;
    if (x.kind == COMBINED_HTML) {
        item->SaveAsHTMLInternal(name.c_str(), x.format, props2, length2, x.buffer, length, toFile ? 1 : 0, c, nullptr,
                                 nullptr, nullptr, slot, file, nullptr, nullptr);
        // The HTML renderer leaves its text behind the buffer's record header.
        if (x.buffer) x.length = x.capacity > 8 ? static_cast<DWORD>(strnlen(x.buffer + 8, x.capacity - 8)) : 0;
    } else {
        const WORD length1 = static_cast<WORD>(std::min<size_t>(x.properties.size(), 0xFFFF));
        item->SaveAsMimeInternal(name.c_str(), x.html_header, nullptr, x.format, x.properties.c_str(), length1, props2,
                                 length2, x.buffer, length, 1, toFile ? 1 : 0, c, nullptr, nullptr,
                                 combined ? nullptr : originator, slot, 0, file, nullptr, nullptr);
        if (x.buffer) x.length = room;
    }
    // A picture the render could not write is the render's matter; an output file that
    // did not take all its text fails the export.
    if (!file) return NOERROR;
    // A render that could not read pictures or attachments for a failure of the system
    // (the store changed under it: a document saved again, deleted or replaced with its
    // file) would leave its output without them: a document's own output is not written
    // (the document is lost), nor is the combined document.
    if (!x.rendering_table && item->last_error && RenderSystemFailure(item->last_status)) {
        output.Discard();
        if (document) return item->last_status;
        AddInLogMessageText("%s: The combined document could not be made", item->last_status, x.session->product_name);
        x.failed = item->last_status;
        return NOERROR;
    }
    // The render reads each document's pictures and attachments again, from the note as
    // it is then: a document saved again or deleted since its body went in would be
    // written with another version's files, or without them. The combined document is
    // not written then.
    if (combined && !x.rendering_table)
        if (STATUS changed = ChangedDocuments(x)) {
            output.Discard();
            x.failed = changed;
            return NOERROR;
        }
    if (x.rendering_table) {
        x.failed = FlushExportFile(x.session, output, x.kind_name);
        if (!x.failed) x.held.emplace_back(name, std::move(owned));
        return NOERROR;
    }
    CommitOutput(x, output);
    return NOERROR;
}

void RemoveCreatedFiles(combined_export &x) {
    // The latest first: a file another output put at a name since stays, being no longer
    // the one recorded, and a folder goes only when empty.
    for (auto made = x.created.rbegin(); made != x.created.rend(); ++made) {
        for (const combined_made::file &f : made->files) {
            struct stat st {};
            if (::lstat(f.path.c_str(), &st) == 0 && st.st_dev == f.device && st.st_ino == f.inode)
                zvfiles::RemoveName(f.path);
        }
        for (auto folder = made->folders.rbegin(); folder != made->folders.rend(); ++folder) zvfiles::RemoveName(*folder);
    }
    x.created.clear();
    x.held.clear();
}

void CommitHeldTables(combined_export &x) {
    for (auto &[name, output] : x.held) {
        if (x.failed) break;
        CommitOutput(x, *output);
    }
    x.held.clear();
}

}  // namespace zvcollections

void TavixCollection::KeepRenderWithForm(const char *value) {
    const size_t n = value ? std::strlen(value) : 0;
    std::unique_ptr<char[]> copy(new char[n + 1]);
    if (n) std::memcpy(copy.get(), value, n);
    copy[n] = '\0';
    kept_render_with_form_ = std::move(copy);
    RenderWithForm = kept_render_with_form_.get();
}

void TavixCollection::SaveAsMIMEInternal(const char *fileName, WORD kind, const char *htmlHeader, const char *format,
                                         const char *properties, WORD length, const char *properties2, WORD length2,
                                         char *buffer, DWORD *bufferLength, int noBuffer,
                                         CollectionActOnTextProc actOnText, CollectionQueryLinkDataProc queryLinkData,
                                         TavixRTItem *header, TavixRTItem *footer) {
    // Step 1.
    if (!Session || !Session->ready) {
        LastToolkitStatus = COMBINED_ERR_SESSION;
        LastStatus = COMBINED_ERR_NOT_READY;
        return;
    }
    SuppressGuard suppressed;
    // The export keeps its folders open and their commit locks, once taken, to its end
    // (past the outputs it holds).
    zvfiles::RunFolders folders;
    combined_export x;
    RunningGuard running(this, &x);
    zvfiles::OutputNamesScope namesInUse(&Session->priv->output_names, &x.names);
    x.collection = this;
    x.session = Session;
    x.kind = kind == COMBINED_HTML || kind == COMBINED_MAIL_ARCHIVE ? kind : COMBINED_WEB_ARCHIVE;
    x.kind_name = x.kind == COMBINED_HTML ? "HTML" : x.kind == COMBINED_MAIL_ARCHIVE ? "Mail Archive (.eml)"
                                                                                      : "Web Archive (.mht)";
    x.file_name = fileName ? fileName : "";
    x.html_header = htmlHeader;
    x.format = format;
    x.header = header;
    x.footer = footer;

    // Step 2: the export's own copies of the property strings.
    if (properties2) x.properties2.assign(properties2, length2 ? strnlen(properties2, length2) : std::strlen(properties2));
    if (properties)
        x.properties.assign(properties, length ? strnlen(properties, length) : std::strlen(properties));
    else
        x.properties = x.properties2;
    if (queryLinkData) QueryLinkData = queryLinkData;
    if (actOnText) ActOnText = actOnText;
    if (!ActOnText)
        for (const char *key : {"OutputToEvent=", "OutputAllToEvent="}) {
            RemoveAll(x.properties, key);
            RemoveAll(x.properties2, key);
        }
    OSCurrentTIMEDATE(&x.started);
    ProcessedCount = 0;
    BYTE *block = nullptr;
    if (buffer && bufferLength) {
        x.buffer = buffer;
        x.capacity = *bufferLength;
        x.caller_buffer = true;
    } else if (!noBuffer) {
        block = TavixAllocatePtr(Session, __LINE__, kFileTag, kBlockSize, 1);
        x.buffer = reinterpret_cast<char *>(block);
        x.capacity = block ? kBlockSize : 0;
    }

    // Steps 3 to 5.
    SortCollection(nullptr, nullptr, nullptr, x.properties2.c_str());
    ChooseExtension(x);
    ReadOptions(x);
    DBHANDLE db = NULLHANDLE;
    if (EntryHead && GetAvailableDatabase(&EntryHead->link.File, 1)) db = DatabaseHandles[CurrentSlot];
    if (db) {
        ReadRenderWithForm(x);
        ReadCapsule(x);
        NameOutputs(x);
        x.properties2 += " PreserveSpaces='yes'" + zvcollections::PropertyPair("CollectionPrefix=", x.base_name) +
                         zvcollections::PropertyPair("Extension=", x.extension);
        x.last_report = x.started;
        // The documents' outputs are named in the walk's order before any is written (a
        // table of contents or a document's link may name a later one): the first
        // document of a UNID takes the UNID.
        if (x.capsule == 1)
            zvcollections::PlanRows(x);
        else
            zvcollections::PlanOutputs(x);
        // Steps 6 to 15.
        const bool tables = x.capsule != 0 && x.include_toc != 0;
        if ((!tables || zvcollections::WriteTablesOfContents(x, db)) && !x.failed) {
            // A table's records, loaded for its render, go back to the session's pool as
            // free blocks: as many as the collection has lines. The documents need few of
            // them, so the pool gives back what it holds beyond its usual spare rather than
            // keep them through the whole walk.
            if (tables) TavixFreeUpExcess(Session, 0, 0);
            WriteDocuments(x, db);
        }
        // A table of contents under the name of a combined document that was not made is
        // not put in its place.
        if (x.capsule == 1) std::erase_if(x.held, [&x](const auto &held) { return held.first == x.file_name; });
        zvcollections::CommitHeldTables(x);
        if (x.failed) {
            LastStatus = x.failed;
            zvcollections::RemoveCreatedFiles(x);
        } else if (x.lost) {
            LastStatus = x.lost;
        }
    }

    // Step 16.
    if (block) TavixDeallocatePtr(Session, block);
    // The combined document's records, all the documents' bodies, likewise go back to the
    // pool when rendered; the export is done with them.
    TavixFreeUpExcess(Session, 0, 0);
    if (x.caller_buffer) *bufferLength = x.length;
}

void TavixCollection::SaveAsMIMEInternal(const char *fileName, WORD kind, const char *htmlHeader, const char *format,
                                         const char *properties, WORD length, const char *properties2, WORD length2,
                                         char *buffer, DWORD *bufferLength, int noBuffer,
                                         CollectionQueryLinkDataProc queryLinkData, TavixRTItem *header,
                                         TavixRTItem *footer) {
    SaveAsMIMEInternal(fileName, kind, htmlHeader, format, properties, length, properties2, length2, buffer,
                       bufferLength, noBuffer, nullptr, queryLinkData, header, footer);
}

// ---- The members ----

void TavixCollection::ExportToWebArchive(const char *fileName, const char *htmlHeader, const char *format,
                                         const char *properties, WORD length, const char *properties2, WORD length2,
                                         CollectionQueryLinkDataProc queryLinkData, TavixRTItem *header,
                                         TavixRTItem *footer) {
    if (Refused(this, fileName, kWebArchiveRule)) return;
    SaveAsMIMEInternal(fileName, COMBINED_WEB_ARCHIVE, htmlHeader, format, properties, length, properties2, length2,
                       nullptr, nullptr, 1, queryLinkData, header, footer);
}

void TavixCollection::ExportToMailArchive(const char *fileName, const char *htmlHeader, const char *format,
                                          const char *properties, WORD length, const char *properties2, WORD length2,
                                          CollectionQueryLinkDataProc queryLinkData, TavixRTItem *header,
                                          TavixRTItem *footer) {
    if (Refused(this, fileName, kMailArchiveRule)) return;
    SaveAsMIMEInternal(fileName, COMBINED_MAIL_ARCHIVE, htmlHeader, format, properties, length, properties2, length2,
                       nullptr, nullptr, 1, queryLinkData, header, footer);
}

void TavixCollection::ExportToHTML(const char *fileName, const char *format, const char *properties2, WORD length2,
                                   CollectionQueryLinkDataProc queryLinkData, TavixRTItem *header,
                                   TavixRTItem *footer) {
    if (Refused(this, fileName, kHtmlRule)) return;
    SaveAsMIMEInternal(fileName, COMBINED_HTML, nullptr, format, nullptr, 0, properties2, length2, nullptr, nullptr, 1,
                       queryLinkData, header, footer);
}

void TavixCollection::GenerateWebArchive(const char *htmlHeader, const char *format, const char *properties,
                                         WORD length, const char *properties2, WORD length2, char *buffer,
                                         DWORD *bufferLength, CollectionQueryLinkDataProc queryLinkData,
                                         CollectionActOnTextProc actOnText, TavixRTItem *header,
                                         TavixRTItem *footer) {
    SaveAsMIMEInternal(nullptr, COMBINED_WEB_ARCHIVE, htmlHeader, format, properties, length, properties2, length2,
                       buffer, bufferLength, 0, actOnText, queryLinkData, header, footer);
}

void TavixCollection::GenerateHTML(const char *format, const char *properties2, WORD length2, char *buffer,
                                   DWORD *bufferLength, CollectionQueryLinkDataProc queryLinkData,
                                   CollectionActOnTextProc actOnText, TavixRTItem *header, TavixRTItem *footer) {
    SaveAsMIMEInternal(nullptr, COMBINED_HTML, nullptr, format, nullptr, 0, properties2, length2, buffer, bufferLength,
                       0, actOnText, queryLinkData, header, footer);
}

void TavixCollection::GenerateHTML(const char *format, const char *properties2, WORD length2, char *buffer,
                                   DWORD *bufferLength, CollectionQueryLinkDataProc queryLinkData,
                                   TavixRTItem *header, TavixRTItem *footer) {
    GenerateHTML(format, properties2, length2, buffer, bufferLength, queryLinkData, nullptr, header, footer);
}

// ---- The attachment variants ----

namespace {

// The database and note of AttachDBHandle= and AttachNoteHandle=, only when the platform
// knows them as an open database and a note open in it.
bool AttachTarget(const std::string &properties2, DBHANDLE *db, NOTEHANDLE *note) {
    std::string dbText, noteText;
    if (!Option(properties2, "AttachDBHandle=", &dbText) || !Option(properties2, "AttachNoteHandle=", &noteText))
        return false;
    const unsigned long dbValue = std::strtoul(dbText.c_str(), nullptr, 10);
    const unsigned long noteValue = std::strtoul(noteText.c_str(), nullptr, 10);
    if (!dbValue || !noteValue || dbValue > 0xFFFFFFFFul || noteValue > 0xFFFFFFFFul) return false;
    *db = static_cast<DBHANDLE>(dbValue);
    *note = static_cast<NOTEHANDLE>(noteValue);
    DBHANDLE owner = NULLHANDLE;
    DBID id{};
    if (NSFDbIDGet(*db, &id) != NOERROR) return false;
    NSFNoteGetInfo(*note, _NOTE_DB, &owner);
    return owner == *db;
}

void ExportToAttachment(TavixCollection *c, const char *fileName, WORD kind, const char *htmlHeader,
                        const char *format, const char *properties, WORD length, const char *properties2,
                        WORD length2, CollectionQueryLinkDataProc queryLinkData, TavixRTItem *header,
                        TavixRTItem *footer) {
    ZADLsiSession *session = c->Session;
    if (!session) return;
    BYTE *block = TavixAllocatePtr(session, __LINE__, kFileTag, kBlockSize, 1);
    if (!block) return;
    char *buffer = reinterpret_cast<char *>(block);
    DWORD written = kBlockSize;
    c->SaveAsMIMEInternal(fileName, kind, htmlHeader, format, properties, length, properties2, length2, buffer,
                          &written, 0, queryLinkData, header, footer);
    // The HTML renderer leaves its text behind the buffer's record header.
    const char *data = kind == COMBINED_HTML ? buffer + 8 : buffer;
    std::string options;
    if (properties2) options.assign(properties2, length2 ? strnlen(properties2, length2) : std::strlen(properties2));
    const char *name = fileName ? fileName : "";
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    if (written && AttachTarget(options, &db, &note)) {
        const STATUS status = CreateAttachmentBackendFromBuffer(db, note, name, data, written);
        if (kind == COMBINED_HTML)
            AddInLogMessageText("%s: attached file '%s' with length %ld at %d in %s", status, session->product_name,
                                name, static_cast<long>(written), __LINE__, kFileTag);
    } else {
        AddInLogMessageText("%s: failed to attach file '%s' with length %ld at %d in %s", 0, session->product_name,
                            name, static_cast<long>(written), __LINE__, kFileTag);
    }
    TavixDeallocatePtr(session, block);
}

}  // namespace

void TavixCollection::ExportToWebArchiveAttachment(const char *fileName, const char *htmlHeader, const char *format,
                                                   const char *properties, WORD length, const char *properties2,
                                                   WORD length2, CollectionQueryLinkDataProc queryLinkData,
                                                   TavixRTItem *header, TavixRTItem *footer) {
    if (Refused(this, fileName, kWebArchiveRule)) return;
    ExportToAttachment(this, fileName, COMBINED_WEB_ARCHIVE, htmlHeader, format, properties, length, properties2,
                       length2, queryLinkData, header, footer);
}

void TavixCollection::ExportToHTMLAttachment(const char *fileName, const char *format, const char *properties2,
                                             WORD length2, CollectionQueryLinkDataProc queryLinkData,
                                             TavixRTItem *header, TavixRTItem *footer) {
    if (Refused(this, fileName, kHtmlRule)) return;
    ExportToAttachment(this, fileName, COMBINED_HTML, nullptr, format, nullptr, 0, properties2, length2,
                       queryLinkData, header, footer);
}
