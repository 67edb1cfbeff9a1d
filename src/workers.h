// Work spread over worker threads while the calling (R) thread answers
// interrupts. Workers touch no R API: they see only a stop flag.
#ifndef VARNOK_WORKERS_H
#define VARNOK_WORKERS_H

#include <algorithm>
#include <atomic>
#include <functional>

#include "interrupt.h"

namespace varnok {

// Thrown inside a worker whose poll sees the stop flag.
struct StopRequested {};

// A worker's poll: after enough work it looks at the stop flag.
class StopPoll {
public:
  explicit StopPoll(const std::atomic<bool>& stop) : stop_(stop) {}
  void spend(double operations) {
    spent_ += operations;
    if (spent_ >= 4e6) {
      spent_ = 0;
      if (stop_.load(std::memory_order_relaxed)) throw StopRequested();
    }
  }

private:
  const std::atomic<bool>& stop_;
  double spent_ = 0;
};

// Runs work(part, poll) for every part 0 .. parts - 1 on at most `threads`
// worker threads, which take the parts in turn. The calling thread sleeps on
// a condition variable: it wakes as soon as the last part is done, and every
// few milliseconds to check for a user interrupt, on which the workers stop
// promptly, are joined, and the interrupt is raised. A worker's exception is
// rethrown after all are joined. A thread that cannot be started leaves its
// parts to the others; at most `startable` threads are started (a test
// switch). Returns the number of threads started: 0 means no part ran.
unsigned runOnThreads(unsigned parts, unsigned threads, const std::function<void(unsigned, StopPoll&)>& work,
                      unsigned startable);

// Every part run once, by `work(part, poll)` with either kind of poll: on up
// to `threads` worker threads (one per part at most), or, with one thread, a
// single part, or where no thread can be started, in turn on the calling
// thread, which then answers interrupts itself. Parts never run twice and
// always all run, so a result built from the parts does not depend on where
// they ran. Returns how many of the threads asked for could not be started.
template <class Work>
unsigned runPartsOrHere(unsigned parts, unsigned threads, const Work& work, unsigned startable = ~0u) {
  const unsigned wanted = std::min(threads, parts);
  unsigned started = 0;
  if (wanted > 1) {
    started = runOnThreads(parts, wanted, [&](unsigned part, StopPoll& poll) { work(part, poll); }, startable);
  }
  if (started == 0) {
    InterruptPoll poll;
    for (unsigned part = 0; part < parts; ++part) work(part, poll);
  }
  return wanted > 1 ? wanted - started : 0;
}

}  // namespace varnok

#endif
