// A memory block behind a DHANDLE. The bytes never move while the block lives
// (only OSMemRealloc replaces them), so a locked pointer stays valid.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>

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

// A block of `size` bytes not yet behind a handle, zero-filled when `zero` (else its
// bytes are the caller's to fill). Null and *status ERR_MEMORY on failure.
std::unique_ptr<MemBlock> AllocMemBlock(DWORD size, bool zero, STATUS *status);
// Puts a block behind a new handle; 0 and *status ERR_MEMORY on failure.
DHANDLE ListMemBlock(std::unique_ptr<MemBlock> block, STATUS *status);

// Allocates a block holding a copy of `bytes` (zero-filled when bytes is null).
// Returns 0 and sets *status on failure.
DHANDLE NewMemBlock(const void *bytes, DWORD size, STATUS *status);

MemBlock *FindMemBlock(DHANDLE h);

// True when the allocation test hook (ZVPTestFailAllocation) says this allocation fails;
// areas that allocate other objects than memory blocks ask it too.
bool InjectedAllocationFailure();

}  // namespace zvp
