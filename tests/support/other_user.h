// Checks run in a child process under an unprivileged account, so that file permissions
// hold as they do for a server's own account also when the tests run as root.
#pragma once

#include <functional>
#include <string>

namespace zvtest {

// Runs `check` in a forked child: as the user "nobody" when this process is root, else as
// this user. The check returns "" when it holds, else what failed; the result is that
// text, or why the child could not run or did not end.
std::string AsUnprivilegedUser(const std::function<std::string()> &check);

// Lets other users into the folder, as a server's data directory is open to its own
// account: scratch folders are made for their owner only.
void OpenToOthers(const std::string &folder);

}  // namespace zvtest
