// Database paths: how a path given by a caller becomes a file under the data directory.
#pragma once

#include <string>

namespace zvp {

// The absolute file path for a database path: "server!!" is dropped (one local server),
// '\' is taken as '/', a relative path is relative to the data directory, and a path that
// does not exist as written is resolved without regard to case, one component at a time.
// When nothing matches, the path as written (made absolute) is returned. A relative path
// that climbs out of the data directory ("../x.nsf") names nothing: false.
bool ResolveDbPath(const std::string &path, std::string *absolute);

// The path relative to the data directory with '/' separators, or the absolute path
// for a file outside it.
std::string CanonicalDbPath(const std::string &absolute);

}  // namespace zvp
