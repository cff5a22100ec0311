/* Names and addresses: distinguished-name forms and the parts of a mail address.
 * Outputs are NUL-terminated and never longer than their size. */
#ifndef ZVP_NAMES_H
#define ZVP_NAMES_H

#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* "CN=Alice Smith/OU=Sales/O=Acme/C=US" -> "Alice Smith/Sales/Acme/US"; a name without '='
 * comes back unchanged. `flags` and `templateName` are accepted and ignored. A result cut to
 * outSize-1 characters gives ERR_BUFFER_TOO_SMALL. *retLen (may be NULL) excludes the NUL. */
ZVP_API STATUS DNAbbreviate(DWORD flags, const char *templateName, const char *name, char *out, WORD outSize,
                            WORD *retLen);

/* "Alice Smith/Acme" -> "CN=Alice Smith/O=Acme"; with three or more parts CN, OU..., O.
 * A single part, and parts that already carry CN=, OU=, O= or C=, stay as they are. */
ZVP_API STATUS DNCanonicalize(DWORD flags, const char *templateName, const char *name, char *out, WORD outSize,
                              WORD *retLen);

/* Splits a mail address at its LAST '@': the local part before it, the domain after it as
 * written (brackets, quotes and blanks included). Without '@' the domain is empty. At most
 * `len` bytes are read (stopping at a NUL); each output is cut to its size less one.
 * Either output may be NULL. Status 0 unless an argument is missing. */
ZVP_API STATUS MailParseMailAddress(const char *address, WORD len, char *local, WORD localSize, char *domain,
                                    WORD domainSize);

ZVP_END_DECLS

#endif
