// A whole run against files that change or are not files at all: truncated
// or grown while the chunk scanners read them, or a FIFO, device or
// directory in place of a CSV file. The run must end in a clear error or a
// right profile, never hang, crash or quietly profile part of the file.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/engine/profile_builder.hpp"
#include "core/engine/run_control.hpp"
#include "tests/cpp/csv_temp_file.hpp"

namespace quarn {
namespace {

using testing_files::TempCsvFile;

constexpr int64_t kRows = 1'500'000;

std::string numbered_rows(int64_t rows) {
  std::string bytes = "id,half\n";
  bytes.reserve(static_cast<size_t>(rows) * 16);
  for (int64_t i = 0; i < rows; ++i) {
    bytes += std::to_string(i);
    bytes += ',';
    bytes += std::to_string(i / 2);
    bytes += ".5\n";
  }
  return bytes;
}

// Runs a build while `change` acts on the file from another thread as soon
// as the scanners have folded their first records.
template <typename Change>
DatasetProfile build_while(const std::string& path, int threads, bool is_sampled, Change change) {
  ProfileBuilder builder(path, CsvOptions{}, threads);
  RunControl control;
  builder.control = &control;
  std::atomic<bool> finished{false};
  std::thread changer([&] {
    while (control.bytes_done.load() == 0 && !finished.load()) std::this_thread::yield();
    change();
  });
  try {
    DatasetProfile profile = builder.build(is_sampled, kRows / 2);
    finished = true;
    changer.join();
    return profile;
  } catch (...) {
    finished = true;
    changer.join();
    throw;
  }
}

// Truncated to a third mid-run, on one thread and several, sampled or not:
// the scanners meet the end of the file before the end of their ranges.
TEST(EngineFileFaults, FileTruncatedDuringTheRunIsAnError) {
  const std::string bytes = numbered_rows(kRows);
  for (const int threads : {1, 4}) {
    for (const bool sampled : {false, true}) {
      TempCsvFile file(bytes);
      const auto truncate_to_a_third = [&] {
        ASSERT_EQ(::truncate(file.path().c_str(), static_cast<off_t>(bytes.size() / 3)), 0);
      };
      try {
        build_while(file.path(), threads, sampled, truncate_to_a_third);
        ADD_FAILURE() << "no error with " << threads << " threads, sampled " << sampled;
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "[quarn] File changed while profiling: " + file.path());
      }
    }
  }
}

// Rows appended while the run reads the file are not profiled: the run
// covers the file as it was when its header was read.
TEST(EngineFileFaults, FileGrowingDuringTheRunIsProfiledAsItWas) {
  TempCsvFile file(numbered_rows(kRows));
  const auto append_rows = [&] {
    std::ofstream out(file.path(), std::ios::app | std::ios::binary);
    for (int i = 0; i < 100000; ++i) out << "-1,-1\n";
  };
  const DatasetProfile profile = build_while(file.path(), 3, false, append_rows);
  EXPECT_EQ(profile.num_rows, kRows);
  EXPECT_EQ(profile.columns[0].val_min, 0.0);
}

TEST(EngineFileFaults, NonRegularFilesAreRefusedWithoutWaiting) {
  const std::string fifo = ::testing::TempDir() + "quarn_fifo_" + std::to_string(getpid());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), ::testing::TempDir()}) {
    ProfileBuilder builder(path, CsvOptions{}, 2);
    try {
      builder.build(false, 0);
      ADD_FAILURE() << "no error for " << path;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "[quarn] Not a regular file: " + path);
    }
  }
  ::unlink(fifo.c_str());
}

}  // namespace
}  // namespace quarn
