// The splitting rules written out byte by byte, as plainly as possible, to
// check the block-at-a-time splitters against.
#pragma once

#include <string>
#include <vector>

namespace quarn::reference {

// Fields of one record (split_record's rules); `doubled_quote`, when given,
// tells whether a doubled quote was stepped over inside quotes.
inline std::vector<std::string> split_fields(const std::string& line, char delimiter, char quote,
                                             bool* doubled_quote = nullptr) {
  if (doubled_quote != nullptr) *doubled_quote = false;
  std::vector<std::string> out;
  const size_t n = line.size();
  auto finish = [&](size_t from, size_t to) {
    std::string field = line.substr(from, to - from);
    if (!field.empty() && field.back() == quote) field.pop_back();
    out.push_back(field);
  };
  size_t start = 0;
  bool in_quotes = false;
  for (size_t p = 0; p < n; ++p) {
    const char c = line[p];
    if (!in_quotes) {
      if (c == quote) {
        start = p + 1;
        in_quotes = true;
      } else if (c == delimiter) {
        finish(start, p);
        start = p + 1;
      }
    } else if (c == quote) {
      if (p + 1 < n && line[p + 1] == quote) {
        if (doubled_quote != nullptr) *doubled_quote = true;
        ++p;
      } else {
        in_quotes = false;
      }
    }
  }
  finish(start, n);
  return out;
}

// The non-empty records of a buffer of lines, as the line reader and the
// scanner see them: lines end at LF (or also at CR), a record is cut at its
// first NUL and loses its trailing CRs, empty records are skipped. Without
// end_of_input the bytes after the last line end are left over; `consumed`
// tells how many bytes the returned lines took.
inline std::vector<std::string> records(const std::string& bytes, bool lone_cr_line_ends,
                                        bool end_of_input, size_t& consumed) {
  std::vector<std::string> out;
  std::string line;
  auto finish_line = [&]() {
    const size_t nul = line.find('\0');
    if (nul != std::string::npos) line.resize(nul);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
    line.clear();
  };
  consumed = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\n' || (lone_cr_line_ends && c == '\r')) {
      finish_line();
      consumed = i + 1;
    } else {
      line.push_back(c);
    }
  }
  if (end_of_input) {
    finish_line();
    consumed = bytes.size();
  }
  return out;
}

}  // namespace quarn::reference
