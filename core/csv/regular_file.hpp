// Opening a file the CSV road reads. Only regular files are read: a FIFO, a
// character device, a socket or a directory either blocks open() or read()
// (a FIFO without a writer, a terminal), never ends (/dev/zero) or has no
// bytes to profile, so it is refused before a single byte is read. The open
// itself never blocks: it asks for O_NONBLOCK and looks at what it got before
// reading.
#pragma once

#include <cstdint>
#include <string>

namespace quarn {

enum class OpenStatus {
  Opened,
  CannotOpen,  // missing, unreadable, or fstat failed
  NotRegular,  // exists but is a FIFO, device, socket or directory
};

struct RegularFile {
  OpenStatus status = OpenStatus::CannotOpen;
  // Open, in blocking mode, when status is Opened; -1 otherwise.
  int32_t fd = -1;
  // The size when it was opened.
  uint64_t size = 0;
};

// Opens path read-only (close-on-exec). The caller owns the descriptor and
// closes it with ::close.
RegularFile open_regular_file(const std::string& path);

// "[quarn] Not a regular file: <path>", the one message every reader of a
// CSV file gives for a FIFO, device, socket or directory.
std::string not_regular_file_message(const std::string& path);

}  // namespace quarn
