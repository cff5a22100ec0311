// Checks run in a child process under an unprivileged account, so that file permissions
// hold as they do for a server's own account also when the tests run as root; with a
// folder mounted read-only for the child alone; or in another process of this account, as
// another program would run them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "zvp/types.h"

namespace zvtest {

// Runs `check` in a forked child: as the user "nobody" when this process is root, else as
// this user. The check returns "" when it holds, else what failed; the result is that
// text, or why the child could not run or did not end.
std::string AsUnprivilegedUser(const std::function<std::string()> &check);

// Runs `check` in a forked child that sees `folder` as a read-only mount (a bind mount in
// a mount namespace of its own, gone with the child). Only root may make one: *ran is
// false, and the result why, when the mount could not be made.
std::string InReadOnlyMount(const std::string &folder, const std::function<std::string()> &check, bool *ran);

// Runs `check` in a forked child of this account; the result as AsUnprivilegedUser's.
std::string InAnotherProcess(const std::function<std::string()> &check);

// Sets text item `item` of note `id` of the database from another process of this account;
// "" when it is saved, else what failed.
std::string SetTextElsewhere(const char *database, NOTEID id, const char *item, const std::string &text);

// Lets other users into the folder, as a server's data directory is open to its own
// account: scratch folders are made for their owner only.
void OpenToOthers(const std::string &folder);

// Makes folder (mode 0755) as a folder of the unprivileged account (nobody, where the tests
// run as root; else this account's, open to every account), as a user's folder a service
// exports into; its parent is opened to others. "" when made, else what failed.
std::string MakeOthersFolder(const std::string &folder);

// As the unprivileged account: renames the entry name of folder (ending in '/') aside, to
// "aside", and puts at its name a link to a folder of that account's, "fake", whose entries
// parts are each a link to target. "" when done, else what failed.
std::string SwapForLinks(const std::string &folder, const std::string &name, const std::vector<std::string> &parts,
                         const std::string &target);

}  // namespace zvtest
