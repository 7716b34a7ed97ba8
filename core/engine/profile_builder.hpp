// Drives one CSV profiling run from a path to a finished DatasetProfile:
// validate the file and read its header, cut it into one byte range per
// thread, scan the ranges in parallel, merge the partial results in chunk
// order and assemble the profile.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/csv/csv_options.hpp"
#include "core/stats/result_records.hpp"

namespace quarn {

class ProfileBuilder {
 public:
  // thread_count_override > 0 fixes the number of chunks and threads;
  // 0 takes it from the hardware (see choose_thread_count).
  ProfileBuilder(std::string path, CsvOptions options, int thread_count_override = 0);

  // Runs the whole profile. is_sampled asks for at most sample_size records
  // in total (spread evenly over the chunks) and is echoed in the result.
  // Throws std::runtime_error when the file cannot be used or a chunk fails.
  DatasetProfile build(bool is_sampled, long long sample_size);

  // Read by the scanners while they run; not changed during a build.
  std::string path;
  CsvOptions options;
  // Called once per successful build with the number of data rows scanned.
  std::function<void(long long)> progress_callback;
  int thread_count_override = 0;
};

// The hardware thread count, 4 when the platform does not know it, at most 8.
int choose_thread_count(unsigned hardware_threads);

// The part of path after its last '/' or '\\'; empty when path ends in one.
std::string file_name_of(const std::string& path);

}  // namespace quarn
