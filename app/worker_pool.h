#ifndef KORVIND_APP_WORKER_POOL_H
#define KORVIND_APP_WORKER_POOL_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "app/machine.h"
#include "app/window_job.h"
#include "imagelib/report.h"

namespace korvind {

// The threads that invert windows of rows for one run: started when first
// needed and kept for every window (and every image) until the run ends.
// Windows queue up in the order they are read; the workers take their tasks
// in that order, so that a worker never waits while any window has a task
// left, and the calling thread, which reads and writes, waits only for the
// window it is to write next.
struct worker_pool {
  std::vector<std::thread> threads;
  // Each worker's own scratch, which lives as long as the worker: thread i
  // uses scratch[i] and no other. Blocks only grow, and only while no task
  // is queued or running; images that need less leave them as they are.
  std::vector<owned_block<double>> scratch;
  std::size_t scratch_doubles = 0;  // in each block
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
// allows: a thread it refuses is no failure, the others do the work. Every
// worker, those started before included, then has scratch of at least
// scratch_doubles. Returns how many there are. Called only while no task is
// queued or running (before the first window of an image is queued); an
// allocation that fails is reported with pm_error("out of memory").
int grow_pool(reporter* rep, worker_pool* pool, int count, std::size_t scratch_doubles);

// Queues job's tasks after those of the jobs before it. A worker runs each
// task it takes with its own scratch.
void queue_job(worker_pool* pool, window_job* job);

// Waits until every task of job is finished.
void wait_for_job(worker_pool* pool, window_job* job);

// Hands out no further task of any job and waits for those running.
void drop_jobs(worker_pool* pool);

// Lets the workers end and joins them.
void stop_pool(worker_pool* pool);

}  // namespace korvind

#endif
