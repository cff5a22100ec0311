#include "handles.h"

#include <unordered_map>
#include <vector>

#include "zvp/addin.h"

namespace zvp {

namespace {

struct Table {
    std::unordered_map<uint32_t, std::unique_ptr<HandleObject>> objects;
    uint32_t next = 1;
};

Table &TheTable() {
    static Table *t = new Table;  // never destroyed: handles may be released during exit
    return *t;
}

}  // namespace

std::recursive_mutex &LayerMutex() {
    static std::recursive_mutex *m = new std::recursive_mutex;
    return *m;
}

uint32_t AddHandle(std::unique_ptr<HandleObject> obj) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    Table &t = TheTable();
    if (t.next >= 0x7FFFFFFFu) return 0;
    uint32_t h = t.next++;
    t.objects.emplace(h, std::move(obj));
    return h;
}

HandleObject *FindHandle(uint32_t h, HandleKind kind) {
    if (h == 0) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    Table &t = TheTable();
    auto it = t.objects.find(h);
    if (it == t.objects.end() || it->second->kind != kind) return nullptr;
    return it->second.get();
}

std::unique_ptr<HandleObject> RemoveHandle(uint32_t h, HandleKind kind) {
    if (h == 0) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    Table &t = TheTable();
    auto it = t.objects.find(h);
    if (it == t.objects.end() || it->second->kind != kind) return nullptr;
    std::unique_ptr<HandleObject> obj = std::move(it->second);
    t.objects.erase(it);
    return obj;
}

HandleKind KindOf(uint32_t h) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    Table &t = TheTable();
    auto it = t.objects.find(h);
    return it == t.objects.end() ? HandleKind{} : it->second->kind;
}

uint32_t CountHandles(HandleKind kind) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    uint32_t n = 0;
    for (auto &e : TheTable().objects)
        if (e.second->kind == kind) ++n;
    return n;
}

namespace {
std::vector<void (*)()> &ShutdownList() {
    static auto *v = new std::vector<void (*)()>;
    return *v;
}
}  // namespace

void RegisterShutdown(void (*fn)()) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    ShutdownList().push_back(fn);
}

}  // namespace zvp

extern "C" void ZVPTerminate(void) {
    std::vector<void (*)()> fns;
    {
        std::lock_guard<std::recursive_mutex> lock(zvp::LayerMutex());
        fns = zvp::ShutdownList();
    }
    for (auto it = fns.rbegin(); it != fns.rend(); ++it) (*it)();
}
