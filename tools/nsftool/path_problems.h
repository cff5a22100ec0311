// Why a file could not be made or written: the condition behind a failed create, attach or
// extract, for a message that names it instead of a storage error.
#pragma once

#include <string>

namespace nsftool {

// The file of a database path (relative to the data directory, "server!!" dropped, '\' as
// '/'), for diagnosis only.
std::string DatabaseFile(const std::string &dbPath);

// What keeps a new file from being made at path: "name too long", "is a directory",
// "already exists" (unless existing files may be replaced), "no such folder", or the
// system's text for a file or folder that may not be written ("Permission denied",
// "Read-only file system"); "" when none of these holds.
std::string PathProblem(const std::string &path, bool mayExist);

// What keeps a file from being read whole for an attachment: "no such file", "is a
// directory" or "not a regular file" (a pipe would block, a /proc file reads as empty);
// "" for a regular file.
std::string SourceProblem(const std::string &path);

// The output path as the toolkit is given it: a name without a folder gets "./" in front, so
// that the files written beside the output go into the working folder with it.
std::string WithFolder(const std::string &path);

// True when the text holds a control character (below 0x20, or 0x7F).
bool HasControlCharacter(const std::string &text);

}  // namespace nsftool
