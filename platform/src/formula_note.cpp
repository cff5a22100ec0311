// The formula environment of a note handle: fields through the item calls, the note's
// times from its identity, the database path, the user from NOTES.INI.
#include <cstring>

#include "formula_engine.h"
#include "item_values.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace zvp::formula {

namespace {

// The note handle is borrowed: nothing here closes it, so it must stay open while the environment
// is in use. A zero handle is a valid state in which reads give no value and writes are refused.
class NoteEnv : public FormulaEnv {
public:
    explicit NoteEnv(NOTEHANDLE h) : h_(h) {}

    bool HasNote() const override { return h_ != 0; }

    std::optional<Value> ReadField(std::string_view name) override {
        if (!h_ || name.empty() || name.size() > MAXITEMNAME) return std::nullopt;
        // The view need not end in a NUL, which the item calls rely on, so the name is copied.
        const std::string n(name);
        WORD type = 0;
        std::string bytes;
        if (!ItemBytes(h_, n.c_str(), &type, &bytes)) return std::nullopt;
        if (auto v = DecodeValue(type, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size())) return v;
        // Rich text, note references and the rest: their text.
        std::string text(65535, '\0');
        // The buffer has the largest size a WORD can state; the returned length then cuts it to
        // the converted text.
        WORD len = NSFItemConvertToText(h_, n.c_str(), text.data(), static_cast<WORD>(text.size()), ';');
        text.resize(len);
        return Value::Text(std::move(text));
    }

    STATUS WriteField(std::string_view name, const Value &value) override {
        if (!h_) return ERR_FORMULA_EVAL;
        if (name.empty() || name.size() > MAXITEMNAME) return ERR_BAD_ARGUMENT;
        std::string bytes;
        // Encoding comes before the delete, so a value that cannot be encoded leaves the existing
        // item untouched.
        if (!EncodeValue(value, &bytes)) return ERR_ITEM_TOO_LARGE;
        const std::string n(name);
        STATUS st = NSFItemDelete(h_, n.c_str(), static_cast<WORD>(n.size()));
        // A field that did not exist before is simply created.
        if (st && st != ERR_ITEM_NOT_FOUND) return st;
        WORD type;
        // The encoded bytes begin with the type word, which the append call takes separately: of
        // 10 bytes, 2 become the type and 8 the value.
        std::memcpy(&type, bytes.data(), 2);
        return NSFItemAppend(h_, ITEM_SUMMARY, n.c_str(), static_cast<WORD>(n.size()), type, bytes.data() + 2,
                             static_cast<DWORD>(bytes.size() - 2));
    }

    bool Created(TIMEDATE *out) override {
        if (!h_) return false;
        ORIGINATORID oid{};
        NSFNoteGetInfo(h_, _NOTE_OID, &oid);
        *out = oid.Note;
        return true;
    }

    bool Modified(TIMEDATE *out) override {
        if (!h_) return false;
        TIMEDATE t{};
        NSFNoteGetInfo(h_, _NOTE_MODIFIED, &t);
        *out = t;
        return true;
    }

    std::vector<std::string> DbName() override {
        // The result has two elements even without a note; only the second is ever filled, with
        // the path.
        std::vector<std::string> out{std::string(), std::string()};
        if (!h_) return out;
        DBHANDLE hDb = 0;
        NSFNoteGetInfo(h_, _NOTE_DB, &hDb);
        char path[1024] = "";
        if (hDb && NSFDbPathGet(hDb, path, nullptr) == NOERROR) out[1] = path;
        return out;
    }

    std::string UserName() override {
        char buf[256] = "";
        // An empty user name counts as unset and falls through to the server name. The size passed
        // leaves the last byte of the zeroed buffer alone.
        if (OSGetEnvironmentString("ZVPUserName", buf, sizeof buf - 1) && buf[0]) return buf;
        if (OSGetEnvironmentString("ServerName", buf, sizeof buf - 1)) return buf;
        return std::string();
    }

private:
    NOTEHANDLE h_;
};

}  // namespace

std::unique_ptr<FormulaEnv> MakeNoteEnv(NOTEHANDLE hNote) {
    if (hNote) {
        // A stale or wrong handle is refused here rather than read as an empty note.
        STATUS st = NSFItemInfo(hNote, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
        // Not finding an item still shows that the handle was accepted.
        if (st && st != ERR_ITEM_NOT_FOUND) return nullptr;
    }
    return std::make_unique<NoteEnv>(hNote);
}

}  // namespace zvp::formula
