// kevrola_core.profile: one call profiles one CSV file. nanobind's own
// casters give the argument rules: only str for the path, only True/False
// for the flags, and for sample_size an int (or anything int() accepts but a
// float) within 64 signed bits; anything else is a TypeError before the
// builder exists. A path with a NUL byte is a ValueError: the C library would
// stop reading the name at the NUL, so "/etc/passwd\0.csv" would open
// /etc/passwd.
#include <cstdio>
#include <string>
#include <utility>

#include <nanobind/stl/string.h>

#include "bindings/bindings.hpp"
#include "core/csv/csv_options.hpp"
#include "core/engine/profile_builder.hpp"
#include "core/stats/correlation.hpp"

namespace nb = nanobind;

namespace quarn {

namespace {

constexpr const char* kProfileDoc =
    "Profile a CSV/Excel/JSON/Parquet file.\n"
    "\n"
    "Example::\n"
    "\n"
    "    import quarn as qn\n"
    "    p = qn.profile('data.csv')\n"
    "    print(p.num_rows)\n";

// This module's informational lines, printed with C's stdio as they always
// have been: the core itself prints nothing.
void print_run_report(const DatasetProfile& profile, const RunReport& report) {
  if (report.correlations_skipped) {
    std::printf(
        "[quarn info] %zu columns exceeds correlation threshold (%zu). Skipping correlation "
        "matrix to prevent OOM. Individual column stats will still be computed.\n",
        profile.columns.size(), max_correlation_columns);
  }
  std::printf(
      "[quarn info] Profiler timing: %d threads processed chunks in %.1f ms | Merge took "
      "%.1f ms\n",
      report.threads, report.scan_ms, report.merge_ms);
  std::fflush(stdout);
}

// The path as the error shows it: each NUL written as the four characters \x00.
std::string path_with_visible_nuls(const std::string& path) {
  std::string shown;
  for (char c : path) {
    if (c == '\0') {
      shown += "\\x00";
    } else {
      shown += c;
    }
  }
  return shown;
}

DatasetProfileObject profile_file(const std::string& path, bool show_progress, bool is_sampled,
                                  long long sample_size) {
  if (path.find('\0') != std::string::npos) {
    throw nb::value_error(
        ("[quarn] Path contains a NUL byte: " + path_with_visible_nuls(path)).c_str());
  }
  DatasetProfile result;
  {
    ProfileBuilder builder(path, CsvOptions{});
    // Progress is not shown anywhere yet; the hook exists so that asking
    // for it takes the same road as a future progress display will.
    if (show_progress) builder.progress_callback = [](long long) {};
    result = builder.build(is_sampled, sample_size);
    print_run_report(result, builder.last_report);
  }
  return DatasetProfileObject{std::move(result), {}};
}

}  // namespace

void bind_profile_function(nb::module_& m) {
  m.def("profile", &profile_file, nb::arg("path"), nb::arg("show_progress") = true,
        nb::arg("is_sampled") = false, nb::arg("sample_size") = 1000000, nb::rv_policy::move,
        kProfileDoc);
}

}  // namespace quarn
