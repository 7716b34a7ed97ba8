#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/csv/csv_reader.hpp"
#include "core/csv/line_reader.hpp"
#include "csv_temp_file.hpp"

namespace quarn {
namespace {

using testing_files::TempCsvFile;

const std::string kBinaryError = "File appears to be binary (contains NULL bytes), not CSV: ";
const std::string kHeaderError = "[quarn] Failed to read header from: ";

// What open() gives on one path: either names (and the lone-CR flag) or the
// fixed part of the error message, which is followed by the path.
struct Outcome {
  std::vector<std::string> names;
  std::string error;
  bool lone_cr = false;
};

Outcome names(std::vector<std::string> n, bool lone_cr = false) {
  return {std::move(n), "", lone_cr};
}
Outcome error(const std::string& fixed) {
  return {{}, fixed, false};
}

struct HeaderCase {
  const char* label;
  std::string bytes;
  Outcome buffered;
  Outcome streamed;
  bool has_header = true;
};

std::string with_nul_at(size_t offset) {
  std::string bytes = "a,b\n" + std::string(offset - 4, 'x');
  bytes.push_back('\0');
  return bytes + "\n";
}

// A header of comma-separated names c0,c1,... at least min_bytes long.
std::vector<std::string> many_names(size_t min_bytes) {
  std::vector<std::string> out;
  size_t total = 0;
  for (int i = 0; total < min_bytes; ++i) {
    std::string name = "c";
    name += std::to_string(i);
    out.push_back(name);
    total += out.back().size() + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + parts[i];
  return out;
}

// A header line of exactly `bytes` bytes: "a," followed by one long name.
std::string header_of_length(size_t bytes) {
  return "a," + std::string(bytes - 2, 'n');
}

std::vector<HeaderCase> header_cases() {
  const std::vector<std::string> wide = many_names(70000);
  const std::string fills_chunk = header_of_length(65534);
  const std::vector<std::string> fills_chunk_names = {"a", std::string(65532, 'n')};
  return {
      {"empty_file", "", error(kHeaderError), error(kHeaderError)},
      {"starts_with_lf", "\na,b\n", error(kHeaderError), names({""})},
      {"starts_with_lone_cr", "\ra,b\r", error(kHeaderError), names({""}, true)},
      {"nul_at_511", with_nul_at(511), error(kBinaryError), error(kBinaryError)},
      {"nul_at_512", with_nul_at(512), names({"a", "b"}), names({"a", "b"})},
      {"nul_in_short_file", std::string("a\0", 2), error(kBinaryError), error(kBinaryError)},
      {"trailing_delimiter", "a,b,\n1,2,3\n", names({"a", "b", ""}), names({"a", "b", ""})},
      {"crlf", "a,b\r\n1,2\r\n", names({"a", "b"}), names({"a", "b"})},
      {"lone_cr", "a,b\r1,2\r", names({"a", "b"}, true), names({"a", "b"}, true)},
      {"lone_cr_at_end_of_file", "a,b\r", names({"a", "b"}, true), names({"a", "b"}, true)},
      {"cr_cr_lf", "a,b\r\r\n", names({"a", "b"}, true), names({"a", "b"}, true)},
      {"no_line_end", "a,b", names({"a", "b"}), names({"a", "b"})},
      {"padding_and_quotes_trimmed", "  \"x\"  ,\ty\t,\"z\"\n", names({"x", "y", "z"}),
       names({"x", "y", "z"})},
      {"padding_only_name", "a,  ,b\n", names({"a", "", "b"}), names({"a", "  ", "b"})},
      {"doubled_quote_inside", "\"x\"\"y\",z\n", names({"x\"y", "z"}), names({"x\"y", "z"})},
      {"byte_order_mark_kept", "\xEF\xBB\xBFid,v\n", names({"\xEF\xBB\xBFid", "v"}),
       names({"\xEF\xBB\xBFid", "v"})},
      {"header_longer_than_stream_chunk", join(wide) + "\n1\n", names(wide), names(wide)},
      // The first stream chunk is exactly full and ends with the CR; the byte
      // after it decides whether the CR ends the line alone.
      {"cr_lf_split_across_stream_chunks", fills_chunk + "\r\nx\r\n", names(fills_chunk_names),
       names(fills_chunk_names)},
      {"lone_cr_ends_full_stream_chunk", fills_chunk + "\rx,y\r", names(fills_chunk_names, true),
       names(fills_chunk_names, true)},
      {"no_header_wanted", "a,b\n", names({}), names({}), false},
      {"no_header_wanted_empty_file", "", names({}), names({}), false},
      {"no_header_wanted_still_checks_nul", with_nul_at(100), error(kBinaryError),
       error(kBinaryError), false},
  };
}

class CsvReaderHeader : public ::testing::TestWithParam<HeaderCase> {};

void expect_outcome(const HeaderCase& c, bool force_stream) {
  const Outcome& want = force_stream ? c.streamed : c.buffered;
  TempCsvFile file(c.bytes);
  CsvOptions options;
  options.has_header = c.has_header;
  CsvReader reader(file.path(), options, force_stream);
  if (!want.error.empty()) {
    try {
      reader.open();
      ADD_FAILURE() << "open() did not throw";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), want.error + file.path());
    }
    return;
  }
  ASSERT_TRUE(reader.open());
  EXPECT_EQ(reader.stream != nullptr, force_stream);
  EXPECT_EQ(reader.size_at_open, c.bytes.size());
  EXPECT_EQ(reader.header_names, want.names);
  EXPECT_EQ(reader.header_ended_with_lone_cr, want.lone_cr);
}

TEST_P(CsvReaderHeader, Buffered) {
  expect_outcome(GetParam(), false);
}
TEST_P(CsvReaderHeader, Streamed) {
  expect_outcome(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Cases, CsvReaderHeader, ::testing::ValuesIn(header_cases()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(CsvReaderOpen, MissingFileGivesTwoLineMessageOnBothPaths) {
  const std::string path = ::testing::TempDir() + "quarn_csv_does_not_exist.csv";
  for (const bool force_stream : {false, true}) {
    CsvReader reader(path, CsvOptions{}, force_stream);
    try {
      reader.open();
      ADD_FAILURE() << "open() did not throw";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(
          std::string(e.what()),
          "Cannot open file: '" + path + "'\nCheck: file exists, readable permissions, valid path");
    }
  }
}

// Reads what is left in the reader's stream.
std::string rest_of_stream(FILE* stream) {
  std::string rest;
  for (int c = fgetc(stream); c != EOF; c = fgetc(stream)) rest.push_back(static_cast<char>(c));
  return rest;
}

TEST(CsvReaderOpen, LeavesTheSourceJustPastTheHeader) {
  struct Case {
    std::string bytes;
    uint64_t header_bytes;
  };
  for (const Case& c :
       {Case{"a,b\n1,2\n", 4}, Case{"a,b\r\n1,2\r\n", 5}, Case{"a,b\r1,2\r", 4}, Case{"a,b", 3}}) {
    TempCsvFile file(c.bytes);
    CsvReader buffered(file.path(), CsvOptions{});
    ASSERT_TRUE(buffered.open());
    EXPECT_EQ(buffered.header_end, c.header_bytes) << ::testing::PrintToString(c.bytes);

    CsvReader streamed(file.path(), CsvOptions{}, /*force_stream=*/true);
    ASSERT_TRUE(streamed.open());
    EXPECT_EQ(rest_of_stream(streamed.stream), c.bytes.substr(c.header_bytes))
        << ::testing::PrintToString(c.bytes);
  }
}

TEST(CsvReaderOpen, CloseReleasesSourcesAndKeepsNames) {
  TempCsvFile file("x,y\n1,2\n");
  for (const bool force_stream : {false, true}) {
    CsvReader reader(file.path(), CsvOptions{}, force_stream);
    ASSERT_TRUE(reader.open());
    EXPECT_EQ(reader.stream != nullptr, force_stream);
    EXPECT_EQ(reader.fd >= 0, !force_stream);
    reader.close();
    reader.close();
    EXPECT_EQ(reader.stream, nullptr);
    EXPECT_EQ(reader.fd, -1);
    EXPECT_TRUE(reader.head.empty());
    EXPECT_EQ(reader.size_at_open, 8u);
    EXPECT_EQ(reader.header_names, (std::vector<std::string>{"x", "y"}));
  }
}

// A header far longer than the first block is gathered over several reads,
// and its line end may sit exactly on a block boundary or be a CR whose LF
// lies in the next block.
TEST(CsvReaderOpen, LongHeaderIsGatheredAcrossReads) {
  for (const size_t length : {size_t{65535}, size_t{65536}, size_t{131071}, size_t{400000}}) {
    for (const char* line_end : {"\n", "\r\n", "\r"}) {
      const std::string header = header_of_length(length);
      TempCsvFile file(header + line_end + "1," + line_end);
      CsvReader reader(file.path(), CsvOptions{});
      ASSERT_TRUE(reader.open());
      ASSERT_EQ(reader.header_names.size(), 2u);
      EXPECT_EQ(reader.header_names[1].size(), length - 2);
      EXPECT_EQ(reader.header_end, length + std::strlen(line_end));
      EXPECT_EQ(reader.header_ended_with_lone_cr, std::string(line_end) == "\r");
    }
  }
}

// Bytes appended after the file was opened are not read: here "a,b" was the
// whole file when it was opened, and "c,d" and the line end came later.
TEST(CsvReaderOpen, ReadsNoFurtherThanTheSizeAtOpen) {
  TempCsvFile file("a,bc,d\n");
  CsvReader reader(file.path(), CsvOptions{});
  reader.fd = ::open(file.path().c_str(), O_RDONLY);
  ASSERT_GE(reader.fd, 0);
  reader.size_at_open = 3;
  reader.head = "a,b";
  ASSERT_TRUE(reader.read_header_from_file());
  EXPECT_EQ(reader.header_names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(reader.header_end, 3u);
}

TEST(CsvReaderOpen, RefusesWhatIsNotARegularFile) {
  const std::string dir = ::testing::TempDir() + "quarn_not_regular_" + std::to_string(getpid());
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string fifo = dir + "/fifo.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: a blocking open would hang
  const std::string socket_path = dir + "/s.csv";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  for (const std::string& path : {fifo, dir, std::string("/dev/null"), socket_path}) {
    for (const bool force_stream : {false, true}) {
      CsvReader reader(path, CsvOptions{}, force_stream);
      try {
        reader.open();
        ADD_FAILURE() << "open() did not throw for " << path;
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "[quarn] Not a regular file: " + path);
      }
    }
    LineReader lines;
    EXPECT_FALSE(open_line_reader(lines, path.c_str(), false)) << path;
  }
  ::close(sock);
  ::unlink(socket_path.c_str());
  ::unlink(fifo.c_str());
  ::rmdir(dir.c_str());
}

// The header is read with ordinary reads of the size seen at open: a file
// that is shorter than that by the time its bytes are read (it was truncated
// in between) is reported as changed, never read past its end.
TEST(CsvReaderOpen, FileShorterThanAtOpenIsAnError) {
  const std::string header = header_of_length(300000);
  TempCsvFile file(header + "\n1,2\n");
  CsvReader reader(file.path(), CsvOptions{});
  ASSERT_TRUE(reader.open());
  reader.close();
  // Reopen by hand with the old size, then truncate before reading the
  // header: what open() would meet if truncation raced it.
  ASSERT_EQ(::truncate(file.path().c_str(), 4096), 0);
  reader.fd = ::open(file.path().c_str(), O_RDONLY);
  ASSERT_GE(reader.fd, 0);
  reader.size_at_open = header.size() + 5;
  reader.head = header.substr(0, 4096);
  try {
    reader.read_header_from_file();
    ADD_FAILURE() << "read_header_from_file() did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "[quarn] File changed while profiling: " + file.path());
  }
}

}  // namespace
}  // namespace quarn
