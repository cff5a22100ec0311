/* Loading a shared library module by name. */
#ifndef ZVP_LIBRARY_H
#define ZVP_LIBRARY_H

#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* Loads the named library (flags 0) and returns a handle to it in *ret; `unused` is not
 * written. ERR_BAD_ARGUMENT for a missing name or out pointer, ERR_IO when it does not
 * load. The module stays loaded for the life of the process. */
ZVP_API STATUS OSLoadLibrary(const char *name, DWORD flags, HMODULE *ret, void *unused);

ZVP_END_DECLS

#endif
