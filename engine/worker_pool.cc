/*
 * Hands the tasks of queued jobs to threads that sleep until there is work. One mutex guards the
 * queue, the counters and the stop flag, and a worker releases it only while waiting or running a
 * task. A caller grows the pool, queues jobs, then waits for one or drops them all.
 */
#include "engine/worker_pool.h"

#include <system_error>

namespace korvind {

namespace {

void work(worker_pool* pool, int slot) {
  std::unique_lock<std::mutex> hold(pool->lock);
  for (;;) {
    pool->wake.wait(hold, [&] { return pool->stopping || !pool->queue.empty(); });
    if (pool->stopping) return;
    pool_job* job = pool->queue.front();
    const int task = job->handed++;
    if (job->handed == job->tasks) pool->queue.pop_front();
    ++pool->running;
    // Read under the lock: the block changes only while no task runs.
    double* scratch = pool->scratch[static_cast<std::size_t>(slot)].get();
    hold.unlock();
    job->run(job->context, task, scratch);
    hold.lock();
    --pool->running;
    // The last touch of job: once the lock is released, a waiter may reuse or free it.
    ++job->done;
    pool->done.notify_all();
  }
}

}  // namespace

worker_pool::~worker_pool() { stop_pool(this); }

int grow_pool(worker_pool* pool, int count, std::size_t scratch_doubles) {
  std::lock_guard<std::mutex> hold(pool->lock);
  if (scratch_doubles > pool->scratch_doubles) {
    for (owned_block<double>& block : pool->scratch) {
      block.reset();
      bool ok = false;
      block = allocate_zeroed<double>(scratch_doubles, &ok);
      if (!ok) {
        // A block may now be empty, so a size of 0 makes the next call that asks for scratch
        // allocate them all again.
        pool->scratch_doubles = 0;
        return -1;
      }
    }
    pool->scratch_doubles = scratch_doubles;
  }
  while (static_cast<int>(pool->threads.size()) < count) {
    bool ok = false;
    owned_block<double> block = allocate_zeroed<double>(pool->scratch_doubles, &ok);
    if (!ok) return -1;
    // Added before the thread starts, so that its slot already has a block; when the thread is
    // refused the block is taken out again, keeping both vectors equally long.
    pool->scratch.push_back(std::move(block));
    try {
      pool->threads.emplace_back(work, pool, static_cast<int>(pool->threads.size()));
    } catch (const std::system_error&) {
      pool->scratch.pop_back();
      break;
    }
  }
  return static_cast<int>(pool->threads.size());
}

void queue_job(worker_pool* pool, pool_job* job) {
  job->handed = 0;
  job->done = 0;
  // Queued, an empty job would have task 0 run and its handed count would never match.
  if (job->tasks == 0) return;
  {
    std::lock_guard<std::mutex> hold(pool->lock);
    pool->queue.push_back(job);
  }
  pool->wake.notify_all();
}

void wait_for_job(worker_pool* pool, pool_job* job) {
  std::unique_lock<std::mutex> hold(pool->lock);
  pool->done.wait(hold, [&] { return job->done == job->tasks; });
}

// A job dropped with tasks left never reaches its count, so wait_for_job must not be called on it
// afterwards.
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
  pool->scratch.clear();
  pool->scratch_doubles = 0;
  pool->stopping = false;
}

}  // namespace korvind
