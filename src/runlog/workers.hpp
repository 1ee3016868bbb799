// A few threads that run one job at a time over the parts of a stretch of
// a log, for the reader to parse big logs on several cores.
#ifndef RUNLOG_WORKERS_HPP
#define RUNLOG_WORKERS_HPP

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace runlog {

// The cores this process may run on: a process held to two of them (by
// taskset, a container's cpuset) gains nothing from more threads, which
// only wait their turn.
size_t usable_cores();

class Workers {
  public:
    // job(context, part) for each part 0 .. count() - 1.
    typedef void (*Job)(void* context, size_t part);

    static const size_t most = 12;

    Workers();
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Starts up to `wanted` threads (fewer when the system refuses more);
    // count() says how many, which is how many parts a job has.
    void start(size_t wanted);
    size_t count() const { return started_; }

    // Starts the job on every part at once and returns; wait() returns
    // when all parts are done. One job at a time.
    void launch(Job job, void* context);
    void wait();

  private:
    struct Seat {
        Workers* workers;
        size_t part;
    };
    static void* serve(void* seat);

    pthread_mutex_t mutex_;
    pthread_cond_t wake_;
    pthread_cond_t done_;
    pthread_t threads_[most];
    Seat seats_[most];
    size_t started_ = 0;
    uint64_t generation_ = 0;
    size_t pending_ = 0;
    bool stopping_ = false;
    Job job_ = NULL;
    void* context_ = NULL;
};

}  // namespace runlog

#endif
