/* What writers that ended before their rename left in a folder, cleared by the next writer
 * into it: a commit of several files (side_files.h) that a kill cut short is completed
 * (its output was put in place) or undone (the earlier files set aside are put back, the
 * new ones removed), and the temporaries no live writer holds are removed. A live writer's
 * files stay; so does anything the sweep cannot prove a writer made. */
#ifndef ZV_SESSION_LEFTOVERS_H
#define ZV_SESSION_LEFTOVERS_H

#include <string>
#include <vector>

#include "toolkit/output_files/owned_files.h"

namespace zvfiles {

/* Clears what writers that ended before their rename left in folder and (with inside) in
 * each folder directly inside it. */
void RemoveLeftovers(const std::string &folder, bool inside = true);
/* RemoveLeftovers for the folder of path alone: before a file is begun at path. */
void RemoveLeftoversBeside(const std::string &path);
/* For the sweep of a killed writer's journal: removes the hidden names of the writer's form
 * in the folder open as dir that name one of the files it made (by identity), which no lock
 * may tell a killed writer's. false when one could not be removed. */
bool RemoveHiddenNamesOf(int dir, const std::vector<Identity> &made);

}  // namespace zvfiles

#endif
