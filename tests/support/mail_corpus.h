// The tests' mail corpus in one database: the memos and calendar entries the readers' checks
// export (tools/readerdata: the forms Memo, Appointment, Task and JournalEntry; texts with
// astral and CJK characters, long words and characters that become references; senders
// and copy recipients beyond ASCII; attachments under names beyond Latin-1, with control
// characters, of 70 CJK characters, with URL characters, and twins stored under one name;
// pictures whose data is missing, a stored bitmap and a doclink), followed by memos in one
// 8-bit character set each: Latin-1 and Cyrillic, with "=" in their text, a picture and an
// attachment.
#pragma once

#include <string>

namespace zvtest {

// Writes the corpus as `path` (relative to the data directory of the NOTES.INI `ini`, which
// the test process uses too) with the readers' data program; an empty text when it is
// there, else what failed.
std::string WriteMailCorpus(const std::string &ini, const std::string &path);

// The number of documents WriteMailCorpus writes.
int MailCorpusSize();

}  // namespace zvtest
