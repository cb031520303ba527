#ifndef KORVIND_APP_WORKER_POOL_H
#define KORVIND_APP_WORKER_POOL_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "app/window_job.h"

namespace korvind {

// The threads that invert windows of rows for one run: started when first
// needed and reused for every window (and every image) until the run ends.
// One job at a time: the calling thread hands a window to the workers, does
// its reading and writing, and waits for them before the next window.
struct worker_pool {
  std::vector<std::thread> threads;
  std::mutex lock;
  std::condition_variable wake;  // workers: a job came, or the pool stops
  std::condition_variable idle;  // caller: the job's last worker is done
  window_job* job = nullptr;
  std::uint64_t generation = 0;  // counts jobs handed out
  int participants = 0;          // workers 0 .. participants-1 run the job
  int running = 0;               // of them, those not yet done
  bool stopping = false;

  worker_pool() = default;
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;
  // A report may unwind the run (fuzz builds): the workers stop first.
  ~worker_pool();
};

// Starts threads until the pool has count of them, as far as the system
// allows: a thread it refuses is no failure, the others do the work.
void grow_pool(worker_pool* pool, int count);

// Hands job to the first min(participants, pool size) workers, which run
// run_window_tasks with their index as scratch slot. Returns how many took
// it; 0 means the caller must run the job itself.
int start_job(worker_pool* pool, window_job* job, int participants);

// Waits until every worker that took the current job is done with it.
void wait_for_job(worker_pool* pool);

// Lets the workers end and joins them.
void stop_pool(worker_pool* pool);

}  // namespace korvind

#endif
