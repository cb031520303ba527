#include "app/worker_pool.h"

#include <system_error>

namespace korvind {

namespace {

void work(worker_pool* pool, int index) {
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> hold(pool->lock);
  for (;;) {
    pool->wake.wait(hold, [&] { return pool->stopping || pool->generation != seen; });
    if (pool->stopping) return;
    seen = pool->generation;
    if (index >= pool->participants) continue;
    window_job* job = pool->job;
    hold.unlock();
    run_window_tasks(job, index);
    hold.lock();
    if (--pool->running == 0) pool->idle.notify_one();
  }
}

}  // namespace

worker_pool::~worker_pool() { stop_pool(this); }

void grow_pool(worker_pool* pool, int count) {
  while (static_cast<int>(pool->threads.size()) < count) {
    try {
      pool->threads.emplace_back(work, pool, static_cast<int>(pool->threads.size()));
    } catch (const std::system_error&) {
      return;
    }
  }
}

int start_job(worker_pool* pool, window_job* job, int participants) {
  const int size = static_cast<int>(pool->threads.size());
  const int taking = participants < size ? participants : size;
  if (taking == 0) return 0;
  {
    std::lock_guard<std::mutex> hold(pool->lock);
    pool->job = job;
    pool->participants = taking;
    pool->running = taking;
    ++pool->generation;
  }
  pool->wake.notify_all();
  return taking;
}

void wait_for_job(worker_pool* pool) {
  std::unique_lock<std::mutex> hold(pool->lock);
  pool->idle.wait(hold, [&] { return pool->running == 0; });
  pool->job = nullptr;
}

void stop_pool(worker_pool* pool) {
  {
    std::lock_guard<std::mutex> hold(pool->lock);
    pool->stopping = true;
  }
  pool->wake.notify_all();
  for (std::thread& t : pool->threads)
    if (t.joinable()) t.join();
  pool->threads.clear();
}

}  // namespace korvind
