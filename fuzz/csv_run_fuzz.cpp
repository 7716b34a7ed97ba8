// The whole CSV road on arbitrary bytes: the input is written to a file and
// profiled on one thread and on three (with the column shapes). Either both runs fail with the same
// message, or both succeed and agree (see profile_agreement.hpp); three
// threads cut the input into ranges whose boundaries fall anywhere, so any
// dependence of a result on where a chunk starts shows up as a disagreement.
// Inputs of odd length are read as ';'-separated with a decimal comma, so
// the comma road of the cell rules is fuzzed as well.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/csv/csv_options.hpp"
#include "core/engine/profile_builder.hpp"
#include "profile_agreement.hpp"

namespace {

struct Outcome {
  quarn::DatasetProfile profile;
  std::string error;  // empty when the run succeeded
};

Outcome profile_with(const std::string& path, const quarn::CsvOptions& options, int threads,
                     bool with_shape) {
  Outcome outcome;
  try {
    quarn::ProfileBuilder builder(path, options, threads);
    builder.with_shape = with_shape;
    outcome.profile = builder.build(false, 0);
  } catch (const std::exception& e) {
    outcome.error = e.what();
    if (outcome.error.empty()) outcome.error = "(empty message)";
  }
  return outcome;
}

// One file per fuzzing process, rewritten for every input.
const std::string& input_path() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/quarn_csv_fuzz_" +
           std::to_string(::getpid()) + ".csv";
  }();
  return path;
}

void write_input(const uint8_t* data, size_t size) {
  const int fd = ::open(input_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t wrote = ::write(fd, data + done, size - done);
    if (wrote <= 0) std::abort();
    done += static_cast<size_t>(wrote);
  }
  ::close(fd);
}

[[noreturn]] void disagree(const std::string& what) {
  std::fprintf(stderr, "1 and 3 threads disagree: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  write_input(data, size);
  // The three-thread run also keeps every column's shape, which must leave
  // the rest of the profile as it is.
  quarn::CsvOptions options;
  if (size % 2 == 1) {
    options.delimiter = ';';
    options.decimal = ',';
  }
  const Outcome one = profile_with(input_path(), options, 1, false);
  const Outcome three = profile_with(input_path(), options, 3, true);
  if (one.error != three.error) disagree("error \"" + one.error + "\" vs \"" + three.error + "\"");
  if (one.error.empty()) {
    const std::string difference = quarn::fuzzing::first_difference(one.profile, three.profile);
    if (!difference.empty()) disagree(difference);
  }
  return 0;
}
