/*
 * Checks thread pools on Linux: how many threads they get, what those threads are called, and how
 * for_each hands out jobs and waits for them. The call blocks until its jobs are done, so a test
 * can read plain locals afterwards, while jobs that share non-atomic state take a mutex. Barriers
 * sized to the pool hold one job on each thread, which makes the naming and nesting checks
 * independent of timing. Names are read both from inside a job and from /proc, which shows what
 * the kernel has stored.
 */
#include "brenvik/core/pool/worker_pool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "brenvik/core/platform.hpp"

namespace brenvik::core {
namespace {

// Collects the kernel's name for each thread of this process. A thread can end between the listing
// and the open, so a failed read is skipped.
std::set<std::string> task_names() {
  std::set<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.insert(name);
  }
  return names;
}

TEST(WorkerPoolSize, FromTheProcessorCount) {
  const struct {
    unsigned processors, frame, streaming;
  } cases[] = {{1, 1, 2}, {2, 2, 2}, {4, 4, 2}, {5, 5, 2}, {6, 6, 3}, {7, 7, 3}, {12, 12, 6},
               {14, 14, 7}, {16, 16, 8}, {32, 32, 16}};
  // The table pins one frame thread per processor, and half the processors for streaming, rounded
  // down but at least two: 7 gives 3, while 1 and 5 both give 2.
  for (const auto& c : cases) {
    EXPECT_EQ(frame_pool_threads(c.processors), c.frame) << c.processors;
    EXPECT_EQ(streaming_pool_threads(c.processors), c.streaming) << c.processors;
  }
}

TEST(WorkerPool, ProcessWidePoolsAreMadeOnceWithTheirSizes) {
  std::vector<WorkerPool*> seen(8);
  std::vector<std::thread> threads;
  // Odd slots ask for the frame pool and even slots for the streaming pool, so slots 0 and 1 serve
  // as the references for the rest.
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = i % 2 ? &frame_thread_pool() : &streaming_thread_pool(); });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[i % 2]);
  EXPECT_EQ(frame_thread_pool().thread_count(), frame_pool_threads(processor_count()));
  EXPECT_EQ(streaming_thread_pool().thread_count(), streaming_pool_threads(processor_count()));
  EXPECT_EQ(frame_thread_pool().name(), "frame");
  EXPECT_EQ(streaming_thread_pool().name(), "stream");
}

// Holds every pool thread in a job at once, so that each of them shows its name.
void expect_named_threads(WorkerPool& pool) {
  const unsigned n = pool.thread_count();
  std::barrier all_in(n);
  std::mutex lock;
  std::set<std::string> job_names;
  std::set<std::string> listed;
  bool all_on_pool = true;
  pool.for_each(n, [&](std::size_t) {
    {
      std::lock_guard held(lock);
      job_names.insert(thread_name());
      all_on_pool = all_on_pool && pool.on_pool_thread();
    }
    // No job gets past this point until n jobs are running, so one thread cannot take two of them
    // and job_names can reach n entries.
    all_in.arrive_and_wait();
    {
      std::lock_guard held(lock);
      if (listed.empty()) listed = task_names();
    }
    // Keeps the other threads inside their jobs while the first one through the lock scans /proc.
    all_in.arrive_and_wait();
  });
  std::set<std::string> expected;
  for (unsigned i = 0; i < n; ++i) expected.insert(fmt::format("{}-{}", pool.name(), i));
  EXPECT_EQ(job_names, expected);
  EXPECT_THAT(listed, ::testing::IsSupersetOf(expected));
  EXPECT_TRUE(all_on_pool);
  EXPECT_FALSE(pool.on_pool_thread());
}

TEST(WorkerPool, FramePoolThreadsAreNamed) { expect_named_threads(frame_thread_pool()); }
TEST(WorkerPool, StreamingPoolThreadsAreNamed) { expect_named_threads(streaming_thread_pool()); }

// A worker rejoins its pool's arena at every pass; it is named when it first joins, and keeps
// that name between passes instead of being renamed on every join and leave.
TEST(WorkerPool, AThreadKeepsItsPoolNameBetweenPasses) {
  WorkerPool pool("keep", 2);
  std::barrier both_in(2);
  std::mutex lock;
  std::set<pid_t> workers;
  pool.for_each(2, [&](std::size_t) {
    {
      std::lock_guard held(lock);
      workers.insert(::gettid());
    }
    // Without this wait one worker could run both jobs, and the set would hold a single id.
    both_in.arrive_and_wait();
  });
  ASSERT_EQ(workers.size(), 2u);
  // The names are read only once both idle workers have left the arena.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (pool.workers_inside() != 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(pool.workers_inside(), 0u) << "the idle workers never left the arena";
  std::set<std::string> names;
  for (const pid_t tid : workers) {
    // Looked up by thread id from the test's own thread, because running another job to ask would
    // make the workers join again.
    std::ifstream comm(fmt::format("/proc/self/task/{}/comm", tid));
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"keep-0", "keep-1"}));
}

TEST(WorkerPool, EveryJobRunsOnceOnAPoolThread) {
  WorkerPool pool("test", 3);
  std::vector<std::atomic<int>> runs(1000);
  std::atomic<bool> outside{false};
  pool.for_each(runs.size(), [&](std::size_t i) {
    ++runs[i];
    if (!pool.on_pool_thread()) outside = true;
  });
  for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
  EXPECT_FALSE(outside.load());
  pool.for_each(0, [](std::size_t) { FAIL() << "no job to run"; });
}

TEST(WorkerPool, WaitingOnTheOwnPoolDoesNotDeadlock) {
  WorkerPool pool("nest", 2);
  std::atomic<int> inner{0};
  // Every pool thread is busy in an outer job that waits for inner jobs on the same pool.
  std::barrier both_busy(2);
  pool.for_each(2, [&](std::size_t) {
    both_busy.arrive_and_wait();
    pool.for_each(50, [&](std::size_t) {
      pool.for_each(3, [&](std::size_t) { ++inner; });
    });
  });
  EXPECT_EQ(inner.load(), 2 * 50 * 3);
}

TEST(WorkerPool, OnePoolWaitsOnTheOther) {
  std::atomic<int> done{0};
  // The count reaches 16 only if all 4 x 4 inner jobs run on frame threads, although streaming
  // threads submit them.
  streaming_thread_pool().for_each(4, [&](std::size_t) {
    frame_thread_pool().for_each(4, [&](std::size_t) {
      if (frame_thread_pool().on_pool_thread()) ++done;
    });
  });
  EXPECT_EQ(done.load(), 16);
}

TEST(WorkerPool, AJobsExceptionReachesTheCaller) {
  WorkerPool pool("throw", 2);
  EXPECT_THROW(pool.for_each(10, [](std::size_t i) {
    if (i == 7) throw std::runtime_error("job failed");
  }),
               std::runtime_error);
  std::atomic<int> after{0};
  pool.for_each(5, [&](std::size_t) { ++after; });  // the pool keeps working
  EXPECT_EQ(after.load(), 5);
}

}  // namespace
}  // namespace brenvik::core
