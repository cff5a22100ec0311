// The writers' reserved names, and the change that keeps a document's file out of them.
#include "toolkit/output_files/writer_names.h"

namespace zvfiles {

bool IsWriterName(std::string_view name) {
    if (name.empty() || name.front() != '.') return false;
    const std::string_view extension = name.substr(name.rfind('.') + 1);
    return extension.substr(0, 2) == "zv";
}

std::string DocumentFileName(std::string_view name) {
    std::string changed(name);
    if (IsWriterName(changed)) changed.front() = '_';
    return changed;
}

void MakeDocumentFileName(char *name) {
    if (name && IsWriterName(name)) name[0] = '_';
}

}  // namespace zvfiles
