// Cost of guessing a CSV file's dialect: reads the first 64 KiB of each file
// given (what a run reads for it) and times sniff_dialect on it, nothing
// stated, several times per file. Prints each file's median and the mean
// and slowest medians over all files.
//
//   dialect_sniff_bench [REPETITIONS] FILE...
//
// The dialect corpus in its UTF-8 form (what the engine reads after
// spooling) is written by `python tests/python/dialect_corpus.py --write DIR`.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/csv/dialect_sniffer.hpp"

namespace {

std::string file_head(const char* path, bool& whole_file) {
  FILE* in = std::fopen(path, "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(1);
  }
  std::string head(quarn::kSniffBytes + 1, '\0');
  head.resize(std::fread(head.data(), 1, head.size(), in));
  std::fclose(in);
  whole_file = head.size() <= quarn::kSniffBytes;
  if (!whole_file) head.resize(quarn::kSniffBytes);
  return head;
}

}  // namespace

int main(int argc, char** argv) {
  int first_file = 1;
  int repetitions = 20;
  if (argc > 1 && std::string(argv[1]).find_first_not_of("0123456789") == std::string::npos) {
    repetitions = std::max(1, std::atoi(argv[1]));
    first_file = 2;
  }
  if (first_file >= argc) {
    std::fprintf(stderr, "usage: dialect_sniff_bench [REPETITIONS] FILE...\n");
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  std::vector<double> medians;
  char checksum = 0;
  for (int f = first_file; f < argc; ++f) {
    bool whole_file = false;
    const std::string head = file_head(argv[f], whole_file);
    std::vector<double> ms;
    for (int r = 0; r < repetitions; ++r) {
      const Clock::time_point t0 = Clock::now();
      const quarn::SniffedDialect d = quarn::sniff_dialect(head, whole_file, {});
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      checksum = static_cast<char>(checksum ^ d.delimiter ^ d.decimal);
    }
    std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
    medians.push_back(ms[ms.size() / 2]);
    std::printf("%8.3f ms  %6zu bytes  %s\n", medians.back(), head.size(), argv[f]);
  }
  double sum = 0.0;
  for (const double m : medians) sum += m;
  std::printf("%zu files: mean %.3f ms, slowest %.3f ms per sniff (checksum %d)\n", medians.size(),
              sum / static_cast<double>(medians.size()),
              *std::max_element(medians.begin(), medians.end()), checksum);
  return 0;
}
