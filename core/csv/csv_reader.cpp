#include "core/csv/csv_reader.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "core/csv/regular_file.hpp"

namespace quarn {

namespace {

constexpr uint64_t kNulCheckBytes = 512;
constexpr int kStreamChunkBytes = 65536;
// The buffered path reads the head of the file in blocks of this size at
// first, doubling up to kLargestHeadBlock for very long header lines.
constexpr uint64_t kFirstHeadBlock = 65536;
constexpr uint64_t kLargestHeadBlock = uint64_t{16} << 20;

[[noreturn]] void throw_binary_file(const std::string& path) {
  throw std::runtime_error("File appears to be binary (contains NULL bytes), not CSV: " + path);
}

[[noreturn]] void throw_header_unreadable(const std::string& path) {
  throw std::runtime_error("[quarn] Failed to read header from: " + path);
}

[[noreturn]] void throw_cannot_open(const std::string& path) {
  throw std::runtime_error("Cannot open file: '" + path +
                           "'\nCheck: file exists, readable permissions, valid path");
}

[[noreturn]] void throw_file_changed(const std::string& path) {
  throw std::runtime_error("[quarn] File changed while profiling: " + path);
}

[[noreturn]] void throw_cannot_read(const std::string& path) {
  throw std::runtime_error("[quarn] Cannot read file: " + path);
}

// Appends bytes [offset, offset + count) of the file to out. The bytes were
// there when the file was opened, so fewer of them now means it shrank.
void append_file_bytes(int fd, uint64_t offset, uint64_t count, std::string& out,
                       const std::string& path) {
  const size_t old_size = out.size();
  out.resize(old_size + count);
  uint64_t done = 0;
  while (done < count) {
    const ssize_t got =
        ::pread(fd, out.data() + old_size + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw_cannot_read(path);
    }
    if (got == 0) throw_file_changed(path);
    done += static_cast<uint64_t>(got);
  }
}

// Column names lose surrounding spaces, tabs and double quotes; the double
// quote is trimmed whatever the configured quote byte is.
bool is_name_padding(char c) {
  return c == ' ' || c == '\t' || c == '"';
}

// [first, last) of the name without padding; first == last when the name is
// nothing but padding.
std::pair<size_t, size_t> unpadded_range(std::string_view name) {
  size_t first = 0;
  size_t last = name.size();
  while (first < last && is_name_padding(name[first])) ++first;
  while (last > first && is_name_padding(name[last - 1])) --last;
  return {first, last};
}

bool is_line_end(char c) {
  return c == '\n' || c == '\r';
}

// The byte at offset in the stream, or EOF, leaving the position unchanged.
int peek_byte_at(FILE* stream, off_t offset) {
  const off_t saved = ftello(stream);
  if (saved < 0 || fseeko(stream, offset, SEEK_SET) != 0) return EOF;
  const int c = fgetc(stream);
  fseeko(stream, saved, SEEK_SET);
  return c;
}

}  // namespace

CsvReader::CsvReader(std::string path, CsvOptions options, bool force_stream)
    : path(std::move(path)),
      options(options),
      scan_kernel(select_scan_kernel()),
      force_stream(force_stream) {}

CsvReader::~CsvReader() {
  close();
}

bool CsvReader::open() {
  close();
  const RegularFile file = open_regular_file(path);
  if (file.status == OpenStatus::NotRegular) {
    throw std::runtime_error(not_regular_file_message(path));
  }
  if (file.status != OpenStatus::Opened) throw_cannot_open(path);
  fd = file.fd;
  size_at_open = file.size;

  if (!force_stream) {
    head.clear();
    header_end = 0;
    append_file_bytes(fd, 0, std::min(size_at_open, kFirstHeadBlock), head, path);
    const uint64_t checked = std::min<uint64_t>(head.size(), kNulCheckBytes);
    if (std::memchr(head.data(), 0, checked) != nullptr) throw_binary_file(path);
    if (options.has_header && !read_header_from_file()) throw_header_unreadable(path);
    return true;
  }

  stream = ::fdopen(fd, "rb");
  if (stream == nullptr) throw_cannot_open(path);
  fd = -1;  // the stream owns it now
  char probe[kNulCheckBytes];
  const size_t got = std::fread(probe, 1, sizeof probe, stream);
  std::rewind(stream);
  if (std::memchr(probe, 0, got) != nullptr) throw_binary_file(path);
  if (options.has_header && !read_header_from_stream()) throw_header_unreadable(path);
  return true;
}

void CsvReader::close() {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
  if (stream != nullptr) {
    std::fclose(stream);
    stream = nullptr;
  }
  head.clear();
  head.shrink_to_fit();
}

bool CsvReader::split_buffered_header(FieldView line, std::vector<FieldView>& fields) {
  fields.clear();
  const uint64_t n = line.size();
  if (n == 0) {
    fields.emplace_back();
    return true;
  }
  const char* text = line.data();
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  const char quote = options.quote;
  const char delimiter = options.delimiter;

  uint64_t p = 0;
  for (;;) {
    uint64_t after_field;
    if (text[p] == quote) {
      const uint64_t content = p + 1;
      const auto* found = static_cast<const char*>(std::memchr(text + content, quote, n - content));
      const uint64_t q = found != nullptr ? static_cast<uint64_t>(found - text) : n;
      if (q + 1 < n && text[q + 1] == quote) {
        // Only fields with a doubled quote are copied; the rest stay views.
        std::string unescaped;
        unescaped.reserve(64);
        uint64_t i = content;
        while (i < n) {
          if (text[i] == quote) {
            if (i + 1 < n && text[i + 1] == quote) {
              unescaped.push_back(quote);
              i += 2;
              continue;
            }
            break;
          }
          unescaped.push_back(text[i]);
          ++i;
        }
        const std::string& stored = unescaped_store.emplace_back(std::move(unescaped));
        fields.emplace_back(stored);
        after_field = i + 1;
      } else {
        fields.emplace_back(text + content, q - content);
        after_field = q + 1;
      }
    } else {
      const uint64_t e = scan_kernel(bytes, n, p, static_cast<uint8_t>(delimiter),
                                     static_cast<uint8_t>(delimiter));
      fields.emplace_back(text + p, e - p);
      after_field = e;
    }

    // Only a delimiter continues the line; bytes after a closing quote or a
    // line end met by an unquoted field end it.
    if (after_field >= n || text[after_field] != delimiter) return true;
    p = after_field + 1;
    if (p == n) {
      fields.emplace_back();
      return true;
    }
  }
}

bool CsvReader::split_stream_header(const std::string& line, std::vector<std::string>& names) {
  names.clear();
  const char quote = options.quote;
  const char delimiter = options.delimiter;
  std::string field;
  field.reserve(64);
  bool in_quotes = false;
  const size_t n = line.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = line[i];
    if (in_quotes) {
      if (c == quote) {
        if (i + 1 < n && line[i + 1] == quote) {
          field.push_back(quote);
          ++i;
        } else {
          in_quotes = false;
        }
      } else {
        field.push_back(c);
      }
    } else if (c == quote) {
      in_quotes = true;
    } else if (c == delimiter) {
      names.push_back(field);
      field.clear();
    } else {
      field.push_back(c);
    }
  }
  names.push_back(std::move(field));
  return true;
}

bool CsvReader::read_header_from_file() {
  // Finds the first line end, reading more of the file while there is none
  // in what has been read. Bytes already scanned are not scanned again.
  uint64_t scanned = 0;
  uint64_t block = kFirstHeadBlock;
  uint64_t line_end = 0;
  for (;;) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(head.data());
    line_end = scan_kernel(bytes, head.size(), scanned, '\n', '\r');
    if (line_end < head.size() || head.size() == size_at_open) break;
    scanned = head.size();
    block = std::min(block * 2, kLargestHeadBlock);
    append_file_bytes(fd, head.size(), std::min(block, size_at_open - head.size()), head, path);
  }
  if (line_end == 0) return false;  // an empty file or an empty first line
  // A CR may be followed by the LF of a CR LF pair; that byte decides.
  if (line_end + 1 == head.size() && head.size() < size_at_open) {
    append_file_bytes(fd, head.size(), 1, head, path);
  }

  const uint64_t read = head.size();
  header_end = line_end;
  if (header_end < read && head[header_end] == '\r') ++header_end;
  if (header_end < read && head[header_end] == '\n') ++header_end;
  header_ended_with_lone_cr = line_end < read && head[line_end] == '\r' &&
                              (line_end + 1 == read || head[line_end + 1] != '\n');

  std::vector<FieldView> fields;
  split_buffered_header(FieldView(head.data(), line_end), fields);
  header_names.clear();
  header_names.reserve(fields.size());
  for (const FieldView field : fields) {
    const auto [first, last] = unpadded_range(field);
    header_names.emplace_back(field.substr(first, last - first));
  }
  return !header_names.empty();
}

bool CsvReader::read_header_from_stream() {
  // Heap rather than stack: the builder may run on a thread with a small stack.
  const std::unique_ptr<char[]> chunk(new char[kStreamChunkBytes]);
  bool gathered_any = false;
  // Until the first CR or LF is seen, a lone CR may still end the header.
  bool line_end_seen = false;

  for (;;) {
    const off_t chunk_start = ftello(stream);
    if (std::fgets(chunk.get(), kStreamChunkBytes, stream) == nullptr) {
      if (!gathered_any) return false;
      break;
    }
    size_t length = std::strlen(chunk.get());

    // fgets stops only at LF, so in a file with lone-CR line ends the chunk
    // runs on through the data lines. Cut at a lone CR and put the stream
    // back just after it.
    if (!line_end_seen) {
      const char* hit = std::find_if(chunk.get(), chunk.get() + length, is_line_end);
      if (hit != chunk.get() + length) {
        line_end_seen = true;
        const size_t at = static_cast<size_t>(hit - chunk.get());
        const int next = at + 1 < length
                             ? static_cast<unsigned char>(chunk[at + 1])
                             : peek_byte_at(stream, chunk_start + static_cast<off_t>(at) + 1);
        if (*hit == '\r' && next != '\n') {
          if (gathered_any) {
            line_buffer.append(chunk.get(), at);
          } else {
            line_buffer.assign(chunk.get(), at);
          }
          gathered_any = true;
          header_ended_with_lone_cr = true;
          if (chunk_start >= 0) fseeko(stream, chunk_start + static_cast<off_t>(at) + 1, SEEK_SET);
          break;
        }
      }
    }

    const char last_byte = length > 0 ? chunk[length - 1] : '\0';
    while (length > 0 && is_line_end(chunk[length - 1])) --length;
    if (gathered_any) {
      line_buffer.append(chunk.get(), length);
    } else {
      line_buffer.assign(chunk.get(), length);
    }
    gathered_any = true;
    if (is_line_end(last_byte)) break;
  }

  std::vector<std::string> names;
  split_stream_header(line_buffer, names);
  for (std::string& name : names) {
    const auto [first, last] = unpadded_range(name);
    // A name of padding only is kept as it is on this path.
    if (first == last) continue;
    name = name.substr(first, last - first);
  }
  header_names = std::move(names);
  return !header_names.empty();
}

}  // namespace quarn
