// An internal error of the per-mail driver's rendering, raised for the length of a scope:
// once a mail is converted in memory its body is cut and an exception thrown, which the
// driver's catch-all meets (the job stopped, the status left as it was).
#pragma once

#include <stdexcept>

#include "app/mail_driver.h"
#include "zvp/item.h"

namespace zvtest {

class AbandonedRendering {
public:
    AbandonedRendering() : kept_(zv_driver_test_fault) { zv_driver_test_fault = Raise; }
    ~AbandonedRendering() { zv_driver_test_fault = kept_; }
    AbandonedRendering(const AbandonedRendering &) = delete;
    AbandonedRendering &operator=(const AbandonedRendering &) = delete;

private:
    static void Raise(JobContext *job) {
        NSFItemDelete(job->note, "Body", 4);
        NSFItemSetText(job->note, "Body", "cut", 3);
        throw std::runtime_error("an internal error of the rendering");
    }
    void (*kept_)(JobContext *);
};

}  // namespace zvtest
