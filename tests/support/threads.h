#pragma once
// Seeing from the test's thread where another thread of the process is.
#include <sys/types.h>

namespace vyn::test {

// The calling thread's kernel ID, for the test to watch it.
pid_t ThisThreadId();

// True while that thread of this process sleeps in a futex wait: blocked on
// a lock or a condition variable, as a pool's waiter is.
bool WaitsOnFutex(pid_t tid);

}  // namespace vyn::test
