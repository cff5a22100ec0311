/* What writers that ended before their rename left in a folder, cleared by the next writer
 * into it: a commit of several files (side_files.h) that a kill cut short is completed
 * (its output was put in place) or undone (the earlier files set aside are put back, the
 * new ones removed), and the temporaries no live writer holds are removed. A live writer's
 * files stay; so does anything the sweep cannot prove a writer made. */
#ifndef ZV_SESSION_LEFTOVERS_H
#define ZV_SESSION_LEFTOVERS_H

#include <string>

namespace zvfiles {

/* Clears what writers that ended before their rename left in folder and (with inside) in
 * each folder directly inside it. */
void RemoveLeftovers(const std::string &folder, bool inside = true);
/* RemoveLeftovers for the folder of path alone: before a file is begun at path. */
void RemoveLeftoversBeside(const std::string &path);

}  // namespace zvfiles

#endif
