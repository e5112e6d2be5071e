/*
 * Tests the threading helpers by counting in atomics what each task, slice or chunk did and
 * comparing the counts once the call has returned. The bodies run on several threads at once, so
 * the state they share is atomic or written by a single task. failingAfter replaces the real
 * thread start, so a shortage of threads can be provoked at a chosen point without exhausting the
 * system. The tests cover the work itself, empty input included, and failures of a body or of a
 * start, which must reach the caller as exceptions.
 */
#include "utils/threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "utils/error.hpp"
#include "utils/output.hpp"

namespace {

using suite::FatalError;

// A start that gives `allowed` threads and then fails as std::thread does
// when the system has none left.
suite::ThreadStart failingAfter(std::size_t allowed) {
  // The count sits behind a shared_ptr because a std::function may be copied: the copies then
  // count the same starts instead of one tally each.
  auto started = std::make_shared<std::size_t>(0);
  return [started, allowed](std::function<void()> work) {
    // The post-increment compares the starts made before this one: with allowed 2 the first two
    // calls see 0 and 1 and get a thread, the third sees 2 and throws.
    if ((*started)++ == allowed)
      throw std::system_error(EAGAIN, std::generic_category(), "no thread for you");
    return std::thread(std::move(work));
  };
}

TEST(RunTasks, RunsEveryTaskOnceAndTaskZeroOnTheCaller) {
  for (const std::size_t tasks : {1u, 2u, 7u}) {
    std::vector<std::atomic<int>> runs(tasks);
    // Needs no atomic: task 0 alone writes it, and it is read after runTasks has returned. A
    // default id names no thread, so the check below fails if task 0 did not run.
    std::thread::id zeroRanOn;
    suite::runTasks(tasks, [&](std::size_t t) {
      ++runs[t];
      if (t == 0) zeroRanOn = std::this_thread::get_id();
    });
    for (std::size_t t = 0; t < tasks; ++t) EXPECT_EQ(runs[t], 1) << tasks << " tasks, task " << t;
    EXPECT_EQ(zeroRanOn, std::this_thread::get_id());
  }
  // With no tasks the body must not run at all, not even as task 0 on the caller.
  suite::runTasks(0, [](std::size_t) { FAIL() << "no task to run"; });
}

// A worker's failure is the caller's, after every other task has ended: the
// first in task order, whatever kind it is.
struct Thrown {
  const char* name;
  std::size_t throwing;  // the task that throws; -1 for two tasks, 1 and 3
  bool outOfMemory;
};

class WorkerFailure : public testing::TestWithParam<Thrown> {};

TEST_P(WorkerFailure, IsRethrownOnTheCallerOnceAllHaveEnded) {
  const Thrown& c = GetParam();
  constexpr std::size_t kTasks = 4;
  std::vector<std::atomic<int>> ended(kTasks);
  auto task = [&](std::size_t t) {
    // -1 converts to the largest std::size_t, which is no task index here, so it can stand for the
    // pair 1 and 3.
    const bool throws =
        c.throwing == static_cast<std::size_t>(-1) ? t == 1 || t == 3 : t == c.throwing;
    if (!throws) {
      // The delay lets the throwing tasks fail first. If runTasks rethrew before the others had
      // ended, the counts added up below would fall short.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++ended[t];
      return;
    }
    if (c.outOfMemory) throw std::bad_alloc();
    suite::fail("task " + std::to_string(t) + " failed", 2);
  };
  int others = 0;
  // This branch runs the tasks twice, once for the exception's type and once for the status, hence
  // the factor 2 in the expected count at the end.
  if (c.outOfMemory) {
    EXPECT_THROW(suite::runTasks(kTasks, task), std::bad_alloc);
    // Through a program's main the failure is a status, not std::terminate.
    EXPECT_EQ(suite::runMain([&] {
                suite::runTasks(kTasks, task);
                return 0;
              }),
              1);
  } else {
    try {
      suite::runTasks(kTasks, task);
      ADD_FAILURE() << "no error reached the caller";
    } catch (const FatalError& error) {
      // When tasks 1 and 3 both throw, the message must be task 1's, whichever of the two failed
      // first in time.
      EXPECT_EQ(std::string(error.what()), c.throwing == static_cast<std::size_t>(-1)
                                               ? "task 1 failed"
                                               : "task " + std::to_string(c.throwing) + " failed");
      EXPECT_EQ(error.status(), 2);
    }
  }
  for (std::size_t t = 0; t < kTasks; ++t) others += ended[t];
  const int throwers = c.throwing == static_cast<std::size_t>(-1) ? 2 : 1;
  // OutOfMemoryInAWorker has one thrower among 4 tasks and two runs: 2 * (4 - 1) = 6.
  // FirstOfTwoInTaskOrder has two throwers and one run: 1 * (4 - 2) = 2.
  EXPECT_EQ(others, (c.outOfMemory ? 2 : 1) * (static_cast<int>(kTasks) - throwers));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkerFailure,
    testing::Values(Thrown{"CallersOwnTask", 0, false}, Thrown{"LastWorker", 3, false},
                    Thrown{"FirstOfTwoInTaskOrder", static_cast<std::size_t>(-1), false},
                    Thrown{"OutOfMemoryInAWorker", 2, true},
                    Thrown{"OutOfMemoryOnTheCaller", 0, true}),
    [](const testing::TestParamInfo<Thrown>& info) { return std::string(info.param.name); });

// A start that fails half-way joins the threads already running, runs
// nothing more, and fails the run with an error that says so.
TEST(RunTasks, AFailedStartJoinsTheStartedAndFails) {
  constexpr std::size_t kTasks = 6;
  // Six tasks need five started threads, as task 0 belongs to the caller, so each of these values
  // makes a start fail.
  for (const std::size_t allowed : {0u, 1u, 3u}) {
    std::vector<std::atomic<int>> ended(kTasks);
    try {
      suite::runTasks(
          kTasks,
          [&](std::size_t t) {
            // Slow enough that a thread left unjoined would still be running.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ++ended[t];
          },
          failingAfter(allowed));
      ADD_FAILURE() << "a failed start went unreported";
    } catch (const FatalError& error) {
      EXPECT_EQ(std::string(error.what()),
                "cannot start a worker thread (" + std::to_string(allowed) + " of " +
                    std::to_string(kTasks - 1) +
                    " started): no thread for you: " + std::generic_category().message(EAGAIN));
      EXPECT_EQ(error.status(), 1);
    }
    // Task t belongs to the t-th started thread: with allowed 3, tasks 1 to 3 count 1, while 4, 5
    // and the caller's own task 0 stay at 0.
    for (std::size_t t = 0; t < kTasks; ++t)
      EXPECT_EQ(ended[t], t >= 1 && t <= allowed ? 1 : 0) << allowed << " started, task " << t;
  }
}

TEST(ForSlices, CoversEveryItemOnceInContiguousSlices) {
  for (const std::int64_t n : {0, 1, 5, 100})
    for (const int threads : {0, 1, 3, 8}) {
      std::vector<std::atomic<int>> seen(static_cast<std::size_t>(n));
      std::vector<std::atomic<int>> workers(8);
      suite::forSlices(n, threads, [&](std::int64_t first, std::int64_t last, int worker) {
        EXPECT_LE(first, last);
        ++workers[static_cast<std::size_t>(worker)];
        for (std::int64_t i = first; i < last; ++i) ++seen[static_cast<std::size_t>(i)];
      });
      for (std::int64_t i = 0; i < n; ++i)
        EXPECT_EQ(seen[static_cast<std::size_t>(i)], 1) << n << " items on " << threads;
      // Five items on 8 threads make 5 workers. No items, or 0 threads, still make one worker;
      // with no items its slice is empty, which is why first may equal last above.
      const std::int64_t expectedWorkers =
          std::max<std::int64_t>(1, std::min<std::int64_t>(threads, n));
      for (std::size_t w = 0; w < workers.size(); ++w)
        EXPECT_EQ(workers[w], static_cast<std::int64_t>(w) < expectedWorkers ? 1 : 0);
    }
}

TEST(ForSlices, ASliceFailureOrAFailedStartReachesTheCaller) {
  EXPECT_THROW(suite::forSlices(10, 4,
                                [](std::int64_t first, std::int64_t, int) {
                                  if (first > 0) throw std::bad_alloc();
                                }),
               std::bad_alloc);
  EXPECT_THROW(suite::forSlices(
                   10, 4, [](std::int64_t, std::int64_t, int) {}, failingAfter(2)),
               FatalError);
}

TEST(ForChunks, CoversEveryItemOnceInChunksOfTheSize) {
  for (const std::int64_t n : {0, 1, 5, 100})
    for (const std::int64_t chunk : {1, 3, 200})
      for (const int threads : {0, 1, 3, 8}) {
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(n));
        std::atomic<int> calls{0};
        suite::forChunks(n, chunk, threads, [&](std::int64_t first, std::int64_t last) {
          ++calls;
          // Chunks start at multiples of the size and only the last may be short: 100 items in
          // chunks of 3 end with 99 to 100.
          EXPECT_EQ(first % chunk, 0);
          EXPECT_EQ(last, std::min(n, first + chunk));
          for (std::int64_t i = first; i < last; ++i) ++seen[static_cast<std::size_t>(i)];
        });
        for (std::int64_t i = 0; i < n; ++i)
          EXPECT_EQ(seen[static_cast<std::size_t>(i)], 1)
              << n << " items in " << chunk << " on " << threads;
        // Rounds up: 100 items in chunks of 3 give 102 / 3 = 34 calls. No items give no call,
        // unlike forSlices with its one empty slice.
        EXPECT_EQ(calls, (n + chunk - 1) / chunk);
      }
  // A worker runs one chunk at a time, so its buffers are its own.
  for (const int threads : {0, 1, 3, 8}) {
    const int workers = std::max(1, threads);
    std::vector<std::atomic<int>> busy(static_cast<std::size_t>(workers));
    std::atomic<int> items{0}, clashes{0};
    suite::forChunks(100, 3, threads, [&](std::int64_t first, std::int64_t last, int worker) {
      ASSERT_GE(worker, 0);
      ASSERT_LT(worker, workers);
      // The old value tells how many chunks this worker index was already running; anything but 0
      // means that two overlap.
      if (busy[static_cast<std::size_t>(worker)]++ != 0) ++clashes;
      items += static_cast<int>(last - first);
      // Yielding while marked busy gives other threads a chance to overlap, so a shared index is
      // more likely to show.
      std::this_thread::yield();
      --busy[static_cast<std::size_t>(worker)];
    });
    EXPECT_EQ(items, 100) << threads;
    EXPECT_EQ(clashes, 0) << threads;
  }
  EXPECT_THROW(suite::forChunks(10, 2, 4,
                                [](std::int64_t first, std::int64_t) {
                                  // Chunks of 2 start at 0, 2, 4, 6 and 8, so exactly one of them
                                  // throws.
                                  if (first == 4) throw std::bad_alloc();
                                }),
               std::bad_alloc);
  EXPECT_THROW(suite::forChunks(
                   10, 2, 4, [](std::int64_t, std::int64_t) {}, failingAfter(2)),
               FatalError);
}

}  // namespace
