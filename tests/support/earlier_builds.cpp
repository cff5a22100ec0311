// Database files as earlier builds of the program made them.
#include "support/earlier_builds.h"

#include <sqlite3.h>

namespace zvtest {

namespace {

// The items' table of the first layout (the other tables are the same in both layouts),
// with the name column's declaration to put in.
constexpr const char *kFirstLayoutItems[] = {R"SQL(
CREATE TABLE items(
  note_id INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  )SQL",
                                             R"SQL(,
  flags INTEGER NOT NULL,
  type INTEGER NOT NULL,
  value BLOB NOT NULL,
  PRIMARY KEY (note_id, seq)
) WITHOUT ROWID;
CREATE INDEX items_name ON items(name COLLATE NOCASE);
PRAGMA user_version = 1;
)SQL"};

// Runs the statements on the file through a connection of its own; SQLite's result.
int Exec(const std::string &path, const std::string &sql) {
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        // A failure half-way leaves nothing of the change.
        if (rc != SQLITE_OK && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(db);
    return rc;
}

}  // namespace

int DropDesignIndex(const std::string &path) { return Exec(path, "DROP INDEX notes_design"); }

int MakeFirstLayout(const std::string &path, const std::string &nameColumn) {
    return Exec(path, std::string("BEGIN;\n"
                                  "ALTER TABLE items RENAME TO items_v2;\n"
                                  "DROP INDEX items_name;\n"
                                  "DROP INDEX items_note;") +
                          kFirstLayoutItems[0] + nameColumn + kFirstLayoutItems[1] +
                          "INSERT INTO items SELECT note_id, seq, name, flags, type, value FROM items_v2;\n"
                          "DROP TABLE items_v2;\n"
                          "COMMIT;\n");
}

int MakeEarlierBuildsFile(const std::string &path, bool firstLayout) {
    const int rc = DropDesignIndex(path);
    return rc != SQLITE_OK || !firstLayout ? rc : MakeFirstLayout(path);
}

}  // namespace zvtest
