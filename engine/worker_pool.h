#ifndef KORVIND_ENGINE_WORKER_POOL_H
#define KORVIND_ENGINE_WORKER_POOL_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/machine.h"

namespace korvind {

// A piece of work cut into tasks that any thread may run in any order:
// run(context, task, scratch) for task 0 .. tasks-1, scratch being the
// running thread's own. Nothing a task does may allocate or report.
struct pool_job {
  void (*run)(const void* context, int task, double* scratch) = nullptr;
  const void* context = nullptr;
  int tasks = 0;
  // Kept by the pool, under its lock.
  int handed = 0;  // tasks handed out
  int done = 0;    // tasks finished
};

// The threads of one engine: started when first needed and kept for every
// job until the engine goes. Jobs queue up in the order they come; the
// workers take their tasks in that order, so that a worker never waits while
// any job has a task left, and the caller waits only for the job it needs.
// Each worker owns its scratch, which lives as long as it does: memory a
// thread uses belongs to that thread, never to the image under way.
struct worker_pool {
  std::vector<std::thread> threads;
  // scratch[i] is worker i's and no other thread's. Blocks only grow, and
  // only while no task is queued or running.
  std::vector<owned_block<double>> scratch;
  std::size_t scratch_doubles = 0;  // in each block
  std::mutex lock;
  std::condition_variable wake;   // workers: a task came, or the pool stops
  std::condition_variable done;   // caller: a task was finished
  std::deque<pool_job*> queue;    // jobs with tasks not yet handed out, oldest first
  int running = 0;                // tasks being run
  bool stopping = false;

  worker_pool() = default;
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;
  ~worker_pool();
};

// Starts threads until the pool has count of them, as far as the system
// allows (a thread it refuses is no failure: the others do the work), and
// gives every worker scratch of at least scratch_doubles. Only while no task
// is queued or running. Returns how many workers there are, or -1 when
// scratch could not be had.
int grow_pool(worker_pool* pool, int count, std::size_t scratch_doubles);

// Resets job's counters and queues its tasks after those of the jobs before it.
void queue_job(worker_pool* pool, pool_job* job);

// Waits until every task of job is finished.
void wait_for_job(worker_pool* pool, pool_job* job);

// Hands out no further task of any job and waits for those running.
void drop_jobs(worker_pool* pool);

// Lets the workers end and joins them.
void stop_pool(worker_pool* pool);

}  // namespace korvind

#endif
