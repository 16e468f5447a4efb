// Keeps the calling thread off one processor. A reader woken by a sender on the same host is placed by
// the scheduler beside its waker when it sees no idle processor that shares a cache with it (a virtual
// machine that shows none), and there waits out the sender's time slice, milliseconds in which a fast
// stream overflows its socket's queue. A reader that finds itself held off that long moves away from
// the processor it woke on. Restricting one's own thread needs no privilege, and it stays within the
// processors the thread was allowed when this was made.
//
// Threads: belongs to the thread that made it.
#pragma once

#include <sched.h>

namespace kv {

class ProcessorApart {
  public:
    // Remembers the processors the calling thread may run on.
    ProcessorApart();
    // Keeps the calling thread off `cpu` (as sched_getcpu gives it) while it has others to run on;
    // nothing for a negative cpu, one outside the allowed set, or when it may run on no other. Only
    // the latest such processor is kept off.
    void from(int cpu);
    // Lets the thread run on all the processors it was allowed again.
    void reset();
    int avoided() const { return avoided_; }

  private:
    cpu_set_t allowed_{};
    int count_ = 0;
    int avoided_ = -1;
};

}  // namespace kv
