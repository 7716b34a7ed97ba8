#include "core/csv/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn {

RegularFile open_regular_file(const std::string& path) {
  RegularFile file;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // open() fails on a socket (ENXIO); stat() tells it apart from a file
    // that is missing or unreadable, without opening anything.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      file.status = OpenStatus::NotRegular;
    }
    return file;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return file;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    file.status = OpenStatus::NotRegular;
    return file;
  }
  // Reads of a regular file never wait anyway; the flag is cleared so the
  // descriptor behaves as an ordinary one for whoever reads it next.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file.status = OpenStatus::Opened;
  file.fd = fd;
  file.size = info.st_size < 0 ? 0 : static_cast<uint64_t>(info.st_size);
  return file;
}

std::string not_regular_file_message(const std::string& path) {
  return "[quarn] Not a regular file: " + path;
}

}  // namespace quarn
