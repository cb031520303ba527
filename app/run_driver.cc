#include "app/run_driver.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include "app/command_line.h"
#include "app/row_pipeline.h"
#include "app/run_settings.h"
#include "app/version.h"
#include "imagelib/pgm.h"
#include "imagelib/report.h"
#include "imagelib/rows.h"
#include "imagelib/streams.h"

namespace korvind {

namespace {

// More threads than this only cost memory for their scratch and window rows.
constexpr int max_threads = 256;

int available_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(std::min<long>(n, max_threads)) : 1;
}

void print_run_report(const run_settings& s, int rows, int cols, int axis, float left_weight,
                      float right_weight) {
  pm_message("%s", version_text);
  pm_message("Calculating a portable graymap with %i rows and %i cols", rows, cols);
  pm_message("  resuming a pixelsize of %f mm", static_cast<double>(s.pixsize));
  if (!s.right_on) pm_message("     only the left side!");
  if (!s.left_on) pm_message("     only the right side!");
  pm_message("  axis = %i, stretching factor = %f", axis, 4.0 * static_cast<double>(s.factor));
  if (s.left_on) pm_message("  left side weighting = %f", static_cast<double>(left_weight));
  if (s.right_on) pm_message(" right side weighting = %f", static_cast<double>(right_weight));
}

// Rows per window: enough for a task on every thread (a task is task_rows
// rows of one half), up to one task per half for each thread where no more
// than 2 MiB of rows are then in flight.
int plan_window_rows(int rows, int cols, int threads, int buffers) {
  const double by_memory = std::max(static_cast<double>(min_window_rows),
                                    2097152.0 / (4.0 * buffers * std::max(cols, 1)));
  const double every_thread = static_cast<double>((threads + 1) / 2) * task_rows;
  const double wanted =
      std::max(every_thread, std::min(static_cast<double>(threads) * task_rows, by_memory));
  return static_cast<int>(std::max(1.0, std::min(static_cast<double>(rows), wanted)));
}

// Linux grants more memory than it has and kills the process when the pages
// are touched, so a request beyond the physical memory is refused up front.
void check_memory(double bytes) {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return;
  const double physical = static_cast<double>(pages) * static_cast<double>(page_size);
  if (bytes > physical)
    pm_error("out of memory: the tables and rows need %.1f GiB, more than this machine's %.1f GiB",
             bytes / 1073741824.0, physical / 1073741824.0);
}

constexpr std::size_t huge_page = std::size_t{2} << 20;

// Where pm_exit throws (KORVIND_NO_EXIT), a fatal error unwinds through the
// run, and what the run allocated must be released on that path too.
struct free_block {
  std::size_t mapped = 0;  // bytes mapped by map_zeroed, 0 for calloc's blocks
  void operator()(void* p) const {
    if (mapped > 0)
      munmap(p, mapped);
    else
      std::free(p);
  }
};
struct free_row {
  void operator()(gray* row) const { pm_freerow(row); }
};
template <typename T>
using owned_block = std::unique_ptr<T[], free_block>;
using owned_row = std::unique_ptr<gray[], free_row>;

// Fresh pages from the kernel, zero already, starting on a huge-page boundary
// and advised into huge pages: a table in 4 KiB pages costs a page fault per
// page, and zeroing it again in user space costs as much once more, together
// a good part of a short run. Null if the kernel refuses.
void* map_zeroed(std::size_t bytes) {
  const std::size_t length = (bytes + huge_page - 1) / huge_page * huge_page;
  void* raw = mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + huge_page - 1) & ~(huge_page - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + length + huge_page;
  if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
#ifdef MADV_HUGEPAGE
  // Only advice: where the kernel declines, the block works as it is. The
  // tail past the last whole huge page stays in small pages, which the
  // block does not fill either.
  const std::size_t whole = bytes / huge_page * huge_page;
  if (whole > 0) madvise(reinterpret_cast<void*>(aligned), whole, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

// Zero-filled memory with the failure report; 0 elements is no failure.
template <typename T>
owned_block<T> allocate_zeroed(std::size_t count) {
  if (count == 0) return nullptr;
  const std::size_t bytes = count * sizeof(T);
  if (bytes < huge_page) {
    T* p = static_cast<T*>(std::calloc(count, sizeof(T)));
    if (p == nullptr) pm_error("out of memory");
    return owned_block<T>(p);
  }
  void* p = map_zeroed(bytes);
  if (p == nullptr) pm_error("out of memory");
  return owned_block<T>(static_cast<T*>(p),
                        free_block{(bytes + huge_page - 1) / huge_page * huge_page});
}

// The two halves' tables are independent: with a second thread, the right
// one is built beside the left. A thread the system refuses is no failure.
void build_tables(half_engine engine, double* left, int left_width, double* right,
                  int right_width, int threads) {
  std::thread helper;
  if (threads > 1 && left_width > 0 && right_width > 0) {
    try {
      helper = std::thread(build_half_table, engine, right, right_width);
    } catch (const std::system_error&) {
    }
  }
  build_half_table(engine, left, left_width);
  if (helper.joinable())
    helper.join();
  else
    build_half_table(engine, right, right_width);
}

}  // namespace

int effective_axis(int axis_setting, int cols) {
  const int axis = axis_setting == 0 ? cols / 2 : axis_setting;
  if (axis < 0 || axis > cols)
    pm_error("axis %d is outside the image: it must lie between 0 and the width, %d", axis, cols);
  return axis;
}

float side_weight(bool side_on, float pixsize, float factor) {
  if (!side_on) return 1.0f;
  const float t = static_cast<float>(static_cast<double>(pixsize) * 1.5707963267948966);
  return static_cast<float>(static_cast<double>(t) / (4.0 * static_cast<double>(factor)));
}

void run_korvind(int argc, char** argv, half_engine engine) {
  run_settings settings;
  pgm_init(&argc, argv, version_text);
  parse_command_line(argc, argv, &settings);

  int cols = 0, rows = 0, format = 0;
  gray maxval = 0;
  pgm_readpgminit(settings.input, &cols, &rows, &maxval, &format);
  // Checked before any output, so a wrong axis leaves standard output empty.
  const int axis = effective_axis(settings.axis, cols);
  pgm_writepgminit(stdout, cols, rows, maxval, 0);

  const float left_weight = side_weight(settings.left_on, settings.pixsize, settings.factor);
  const float right_weight = side_weight(settings.right_on, settings.pixsize, settings.factor);
  if (settings.verbose)
    print_run_report(settings, rows, cols, axis, left_weight, right_weight);

  // The reference solve may report from inside, which only the main thread may do.
  const int wanted = settings.threads > 0 ? settings.threads : available_cores();
  const int threads = engine == half_engine::reference ? 1 : std::min(wanted, max_threads);
  const int buffers = window_buffers(threads);
  const int window_rows = plan_window_rows(rows, cols, threads, buffers);
  // Workers never outnumber the tasks of a window, two halves of task_rows rows.
  const int slots = std::max(1, std::min(threads, 2 * ((window_rows + task_rows - 1) / task_rows)));

  // An image without rows needs no tables, however wide it is.
  const int left_width = rows > 0 ? axis : 0;
  const int right_width = rows > 0 ? cols - axis : 0;
  // Any engine's table for a half of width n holds at least n*n/2 doubles.
  // Checked in double first, so the engine never sizes a table for a width
  // whose size computations could overflow (widths near 2^31).
  const double left_n = left_width, right_n = right_width;
  check_memory(4.0 * (left_n * left_n + right_n * right_n));
  const std::size_t left_size = half_table_size(engine, left_width);
  const std::size_t right_size = half_table_size(engine, right_width);
  const std::size_t scratch_per_thread =
      std::max(half_scratch_size(engine, left_width), half_scratch_size(engine, right_width));
  check_memory(8.0 * (static_cast<double>(left_size) + static_cast<double>(right_size)) +
               8.0 * slots * static_cast<double>(scratch_per_thread) +
               4.0 * buffers * window_rows * static_cast<double>(cols) +
               8.0 * static_cast<double>(cols));

  owned_row in_row(static_cast<gray*>(pm_allocrow(cols, sizeof(gray))));
  owned_row out_row(static_cast<gray*>(pm_allocrow(cols, sizeof(gray))));
  owned_block<double> left_table = allocate_zeroed<double>(left_size);
  owned_block<double> right_table = allocate_zeroed<double>(right_size);
  owned_block<float> work = allocate_zeroed<float>(
      static_cast<std::size_t>(buffers) * static_cast<std::size_t>(window_rows) *
      static_cast<std::size_t>(cols));
  owned_block<double> scratch =
      allocate_zeroed<double>(static_cast<std::size_t>(slots) * scratch_per_thread);
  build_tables(engine, left_table.get(), left_width, right_table.get(), right_width, threads);

  row_pass pass;
  pass.engine = engine;
  pass.cols = cols;
  pass.rows = rows;
  pass.axis = axis;
  pass.maxval = maxval;
  pass.format = format;
  pass.left_on = settings.left_on;
  pass.right_on = settings.right_on;
  pass.left_weight = left_weight;
  pass.right_weight = right_weight;
  pass.left_table = left_table.get();
  pass.right_table = right_table.get();
  pass.threads = threads;
  pass.window_rows = window_rows;
  pass.progress = settings.verbose && isatty(2) == 1;
  run_rows(pass, settings.input, in_row.get(), out_row.get(), work.get(), scratch.get(),
           scratch_per_thread);

  pm_close(settings.input);
  pm_close(stdout);
  // pm_exit does not unwind in the product build, so release explicitly.
  scratch.reset();
  work.reset();
  in_row.reset();
  out_row.reset();
  left_table.reset();
  right_table.reset();
  pm_exit(0);
}

}  // namespace korvind
