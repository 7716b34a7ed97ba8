// Writes test input files under the test temporary directory and removes
// them again when the test ends.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace quarn::testing_files {

class TempCsvFile {
 public:
  explicit TempCsvFile(const std::string& bytes) {
    static std::atomic<int> counter{0};
    path_ = ::testing::TempDir() + "quarn_csv_" + std::to_string(getpid()) + "_" +
            std::to_string(counter++) + ".csv";
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << "cannot write " << path_;
  }
  TempCsvFile(const TempCsvFile&) = delete;
  TempCsvFile& operator=(const TempCsvFile&) = delete;
  ~TempCsvFile() { std::remove(path_.c_str()); }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace quarn::testing_files
