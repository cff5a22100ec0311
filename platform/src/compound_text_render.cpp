// CompoundTextAddRenderedNote: a document rendered through its form. The form body's
// records are copied in order; each field is replaced by the document's value of that
// field, and each subform reference by the subform's body, rendered the same way. A form
// stored in the document keeps its body in "$Body_StoredForm" (older documents: "$Body")
// and its subforms in "$Body_StoredSubform1" to "$Body_StoredSubform24", in the order the
// references come; a database form's subforms are the database's, found by name or by
// their formula. Paragraph definition ids are renumbered per copied stream (the form body,
// each subform, each rich-text value) so that no stream redefines another's, and font
// faces of other notes are mapped into the target note's font table.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cd_walk.h"
#include "compound_text.h"
#include "item_values.h"
#include "zvp/compound.h"
#include "zvp/database.h"
#include "zvp/design.h"
#include "zvp/formula.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace zvp {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Forms only: excludes every other kind of form-class design note.
constexpr char kStrictFormPattern[] = "-FQMUGXWy#i:|@0nK;g~%z^";
constexpr char kSubformPattern[] = "+U";
constexpr char kBodyItem[] = "$Body";
constexpr char kStoredFormBody[] = "$Body_StoredForm";
constexpr char kStoredSubformBody[] = "$Body_StoredSubform";
constexpr int kStoredSubforms = 24;
// Subforms inside subforms: deeper references (a subform that includes itself) stay as
// they are.
constexpr int kSubformDepth = 8;
constexpr size_t kFieldFixed = 40;
constexpr size_t kHotspotFixed = 16;

WORD Get16(const uint8_t *p) {
    WORD v;
    std::memcpy(&v, p, 2);
    return v;
}
void Put16(uint8_t *p, WORD v) { std::memcpy(p, &v, 2); }

bool IsFieldConstruct(WORD sig) { return sig == SIG_CD_FIELD || sig == SIG_CD_EMBEDDEDCTL; }
bool IsCompanion(WORD sig) {
    return sig == SIG_CD_EXTFIELD || sig == SIG_CD_EXT2FIELD || sig == SIG_CD_EMBEDDEDCTL || sig == SIG_CD_FIELDHINT;
}
// The construct a BEGIN or END record brackets (0 for other records).
WORD Bracketed(const RecordView &r, WORD which) {
    return r.signature == which && r.length >= 6 ? Get16(r.data + 4) : 0;
}
bool IsHotspotBegin(WORD sig) { return sig == SIG_CD_HOTSPOTBEGIN || sig == SIG_CD_V4HOTSPOTBEGIN; }
bool IsHotspotEnd(WORD sig) { return sig == SIG_CD_HOTSPOTEND || sig == SIG_CD_V4HOTSPOTEND; }
bool IsSubformHotspot(const RecordView &r) {
    return IsHotspotBegin(r.signature) && r.length >= kHotspotFixed && Get16(r.data + 4) == HOTSPOTREC_TYPE_SUBFORM;
}

// A subform reference starting at record i: its hotspot begin, through the matching hotspot
// end, within the BEGIN and END that bracket it when they do. Sets *hotspot to the hotspot
// begin and *last to the reference's last record; false when no reference starts at i.
bool SubformReferenceAt(const std::vector<RecordView> &recs, size_t i, size_t *hotspot, size_t *last) {
    const bool bracketed = IsHotspotBegin(Bracketed(recs[i], SIG_CD_BEGIN));
    const size_t h = bracketed ? i + 1 : i;
    if (h >= recs.size() || !IsSubformHotspot(recs[h])) return false;
    size_t end = h + 1;
    for (int depth = 1; end < recs.size(); ++end) {
        if (IsHotspotBegin(recs[end].signature)) ++depth;
        if (IsHotspotEnd(recs[end].signature) && --depth == 0) break;
    }
    if (end >= recs.size()) return false;  // unterminated: copied as it stands
    if (bracketed && end + 1 < recs.size() && IsHotspotBegin(Bracketed(recs[end + 1], SIG_CD_END))) ++end;
    *hotspot = h;
    *last = end;
    return true;
}

// The composite records of a note's items of that name, in item order; a damaged value
// gives ERR_BAD_VALUE.
STATUS BodyRecords(Note &n, std::string_view name, std::vector<RecordView> *recs) {
    for (Item &it : n.items) {
        if (it.deleted() || !ItemNameIs(it, name) || ValueType(it) != TYPE_COMPOSITE) continue;
        auto v = ValueBytes(it);
        STATUS st = WalkRecords(v.subspan(2), [&](const RecordView &r) {
            recs->push_back(r);
            return NOERROR;
        });
        if (st) return st;
    }
    return NOERROR;
}

bool HasItem(Note &n, const char *name) { return FirstItemNamed(n, name) != nullptr; }
bool HasComposite(Note &n, const char *name) {
    Item *it = FirstItemNamed(n, name);
    return it && ValueType(*it) == TYPE_COMPOSITE;
}

// The text a computed subform's formula gives for the document ("" when it gives none).
std::string EvaluateName(const uint8_t *compiled, size_t length, NOTEHANDLE doc) {
    std::string name;
    HCOMPUTE compute = nullptr;
    std::vector<uint8_t> formula(compiled, compiled + length);  // the record need not be aligned
    if (length == 0 || NSFComputeStart(0, formula.data(), &compute)) return name;
    DHANDLE result = 0;
    WORD resultLength = 0;
    if (NSFComputeEvaluate(compute, doc, &result, &resultLength, nullptr, nullptr, nullptr) == NOERROR && result) {
        const auto *p = static_cast<const unsigned char *>(OSLockObject(result));
        WORD type = 0;
        if (p && resultLength >= 2) {
            std::memcpy(&type, p, 2);
            auto v = DecodeValue(type, p + 2, resultLength - 2u);
            if (v && v->type == formula::ValueType::Text && !v->texts.empty()) name = v->texts.front();
        }
        OSUnlockObject(result);
        OSMemFree(result);
    }
    NSFComputeStop(compute);
    return name;
}

// One copied stream: its note's face map, its paragraph ids as renumbered, and its current
// paragraph reference (as renumbered) for the layout to go on in after a value or subform.
struct Stream {
    FaceMap faces;
    std::map<WORD, WORD> pabs;
    WORD reference = 0;
};

// Where the form's body is: the note that holds it, the item's name, and whether it is the
// document's stored form (whose subforms are stored with it).
struct FormSource {
    Note *note = nullptr;
    const char *body = kBodyItem;
    bool stored = false;
};

class Renderer {
public:
    Renderer(CompoundContext &c, Note &doc, const FormSource &form) : c_(c), doc_(doc), form_(form) {}

    STATUS Run() {
        std::vector<RecordView> recs;
        if (STATUS st = BodyRecords(*form_.note, form_.body, &recs)) return st;
        Stream formStream{MergeFontTable(c_, *form_.note), {}};
        return CopyBody(formStream, recs, 0);
    }

private:
    STATUS CopyBody(Stream &s, const std::vector<RecordView> &recs, int depth) {
        std::vector<size_t> pending;  // field companions not yet known to belong to a field
        bool afterField = false;      // companions now following a field belong to it
        auto flush = [&] {
            if (!afterField)
                for (size_t i : pending) Copy(s, recs[i]);
            pending.clear();
            afterField = false;
        };
        for (size_t i = 0; i < recs.size(); ++i) {
            const RecordView &r = recs[i];
            size_t hotspot = 0, last = 0;
            if (SubformReferenceAt(recs, i, &hotspot, &last)) {
                flush();
                if (!Subform(s, recs[hotspot], depth))
                    for (size_t k = i; k <= last; ++k) Copy(s, recs[k]);
                i = last;
            } else if (IsFieldConstruct(Bracketed(r, SIG_CD_BEGIN))) {
                flush();
                size_t end = i + 1;
                for (int depth = 1; end < recs.size(); ++end) {
                    if (IsFieldConstruct(Bracketed(recs[end], SIG_CD_BEGIN))) ++depth;
                    if (IsFieldConstruct(Bracketed(recs[end], SIG_CD_END)) && --depth == 0) break;
                }
                const RecordView *field = nullptr;
                for (size_t k = i + 1; k < end && k < recs.size() && !field; ++k)
                    if (recs[k].signature == SIG_CD_FIELD) field = &recs[k];
                if (field) {
                    Value(s, *field);
                } else {
                    for (size_t k = i; k <= end && k < recs.size(); ++k) Copy(s, recs[k]);
                }
                i = end;
            } else if (IsCompanion(r.signature)) {
                pending.push_back(i);
            } else if (r.signature == SIG_CD_FIELD) {
                pending.clear();
                Value(s, r);
                afterField = true;
            } else {
                flush();
                Copy(s, r);
            }
        }
        flush();
        return NOERROR;
    }

    // Renders the subform a reference names in its place; false when there is none to
    // render (the reference is then kept as it stands).
    bool Subform(Stream &outer, const RecordView &hotspot, int depth) {
        if (depth >= kSubformDepth) return false;
        std::vector<RecordView> recs;
        Note *note = nullptr;
        NOTEHANDLE opened = 0;
        if (form_.stored) {
            // The stored copies come in the order of the references.
            if (++storedSubforms_ > kStoredSubforms) return false;
            const std::string item = kStoredSubformBody + std::to_string(storedSubforms_);
            if (!HasComposite(doc_, item.c_str()) || BodyRecords(doc_, item, &recs)) return false;
            note = &doc_;
        } else {
            const std::string name = SubformName(hotspot);
            NOTEID id = 0;
            if (name.empty() ||
                NIFFindDesignNoteExt(form_.note->hDb, name.c_str(), NOTE_CLASS_FORM, kSubformPattern, &id, 0) ||
                NSFNoteOpen(form_.note->hDb, id, 0, &opened))
                return false;
            note = FindNote(opened);
            // A damaged subform body gives what it holds up to the damage.
            if (note) BodyRecords(*note, kBodyItem, &recs);
        }
        if (note) {
            Stream inner{MergeFontTable(c_, *note), {}};
            CopyBody(inner, recs, depth + 1);
            // The form's text after the subform goes on in the form's own paragraph style.
            if (outer.reference) AppendPabReference(c_, outer.reference);
        }
        if (opened) NSFNoteClose(opened);
        return note != nullptr;
    }

    // The subform a reference names: its data is the name, or with the formula flag a
    // formula that computes it for the document.
    std::string SubformName(const RecordView &hotspot) {
        const uint8_t *p = hotspot.data;
        DWORD flags = 0;
        std::memcpy(&flags, p + 8, 4);
        const size_t length = std::min<size_t>(Get16(p + 12), hotspot.length - kHotspotFixed);
        const uint8_t *data = p + kHotspotFixed;
        if (flags & HOTSPOTREC_RUNFLAG_FORMULA) return EvaluateName(data, length, doc_.self);
        const auto *text = reinterpret_cast<const char *>(data);
        return std::string(text, strnlen(text, length));
    }

    WORD MapPab(Stream &s, WORD id) {
        auto it = s.pabs.find(id);
        if (it != s.pabs.end()) return it->second;
        WORD mapped = c_.pabMax < 0xFFFF ? ++c_.pabMax : id;
        s.pabs.emplace(id, mapped);
        return mapped;
    }

    void MapFace(Stream &s, uint8_t *fontId) {
        if (*fontId >= FONT_FACE_FIRST_TABLE) *fontId = s.faces[*fontId];
    }

    // Copies a record with its paragraph ids and font faces mapped for the stream.
    void Copy(Stream &s, const RecordView &r) {
        std::vector<uint8_t> rec(r.data, r.data + r.length);
        uint8_t *p = rec.data();
        size_t len = rec.size();
        auto pab = [&](size_t at) {
            if (len >= at + 2) Put16(p + at, MapPab(s, Get16(p + at)));
        };
        auto face = [&](size_t at) {
            if (len >= at + 4) MapFace(s, p + at);
        };
        switch (r.signature) {
            case SIG_CD_PABREFERENCE:
                pab(2);
                if (len >= 4) s.reference = Get16(p + 2);
                break;
            case SIG_CD_PABDEFINITION:
            case SIG_CD_PABHIDE: pab(4); break;
            case SIG_CD_PABFORMULAREF:
                pab(2);
                pab(4);
                break;
            case SIG_CD_STYLENAME: {
                pab(8);
                DWORD flags = 0;
                if (len >= 8) std::memcpy(&flags, p + 4, 4);
                if (flags & STYLE_FLAG_FONTID) face(sizeof(CDSTYLENAME));
                break;
            }
            // Every other record that names a font by a FONTID (word and byte forms: the
            // native offsets are the stored ones).
            case SIG_CD_TEXT:
            case SIG_CD_RTLTEXT: face(offsetof(CDTEXT, FontID)); break;
            case SIG_CD_TEXTEFFECT:
            case SIG_CD_TEXTEFFECT_FFE5: face(offsetof(CDTEXTEFFECT, FontID)); break;
            case SIG_CD_LAYOUTTEXT:
            case SIG_CD_LAYOUTFIELD: face(offsetof(CDLAYOUTTEXT, FontID)); break;
            case SIG_CD_BUTTON: face(offsetof(CDBUTTON, FontID)); break;
            case SIG_CD_BAR: face(offsetof(CDBAR, FontID)); break;
            case SIG_CD_KEYWORD: face(offsetof(CDKEYWORD, FontID)); break;
            case SIG_CD_CAPTION: face(offsetof(CDCAPTION, FontID)); break;
            case SIG_CD_HEADERFOOTER: face(offsetof(CDHEADERFOOTER, FontID)); break;
            case SIG_CD_FIELD: face(offsetof(CDFIELD, FontID)); break;
            case SIG_CD_PLACEHOLDER:
                face(offsetof(CDPLACEHOLDER, FontID));
                face(offsetof(CDPLACEHOLDER, SubFont1));
                face(offsetof(CDPLACEHOLDER, SubFont2));
                break;
            case SIG_CD_TABLEDATAEXTENSION: face(sizeof(CDTABLEDATAEXTENSION)); break;  // the tab-label font
            default: break;
        }
        AppendRecord(c_, p, len);
    }

    // The document's value of the field in place of the field's records.
    void Value(Stream &formStream, const RecordView &field) {
        const uint8_t *p = field.data;
        if (field.length < kFieldFixed) return;
        size_t nameAt = kFieldFixed + Get16(p + 24) + Get16(p + 26) + Get16(p + 30);
        size_t nameLen = Get16(p + 32);
        if (nameAt + nameLen > field.length || nameLen == 0) return;
        std::string name(reinterpret_cast<const char *>(p + nameAt), nameLen);
        if (Get16(p + 6) == TYPE_COMPOSITE && RichValue(formStream, name)) return;
        bool present = false;
        std::string text = ItemTextJoined(doc_.self, name.c_str(), ", ", &present);
        uint8_t font[4];
        std::memcpy(font, p + 20, 4);
        MapFace(formStream, font);
        FONTID fontId;
        std::memcpy(&fontId, font, 4);
        AppendTextRuns(c_, fontId, text);
    }

    // Copies the records of the document's rich-text items of that name; false when the
    // document holds the field in another type (shown as text then).
    bool RichValue(const Stream &formStream, const std::string &name) {
        bool other = false, any = false;
        for (Item &it : doc_.items)
            if (!it.deleted() && ItemNameIs(it, name)) (ValueType(it) == TYPE_COMPOSITE ? any : other) = true;
        if (!any) return !other;  // missing: nothing; held in another type: as text
        if (!docFaces_) docFaces_ = MergeFontTable(c_, doc_);
        Stream value{*docFaces_, {}};
        for (Item &it : doc_.items) {
            if (it.deleted() || !ItemNameIs(it, name) || ValueType(it) != TYPE_COMPOSITE) continue;
            auto v = ValueBytes(it);
            // A damaged value contributes its sound leading records.
            WalkRecords(v.subspan(2), [&](const RecordView &r) {
                Copy(value, r);
                return NOERROR;
            });
        }
        // The form's text after the field goes on in the form's own paragraph style.
        if (formStream.reference) AppendPabReference(c_, formStream.reference);
        return true;
    }

    CompoundContext &c_;
    Note &doc_;
    FormSource form_;
    std::optional<FaceMap> docFaces_;
    int storedSubforms_ = 0;  // stored subform copies taken so far
};

// The form to render through: the given form; the document's stored form, when the document
// holds one ("$Body_StoredForm", "$Body" or "$TITLE"; without its body the rendering fails,
// it never falls back to another form); the form its "Form" item names; or the default form.
// A form note opened here is left in *opened for the caller to close.
STATUS FindForm(Note &doc, NOTEHANDLE hForm, FormSource *form, NOTEHANDLE *opened) {
    if (hForm) {
        form->note = FindNote(hForm);
        return form->note ? NOERROR : ERR_INVALID_HANDLE;
    }
    if (HasItem(doc, kStoredFormBody) || HasItem(doc, kBodyItem) || HasItem(doc, "$TITLE")) {
        form->note = &doc;
        form->stored = true;
        if (HasComposite(doc, kStoredFormBody)) form->body = kStoredFormBody;
        else if (HasComposite(doc, kBodyItem)) form->body = kBodyItem;
        else return ERR_COMPOUND_TEXT;
        return NOERROR;
    }
    char formName[MAXITEMNAME + 1] = {};
    NSFItemGetText(doc.self, "Form", formName, sizeof formName);
    NOTEID id = 0;
    STATUS st = ERR_NOT_FOUND;
    if (formName[0]) st = NIFFindDesignNoteExt(doc.hDb, formName, NOTE_CLASS_FORM, kStrictFormPattern, &id, 0);
    if (st) st = NSFDbGetSpecialNoteID(doc.hDb, SPECIAL_ID_DEFAULT_FORM, &id);
    if (st) return ERR_COMPOUND_TEXT;
    if ((st = NSFNoteOpen(doc.hDb, id, 0, opened))) return st;
    form->note = FindNote(*opened);
    return form->note ? NOERROR : ERR_COMPOUND_TEXT;
}

}  // namespace
}  // namespace zvp

using namespace zvp;

extern "C" STATUS CompoundTextAddRenderedNote(HANDLE hCompound, NOTEHANDLE hDoc, NOTEHANDLE hForm, DWORD) {
    Lock lock(LayerMutex());
    CompoundContext *c = FindCompound(hCompound);
    Note *doc = FindNote(hDoc);
    if (!c || !doc) return ERR_INVALID_HANDLE;
    STATUS st = NOERROR;
    if (CompoundTestHookFails("CompoundTextAddRenderedNote", &st)) return st;
    FormSource form;
    NOTEHANDLE opened = 0;
    if ((st = FindForm(*doc, hForm, &form, &opened))) return st;
    // A failure leaves the context as it was.
    size_t size = c->records.size();
    WORD pabMax = c->pabMax;
    std::vector<CDFACE> fonts = c->fonts;
    bool fontsChanged = c->fontsChanged;
    st = Renderer(*c, *doc, form).Run();
    if (st) {
        c->records.resize(size);
        c->pabMax = pabMax;
        c->fonts = std::move(fonts);
        c->fontsChanged = fontsChanged;
    }
    if (opened) NSFNoteClose(opened);
    return st;
}
