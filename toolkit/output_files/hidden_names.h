/* The names writers give their own hidden files, and the randomness in them. A hidden name
 * begins with '.' and ends in an extension that begins with "zv": ".NAME.RANDOM-WRITER.zvtmp"
 * (a file in the making), ".NAME.RANDOM.zvold" (an earlier file a commit set aside),
 * ".NAME.RANDOM.zvcommit" (a commit's list). The random part (80 bits from the system)
 * leaves nothing to guess: nothing can be planted under such a name beforehand. A
 * temporary also names its writer (writer_identity.h), so that where the file system takes
 * no locks a sweep can still tell a killed writer's temporary from a live one's.
 *
 * The whole family is reserved, with an export's stage (".zv-DIGITS.zvstage"): a name that
 * begins with '.' and whose last extension begins with "zv". Writers name their own files
 * in it, and no file written for a document (an attachment, a picture) is ever named in it,
 * so that nothing a sweep or a publication takes for a writer's can be a document's. */
#ifndef ZV_SESSION_HIDDEN_NAMES_H
#define ZV_SESSION_HIDDEN_NAMES_H

#include <stddef.h>

#include <string>
#include <string_view>

namespace zvfiles {

struct Writer;

/* Fills size bytes with random bits from the system; without the system's source (never on
 * Linux since 3.17), with a mix of what differs between calls. */
void RandomBytes(void *out, size_t size);

/* A new temporary name for path: ".<name>.<random>-<writer>.zvtmp" in the same folder, the
 * name shortened at a character's start to fit the file system's limit; unguessable, so
 * that nothing can be planted under it beforehand. */
std::string TemporaryName(const std::string &path);
/* True when a folder entry's name has the form of a hidden file of the writer: a
 * temporary, an earlier file set aside by a commit, or a commit's list. */
bool IsTemporaryName(std::string_view name);

/* The kinds of hidden names. */
enum class HiddenKind { kNone, kTemporary, kKept, kList };
/* The kind of a folder entry's name. */
HiddenKind KindOfName(std::string_view name);
/* ".<name>.<random><suffix>" beside path for the kind (kTemporary, kKept or kList). */
std::string HiddenName(const std::string &path, HiddenKind kind);
/* True for a temporary a sweep may remove once no writer holds it: one this writer makes,
 * ".NAME.RANDOM-WRITER.zvtmp" (or ".NAME.RANDOM.zvtmp", made where a writer cannot tell
 * itself, and by the versions before names carried their writer), whose 80 random bits no
 * other file's name has unless copied from a temporary. Every other name of that kind, the
 * temporaries of earlier versions among them (".NAME.zvtmp", ".NAME.DIGITS.zvtmp"), is
 * nothing the sweep can prove it made, and stays for the user: it may hold the user's only
 * copy of an earlier file. */
bool Sweepable(std::string_view name);
/* The writer a sweepable temporary's name carries; false where it carries none. */
bool WriterOfTemporary(std::string_view name, Writer *writer);

/* True when a folder entry's name lies in the writers' reserved family. */
bool IsWriterName(std::string_view name);
/* A plain file name for a document's file that is no writer's: a name of the reserved
 * family with its leading '.' as '_' (".c.zvcommit" becomes "_c.zvcommit"), any other name
 * as it is. The name keeps its length. */
std::string DocumentFileName(std::string_view name);
/* DocumentFileName in place, for a name in a fixed buffer. */
void MakeDocumentFileName(char *name);

}  // namespace zvfiles

#endif
