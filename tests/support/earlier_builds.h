// Database files as earlier builds of the program made them, from a closed file this build
// made, its notes kept: without the index of design notes (files made before it came), and
// with the items' table of the first storage layout as well. Each change goes through a
// connection of its own, as another program's would.
#pragma once

#include <string>

namespace zvtest {

// Takes the index of design notes out of the file. SQLite's result (SQLITE_OK when done).
int DropDesignIndex(const std::string &path);

// Gives the file the items' table of the first storage layout (layout version 1), its rows
// copied in. `nameColumn` declares the items' name column: a test may declare it so that
// the move to the current layout cannot take the rows. SQLite's result.
int MakeFirstLayout(const std::string &path, const std::string &nameColumn = "name TEXT NOT NULL");

// The file as an earlier build made it: without the index of design notes, and of the
// first storage layout too when `firstLayout`. SQLite's result.
int MakeEarlierBuildsFile(const std::string &path, bool firstLayout);

}  // namespace zvtest
