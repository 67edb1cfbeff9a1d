/*
 * Workers draw part numbers from a shared atomic counter until it passes the last part, while the
 * caller waits on a count of running workers. A failure or an interrupt sets the stop flag, which
 * workers notice through their polls.
 */
#include "workers.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "interrupt.h"

namespace varnok {

unsigned runOnThreads(unsigned parts, unsigned threads, const std::function<void(unsigned, StopPoll&)>& work,
                      unsigned startable) {
  std::atomic<bool> stop(false);
  std::atomic<unsigned> nextPart(0);
  // One slot per worker, read only after the joins, so writing needs no lock.
  std::vector<std::exception_ptr> failures(threads);
  std::mutex mutex;
  std::condition_variable finished;
  unsigned running = 0;
  auto worker = [&](unsigned t) {
    try {
      StopPoll poll(stop);
      for (unsigned part; (part = nextPart.fetch_add(1)) < parts;) work(part, poll);
    } catch (const StopRequested&) {
    } catch (...) {
      failures[t] = std::current_exception();
      stop = true;
    }
    std::lock_guard<std::mutex> lock(mutex);
    --running;
    finished.notify_one();
  };
  std::vector<std::thread> workers;
  auto joinAll = [&] {
    for (std::thread& w : workers) w.join();
  };
  for (unsigned t = 0; t < threads && t < startable; ++t) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Counted before the thread starts, so a worker that ends at once cannot take the count
      // below zero.
      ++running;
    }
    try {
      workers.emplace_back(worker, t);
    } catch (const std::system_error&) {
      std::lock_guard<std::mutex> lock(mutex);
      --running;
      break;
    }
  }
  if (workers.empty()) return 0;
  try {
    std::unique_lock<std::mutex> lock(mutex);
    while (running > 0) {
      if (finished.wait_for(lock, std::chrono::milliseconds(5), [&] { return running == 0; })) break;
      // Released so that finishing workers can take the mutex during the interrupt check.
      lock.unlock();
      checkInterrupt();
      lock.lock();
    }
  } catch (...) {
    // Set before joining, or the joins would wait for all remaining parts.
    stop = true;
    joinAll();
    throw;
  }
  joinAll();
  // If several workers failed, the lowest-numbered one's exception is raised.
  for (const std::exception_ptr& f : failures) {
    if (f) std::rethrow_exception(f);
  }
  return static_cast<unsigned>(workers.size());
}

}  // namespace varnok
