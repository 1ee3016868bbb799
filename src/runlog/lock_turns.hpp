// Long work without the interpreter's lock (a scan, a write) takes the lock
// back now and then, for the interpreter to run the handler of a signal:
// Ctrl-C ends a scan of gigabytes within a fraction of a second.
#ifndef RUNLOG_LOCK_TURNS_HPP
#define RUNLOG_LOCK_TURNS_HPP

#include <time.h>

#include <cstdint>

namespace runlog {

// When the work done since the lock was let go gives way to a turn with the
// lock. A turn costs nothing while no other thread runs Python code; while
// one does, taking the lock back waits for it to let go (its switch
// interval, 5 ms), so after such a wait the turns come further apart, up to
// the longest interval, and back to the shortest once the lock comes at
// once again.
class LockTurns {
  public:
    // As the lock is let go.
    void start() { due_ = now() + interval_; }
    bool due() const { return now() >= due_; }
    // Just before the lock is taken back (without it), then once it is.
    void asking() { asked_ = now(); }
    void taken() {
        bool waited = now() - asked_ > waited_for;
        interval_ = !waited ? shortest : interval_ * 2 > longest ? longest : interval_ * 2;
    }

  private:
    // Nanoseconds.
    static constexpr int64_t shortest = 20 * 1000 * 1000;
    static constexpr int64_t longest = 160 * 1000 * 1000;
    static constexpr int64_t waited_for = 1000 * 1000;

    static int64_t now() {
        struct timespec clock;
        clock_gettime(CLOCK_MONOTONIC, &clock);
        return static_cast<int64_t>(clock.tv_sec) * 1000 * 1000 * 1000 + clock.tv_nsec;
    }

    int64_t interval_ = shortest;
    int64_t due_ = 0;
    int64_t asked_ = 0;
};

}  // namespace runlog

#endif
