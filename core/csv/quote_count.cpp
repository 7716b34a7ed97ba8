#include "core/csv/quote_count.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <memory>
#include <vector>

namespace quarn {

namespace {

constexpr size_t kCountBufferBytes = size_t{1} << 20;

struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<int64_t> count_quote_bytes(const std::string& path, int64_t from, int64_t to,
                                         char quote, BlockClassifier classify) {
  if (to <= from) return 0;
  FileDescriptor file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) return std::nullopt;
  const auto buffer = std::make_unique<char[]>(kCountBufferBytes);
  std::vector<BlockMasks> masks(classified_block_count(kCountBufferBytes));
  int64_t count = 0;
  int64_t offset = from;
  while (offset < to) {
    const auto wanted = static_cast<size_t>(std::min<int64_t>(to - offset, kCountBufferBytes));
    const ssize_t got = ::pread(file.fd, buffer.get(), wanted, static_cast<off_t>(offset));
    if (got <= 0) return std::nullopt;
    const auto length = static_cast<size_t>(got);
    // The delimiter mask is not used; the quote byte stands in for it.
    classify(buffer.get(), length, quote, quote, masks.data());
    const size_t blocks = classified_block_count(length);
    // Most blocks hold no quote, and a baseline x86-64 build counts bits by
    // a library call: skip it for them.
    for (size_t k = 0; k < blocks; ++k) {
      if (masks[k].quote != 0) count += std::popcount(masks[k].quote);
    }
    offset += got;
  }
  return count;
}

}  // namespace quarn
