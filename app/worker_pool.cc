#include "app/worker_pool.h"

#include <system_error>

namespace korvind {

namespace {

void work(worker_pool* pool, int slot) {
  std::unique_lock<std::mutex> hold(pool->lock);
  for (;;) {
    pool->wake.wait(hold, [&] { return pool->stopping || !pool->queue.empty(); });
    if (pool->stopping) return;
    window_job* job = pool->queue.front();
    const int task = job->handed++;
    if (job->handed == job->tasks) pool->queue.pop_front();
    ++pool->running;
    hold.unlock();
    run_window_task(job, task, slot);
    hold.lock();
    --pool->running;
    ++job->done;
    pool->done.notify_all();
  }
}

}  // namespace

worker_pool::~worker_pool() { stop_pool(this); }

int grow_pool(worker_pool* pool, int count) {
  while (static_cast<int>(pool->threads.size()) < count) {
    try {
      pool->threads.emplace_back(work, pool, static_cast<int>(pool->threads.size()));
    } catch (const std::system_error&) {
      break;
    }
  }
  return static_cast<int>(pool->threads.size());
}

void queue_job(worker_pool* pool, window_job* job) {
  if (job->tasks == 0) return;
  {
    std::lock_guard<std::mutex> hold(pool->lock);
    pool->queue.push_back(job);
  }
  pool->wake.notify_all();
}

void wait_for_job(worker_pool* pool, window_job* job) {
  std::unique_lock<std::mutex> hold(pool->lock);
  pool->done.wait(hold, [&] { return job->done == job->tasks; });
}

void drop_jobs(worker_pool* pool) {
  std::unique_lock<std::mutex> hold(pool->lock);
  pool->queue.clear();
  pool->done.wait(hold, [&] { return pool->running == 0; });
}

void stop_pool(worker_pool* pool) {
  {
    std::lock_guard<std::mutex> hold(pool->lock);
    pool->stopping = true;
    pool->queue.clear();
  }
  pool->wake.notify_all();
  for (std::thread& t : pool->threads)
    if (t.joinable()) t.join();
  pool->threads.clear();
}

}  // namespace korvind
