// The seam through which tests follow the writers: see writer_steps.h.
#include "toolkit/output_files/writer_steps.h"

#include <atomic>

namespace zvfiles {

namespace {
std::atomic<void (*)(const char *)> g_stepHook{nullptr};
}  // namespace

void Step(const char *step) {
    if (auto hook = g_stepHook.load()) hook(step);
}

namespace testing {
void SetStepHook(void (*hook)(const char *step)) { g_stepHook = hook; }
}  // namespace testing

}  // namespace zvfiles
