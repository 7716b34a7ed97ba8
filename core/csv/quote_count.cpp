/*
 * Counts one byte value by having a classifier mark it in per-block bit masks and adding up the
 * set bits. The file version reads its range piece by piece into one heap buffer and sums the
 * in-memory version's results. Counts simply add, so a piece may end anywhere.
 */
#include "core/csv/quote_count.hpp"

#include "core/platform/bit_count.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace quarn {

namespace {

constexpr size_t kCountBufferBytes = size_t{1} << 20;

// Closes the descriptor on each return path; a failed open leaves -1, which is skipped.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Blocks classified per call when counting: their masks stay on the stack.
constexpr size_t kCountWindowBlocks = 64;

}  // namespace

int64_t count_quotes_in(const char* data, size_t length, char quote, BlockClassifier classify) {
  BlockMasks masks[kCountWindowBlocks];
  int64_t count = 0;
  for (size_t done = 0; done < length;) {
    // With 64-byte blocks, 10000 bytes go in passes of 4096, 4096 and 1808.
    const size_t bytes = std::min(length - done, kCountWindowBlocks * kClassifiedBlockBytes);
    // The delimiter mask is not used; the quote byte stands in for it.
    classify(data + done, bytes, quote, quote, masks);
    const size_t blocks = classified_block_count(bytes);
    for (size_t k = 0; k < blocks; ++k) {
      count += static_cast<int64_t>(count_bits_in_bytes(masks[k].quote));
    }
    done += bytes;
  }
  return count;
}

std::optional<int64_t> count_quote_bytes(const std::string& path, int64_t from, int64_t to,
                                         char quote, BlockClassifier classify) {
  // An empty or reversed range is 0 even if the file cannot be opened.
  if (to <= from) return 0;
  FileDescriptor file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) return std::nullopt;
  const auto buffer = std::make_unique<char[]>(kCountBufferBytes);
  int64_t count = 0;
  int64_t offset = from;
  while (offset < to) {
    const auto wanted = static_cast<size_t>(std::min<int64_t>(to - offset, kCountBufferBytes));
    const ssize_t got = ::pread(file.fd, buffer.get(), wanted, static_cast<off_t>(offset));
    // Zero means the file ends before `to`; a partial count must not pass for the whole range's.
    if (got <= 0) return std::nullopt;
    count += count_quotes_in(buffer.get(), static_cast<size_t>(got), quote, classify);
    // Advancing by `got`, not `wanted`, makes a short read resume at the first unread byte.
    offset += got;
  }
  return count;
}

}  // namespace quarn
