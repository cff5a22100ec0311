/* The files an export writes beside its output, held back until the output is whole. They
 * are written into a stage, a hidden folder of the output's folder whose tree mirrors that
 * folder, and put in place together with the output when it is committed: an export that
 * fails, or is killed before then, leaves none of them, nor any folder of its own, and every
 * earlier file of the user under their names stays as it was. Meanwhile the stage holds
 * them whole and closed.
 *
 * The stage's journal, a file beside it that the export made and locked before its name
 * showed and holds locked while it lives, names the stage and, written ahead of each step,
 * what putting the files in place does: a folder made, a file put where none was, an
 * earlier file set aside (linked into the stage) before the new one is renamed over it,
 * each new file by its identity, and, first, which file the output will be; and then that
 * the output was committed. A publication that fails is undone at once; one a kill
 * interrupted is undone by the next export into that folder (RemoveStaleStages), unless it
 * was done, in which case the new files stay and only the stage goes. An undo acts only on
 * the files whose recorded identity still stands at their names. Used by the iteration
 * exports of collections/ for the files beside a CSV or JSON table. */
#ifndef ZV_OUTPUT_FILES_EXPORT_STAGE_H
#define ZV_OUTPUT_FILES_EXPORT_STAGE_H

#include <string>
#include <vector>

#include "toolkit/output_files/whole_file.h"

namespace zvfiles {

class ExportStage {
public:
    ExportStage() = default;
    ~ExportStage();  // discards what was not published
    ExportStage(const ExportStage &) = delete;
    ExportStage &operator=(const ExportStage &) = delete;

    /* Names the stage of folder (ending in '/', or "" for the working folder), so that the
     * paths of the files can be staged before the stage is made. While the stage lives,
     * the writers' paths in it are reached from its descriptor (HeldFolder): another
     * account that renames it aside and puts a link or a folder at its name has nothing
     * written, published or removed through them. */
    void Name(const std::string &folder);
    /* Removes the stages a killed export left in the folder, then makes this one, its
     * journal made and locked first: 0 or an errno. */
    int Make();
    bool Active() const { return active_; }
    /* Where a file or folder named path is written meanwhile: in the stage's tree when
     * path lies in the folder, else path itself. */
    std::string Staged(const std::string &path) const;

    /* Puts every file and folder of the tree in place, then commits output: 0, or the errno
     * of the first failure, everything then undone (earlier files back, what was made
     * removed; output's temporary removed). The stage is gone either way. Without a stage,
     * output is committed alone. */
    int Publish(WholeFile &output);
    /* After a failed Publish: the path that failed beside the output, or "" when it was the
     * output itself. */
    const std::string &FailedPath() const { return failed_; }
    /* Removes the stage and all it holds. */
    void Discard();

private:
    int Record(const std::string &record);
    int PublishFolder(const std::string &relative);
    int PublishEntry(const std::string &relative, bool folder);
    int PublishFolderEntry(int parent, const std::string &name, const std::string &relative);
    int PublishFileEntry(int parent, const std::string &name, const std::string &relative);
    int ParentBelow(const std::string &relative) const;
    int ParentInStage(const std::string &relative, std::string *name) const;
    std::string StageName() const;
    // Once the output is in place: 0 when every file the publication put in place (and the
    // output) is still the file it put there; else kForeignInSet, logged.
    int CheckPublished(const std::string &output) const;

    std::string folder_;  // the output's folder, ending in '/' or empty
    std::string base_;    // the stage's name without its suffix, ".zv-<16 hex digits>"
    std::string stage_;   // the stage's folder, as the writers name the paths in it
    std::string tree_;    // its tree, ending in '/'
    std::string failed_;
    bool active_ = false;
    int dir_ = -1;        // the output's folder, open while the stage lives
    int stageFd_ = -1;    // the stage, open while it lives: every name in it is reached from here
    Identity stageId_;    // the stage as made
    HeldFolder held_;     // the stage's paths, reached from stageFd_
    Journal journal_;
    // The journal's records as written, so that a failed publication is undone without
    // reading the journal back (which may fail for the cause that failed the publication).
    std::vector<std::string> records_;
};

/* Removes the stages of exports that ended without removing them (killed) from folder
 * ("" the working folder), first undoing the publication a kill interrupted. Only a stage
 * whose journal proves the writer made it is taken: stages a live export holds, those of
 * other accounts, and anything of the user's at such names stay. */
void RemoveStaleStages(const std::string &folder);

}  // namespace zvfiles

#endif
