/*
 * Maps a whole file read-only: open() sizes it through a temporary descriptor, maps it and asks
 * for read-ahead, and close() unmaps it. Each failure path closes the descriptor and returns
 * false.
 */
#include "core/csv/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn {

namespace {

void close_descriptor(int32_t& fd) {
  ::close(fd);
  fd = -1;
}

}  // namespace

bool MappedFile::open() {
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fd = -1;
    return false;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    close_descriptor(fd);
    return false;
  }
  // mmap refuses a length of zero, so an empty file succeeds here without a mapping.
  if (info.st_size == 0) {
    data = nullptr;
    size = 0;
    close_descriptor(fd);
    return true;
  }
  size = static_cast<uint64_t>(info.st_size);
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (address == MAP_FAILED) {
    close_descriptor(fd);
    // Back to zero, so a failed mapping leaves no size beside a null data pointer.
    size = 0;
    return false;
  }
  data = static_cast<const uint8_t*>(address);
  // Read-ahead is only a hint; the mapping works without it.
  (void)::madvise(address, size, MADV_WILLNEED);
  close_descriptor(fd);
  return true;
}

void MappedFile::close() {
  if (data != nullptr && size != 0) {
    ::munmap(const_cast<uint8_t*>(data), size);
    data = nullptr;
  }
  if (fd >= 0) close_descriptor(fd);
  size = 0;
}

}  // namespace quarn
