/*
 * Keeps a set of threads asleep between jobs. launch() posts a job under the mutex and raises the
 * generation; each thread runs its own part unlocked, then lowers the pending count, and the last
 * to finish wakes wait(). The owner calls start() before the first launch(), and wait() before the
 * next.
 */
#include "runlog/workers.hpp"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

namespace runlog {

size_t usable_cores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<size_t>(count);
    }
    // Reached when the affinity call fails; a sysconf result of -1 or 0 becomes one core.
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    return processors > 1 ? static_cast<size_t>(processors) : 1;
}

Workers::Workers() {
    pthread_mutex_init(&mutex_, NULL);
    pthread_cond_init(&wake_, NULL);
    pthread_cond_init(&done_, NULL);
}

Workers::~Workers() {
    // A running job must finish first: serve() tests stopping_ before taking a job, so a thread
    // not yet awake would skip its part.
    wait();
    pthread_mutex_lock(&mutex_);
    stopping_ = true;
    pthread_cond_broadcast(&wake_);
    pthread_mutex_unlock(&mutex_);
    for (size_t index = 0; index < started_; ++index) pthread_join(threads_[index], NULL);
    pthread_cond_destroy(&done_);
    pthread_cond_destroy(&wake_);
    pthread_mutex_destroy(&mutex_);
}

void Workers::start(size_t wanted) {
    if (wanted > most) wanted = most;
    // Signals are the interpreter's main thread's business: the new threads
    // start with every signal blocked.
    sigset_t all_signals;
    sigset_t old_signals;
    sigfillset(&all_signals);
    pthread_sigmask(SIG_SETMASK, &all_signals, &old_signals);
    while (started_ < wanted) {
        Seat* seat = &seats_[started_];
        seat->workers = this;
        seat->part = started_;
        if (pthread_create(&threads_[started_], NULL, serve, seat) != 0) break;
        ++started_;
    }
    pthread_sigmask(SIG_SETMASK, &old_signals, NULL);
}

void Workers::launch(Job job, void* context) {
    pthread_mutex_lock(&mutex_);
    job_ = job;
    context_ = context;
    // With no threads started this is 0, so wait() returns at once and no part runs.
    pending_ = started_;
    ++generation_;
    pthread_cond_broadcast(&wake_);
    pthread_mutex_unlock(&mutex_);
}

void Workers::wait() {
    pthread_mutex_lock(&mutex_);
    while (pending_ > 0) pthread_cond_wait(&done_, &mutex_);
    pthread_mutex_unlock(&mutex_);
}

void* Workers::serve(void* seat_pointer) {
    Seat* seat = static_cast<Seat*>(seat_pointer);
    Workers* workers = seat->workers;
    // A thread slow to start misses no job: if launch() has already made the generation 1, 1
    // differs from 0 and it skips the sleep.
    uint64_t done_generation = 0;
    pthread_mutex_lock(&workers->mutex_);
    for (;;) {
        while (!workers->stopping_ && workers->generation_ == done_generation) {
            pthread_cond_wait(&workers->wake_, &workers->mutex_);
        }
        if (workers->stopping_) break;
        done_generation = workers->generation_;
        Job job = workers->job_;
        void* context = workers->context_;
        pthread_mutex_unlock(&workers->mutex_);
        job(context, seat->part);
        pthread_mutex_lock(&workers->mutex_);
        if (--workers->pending_ == 0) pthread_cond_signal(&workers->done_);
    }
    pthread_mutex_unlock(&workers->mutex_);
    return NULL;
}

}  // namespace runlog
