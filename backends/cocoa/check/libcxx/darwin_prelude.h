// The few C library declarations whose macOS form differs from glibc's, for the core's macOS
// check, which reads glibc's headers in place of the macOS SDK's. Included before anything else.
#pragma once

// macOS names only the calling thread: int pthread_setname_np(const char*).
#define pthread_setname_np shell_glibc_pthread_setname_np
#include <pthread.h>
#undef pthread_setname_np
extern "C" int pthread_setname_np(const char* name);
