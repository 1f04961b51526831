#include "brenvik/core/pool/worker_pool.hpp"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <latch>
#include <mutex>

#include "brenvik/core/platform.hpp"

namespace brenvik::core {
namespace {

// The pool whose arena the calling thread works in.
thread_local const WorkerPool* current_pool = nullptr;

// The pool name and slot the thread was last named for: a worker joins its arena at every
// parallel pass, and is named again only when it joins another pool or takes another slot.
thread_local std::string named_for_pool;
thread_local int named_for_slot = -1;

// oneTBB shares one set of worker threads among all arenas, by default one fewer than the
// machine's processors. Every pool's threads must be able to work at once, so the limit is
// raised to cover all pools made so far.
void reserve_workers(unsigned threads) {
  static std::mutex lock;
  static unsigned reserved = 0;
  static std::unique_ptr<tbb::global_control> control;
  std::lock_guard held(lock);
  reserved += threads;
  const std::size_t wanted = std::max<std::size_t>(reserved + 1, tbb::info::default_concurrency());
  auto next = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, wanted);
  control = std::move(next);  // the old limit ends after the new one is in force
}

[[noreturn]] void pool_start_failed(const std::string& what, const char* cause) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), cause);
  std::abort();
}

}  // namespace

// The arena comes first, so that it exists when the observer is tied to it. No slot is kept for
// outside threads: all of them belong to the pool's own threads. (Outside the anonymous namespace:
// WorkerPool::Impl, which has linkage, derives from it.)
struct PoolArena {
  explicit PoolArena(unsigned threads) : arena(static_cast<int>(threads), 0) {}
  tbb::task_arena arena;
};

// The world's work uses every processor the process may run on: whoever hands the pool its
// work waits on a latch meanwhile.
unsigned frame_pool_threads(unsigned processors) { return std::max(processors, 1u); }

unsigned streaming_pool_threads(unsigned processors) { return processors / 2 < 3 ? 2 : processors / 2; }

struct WorkerPool::Impl : PoolArena, tbb::task_scheduler_observer {
  Impl(const WorkerPool& owner, std::string name, unsigned threads)
      : PoolArena(threads), tbb::task_scheduler_observer(arena), owner(owner), name(std::move(name)),
        threads(threads) {
    arena.initialize();
    observe(true);
  }
  ~Impl() override { observe(false); }

  void on_scheduler_entry(bool is_worker) override {
    if (!is_worker) return;
    const int slot = tbb::this_task_arena::current_thread_index();
    if (slot != named_for_slot || named_for_pool != name) {
      set_thread_name(fmt::format("{}-{}", name, slot));
      named_for_pool = name;
      named_for_slot = slot;
    }
    current_pool = &owner;
    ++workers_inside;
  }
  void on_scheduler_exit(bool is_worker) override {
    if (!is_worker) return;
    current_pool = nullptr;
    --workers_inside;  // last, so that a thread counted out has finished leaving
  }

  const WorkerPool& owner;
  std::string name;
  unsigned threads;
  std::atomic<unsigned> workers_inside{0};
};

WorkerPool::WorkerPool(std::string name, unsigned threads) {
  reserve_workers(threads);
  impl_ = std::make_unique<Impl>(*this, std::move(name), threads);
}

WorkerPool::~WorkerPool() = default;

const std::string& WorkerPool::name() const { return impl_->name; }
unsigned WorkerPool::thread_count() const { return impl_->threads; }
bool WorkerPool::on_pool_thread() const { return current_pool == this; }
unsigned WorkerPool::workers_inside() const { return impl_->workers_inside; }

void WorkerPool::for_each(std::size_t count, const std::function<void(std::size_t)>& job) {
  if (count == 0) return;
  auto run_all = [&] {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, count, 1),
        [&](const tbb::blocked_range<std::size_t>& range) {
          for (std::size_t i = range.begin(); i != range.end(); ++i) job(i);
        },
        tbb::simple_partitioner());
  };
  if (on_pool_thread()) {
    run_all();
    return;
  }
  // From outside, the work is enqueued so that only the pool's own threads run it.
  std::latch done(1);
  std::exception_ptr failure;
  impl_->arena.enqueue([&] {
    try {
      run_all();
    } catch (...) {
      failure = std::current_exception();
    }
    done.count_down();
  });
  done.wait();
  if (failure) std::rethrow_exception(failure);
}

namespace {

WorkerPool& make_pool(const char* what, const char* prefix, unsigned threads) {
  try {
    return *new WorkerPool(prefix, threads);  // lives to the end of the process
  } catch (const std::exception& e) {
    pool_start_failed(what, e.what());
  }
}

}  // namespace

WorkerPool& frame_thread_pool() {
  static WorkerPool& pool =
      make_pool("frame thread pool", "frame", frame_pool_threads(processor_count()));
  return pool;
}

WorkerPool& streaming_thread_pool() {
  static WorkerPool& pool =
      make_pool("streaming thread pool", "stream", streaming_pool_threads(processor_count()));
  return pool;
}

}  // namespace brenvik::core
