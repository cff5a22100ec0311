// Header texts of an exported mail shared by the header block and the journal header:
// item texts safe for a header line, directory look-ups of senders, the subject value and
// the envelope recipient of the Received items.
#pragma once

#include <string>
#include <vector>

#include "render/mime/mime_conversion.h"

// An item's text (at most max - 1 bytes, LMBCS), values joined by `separator`, line breaks
// made blanks; empty for a missing item.
std::string ItemText(NOTEHANDLE note, const char *name, char separator = ',', WORD max = 4096);
// The same text in UTF-8, for a value that goes into a header line as it stands.
std::string ItemUtf8(NOTEHANDLE note, const char *name, char separator = ',', WORD max = 4096);
// True when the name is looked up in the directory at the conversion's resolution level:
// level 1 a name with "=", level 2 also an address with "@" and a "." after it.
bool QualifiesForLookup(const mime_conversion *c, const std::string &name);
// The Internet address the directory holds for the name (UTF-8, line breaks made blanks),
// or the name itself when the look-up fails; *found tells which. journalMode is handed
// to the look-up.
std::string LookedUp(mime_conversion *c, const std::string &name, const char *header, int journalMode = 0,
                     bool *found = nullptr);
// A text of the platform's character set in UTF-8.
std::string Utf8Text(mime_conversion *c, const std::string &text);
// The abbreviated form of a canonical name; other names as they are.
std::string Abbreviated(std::string text);
// The texts of every item of the name in item order, in UTF-8 (values joined by ";", at
// most 4,086 bytes each, line breaks made blanks); empty for a missing item.
std::vector<std::string> ItemTexts(NOTEHANDLE note, const char *name);
// The recipient (UTF-8) named after "for " in the first Received text that holds one: the address
// in angle brackets, or the text up to ";" (empty when a letter or digit stands right
// before "for "). False when no Received text holds "for ".
bool ReceivedFor(NOTEHANDLE note, std::string &value);
// The subject text as it stands when it is plain ASCII, else encoded words of its UTF-8
// form (also for a text that looks like encoded words).
std::string SubjectValue(mime_conversion *c, const std::string &text);
