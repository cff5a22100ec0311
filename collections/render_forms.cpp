// Render forms of a collection: the form with which an export renders a document of a
// given form, looked up once per slot and form name and kept open with its background
// colour.
#include <cstring>

#include "collections/collection.h"
#include "import/html/design_lookup.h"
#include "toolkit/records/colors.h"
#include "toolkit/records/generator_support.h"
#include "toolkit/session/helper_text.h"
#include "toolkit/session/utilities.h"
#include "zvp/note.h"

using zvhelpers::CopyBounded;
using zvhelpers::EqualsNoCase;

namespace {

constexpr const char *kWhite = "#ffffff";
constexpr size_t kUnidDigits = 32;

// Appends n bytes of text to the name being built in target (size bytes), cut to fit.
void AppendBounded(char *target, size_t size, size_t &used, const char *text, size_t n) {
    const size_t room = used + 1 < size ? size - 1 - used : 0;
    const size_t take = n < room ? n : room;
    std::memcpy(target + used, text, take);
    used += take;
    target[used] = '\0';
}

void AppendBounded(char *target, size_t size, size_t &used, const char *text) {
    AppendBounded(target, size, used, text, std::strlen(text));
}

// The form to look for: the form name and suffix, RenderWithForm with each '*' standing for
// the form name, or RenderWithForm itself.
void FormToLookFor(const char *renderWith, const char *formName, const char *suffix, char *target, size_t size) {
    size_t used = 0;
    target[0] = '\0';
    if (!renderWith || !*renderWith) {
        AppendBounded(target, size, used, formName);
        AppendBounded(target, size, used, suffix ? suffix : "");
        return;
    }
    const char *at = renderWith;
    for (const char *star; (star = std::strchr(at, '*')) != nullptr; at = star + 1) {
        AppendBounded(target, size, used, at, static_cast<size_t>(star - at));
        AppendBounded(target, size, used, formName);
    }
    AppendBounded(target, size, used, at);
}

void ReadColor(form_cache_node *node) {
    CopyBounded(node->background_color, sizeof node->background_color, kWhite);
    GetBackgroundFormColor(node->form_note, node->background_color, sizeof node->background_color);
}

// Opens the form note of a node that knows its note id; a form that does not open is
// forgotten.
void OpenFormNote(DBHANDLE db, form_cache_node *node) {
    if (NSFNoteOpen(db, node->form_note_id, 0, &node->form_note)) {
        node->form_note = 0;
        node->form_note_id = 0;
        return;
    }
    ReadColor(node);
}

}  // namespace

NOTEHANDLE TavixCollection::RenderFormHandle(const char *formName, const char *suffix, char *color) {
    if (color) CopyBounded(color, COLL_COLOR_SIZE, kWhite);
    if (!formName) formName = "";
    if (CurrentSlot >= COLL_DATABASE_SLOTS || !DatabaseHandles[CurrentSlot]) return 0;
    if (!*formName && (!RenderWithForm || !*RenderWithForm)) return 0;
    const DBHANDLE db = DatabaseHandles[CurrentSlot];

    form_cache_node **tail = &FormCache[CurrentSlot];
    for (form_cache_node *node = *tail; node; tail = &node->next, node = node->next) {
        if (!EqualsNoCase(node->form_name, formName)) continue;
        if (node->form_note_id && !node->form_note) OpenFormNote(db, node);
        if (color) CopyBounded(color, COLL_COLOR_SIZE, node->background_color);
        return node->form_note;
    }

    auto *node = new form_cache_node{};
    node->form_name = new char[std::strlen(formName) + 1];
    std::strcpy(node->form_name, formName);
    CopyBounded(node->background_color, sizeof node->background_color, kWhite);
    *tail = node;

    char *wanted = Session ? Session->scratch2 : nullptr;
    if (wanted) {
        FormToLookFor(RenderWithForm, formName, suffix, wanted, ZV_SCRATCH_SIZE);
        UNID unid{};
        const bool byUnid = RenderWithForm && *RenderWithForm && !std::strchr(RenderWithForm, '*') &&
                            std::strlen(wanted) == kUnidDigits && IsAllHex(wanted, kUnidDigits) &&
                            zvgen::ReadUnid(wanted, &unid);
        if (byUnid) {
            if (NSFNoteOpenByUNID(db, &unid, 0, &node->form_note) == NOERROR) {
                NSFNoteGetInfo(node->form_note, _NOTE_ID, &node->form_note_id);
                ReadColor(node);
            } else {
                node->form_note = 0;
            }
        } else {
            NOTEID id = 0;
            if (FormExists(Session, db, wanted, &id) || FormExists(Session, db, formName, &id)) {
                node->form_note_id = id;
                OpenFormNote(db, node);
            }
        }
    }
    if (color) CopyBounded(color, COLL_COLOR_SIZE, node->background_color);
    return node->form_note;
}

void TavixCollection::FreeFormCache(WORD slot) {
    if (slot >= COLL_DATABASE_SLOTS) return;
    while (form_cache_node *node = FormCache[slot]) {
        FormCache[slot] = node->next;
        if (node->form_note) NSFNoteClose(node->form_note);
        delete[] node->form_name;
        delete node;
    }
}
