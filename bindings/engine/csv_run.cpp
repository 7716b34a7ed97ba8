// quarn's CSV run: the native scan with the interpreter lock released, a
// cancellation request and a progress count that another Python thread can
// use while the scan runs.
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <unistd.h>

#include <nanobind/stl/optional.h>

#include <nanobind/stl/string.h>

#include "bindings/engine/profile_state.hpp"
#include "core/csv/csv_options.hpp"
#include "core/csv/dialect_sniffer.hpp"
#include "core/csv/regular_file.hpp"
#include "core/engine/profile_builder.hpp"
#include "core/engine/run_control.hpp"
#include "core/platform/usable_cpus.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace quarn {

namespace {

// One run of one file. The control lives on the heap so that cancel() and
// progress() can be called from another thread while run() is inside the
// scan without the lock.
struct CsvRun {
  std::string path;
  int threads = 0;
  int64_t sample_size = 0;  // 0: every record
  int64_t max_memory = 0;   // bytes; 0: no limit
  bool with_shape = true;   // quantiles, frequent values, counts per column
  // What the caller stated; the rest is sniffed from the file's head.
  DialectHints hints;
  // The name the profile shows when the file read is a stand-in for the
  // user's source (a decompressed or transcoded temporary copy); empty: path.
  std::string shown_path;
  // The source's encoding when the file read is its UTF-8 copy; recorded in
  // the dialect only.
  std::string encoding = "utf-8";
  std::unique_ptr<RunControl> control = std::make_unique<RunControl>();
};

// The bytes the operating system is given for a path: a str is encoded
// with the file-system encoding and its error handler (so a name that was
// decoded with surrogate escapes gets its original bytes back), bytes are
// taken as they are.
std::string path_bytes(nb::handle path) {
  if (PyBytes_Check(path.ptr())) {
    return std::string(PyBytes_AS_STRING(path.ptr()),
                       static_cast<size_t>(PyBytes_GET_SIZE(path.ptr())));
  }
  if (!PyUnicode_Check(path.ptr())) throw nb::type_error("path must be str or bytes");
  nb::object encoded = nb::steal(PyUnicode_EncodeFSDefault(path.ptr()));
  if (!encoded.is_valid()) throw nb::python_error();
  return std::string(PyBytes_AS_STRING(encoded.ptr()),
                     static_cast<size_t>(PyBytes_GET_SIZE(encoded.ptr())));
}

// One byte of a dialect option: a one-character str whose UTF-8 form is a
// single byte that can neither end a line nor end a C string.
char dialect_byte(const char* option, const std::string& text, const std::string& path) {
  if (text.size() != 1 || text[0] == '\n' || text[0] == '\r' || text[0] == '\0') {
    throw std::invalid_argument("[quarn] " + std::string(option) +
                                " must be one byte (one ASCII character, not a line end), not '" +
                                text + "': " + path);
  }
  return text[0];
}

CsvRun make_csv_run(nb::handle path_object, int threads, nb::object sample_size, int64_t max_memory,
                    std::optional<std::string> delimiter, std::optional<std::string> quote,
                    std::optional<bool> header, bool with_shape, nb::handle shown_path,
                    std::optional<std::string> decimal, const std::string& encoding) {
  const std::string path = path_bytes(path_object);
  if (path.find('\0') != std::string::npos) {
    throw std::invalid_argument("[quarn] Path contains a NUL byte: " + std::string(path.c_str()));
  }
  if (threads < 0) throw std::invalid_argument("[quarn] threads must be 0 or more");
  if (max_memory < 0) throw std::invalid_argument("[quarn] max_memory must be 0 or more");
  CsvRun run;
  if (delimiter) run.hints.delimiter = dialect_byte("delimiter", *delimiter, path);
  if (quote) run.hints.quote = dialect_byte("quote", *quote, path);
  if (run.hints.delimiter && run.hints.quote && *run.hints.delimiter == *run.hints.quote) {
    throw std::invalid_argument("[quarn] delimiter and quote must differ: " + path);
  }
  run.hints.has_header = header;
  if (decimal) {
    if (*decimal != "." && *decimal != ",") {
      throw std::invalid_argument("[quarn] decimal must be '.' or ',', not '" + *decimal +
                                  "': " + path);
    }
    run.hints.decimal = (*decimal)[0];
    // A comma cannot both end a field and mark a number's fraction.
    if (*run.hints.decimal == ',' && run.hints.delimiter == ',') {
      throw std::invalid_argument("[quarn] decimal ',' needs a delimiter other than ',': " + path);
    }
    if (run.hints.quote == run.hints.decimal) {
      throw std::invalid_argument("[quarn] decimal and quote must differ: " + path);
    }
  }
  if (encoding.empty()) throw std::invalid_argument("[quarn] encoding must not be empty: " + path);
  run.encoding = encoding;
  run.path = path;
  run.threads = threads;
  run.max_memory = max_memory;
  run.with_shape = with_shape;
  if (!shown_path.is_none()) run.shown_path = path_bytes(shown_path);
  if (!sample_size.is_none()) {
    const int64_t n = nb::cast<int64_t>(sample_size);
    if (n <= 0) throw std::invalid_argument("[quarn] sample_size must be a positive int");
    run.sample_size = n;
  }
  return run;
}

// The dialect of the file: what the caller stated, the rest sniffed from its
// head. A file that cannot be read is left to the builder to report.
CsvOptions file_dialect(const std::string& path, const DialectHints& hints) {
  std::string head(kSniffBytes + 1, '\0');
  // Opened without blocking and only when it is a regular file: a FIFO or a
  // device is left to the builder, which refuses it with a clear error.
  const RegularFile file = open_regular_file(path);
  FILE* stream = file.status == OpenStatus::Opened ? ::fdopen(file.fd, "rb") : nullptr;
  if (stream == nullptr) {
    if (file.status == OpenStatus::Opened) ::close(file.fd);
    head.clear();
  } else {
    head.resize(std::fread(head.data(), 1, head.size(), stream));
    std::fclose(stream);
  }
  const bool whole_file = head.size() <= kSniffBytes;
  if (!whole_file) head.resize(kSniffBytes);
  const SniffedDialect sniffed = sniff_dialect(head, whole_file, hints);
  CsvOptions options;
  options.delimiter = sniffed.delimiter;
  options.quote = sniffed.quote;
  options.has_header = sniffed.has_header;
  options.decimal = sniffed.decimal;
  options.quoted_line_breaks = true;
  return options;
}

// A chunk's state is about half a KiB per column before it holds values:
// a chunk is worth its thread once it reads a few KiB of each column.
constexpr int64_t kMinChunkBytesPerColumn = 4096;

ProfileState run_csv(CsvRun& self) {
  // kevrola_core's runs count the hardware's threads; quarn's count the
  // processors this process may use.
  ProfileBuilder builder(self.path, CsvOptions{},
                         self.threads > 0 ? self.threads : choose_thread_count(usable_cpu_count()));
  builder.control = self.control.get();
  builder.max_memory_bytes = self.max_memory;
  // A thread count asked for is taken as it is (within the memory limit).
  if (self.threads == 0) builder.min_chunk_bytes_per_column = kMinChunkBytesPerColumn;
  builder.with_shape = self.with_shape;
  SamplePlan plan;
  if (self.sample_size > 0) plan = {SampleMode::Spread, self.sample_size};

  ProfileState state;
  {
    nb::gil_scoped_release unlocked;
    builder.options = file_dialect(self.path, self.hints);
    CsvScan scan = builder.scan(plan);
    const CsvOptions& read = builder.options;
    state.dialect =
        SourceDialect{read.delimiter, read.quote, read.has_header, read.decimal, self.encoding};
    state.ragged = std::move(scan.ragged);
    state.from_csv = true;
    state.partial = std::move(scan.partial);
    state.column_names = std::move(scan.column_names);
    state.report = scan.report;
  }
  state.labels.file_path = self.shown_path.empty() ? self.path : self.shown_path;
  state.labels.file_name = file_name_of(state.labels.file_path);
  state.labels.num_rows = state.partial.rows;
  state.labels.scan_time_ms = state.report.scan_ms + state.report.merge_ms;
  state.labels.is_sampled = self.sample_size > 0;
  if (state.report.stopped_at_row_limit && state.report.sampled_bytes > 0) {
    // The sample stopped early: scale its mean record size to the file.
    const double estimate = static_cast<double>(state.partial.rows) *
                            static_cast<double>(state.report.file_bytes) /
                            static_cast<double>(state.report.sampled_bytes);
    state.source_rows = static_cast<int64_t>(std::llround(estimate));
    state.source_rows_estimated = true;
  } else {
    // Every record was read (also when a sample asked for more than exist).
    state.source_rows = state.partial.rows;
  }
  return state;
}

}  // namespace

void bind_csv_run(nb::module_& m) {
  nb::class_<CsvRun>(m, "CsvRun", "One native profiling run over a CSV file.")
      .def(nb::new_(&make_csv_run), "path"_a, "threads"_a = 0, "sample_size"_a = nb::none(),
           "max_memory"_a = 0, "delimiter"_a = nb::none(), "quote"_a = nb::none(),
           "header"_a = nb::none(), "with_shape"_a = true, "shown_path"_a = nb::none(),
           "decimal"_a = nb::none(), "encoding"_a = "utf-8")
      .def("run", &run_csv,
           "Scans the file without holding the interpreter lock. Raises KeyboardInterrupt when "
           "cancel() was called, RuntimeError when the file cannot be profiled.")
      .def(
          "cancel", [](CsvRun& self) { self.control->cancel_requested.store(true); },
          "Asks a running scan to stop; safe from any thread.")
      .def(
          "progress",
          [](const CsvRun& self) {
            return nb::make_tuple(self.control->bytes_done.load(),
                                  self.control->bytes_total.load());
          },
          "(bytes scanned, bytes in all); bytes in all is 0 until the file is measured.");
}

}  // namespace quarn
