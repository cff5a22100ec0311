// Damaged and crafted rich text for fuzz tests: record lists changed the way broken or
// hostile mail arrives (bytes flipped, lengths changed, records cut, dropped, repeated,
// swapped or taken from another body, begin and end records out of balance, counts and
// offsets pushed to their limits, strings without their NUL), and random records of given
// signatures. Every change is drawn from the caller's generator, so a seed replays a case.
//
//   std::mt19937 random(seed);
//   zvtest::RecordMutator mutator(random);
//   std::vector<zvtest::NativeRecord> records = builder.Records();
//   mutator.Mutate(records, donor.Records(), signatures);
//   auto values = zvtest::ItemValues(records);
#pragma once

#include <random>
#include <vector>

#include "support/record_builder.h"

namespace zvtest {

class RecordMutator {
public:
    explicit RecordMutator(std::mt19937 &random) : random_(random) {}

    // A record of the signature: its native fixed part and a short tail, filled with
    // random bytes and limit values (0, 1, 0x7F, 0xFFFF, 0xFFFFFFFF...).
    NativeRecord RandomRecord(WORD signature);
    // A list of 1..maxCount random records of the signatures.
    std::vector<NativeRecord> RandomRecords(const std::vector<WORD> &signatures, int maxCount);
    // One to a few changes to the list; `donor` gives records to splice in, `signatures`
    // the kinds of records to insert.
    void Mutate(std::vector<NativeRecord> &records, const std::vector<NativeRecord> &donor,
                const std::vector<WORD> &signatures);
    // Damage below the records: bytes of a canonical item value (type word first) flipped,
    // a record length in it changed, or the value cut off.
    void Damage(Bytes &value);

private:
    size_t Below(size_t n) { return n ? static_cast<size_t>(random_() % n) : 0; }
    void FillLimits(NativeRecord &record, size_t from);
    std::mt19937 &random_;
};

// The records as item values (type word TYPE_COMPOSITE, canonical records padded to even),
// split as a body item is; records whose length no longer fits their header form are cut.
std::vector<Bytes> ItemValues(const std::vector<NativeRecord> &records);

}  // namespace zvtest
