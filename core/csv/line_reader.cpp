#include "core/csv/line_reader.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/csv/quote_count.hpp"
#include "core/csv/regular_file.hpp"

namespace quarn {

namespace {

inline bool is_line_end(char c) {
  return c == '\n' || c == '\r';
}

// The record of a line's bytes (line end excluded): cut at the first NUL,
// then without trailing CR and LF bytes.
FieldView record_of(const char* data, size_t length) {
  const void* nul = std::memchr(data, '\0', length);
  if (nul != nullptr) length = static_cast<size_t>(static_cast<const char*>(nul) - data);
  while (length > 0 && is_line_end(data[length - 1])) --length;
  return FieldView(data, length);
}

// Keeps the unread bytes, moved to the front of the buffer, and reads more
// behind them. False when nothing more could be read (end of file or error)
// or the buffer is already full.
bool refill(LineReader& reader) {
  char* buffer = reader.buffer.get();
  // The buffered bytes move or change: their masks no longer describe them.
  reader.masked_from = 0;
  reader.masked_to = 0;
  const size_t unread = reader.end - reader.begin;
  if (reader.begin > 0) {
    if (unread > 0) std::memmove(buffer, buffer + reader.begin, unread);
    reader.begin = 0;
    reader.end = unread;
  }
  if (reader.end == kReadBufferBytes) return false;
  const int64_t read_at = read_frontier(reader);
  // The scanner owns its stream, so stdio's per-call locking buys nothing.
#if defined(__GLIBC__)
  const size_t got =
      fread_unlocked(buffer + reader.end, 1, kReadBufferBytes - reader.end, reader.stream);
#else
  const size_t got =
      std::fread(buffer + reader.end, 1, kReadBufferBytes - reader.end, reader.stream);
#endif
  reader.end += got;
  if (reader.tally_to > reader.tally_from) {
    const int64_t from = std::max(read_at, reader.tally_from);
    const int64_t to = std::min(read_at + static_cast<int64_t>(got), reader.tally_to);
    if (from < to) {
      reader.tallied_quotes +=
          count_quotes_in(buffer + (from - reader.position), static_cast<size_t>(to - from),
                          reader.tally_quote, reader.classify_blocks);
    }
  }
  return got > 0;
}

// Hands out `count` buffered bytes.
inline void consume(LineReader& reader, size_t count) {
  reader.begin += count;
  reader.position += static_cast<int64_t>(count);
}

inline int next_byte(LineReader& reader) {
  if (reader.begin == reader.end && !refill(reader)) return EOF;
  const auto c = static_cast<unsigned char>(reader.buffer[reader.begin]);
  consume(reader, 1);
  return c;
}

// A line longer than the buffer: gather it in long_line. Once a NUL has cut
// the record, the rest of the line is still consumed but no longer kept.
FieldView read_long_line(LineReader& reader) {
  std::string& line = reader.long_line;
  line.clear();
  bool cut = false;
  for (;;) {
    const char* first = reader.buffer.get() + reader.begin;
    const size_t available = reader.end - reader.begin;
    const void* lf = std::memchr(first, '\n', available);
    const size_t length =
        lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - first) : available;
    if (!cut) {
      const void* nul = std::memchr(first, '\0', length);
      const size_t kept =
          nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - first) : length;
      line.append(first, kept);
      cut = nul != nullptr;
    }
    if (lf != nullptr) {
      consume(reader, length + 1);
      break;
    }
    consume(reader, length);
    if (!refill(reader)) break;
  }
  return record_of(line.data(), line.size());
}

// A line's bytes without its trailing CR and LF bytes.
inline FieldView without_line_end(const char* data, size_t length) {
  while (length > 0 && is_line_end(data[length - 1])) --length;
  return FieldView(data, length);
}

// One pass finds the LF together with any NUL before it. Only once a NUL has
// cut the record is the LF searched for on its own, and then record_of cuts
// the line as every other path does.
bool read_lf_record(LineReader& reader, FieldView& record) {
  size_t searched = 0;     // bytes after `begin` already known to hold no LF
  bool nul_found = false;  // a NUL lies among them
  for (;;) {
    const char* first = reader.buffer.get() + reader.begin;
    const size_t available = reader.end - reader.begin;
    if (!nul_found) {
      const size_t stop =
          searched + reader.find_line_end_or_nul(first + searched, available - searched);
      if (stop < available) {
        if (first[stop] == '\n') {
          record = without_line_end(first, stop);
          consume(reader, stop + 1);
          return true;
        }
        nul_found = true;
        searched = stop + 1;
        continue;
      }
    } else {
      const void* lf = std::memchr(first + searched, '\n', available - searched);
      if (lf != nullptr) {
        const auto length = static_cast<size_t>(static_cast<const char*>(lf) - first);
        record = record_of(first, length);
        consume(reader, length + 1);
        return true;
      }
    }
    searched = available;
    if (available == kReadBufferBytes) {
      record = read_long_line(reader);
      return true;
    }
    if (!refill(reader)) {
      // End of file: a last line without a line end is still a line.
      if (available == 0) return false;
      record = record_of(reader.buffer.get() + reader.begin, available);
      consume(reader, available);
      return true;
    }
  }
}

// Lines end at CR or LF. Files like this are rare, so a byte loop is enough.
bool read_cr_record(LineReader& reader, FieldView& record) {
  std::string& line = reader.long_line;
  line.clear();
  bool any = false;
  bool cut = false;
  for (;;) {
    const int c = next_byte(reader);
    if (c == EOF) break;
    any = true;
    if (c == '\n' || c == '\r') break;
    if (c == '\0') cut = true;
    if (!cut) line.push_back(static_cast<char>(c));
  }
  if (!any) return false;
  record = FieldView(line.data(), line.size());
  return true;
}

// Bit i set when an odd number of the bits below i are set in `bits`.
inline uint64_t odd_bits_below(uint64_t bits) {
  uint64_t odd = bits << 1;
  odd ^= odd << 1;
  odd ^= odd << 2;
  odd ^= odd << 4;
  odd ^= odd << 8;
  odd ^= odd << 16;
  odd ^= odd << 32;
  return odd;
}

// Where a search for the end of a record that may span lines stopped.
struct QuotedScan {
  size_t stop;        // offset of the record-ending LF, or length when there is none
  size_t first_nul;   // offset of the first NUL before stop, or length
  int64_t line_ends;  // LFs before stop (inside quotes)
  bool inside;        // inside quotes at length, when no record end was found
};

// The number of set bits, by clearing them one at a time: the counts here
// (line ends inside quotes) are nearly always zero, and a baseline x86-64
// build has no population-count instruction to call instead.
inline int64_t set_bits(uint64_t bits) {
  int64_t count = 0;
  for (; bits != 0; bits &= bits - 1) ++count;
  return count;
}

// Searches the buffered bytes [from, reader.end) for the first LF with an
// even number of quote bytes before it since the record began (`inside`
// tells the parity at from), from the masks of the chosen block classifier:
// one pass finds the record end, the LFs inside quotes and the first NUL,
// where a memchr ran per quote byte, per line end and once more for a NUL.
// The buffer is classified a window of blocks at a time and the masks are
// kept for the records after this one, so each byte is classified once.
// Offsets in the result count from `from`.
QuotedScan scan_quoted_record(LineReader& reader, size_t from, char quote, bool inside) {
  const size_t to = reader.end;
  QuotedScan scan{to - from, to - from, 0, inside};
  const char* const buffer = reader.buffer.get();
  for (size_t block = from - from % kClassifiedBlockBytes; block < to;
       block += kClassifiedBlockBytes) {
    if (block < reader.masked_from || block >= reader.masked_to) {
      const size_t bytes = std::min(kQuotedScanWindowBlocks * kClassifiedBlockBytes, to - block);
      reader.classify_blocks(buffer + block, bytes, quote, quote, reader.masks);
      reader.masked_from = block;
      reader.masked_to = block + bytes;
    }
    const BlockMasks& m = reader.masks[(block - reader.masked_from) / kClassifiedBlockBytes];
    // The bytes before `from` belong to the records before this one.
    const uint64_t valid = block < from ? ~uint64_t{0} << (from - block) : ~uint64_t{0};
    const uint64_t line_feeds = m.line_feed & valid;
    // A quote byte that is an LF is never counted as a quote: the byte
    // searches this replaces looked for quotes only between line ends.
    const uint64_t quotes = m.quote & ~m.line_feed & valid;
    // Most blocks hold no quote, and the prefix XOR is a chain of twelve
    // dependent steps: skip it for them.
    const uint64_t odd_below = quotes != 0 ? odd_bits_below(quotes) : 0;
    const uint64_t inside_bits = odd_below ^ (scan.inside ? ~uint64_t{0} : 0);
    const uint64_t ends = line_feeds & ~inside_bits;
    // Only the bits before the record end count.
    const uint64_t before = ends != 0 ? (ends & (0 - ends)) - 1 : ~uint64_t{0};
    const uint64_t nuls = m.nul & valid & before;
    if (scan.first_nul == to - from && nuls != 0) {
      scan.first_nul = block + static_cast<size_t>(std::countr_zero(nuls)) - from;
    }
    scan.line_ends += set_bits(line_feeds & before);
    if (ends != 0) {
      scan.stop = block + static_cast<size_t>(std::countr_zero(ends)) - from;
      return scan;
    }
    // The parity after the block's last byte.
    scan.inside ^= ((odd_below ^ quotes) >> 63) != 0;
  }
  return scan;
}

// A record that may span lines: it ends at the first LF with an even number
// of quote bytes before it since the record began. A record longer than the
// buffer is gathered in long_line.
bool read_quoted_record(LineReader& reader, FieldView& record) {
  const char quote = reader.quote;
  std::string& gathered = reader.long_line;
  bool gathering = false;
  bool inside = false;
  size_t scanned = 0;  // bytes after `begin` already searched, no record end among them
  size_t first_nul = std::string::npos;  // the first NUL among them, when not gathering
  for (;;) {
    const char* first = reader.buffer.get() + reader.begin;
    const size_t available = reader.end - reader.begin;
    if (scanned < available) {
      const QuotedScan scan = scan_quoted_record(reader, reader.begin + scanned, quote, inside);
      reader.line_ends += scan.line_ends;
      if (first_nul == std::string::npos && scan.first_nul < available - scanned) {
        first_nul = scanned + scan.first_nul;
      }
      if (scan.stop < available - scanned) {
        const size_t stop = scanned + scan.stop;
        ++reader.line_ends;
        if (gathering) {
          gathered.append(first, stop);
          record = record_of(gathered.data(), gathered.size());
        } else {
          record = without_line_end(first, std::min(stop, first_nul));
        }
        consume(reader, stop + 1);
        return true;
      }
      inside = scan.inside;
      scanned = available;
    }
    if (available == kReadBufferBytes) {
      // The buffer holds no record end: keep its bytes and read on.
      if (!gathering) gathered.clear();
      gathering = true;
      gathered.append(first, available);
      consume(reader, available);
      scanned = 0;
    }
    if (!refill(reader)) {
      const size_t rest = reader.end - reader.begin;
      if (rest == 0 && !gathering) return false;
      // End of file: the last record needs no line end (and an unclosed
      // quote ends with the file).
      if (gathering) {
        gathered.append(reader.buffer.get() + reader.begin, rest);
        record = record_of(gathered.data(), gathered.size());
      } else {
        record = record_of(reader.buffer.get() + reader.begin, rest);
      }
      consume(reader, rest);
      ++reader.line_ends;
      return true;
    }
  }
}

// Lone CR line ends with quoted line breaks: a byte loop, as in read_cr_record.
bool read_quoted_cr_record(LineReader& reader, FieldView& record) {
  std::string& line = reader.long_line;
  line.clear();
  bool any = false;
  bool cut = false;
  bool inside = false;
  for (;;) {
    const int c = next_byte(reader);
    if (c == EOF) break;
    any = true;
    if (c == static_cast<unsigned char>(reader.quote)) inside = !inside;
    if (c == '\n' || c == '\r') {
      ++reader.line_ends;
      if (!inside) break;
    }
    if (c == '\0') cut = true;
    if (!cut) line.push_back(static_cast<char>(c));
  }
  if (!any) return false;
  record = FieldView(line.data(), line.size());
  return true;
}

}  // namespace

LineReader::~LineReader() {
  close_line_reader(*this);
}

bool open_line_reader(LineReader& reader, const char* path, bool lone_cr_line_ends, char quote) {
  close_line_reader(reader);
  reader.lone_cr_line_ends = lone_cr_line_ends;
  reader.quote = quote;
  // Chosen once: the choice cannot change while the process runs.
  static const LineEndScan scan = select_line_end_scan();
  reader.find_line_end_or_nul = scan;
  static const BlockClassifier classify = select_block_classifier();
  reader.classify_blocks = classify;
  reader.masked_from = 0;
  reader.masked_to = 0;
  reader.line_ends = 0;
  reader.tally_from = 0;
  reader.tally_to = 0;
  reader.tallied_quotes = 0;
  reader.position = 0;
  reader.begin = 0;
  reader.end = 0;
  // The builder checked the path already; checking again here means a path
  // swapped for a FIFO meanwhile is refused rather than waited on.
  const RegularFile file = open_regular_file(path);
  if (file.status != OpenStatus::Opened) return false;
  reader.stream = ::fdopen(file.fd, "rb");
  if (reader.stream == nullptr) {
    ::close(file.fd);
    return false;
  }
  // The reader buffers for itself; a stdio buffer on top would only copy
  // every byte once more.
  std::setvbuf(reader.stream, nullptr, _IONBF, 0);
  if (!reader.buffer) reader.buffer = std::make_unique<char[]>(kReadBufferBytes);
  return true;
}

void close_line_reader(LineReader& reader) {
  if (reader.stream != nullptr) {
    std::fclose(reader.stream);
    reader.stream = nullptr;
  }
}

bool skip_to_line_start(LineReader& reader, int64_t start) {
  // From start - 1, so that a line end just before `start` is the one found
  // and a line beginning exactly at `start` is kept.
  const int64_t from = start > 0 ? start - 1 : 0;
  if (fseeko(reader.stream, static_cast<off_t>(from), SEEK_SET) != 0) return false;
  reader.position = from;
  reader.begin = 0;
  reader.end = 0;
  for (;;) {
    const int c = next_byte(reader);
    if (c == EOF) return true;
    if (c == '\n' || (reader.lone_cr_line_ends && c == '\r')) return true;
  }
}

bool skip_to_record_start(LineReader& reader, int64_t start, bool inside_quotes_before) {
  const int64_t from = start > 0 ? start - 1 : 0;
  if (fseeko(reader.stream, static_cast<off_t>(from), SEEK_SET) != 0) return false;
  reader.position = from;
  reader.begin = 0;
  reader.end = 0;
  bool inside = start > 0 && inside_quotes_before;
  for (;;) {
    const int c = next_byte(reader);
    if (c == EOF) return true;
    if (c == static_cast<unsigned char>(reader.quote)) inside = !inside;
    if (!inside && (c == '\n' || (reader.lone_cr_line_ends && c == '\r'))) return true;
  }
}

bool seek_to_record(LineReader& reader, int64_t offset) {
  if (fseeko(reader.stream, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  reader.position = offset;
  reader.begin = 0;
  reader.end = 0;
  return true;
}

bool read_record(LineReader& reader, FieldView& record) {
  if (reader.quote != 0) {
    return reader.lone_cr_line_ends ? read_quoted_cr_record(reader, record)
                                    : read_quoted_record(reader, record);
  }
  return reader.lone_cr_line_ends ? read_cr_record(reader, record) : read_lf_record(reader, record);
}

}  // namespace quarn
