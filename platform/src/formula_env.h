// What a formula evaluation sees of the world: the fields of the note it runs on,
// the note's times, the database, the user and the clock. The note adapter implements
// it over the item calls; tests implement it over an in-memory table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formula_value.h"
#include "zvp/types.h"

namespace zvp::formula {

class FormulaEnv {
public:
    virtual ~FormulaEnv() = default;

    // True when the formula runs against a note.
    virtual bool HasNote() const { return false; }
    // Value of the first item `name` (compared without regard to case); nullopt when absent.
    virtual std::optional<Value> ReadField(std::string_view name) { (void)name; return std::nullopt; }
    // Replaces the items `name` with `value` (FIELD name := value). Non-zero status on failure.
    virtual STATUS WriteField(std::string_view name, const Value &value) {
        (void)name;
        (void)value;
        return 0;
    }
    // The note's creation time (the UNID's Note part) and modified time; false without a note.
    virtual bool Created(TIMEDATE *out) { (void)out; return false; }
    virtual bool Modified(TIMEDATE *out) { (void)out; return false; }
    // @DbName: server ("" here) and the database path.
    virtual std::vector<std::string> DbName() { return {std::string(), std::string()}; }
    // The effective user's canonical name ("" when unknown).
    virtual std::string UserName() { return std::string(); }

    // Clock and zone: by default the platform's clock and the process time zone.
    virtual TIMEDATE Now();
    virtual CivilTime ToLocal(const TIMEDATE &t);
    virtual bool FromLocal(const CivilTime &c, TIMEDATE *out);
    // Text form of a time (ConvertTIMEDATEToText: "YYYY-MM-DD HH:MM:SS", local time).
    virtual std::string TimeText(const TIMEDATE &t);
};

}  // namespace zvp::formula
