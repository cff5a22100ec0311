// The system calls the storage makes, counted, and the process's id without one.
//
// Every connection of the stores goes through the storage's own system calls; they are
// replaced, once, by calls that count themselves and then make the same call. The stores'
// own calls on the file (its identity, its log) count through StoreStat. A test reads the
// count (ZVPTestStoreSystemCalls) to bound what a read costs without timing it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

namespace zvp {

// Replaces the storage's system calls by counted ones (once; later calls do nothing).
void CountStorageSystemCalls();

// The storage's fstat(2) of a file goes through `hook` first: a hook that answers (true)
// gives the result in *out and *rc; otherwise the call is made. Set before the first
// connection.
using FstatHook = bool (*)(int fd, struct stat *out, int *rc);
void HookStorageFstat(FstatHook hook);

// While a slot is set on this thread, the descriptor of each file the storage opens is
// written into it (nullptr: none).
void KeepOpenedDescriptor(int *slot);

// stat(2), counted, and shown to a test's watcher of the stores' looks where one is set.
int StoreStat(const char *path, struct stat *out);

// Reads the first `size` bytes of the regular file at `path` (fewer where it is shorter) into
// `bytes`, and its status into *out, counted: the count read, or -1 when it cannot be read.
long StoreReadHead(const char *path, void *bytes, size_t size, struct stat *out);

// The system calls counted so far.
uint64_t StoreSystemCalls();

// This process's id, read once and again in the child of every fork (pthread_atfork):
// a store checks on each call that it is its process's, without a system call.
pid_t CurrentProcess();

}  // namespace zvp
