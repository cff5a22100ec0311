/* The one seam through which tests follow the writers of whole files: each writer (a file
 * made whole, a set of files committed, an export's stage) calls Step after each step with
 * the step's name, so that a test may pause, sweep or kill it there. */
#ifndef ZV_SESSION_WRITER_STEPS_H
#define ZV_SESSION_WRITER_STEPS_H

namespace zvfiles {

/* Calls the test hook, if any, with the step's name. */
void Step(const char *step);

namespace testing {
/* Called by every writer after each step of making, committing and publishing its files with
 * the step's name; for tests that pause a writer there. nullptr: none. */
void SetStepHook(void (*hook)(const char *step));
}  // namespace testing

}  // namespace zvfiles

#endif
