// A quoted field's doubled quotes, as RFC 4180 writes a quote inside one
// ("say ""hi""" holds say "hi"). The field splitter steps over a pair and
// keeps both bytes, which kevrola_core's fixed line rules report as they
// are; quarn's engine reads records as their writers meant them and
// collapses each pair to one quote.
#pragma once

#include <cstddef>
#include <cstring>

namespace quarn {

// Collapses every doubled quote of data[0, size) in place, left to right
// (a run of three quotes keeps two: one from the pair, the odd one as it
// is); returns the new size. Bytes without a pair are left as they are.
inline size_t collapse_doubled_quotes(char* data, size_t size, char quote) {
  const char* pair = static_cast<const char*>(std::memchr(data, quote, size));
  if (pair == nullptr) return size;
  size_t write = static_cast<size_t>(pair - data);
  for (size_t read = write; read < size; ++read) {
    const char c = data[read];
    data[write++] = c;
    if (c == quote && read + 1 < size && data[read + 1] == quote) ++read;
  }
  return write;
}

}  // namespace quarn
