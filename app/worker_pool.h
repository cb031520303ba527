#ifndef KORVIND_APP_WORKER_POOL_H
#define KORVIND_APP_WORKER_POOL_H

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "app/window_job.h"

namespace korvind {

// The threads that invert windows of rows for one run: started when first
// needed and kept for every window (and every image) until the run ends.
// Windows queue up in the order they are read; the workers take their tasks
// in that order, so that a worker never waits while any window has a task
// left, and the calling thread, which reads and writes, waits only for the
// window it is to write next.
struct worker_pool {
  std::vector<std::thread> threads;
  std::mutex lock;
  std::condition_variable wake;  // workers: a task came, or the pool stops
  std::condition_variable done;  // caller: a task was finished
  std::deque<window_job*> queue;  // jobs with tasks not yet handed out, oldest first
  int running = 0;                // tasks being run
  bool stopping = false;

  worker_pool() = default;
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;
  // A report may unwind the run (fuzz builds): the workers stop first.
  ~worker_pool();
};

// Starts threads until the pool has count of them, as far as the system
// allows: a thread it refuses is no failure, the others do the work. Returns
// how many there are.
int grow_pool(worker_pool* pool, int count);

// Queues job's tasks after those of the jobs before it. Worker i runs a task
// with scratch slot i.
void queue_job(worker_pool* pool, window_job* job);

// Waits until every task of job is finished.
void wait_for_job(worker_pool* pool, window_job* job);

// Hands out no further task of any job and waits for those running.
void drop_jobs(worker_pool* pool);

// Lets the workers end and joins them.
void stop_pool(worker_pool* pool);

}  // namespace korvind

#endif
