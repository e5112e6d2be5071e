#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/error.hpp"

namespace suite {

// Starts a thread that runs `work`. The programs use std::thread's own start;
// a test hands in one that fails, as a thread start does when the system has
// no thread left.
using ThreadStart = std::function<std::thread(std::function<void()>)>;

inline std::thread startThread(std::function<void()> work) {
  return std::thread(std::move(work));
}

// Runs task(0), ..., task(tasks - 1) at once, task 0 on the calling thread and
// each other on a thread of its own, and returns when every one has ended.
// Every thread that started is joined before this returns or throws. A task's
// exception (a FatalError, an exhausted memory) is rethrown here, the first
// in task order. When a thread cannot start, task 0 is not run and, once the
// started tasks have ended, the run fails with a FatalError.
template <class Task>
void runTasks(std::size_t tasks, const Task& task, const ThreadStart& start = startThread) {
  if (tasks == 0) return;
  std::vector<std::exception_ptr> errors(tasks);
  auto guarded = [&](std::size_t t) {
    try {
      task(t);
    } catch (...) {
      errors[t] = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(tasks - 1);
  std::exception_ptr notStarted;
  try {
    for (std::size_t t = 1; t < tasks; ++t) pool.push_back(start([&guarded, t] { guarded(t); }));
  } catch (...) {
    notStarted = std::current_exception();
  }
  if (!notStarted) guarded(0);
  for (std::thread& thread : pool)
    if (thread.joinable()) thread.join();
  if (notStarted) {
    try {
      std::rethrow_exception(notStarted);
    } catch (const std::system_error& error) {
      fail("cannot start a worker thread (" + std::to_string(pool.size()) + " of " +
           std::to_string(tasks - 1) + " started): " + error.what());
    }
  }
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);
}

// Calls body(first, last, worker) over `threads` contiguous slices of [0, n),
// one per worker (no more workers than items), as runTasks runs its tasks.
// Each worker must write only what belongs to its slice, so the result is the
// same for any count of threads.
template <class Body>
void forSlices(std::int64_t n, int threads, Body&& body, const ThreadStart& start = startThread) {
  const std::int64_t workers = std::max<std::int64_t>(1, std::min<std::int64_t>(threads, n));
  runTasks(
      static_cast<std::size_t>(workers),
      [&](std::size_t task) {
        const auto w = static_cast<std::int64_t>(task);
        body(n * w / workers, n * (w + 1) / workers, static_cast<int>(w));
      },
      start);
}

// Calls body(first, last) for the chunks [0, chunk), [chunk, 2 chunk), ...
// of [0, n) on `threads` workers, each worker taking the next chunk as it
// ends its last, so that items of uneven cost spread evenly over the
// workers. Each call must write only what belongs to its chunk, so the
// result is the same for any count of threads and any order of the chunks.
// A body that takes a third argument is also given its worker, from 0 to
// below max(1, threads), so that each worker's buffers last from chunk to
// chunk.
template <class Body>
void forChunks(std::int64_t n, std::int64_t chunk, int threads, const Body& body,
               const ThreadStart& start = startThread) {
  if (n <= 0) return;
  chunk = std::max<std::int64_t>(1, chunk);
  const std::int64_t chunks = (n + chunk - 1) / chunk;
  const std::int64_t workers = std::max<std::int64_t>(1, std::min<std::int64_t>(threads, chunks));
  std::atomic<std::int64_t> next{0};
  runTasks(
      static_cast<std::size_t>(workers),
      [&](std::size_t worker) {
        for (std::int64_t k; (k = next++) < chunks;) {
          const std::int64_t first = k * chunk, last = std::min(n, (k + 1) * chunk);
          if constexpr (std::is_invocable_v<const Body&, std::int64_t, std::int64_t, int>)
            body(first, last, static_cast<int>(worker));
          else
            body(first, last);
        }
      },
      start);
}

}  // namespace suite
