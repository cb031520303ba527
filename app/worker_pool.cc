/*
 * Runs the tasks of queued window jobs on a set of threads. Workers take tasks from the oldest job
 * under the lock, let go of it while they invert, and take it again to count the task as finished.
 * The queue holds plain pointers, so a job must stay alive until wait_for_job or drop_jobs has
 * returned.
 */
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
    // A job leaves the queue with its last task handed out, not finished, so the front job always
    // has a task to give.
    if (job->handed == job->tasks) pool->queue.pop_front();
    ++pool->running;
    double* scratch = pool->scratch[static_cast<std::size_t>(slot)].get();
    hold.unlock();
    run_window_task(job, task, scratch);
    hold.lock();
    --pool->running;
    ++job->done;
    pool->done.notify_all();
  }
}

}  // namespace

worker_pool::~worker_pool() { stop_pool(this); }

int grow_pool(reporter* rep, worker_pool* pool, int count, std::size_t scratch_doubles) {
  // No task is queued or running, so no worker holds a scratch pointer; the
  // lock taken by the next queue_job publishes the blocks to the workers.
  if (scratch_doubles > pool->scratch_doubles) {
    for (owned_block<double>& block : pool->scratch) {
      // The old block is freed first, so that both are never held at once.
      block.reset();
      block = allocate_zeroed<double>(rep, scratch_doubles);
    }
    pool->scratch_doubles = scratch_doubles;
  }
  while (static_cast<int>(pool->threads.size()) < count) {
    // A worker's scratch is there before the worker is.
    pool->scratch.push_back(allocate_zeroed<double>(rep, pool->scratch_doubles));
    try {
      pool->threads.emplace_back(work, pool, static_cast<int>(pool->threads.size()));
    } catch (const std::system_error&) {
      // Without a thread to use it the block goes again, which keeps scratch[i] paired with thread
      // i.
      pool->scratch.pop_back();
      break;
    }
  }
  return static_cast<int>(pool->threads.size());
}

void queue_job(worker_pool* pool, window_job* job) {
  // A job without tasks would never leave the queue, since handed is already 1 when it is compared
  // with 0. wait_for_job returns at once for it.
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

// A job dropped with tasks still to hand out never reaches done == tasks, so wait_for_job must not
// be called for it afterwards.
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
  // With the list empty, the destructor finds nothing left to join after an earlier stop.
  pool->threads.clear();
}

}  // namespace korvind
