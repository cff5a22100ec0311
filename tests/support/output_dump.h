// What the programs wrote, as text that two runs are compared by: the documents of a
// database, item by item, and the files under a folder, each with what differs from one run
// to the next by nature masked (dates and times, message ids, MIME boundaries).
#pragma once

#include <string>

namespace zvtest {

// The text with its run-bound parts masked: the values of "Date:" and "Message-ID:" header
// lines, the date of an mbox "From " line, times of the day ("07:06:52", "07:06:52.31"),
// iCalendar time stamps ("20261218T070652Z"), MIME boundaries ("=_mix2 0025...80_",
// "_alt1 0025...CA_") and the ids of picture parts made from a mail's ids ("_1_0000...CC").
std::string MaskRunVolatile(const std::string &text);

// Every document of the database (path relative to the data directory), in note id order:
// its class, then each item in order with its flags, type and value. Times and "$MessageID"
// are masked, the other values are written as stored (a text list as its entries, an
// attachment as its name, size and content), and the whole text goes through
// MaskRunVolatile. The universal id of a document of the database, wherever a value holds
// it as text, reads "<unid of NOTEID>": copies a run made of a mail get new ones. A
// database that cannot be read gives a line that says so.
std::string DatabaseText(const std::string &path);

// Every entry under the folder by its path relative to it (a folder as "NAME/"), each file
// with its content, through MaskRunVolatile.
std::string FolderText(const std::string &folder);

// Where two texts first differ: the line's number and the line of each, or "" when they are
// equal.
std::string FirstDifference(const std::string &expected, const std::string &actual);

}  // namespace zvtest
