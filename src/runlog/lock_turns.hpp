// Long work without the interpreter's lock (a scan, a write) takes the lock
// back now and then, for the interpreter to run the handler of a signal:
// Ctrl-C ends a scan of gigabytes within a fraction of a second.
#ifndef RUNLOG_LOCK_TURNS_HPP
#define RUNLOG_LOCK_TURNS_HPP

#include <time.h>

#include <cstdint>

namespace runlog {

// When the work done since the lock was let go should give way to a turn
// with the lock. Each turn can cost the wait for another thread's Python
// code to let go of the lock (its switch interval, 5 ms), so turns come no
// more often than this.
class LockTurn {
  public:
    LockTurn() : due_(now() + interval) {}
    bool due() const { return now() >= due_; }

  private:
    static const int64_t interval = 20 * 1000 * 1000;  // nanoseconds

    static int64_t now() {
        struct timespec clock;
        clock_gettime(CLOCK_MONOTONIC, &clock);
        return static_cast<int64_t>(clock.tv_sec) * 1000 * 1000 * 1000 + clock.tv_nsec;
    }

    int64_t due_;
};

}  // namespace runlog

#endif
