#include "core/csv/dialect_sniffer.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/csv/cell_rules.hpp"
#include "core/csv/record_splitter.hpp"

namespace quarn {

namespace {

// Enough records to judge by; more only cost time.
constexpr size_t kRecordsJudged = 200;
constexpr std::array<char, 4> kUsualDelimiters = {',', ';', '\t', '|'};
// How much more consistent an unusual delimiter must be to win.
constexpr double kUnusualMargin = 0.1;

// The head's non-empty records, line breaks inside quotes kept in them; the
// last one only when the head is the whole file (otherwise it may be cut).
std::vector<std::string_view> head_records(std::string_view head, bool whole_file, char quote) {
  std::vector<std::string_view> records;
  size_t start = 0;
  bool inside = false;
  for (size_t i = 0; i < head.size() && records.size() < kRecordsJudged; ++i) {
    const char c = head[i];
    if (c == quote) inside = !inside;
    if (inside || (c != '\n' && c != '\r')) continue;
    if (i > start) records.push_back(head.substr(start, i - start));
    start = i + 1;
  }
  if (whole_file && start < head.size() && records.size() < kRecordsJudged) {
    records.push_back(head.substr(start));
  }
  return records;
}

char sniff_quote(const std::vector<std::string_view>& lines) {
  size_t single_quoted_fields = 0;
  for (const std::string_view line : lines) {
    if (line.find('"') != std::string_view::npos) return '"';
    for (size_t i = 0; i < line.size(); ++i) {
      const bool field_start = i == 0 || std::find(kUsualDelimiters.begin(), kUsualDelimiters.end(),
                                                   line[i - 1]) != kUsualDelimiters.end();
      if (field_start && line[i] == '\'') ++single_quoted_fields;
    }
  }
  return single_quoted_fields > 0 ? '\'' : '"';
}

struct Consistency {
  size_t fields = 0;   // the most common field count
  double share = 0.0;  // of records with that count
};

Consistency consistency_of(const std::vector<std::string_view>& records, char delimiter, char quote,
                           std::vector<FieldView>& fields) {
  std::vector<size_t> counts;
  counts.reserve(records.size());
  for (const std::string_view record : records) {
    split_record(record.data(), static_cast<int64_t>(record.size()), delimiter, quote, fields);
    counts.push_back(fields.size());
  }
  std::sort(counts.begin(), counts.end());
  Consistency best;
  size_t run = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    run = (i > 0 && counts[i] == counts[i - 1]) ? run + 1 : 1;
    const double share = static_cast<double>(run) / static_cast<double>(counts.size());
    if (share > best.share || (share == best.share && counts[i] > best.fields)) {
      best = {counts[i], share};
    }
  }
  return best;
}

bool is_unusual_candidate(unsigned char c, char quote) {
  if (c < 33 || c > 126 || c == static_cast<unsigned char>(quote)) return false;
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return false;
  // Bytes that numbers, dates and words hold.
  return c != '.' && c != '-' && c != '+' && c != '_' && c != '/' && c != ':' && c != '\'' &&
         std::find(kUsualDelimiters.begin(), kUsualDelimiters.end(), static_cast<char>(c)) ==
             kUsualDelimiters.end();
}

// The share of the records' non-missing cells, cut at `delimiter`, that are
// numbers with a decimal point or, unless the delimiter is ',', with a
// decimal comma.
double numeric_share(const std::vector<std::string_view>& records, char delimiter, char quote,
                     std::vector<FieldView>& fields) {
  size_t numbers = 0;
  size_t cells = 0;
  for (const std::string_view record : records) {
    split_record(record.data(), static_cast<int64_t>(record.size()), delimiter, quote, fields);
    for (const FieldView cell : fields) {
      if (is_null_marker(cell)) continue;
      ++cells;
      const bool number = parse_numeric_cell(cell).has_value() ||
                          (delimiter != ',' && parse_decimal_comma_cell(cell).has_value());
      numbers += number ? 1 : 0;
    }
  }
  return cells == 0 ? 0.0 : static_cast<double>(numbers) / static_cast<double>(cells);
}

// `comma_is_decimal`: the caller stated a decimal comma, so ',' cannot be
// the delimiter (and a file of one column gets ';', which its numbers lack).
char sniff_delimiter(const std::vector<std::string_view>& records, char quote,
                     bool comma_is_decimal) {
  std::vector<FieldView> fields;
  char usual = 0;
  double usual_share = 0.0;
  double usual_numbers = -1.0;  // its numeric share, once a tie needs it
  for (const char candidate : kUsualDelimiters) {
    if (candidate == ',' && comma_is_decimal) continue;
    const Consistency c = consistency_of(records, candidate, quote, fields);
    if (c.fields < 2 || c.share < usual_share) continue;
    if (c.share == usual_share && usual != 0) {
      // A tie: the cut whose cells are more often numbers.
      const double numbers = numeric_share(records, candidate, quote, fields);
      if (usual_numbers < 0.0) usual_numbers = numeric_share(records, usual, quote, fields);
      if (numbers <= usual_numbers) continue;
      usual_numbers = numbers;
    } else {
      usual_numbers = -1.0;
    }
    usual = candidate;
    usual_share = c.share;
  }
  std::array<bool, 256> seen{};
  for (const std::string_view record : records) {
    for (const char c : record) seen[static_cast<unsigned char>(c)] = true;
  }
  char unusual = 0;
  double unusual_share = 0.0;
  for (size_t b = 0; b < seen.size(); ++b) {
    if (!seen[b] || !is_unusual_candidate(static_cast<unsigned char>(b), quote)) continue;
    const Consistency c = consistency_of(records, static_cast<char>(b), quote, fields);
    if (c.fields >= 2 && c.share > unusual_share) {
      unusual = static_cast<char>(b);
      unusual_share = c.share;
    }
  }
  if (unusual != 0 && (usual == 0 || unusual_share > usual_share + kUnusualMargin)) return unusual;
  if (usual != 0) return usual;
  return comma_is_decimal ? ';' : ',';
}

bool is_number_with(FieldView cell, char decimal) {
  return !is_null_marker(cell) && parse_numeric_cell(cell, decimal).has_value();
}

char sniff_decimal(const std::vector<std::string_view>& records, char delimiter, char quote) {
  if (delimiter == ',') return '.';
  std::vector<FieldView> fields;
  // Per column: non-missing cells, and those that are numbers only with a
  // comma.
  std::vector<size_t> comma_only;
  std::vector<size_t> present;
  const size_t first = records.size() > 1 ? 1 : 0;
  for (size_t r = first; r < records.size(); ++r) {
    split_record(records[r].data(), static_cast<int64_t>(records[r].size()), delimiter, quote,
                 fields);
    if (fields.size() > comma_only.size()) {
      comma_only.resize(fields.size(), 0);
      present.resize(fields.size(), 0);
    }
    for (size_t c = 0; c < fields.size(); ++c) {
      const FieldView cell = fields[c];
      if (is_null_marker(cell)) continue;
      const bool with_point = parse_numeric_cell(cell).has_value();
      const bool with_comma = parse_decimal_comma_cell(cell).has_value();
      if (with_point && !with_comma) return '.';
      ++present[c];
      if (with_comma && !with_point) ++comma_only[c];
    }
  }
  for (size_t c = 0; c < comma_only.size(); ++c) {
    if (2 * comma_only[c] > present[c]) return ',';
  }
  return '.';
}

// Column names are words: a cell without a letter ("***", "-") is more
// likely a placeholder for a missing value than a name. Bytes from 0x80 on
// belong to non-ASCII characters, letters of other scripts among them.
bool has_letter(FieldView cell) {
  return std::any_of(cell.begin(), cell.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || static_cast<unsigned>((u | 0x20) - 'a') < 26u;
  });
}

bool has_digit(FieldView cell) {
  return std::any_of(cell.begin(), cell.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool sniff_header(const std::vector<std::string_view>& records, char delimiter, char quote,
                  char decimal) {
  const auto is_number = [decimal](FieldView cell) { return is_number_with(cell, decimal); };
  if (records.empty()) return true;
  std::vector<FieldView> first;
  split_record(records[0].data(), static_cast<int64_t>(records[0].size()), delimiter, quote, first);
  if (records.size() == 1) {
    return !std::all_of(first.begin(), first.end(), [&](FieldView f) { return is_number(f); });
  }
  std::vector<std::vector<FieldView>> rest(records.size() - 1);
  for (size_t r = 1; r < records.size(); ++r) {
    split_record(records[r].data(), static_cast<int64_t>(records[r].size()), delimiter, quote,
                 rest[r - 1]);
  }
  bool data_like = false;
  for (size_t c = 0; c < first.size(); ++c) {
    size_t numbers = 0;
    size_t present = 0;
    bool all_with_digits = true;
    for (const std::vector<FieldView>& fields : rest) {
      if (c >= fields.size() || is_null_marker(fields[c])) continue;
      ++present;
      numbers += is_number(fields[c]) ? 1 : 0;
      all_with_digits = all_with_digits && has_digit(fields[c]);
    }
    if (present == 0 || is_null_marker(first[c])) continue;
    if (numbers == present) {
      // A column of numbers under a word is a named column.
      if (!is_number(first[c]) && has_letter(first[c])) return true;
      data_like = data_like || is_number(first[c]);
    } else if (all_with_digits) {
      // Dates, codes, coordinates, versions: texts that all hold digits.
      // A word without any is their name; a cell with digits is one more.
      if (!has_digit(first[c]) && has_letter(first[c])) return true;
      data_like = data_like || has_digit(first[c]);
    }
  }
  return !data_like;
}

}  // namespace

SniffedDialect sniff_dialect(std::string_view head, bool whole_file, const DialectHints& hints) {
  if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  SniffedDialect dialect;
  dialect.quote = hints.quote ? *hints.quote : sniff_quote(head_records(head, whole_file, '\0'));
  const std::vector<std::string_view> records = head_records(head, whole_file, dialect.quote);
  dialect.delimiter = hints.delimiter ? *hints.delimiter
                                      : sniff_delimiter(records, dialect.quote,
                                                        hints.decimal == std::optional<char>(','));
  dialect.decimal =
      hints.decimal ? *hints.decimal : sniff_decimal(records, dialect.delimiter, dialect.quote);
  dialect.has_header =
      hints.has_header ? *hints.has_header
                       : sniff_header(records, dialect.delimiter, dialect.quote, dialect.decimal);
  return dialect;
}

}  // namespace quarn
