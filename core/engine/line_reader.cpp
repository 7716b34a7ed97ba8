#include "core/engine/line_reader.hpp"

#include <sys/types.h>

#include <cstring>

namespace quarn {

namespace {

// fgets stores at most this many bytes and then a terminating zero.
constexpr int kPieceBytes = kLineBufferBytes - 1;

// The stream belongs to one scanner thread, so stdio's per-call locking buys
// nothing there.
inline char* read_into(char* buffer, FILE* stream) {
#if defined(__GLIBC__)
  return fgets_unlocked(buffer, kLineBufferBytes, stream);
#else
  return std::fgets(buffer, kLineBufferBytes, stream);
#endif
}

inline int read_byte(FILE* stream) {
  return getc_unlocked(stream);
}

inline bool is_line_end(int c) {
  return c == '\n' || c == '\r';
}

size_t without_line_ends(const char* data, size_t length) {
  while (length > 0 && is_line_end(data[length - 1])) --length;
  return length;
}

// One fgets call: the piece's text (up to its first NUL), the bytes it took
// from the stream, and whether the line goes on past the buffer.
struct Piece {
  size_t text_length = 0;
  int64_t consumed = 0;
  bool line_goes_on = false;
};

bool read_piece(LineReader& reader, Piece& piece) {
  char* buffer = reader.line_buffer.get();
  // fgets writes a zero into the last slot only when it fills the buffer,
  // which tells a full piece from a shorter one even when the text holds NULs.
  buffer[kPieceBytes] = 1;
  if (read_into(buffer, reader.stream) == nullptr) return false;
  const bool filled = buffer[kPieceBytes] == '\0';
  piece.text_length = std::strlen(buffer);
  if (filled) {
    piece.consumed = kPieceBytes;
  } else if (piece.text_length > 0 && buffer[piece.text_length - 1] == '\n') {
    piece.consumed = static_cast<int64_t>(piece.text_length);
  } else {
    // A NUL hides the piece's true length, or the file ended without a line
    // end: ask the stream (rare, so the cost does not matter).
    const off_t now = ftello(reader.stream);
    piece.consumed = now >= 0 ? now - reader.position : static_cast<int64_t>(piece.text_length);
  }
  piece.line_goes_on = filled && buffer[kPieceBytes - 1] != '\n';
  reader.position += piece.consumed;
  return true;
}

bool read_lf_record(LineReader& reader, FieldView& record) {
  Piece piece;
  if (!read_piece(reader, piece)) return false;
  const char* buffer = reader.line_buffer.get();
  if (!piece.line_goes_on) {
    record = FieldView(buffer, without_line_ends(buffer, piece.text_length));
    return true;
  }
  // A long line: gather it whole. Once a NUL has cut the record, the rest of
  // the line is still consumed but no longer kept.
  std::string& line = reader.long_line;
  line.assign(buffer, piece.text_length);
  bool cut = static_cast<int64_t>(piece.text_length) < piece.consumed;
  while (read_piece(reader, piece)) {
    if (!cut) {
      line.append(buffer, piece.text_length);
      cut = static_cast<int64_t>(piece.text_length) < piece.consumed;
    }
    if (!piece.line_goes_on) break;
  }
  record = FieldView(line.data(), without_line_ends(line.data(), line.size()));
  return true;
}

// Lines end at CR or LF. Files like this are rare, so a byte loop is enough.
bool read_cr_record(LineReader& reader, FieldView& record) {
  std::string& line = reader.long_line;
  line.clear();
  bool any = false;
  bool cut = false;
  for (;;) {
    const int c = read_byte(reader.stream);
    if (c == EOF) break;
    any = true;
    ++reader.position;
    if (is_line_end(c)) break;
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

bool open_line_reader(LineReader& reader, const char* path, bool lone_cr_line_ends) {
  close_line_reader(reader);
  reader.lone_cr_line_ends = lone_cr_line_ends;
  reader.position = 0;
  reader.stream = std::fopen(path, "rb");
  if (reader.stream == nullptr) return false;
  // glibc ignores the size unless it is given the buffer, so supply one.
  if (!reader.stream_buffer) reader.stream_buffer = std::make_unique<char[]>(kStreamBufferBytes);
  std::setvbuf(reader.stream, reader.stream_buffer.get(), _IOFBF, kStreamBufferBytes);
  if (!reader.line_buffer) reader.line_buffer = std::make_unique<char[]>(kLineBufferBytes);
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
  for (;;) {
    const int c = read_byte(reader.stream);
    if (c == EOF) return true;
    ++reader.position;
    if (c == '\n' || (reader.lone_cr_line_ends && c == '\r')) return true;
  }
}

bool read_record(LineReader& reader, FieldView& record) {
  return reader.lone_cr_line_ends ? read_cr_record(reader, record) : read_lf_record(reader, record);
}

}  // namespace quarn
