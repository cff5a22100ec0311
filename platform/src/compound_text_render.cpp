// CompoundTextAddRenderedNote: a document rendered through its form. The form body's
// records are copied in order; each field is replaced by the document's value of that
// field. Paragraph definition ids are renumbered per copied stream (the form body, each
// rich-text value) so that no stream redefines another's, and font faces of other notes
// are mapped into the target note's font table.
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
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace zvp {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Forms only: excludes every other kind of form-class design note.
constexpr char kStrictFormPattern[] = "-FQMUGXWy#i:|@0nK;g~%z^";
constexpr char kBodyItem[] = "$Body";
constexpr size_t kFieldFixed = 40;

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

// One copied stream: its note's face map and its paragraph ids as renumbered.
struct Stream {
    FaceMap faces;
    std::map<WORD, WORD> pabs;
};

class Renderer {
public:
    Renderer(CompoundContext &c, Note &doc, Note &form) : c_(c), doc_(doc), form_(form) {}

    STATUS Run() {
        Stream formStream{MergeFontTable(c_, form_), {}};
        std::vector<RecordView> recs;
        for (Item &it : form_.items) {
            if (it.deleted() || !ItemNameIs(it, kBodyItem) || ValueType(it) != TYPE_COMPOSITE) continue;
            auto v = ValueBytes(it);
            STATUS st = WalkRecords(v.subspan(2), [&](const RecordView &r) {
                recs.push_back(r);
                return NOERROR;
            });
            if (st) return st;
        }
        return CopyBody(formStream, recs);
    }

private:
    STATUS CopyBody(Stream &s, const std::vector<RecordView> &recs) {
        std::vector<size_t> pending;  // field companions not yet known to belong to a field
        bool afterField = false;      // companions now following a field belong to it
        auto flush = [&] {
            if (!afterField)
                for (size_t i : pending) Copy(s, recs[i], true);
            pending.clear();
            afterField = false;
        };
        for (size_t i = 0; i < recs.size(); ++i) {
            const RecordView &r = recs[i];
            if (IsFieldConstruct(Bracketed(r, SIG_CD_BEGIN))) {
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
                    for (size_t k = i; k <= end && k < recs.size(); ++k) Copy(s, recs[k], true);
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
                Copy(s, r, true);
            }
        }
        flush();
        return NOERROR;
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
    void Copy(Stream &s, const RecordView &r, bool formStream) {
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
                if (formStream && len >= 4) formPab_ = Get16(p + 2);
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
        if (Get16(p + 6) == TYPE_COMPOSITE && RichValue(name)) return;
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
    bool RichValue(const std::string &name) {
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
                Copy(value, r, false);
                return NOERROR;
            });
        }
        // The form's text after the field goes on in the form's own paragraph style.
        if (formPab_) AppendPabReference(c_, formPab_);
        return true;
    }

    CompoundContext &c_;
    Note &doc_;
    Note &form_;
    std::optional<FaceMap> docFaces_;
    WORD formPab_ = 0;  // the form's current paragraph reference, as renumbered
};

bool HasItem(Note &n, const char *name) { return FirstItemNamed(n, name) != nullptr; }

// The note whose "$Body" is the form: the given form, the document's stored form, the form
// its "Form" item names, or the default form (opened into *opened, closed by the caller).
STATUS FindForm(Note &doc, NOTEHANDLE hForm, Note **form, NOTEHANDLE *opened) {
    if (hForm) {
        *form = FindNote(hForm);
        return *form ? NOERROR : ERR_INVALID_HANDLE;
    }
    Item *body = FirstItemNamed(doc, kBodyItem);
    if (body && ValueType(*body) == TYPE_COMPOSITE && (HasItem(doc, "$Body_StoredForm") || HasItem(doc, "$TITLE"))) {
        *form = &doc;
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
    *form = FindNote(*opened);
    return *form ? NOERROR : ERR_COMPOUND_TEXT;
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
    Note *form = nullptr;
    NOTEHANDLE opened = 0;
    if ((st = FindForm(*doc, hForm, &form, &opened))) return st;
    // A failure leaves the context as it was.
    size_t size = c->records.size();
    WORD pabMax = c->pabMax;
    std::vector<CDFACE> fonts = c->fonts;
    bool fontsChanged = c->fontsChanged;
    st = Renderer(*c, *doc, *form).Run();
    if (st) {
        c->records.resize(size);
        c->pabMax = pabMax;
        c->fonts = std::move(fonts);
        c->fontsChanged = fontsChanged;
    }
    if (opened) NSFNoteClose(opened);
    return st;
}
