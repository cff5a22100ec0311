// Record outputs: collecting generated records as a chain of owned nodes, or handing them
// to the record writer of a rewrite.
#include "toolkit/records/record_output.h"

#include <cstring>
#include <new>

#include "toolkit/records/record_writer.h"

// Gives record producers two interchangeable targets behind one callback signature: a chain that
// keeps its own heap copy of each record, and the writer of a rewrite. Appending relies on the
// chain's tail, release walks from its head.
record_storage *NewRecordNode(const BYTE *record, WORD signature, DWORD length) {
    if (!record && length) return nullptr;
    auto *node = new (std::nothrow) record_storage;
    if (!node) return nullptr;
    // Length 5 gets 6 bytes, the last staying zero; length 0 still gets 1.
    DWORD room = length + (length & 1);
    node->data = new (std::nothrow) BYTE[room ? room : 1]();
    if (!node->data) {
        delete node;
        return nullptr;
    }
    if (length) std::memcpy(node->data, record, length);
    node->signature = signature;
    node->length = length;
    node->flags = RECORD_FLAG_OWNS_DATA;
    return node;
}

// A failed append leaves the chain unchanged; a null record with a nonzero length also ends in
// 263.
STATUS AppendRecordToChain(void *target, const BYTE *record, WORD signature, DWORD length) {
    auto *chain = static_cast<record_chain *>(target);
    if (!chain) return 257;
    record_storage *node = NewRecordNode(record, signature, length);
    if (!node) return 263;
    if (chain->tail) chain->tail->InsertRecordAfter(node);
    else chain->head = node;
    chain->tail = node;
    ++chain->count;
    return 0;
}

void ReleaseRecordChain(record_chain *chain) {
    if (!chain) return;
    for (record_storage *node = chain->head; node;) {
        // Read before the release, which frees the node.
        record_storage *next = node->next;
        ReleaseRecordStorage(node);
        node = next;
    }
    *chain = record_chain{};
}

// Status 0 does not prove a node was added: CopyCDUpdated also returns it for records it drops.
STATUS CopyRecordToWriter(void *writer, const BYTE *record, WORD signature, DWORD length) {
    if (!writer) return 257;
    return CopyCDUpdated(record, signature, length, static_cast<writer_context *>(writer));
}
