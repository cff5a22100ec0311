// A memory block behind a DHANDLE. The bytes never move while the block lives
// (only OSMemRealloc replaces them), so a locked pointer stays valid.
#pragma once

#include <cstdlib>
#include <cstring>

#include "handles.h"
#include "zvp/types.h"

namespace zvp {

struct MemBlock : HandleObject {
    MemBlock() : HandleObject(HandleKind::Memory) {}
    ~MemBlock() override { std::free(data); }
    unsigned char *data = nullptr;
    DWORD size = 0;
    DWORD locks = 0;
};

// Allocates a block holding a copy of `bytes` (zero-filled when bytes is null).
// Returns 0 and sets *status on failure.
DHANDLE NewMemBlock(const void *bytes, DWORD size, STATUS *status);

MemBlock *FindMemBlock(DHANDLE h);

// True when the allocation test hook (ZVPTestFailAllocation) says this allocation fails;
// areas that allocate other objects than memory blocks ask it too.
bool InjectedAllocationFailure();

}  // namespace zvp
