// The one lock of the library: the handler's work and the tear-down run under it, so the
// process's session, its pool and cache, and the settings are never used by two server
// threads at once.
#pragma once

#include <mutex>

std::mutex &ZVHandlerLock();
