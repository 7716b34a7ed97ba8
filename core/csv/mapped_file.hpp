// A read-only mapping of one whole file. The descriptor is only held while
// open() runs; the mapping outlives it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace quarn {

struct MappedFile {
  std::string path;
  const uint8_t* data = nullptr;  // null when nothing is mapped, e.g. an empty file
  uint64_t size = 0;
  int32_t fd = -1;

  explicit MappedFile(std::string file_path) : path(std::move(file_path)) {}
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() { close(); }

  // True when the file is mapped, or is empty (an empty file counts as mapped
  // with nothing in it). False when it cannot be opened, inspected or mapped;
  // the caller then falls back to reading it as a stream.
  bool open();
  void close();
};

}  // namespace quarn
