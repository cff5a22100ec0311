// Library modules: dlopen behind a layer handle.
#include <dlfcn.h>

#include <memory>

#include "handles.h"
#include "zvp/library.h"
#include "zvp/status.h"

namespace {

struct Module : zvp::HandleObject {
    explicit Module(void *h) : zvp::HandleObject(zvp::HandleKind::Other), handle(h) {}
    void *handle;  // never closed: code of the module may still be referenced
};

}  // namespace

STATUS OSLoadLibrary(const char *name, DWORD, HMODULE *ret, void *) {
    if (!name || !*name || !ret) return ERR_BAD_ARGUMENT;
    *ret = 0;
    void *h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!h) return ERR_IO;
    HMODULE id = zvp::AddHandle(std::make_unique<Module>(h));
    if (!id) return ERR_MEMORY;
    *ret = id;
    return NOERROR;
}
