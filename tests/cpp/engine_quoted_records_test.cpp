// Records that may span lines (quarn's engine): quoted line breaks, doubled
// quotes, a byte-order mark and ragged rows, read the same whatever the
// chunking, plus the dialect sniffer's guesses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/csv/block_classifier.hpp"
#include "core/csv/dialect_sniffer.hpp"
#include "core/csv/line_reader.hpp"
#include "core/csv/quote_count.hpp"
#include "core/engine/chunk_scanner.hpp"
#include "core/engine/profile_builder.hpp"
#include "tests/cpp/csv_temp_file.hpp"

namespace quarn {
namespace {

using testing_files::TempCsvFile;

CsvOptions record_options() {
  CsvOptions options;
  options.quoted_line_breaks = true;
  return options;
}

// Returns the raw records from the given offset on, with quotes and inner line breaks kept and the
// terminating line end removed. Empty lines come back as empty records, because skipping them is
// not done at this level.
std::vector<std::string> read_all_records(const std::string& bytes, int64_t start = 0) {
  TempCsvFile file(bytes);
  LineReader reader;
  EXPECT_TRUE(open_line_reader(reader, file.path().c_str(), false, '"'));
  EXPECT_TRUE(seek_to_record(reader, start));
  std::vector<std::string> records;
  // Each view is copied into a string of its own, so the list does not depend on how long the
  // reader keeps those bytes in place.
  FieldView record;
  while (read_record(reader, record)) records.emplace_back(record.data(), record.size());
  return records;
}

TEST(QuotedRecords, LineBreaksInsideQuotesStayInTheRecord) {
  struct Case {
    const char* label;
    std::string bytes;
    std::vector<std::string> records;
  };
  // An unclosed quote swallows the rest of the file into one record, yet the file's final line end
  // is still dropped from it.
  const std::vector<Case> cases = {
      {"lf", "a,\"x\ny\"\nb,c\n", {"a,\"x\ny\"", "b,c"}},
      {"crlf", "a,\"x\r\ny\"\r\nb,c", {"a,\"x\r\ny\"", "b,c"}},
      {"doubled_quotes",
       "\"he said \"\"hi\n\"\"\",1\n2,3\n",
       {"\"he said \"\"hi\n\"\"\",1", "2,3"}},
      {"empty_quoted_then_break", "\"\",\"\n\"\n", {"\"\",\"\n\""}},
      {"unclosed_quote_runs_to_end", "a,\"b\nc,d\n", {"a,\"b\nc,d"}},
      {"blank_lines", "a\n\n\"\n\n\"\n", {"a", "", "\"\n\n\""}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_all_records(c.bytes), c.records) << c.label;
}

TEST(QuotedRecords, RecordLongerThanTheBufferIsGathered) {
  // The field alone exceeds the buffer and appears twice in the record, so the record spans more
  // than two buffers and has its quoted line break in the middle.
  const std::string field(kReadBufferBytes + 4097, 'q');
  const std::string bytes = "\"" + field + "\n" + field + "\",1\nx,2\n";
  const std::vector<std::string> records = read_all_records(bytes);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], "\"" + field + "\n" + field + "\",1");
  // Shows that the reader is placed correctly again after the oversized record.
  EXPECT_EQ(records[1], "x,2");
}

// A file with quoted line breaks every few records, doubled quotes, empty
// lines, ragged records and a byte-order mark; the last record has no line end.
std::string awkward_file(const char* line_end) {
  // The mark takes 3 bytes ahead of the first name, and the quotes around note must not end up in
  // the column name.
  std::string bytes = std::string("\xEF\xBB\xBF") + "id,\"note\",x" + line_end;
  for (int i = 0; i < 30; ++i) {
    std::string note = "\"n" + std::to_string(i) + "\"";
    // Puts a line break, a comma and doubled quotes into one field, so a cut can fall where each
    // of these bytes means something different than outside quotes.
    if (i % 3 == 0) note = "\"line" + std::string(line_end) + "break, \"\"q\"\"\"";
    // Comes after the line above on purpose: record 9 meets both conditions and ends up with the
    // empty quoted note.
    if (i % 7 == 2) note = "\"\"";
    bytes += std::to_string(i) + "," + note + "," + std::to_string(i * 0.5);
    // Records 5, 16 and 27 get a fourth field.
    if (i % 11 == 5) bytes += ",surplus";
    // Cutting at the last comma removes the x field of records 8 and 21. The comma inside the note
    // of record 21 lies earlier, so it is not the one found.
    if (i % 13 == 8) bytes = bytes.substr(0, bytes.rfind(','));  // too few
    // Together with the record's own line end below, this leaves an empty line after records 3,
    // 11, 19 and 27.
    if (i % 8 == 3) bytes += line_end;                           // empty line
    if (i != 29) bytes += line_end;
  }
  return bytes;
}

struct TwoChunks {
  PartialProfile partial;
  RaggedRecords ragged;
};

// Scans [data_offset, cut) and [cut, size) as the builder would and merges them.
TwoChunks scan_in_two(const std::string& path, const RecordFileHead& head, int64_t cut,
                      int64_t size) {
  // The first chunk begins right behind the header, which is a known record start, so it needs no
  // search and no quote state.
  ChunkTask first;
  first.path = path;
  first.options = record_options();
  first.column_count = head.column_names.size();
  first.start = head.data_offset;
  first.end = cut;
  first.starts_at_record = true;
  // Copies the path, options and column count, then replaces what differs. The cut may fall
  // anywhere, so this chunk has to find its first record by itself.
  ChunkTask second = first;
  second.starts_at_record = false;
  second.start = cut;
  second.end = size;
  // The end of the range is exclusive, so the parity describes the state just before the last byte
  // ahead of the cut. With the smallest cut, data_offset + 1, the range is empty and the count is
  // 0.
  const std::optional<int64_t> quotes =
      count_quote_bytes(path, head.data_offset, cut - 1, '"', classify_blocks_scalar);
  EXPECT_TRUE(quotes.has_value());
  // An odd count means that a quoted field is still open. A doubled quote adds two and leaves the
  // parity as it was, so it needs no special treatment.
  second.inside_quotes_before = (quotes.value_or(0) & 1) != 0;
  std::vector<PartialProfile> parts(2);
  const ChunkOutcome a = scan_chunk(first, parts[0]);
  const ChunkOutcome b = scan_chunk(second, parts[1]);
  // Merged in file order, first chunk before second, since the earlier rows take part in deciding
  // a column's type.
  TwoChunks merged;
  merge_partial_profile(merged.partial, parts[0]);
  merge_partial_profile(merged.partial, parts[1]);
  // A chunk numbers its ragged lines from its own start. The lines before it are added here: the
  // header's for the first chunk, and for the second also those that the first one spanned.
  merge_ragged_records(merged.ragged, a.ragged, head.header_lines);
  merge_ragged_records(merged.ragged, b.ragged, head.header_lines + a.spanned_lines);
  return merged;
}

TEST(QuotedRecords, EveryCutPointGivesTheOneChunkResult) {
  for (const char* line_end : {"\n", "\r\n"}) {
    const std::string bytes = awkward_file(line_end);
    TempCsvFile file(bytes);
    const RecordFileHead head = read_record_file_head(file.path(), record_options());
    ASSERT_EQ(head.column_names, (std::vector<std::string>{"id", "note", "x"}));
    ASSERT_EQ(head.bom_bytes, 3);
    const auto size = static_cast<int64_t>(bytes.size());
    ProfileBuilder one_chunk(file.path(), record_options(), 1);
    // The reference comes from the builder itself with a single thread, so the hand-made split is
    // compared with the regular path.
    const CsvScan whole_scan = one_chunk.scan({});
    const TwoChunks whole{whole_scan.partial, whole_scan.ragged};
    // The 30 records count, including the ragged ones; the four empty lines do not.
    ASSERT_EQ(whole.partial.rows, 30);
    EXPECT_GT(whole.ragged.too_few + whole.ragged.too_many, 0);

    // Tries each byte position, including those inside quotes and between the two bytes of a CRLF.
    // The last cut equals the file size and leaves the second chunk empty.
    for (int64_t cut = head.data_offset + 1; cut <= size; ++cut) {
      const TwoChunks split = scan_in_two(file.path(), head, cut, size);
      // ASSERT ends the test at the first cut that differs; otherwise one fault could repeat for
      // hundreds of positions.
      ASSERT_EQ(split.partial.rows, whole.partial.rows) << "cut " << cut;
      for (size_t c = 0; c < 3; ++c) {
        const ColumnAccumulator& got = split.partial.accumulators[c];
        const ColumnAccumulator& want = whole.partial.accumulators[c];
        ASSERT_EQ(got.type_code, want.type_code) << "cut " << cut;
        ASSERT_EQ(got.null_count, want.null_count) << "cut " << cut;
        ASSERT_EQ(got.max_str_len, want.max_str_len) << "cut " << cut;
        ASSERT_TRUE(split.partial.sketches[c].registers() == whole.partial.sketches[c].registers())
            << "cut " << cut;
      }
      ASSERT_EQ(split.ragged.too_few, whole.ragged.too_few) << "cut " << cut;
      ASSERT_EQ(split.ragged.too_many, whole.ragged.too_many) << "cut " << cut;
      ASSERT_EQ(split.ragged.first_lines, whole.ragged.first_lines) << "cut " << cut;
    }
  }
}

// Files of several MiB, so that the quote bytes before each range start are
// counted in pieces on several threads, or, where the data's first 64 KiB
// hold no quote, by the scanners themselves, each range read as if it began
// outside quotes and read again where it did not. Every thread count must
// read the records a single chunk reads: a wrong count flips the parity at a
// range start and the scanner then begins inside a quoted field. Every
// column is text, so that a range read with the wrong parity is not put right
// by being read again for its column types.
TEST(QuotedRecords, QuoteCountsBeforeRangeStartsGiveTheOneChunkResult) {
  const auto quoted_record = [](int k) {
    return "r" + std::to_string(k) + ",\"note " + std::to_string(k % 97) + "\n\"\"line\"\" two," +
           std::string(static_cast<size_t>(40 + k % 150), 'w') + "\",x" + std::to_string(k % 7) +
           "\n";
  };
  const auto plain_record = [](int k) {
    return "r" + std::to_string(k) + ",plain " + std::to_string(k % 89) + ",x" +
           std::to_string(k % 5) + "\n";
  };
  struct Case {
    const char* label;
    size_t plain_head_bytes;  // quote-free records before the quoted ones
  };
  for (const Case& c : {Case{"quotes from the start", 0}, Case{"quote-free head", 100000},
                        Case{"no quote at all", size_t{7} << 20}}) {
    std::string bytes = "id,note,x\n";
    int k = 0;
    while (bytes.size() < c.plain_head_bytes) bytes += plain_record(k++);
    while (bytes.size() < (size_t{6} << 20)) bytes += quoted_record(k++);
    TempCsvFile file(bytes);
    const CsvScan whole = ProfileBuilder(file.path(), record_options(), 1).scan({});
    ASSERT_EQ(whole.partial.rows, k) << c.label;
    ASSERT_EQ(whole.ragged.too_few + whole.ragged.too_many, 0) << c.label;
    int64_t read_again = 0;
    for (const int threads : {2, 3, 5}) {
      const CsvScan split = ProfileBuilder(file.path(), record_options(), threads).scan({});
      read_again += split.report.chunks_read_again;
      EXPECT_EQ(split.partial.rows, whole.partial.rows) << c.label << ", " << threads << " threads";
      EXPECT_EQ(split.ragged.too_few + split.ragged.too_many, 0)
          << c.label << ", " << threads << " threads";
      for (size_t col = 0; col < 3; ++col) {
        EXPECT_EQ(split.partial.accumulators[col].null_count,
                  whole.partial.accumulators[col].null_count);
        EXPECT_TRUE(split.partial.sketches[col].registers() ==
                    whole.partial.sketches[col].registers())
            << c.label << ", " << threads << " threads, column " << col;
      }
    }
    // Only a quote-free head makes chunks guess, and with a quoted field in
    // every later record some of the seven chunk starts fall inside one:
    // those re-reads are reported.
    if (c.plain_head_bytes == 100000) {
      EXPECT_GT(read_again, 0) << c.label;
    } else {
      EXPECT_EQ(read_again, 0) << c.label;
    }
  }
}

// Ragged records are named by the physical line they begin on, counting the
// line breaks inside quotes and the empty lines.
TEST(QuotedRecords, RaggedLinesAreFileLines) {
  const std::string bytes = "a,b\n1,\"x\ny\"\n\n2\n3,4,5\n6,7\n";
  TempCsvFile file(bytes);
  // With two threads, line numbers found in the second chunk are right only if the lines of the
  // first are added.
  ProfileBuilder builder(file.path(), record_options(), 2);
  const CsvScan scan = builder.scan({});
  EXPECT_EQ(scan.partial.rows, 4);
  EXPECT_EQ(scan.ragged.too_few, 1);
  EXPECT_EQ(scan.ragged.too_many, 1);
  EXPECT_EQ(scan.ragged.first_lines, (std::vector<int64_t>{5, 6}));
}

TEST(QuotedRecords, QuoteCountMatchesEveryClassifier) {
  std::string bytes;
  // 7919 is not a multiple of 13, so the quote falls on each i that is: 0, 13, 26 and so on, 385
  // in total.
  for (int i = 0; i < 5000; ++i)
    bytes += (i * 7919) % 13 == 0 ? '"' : static_cast<char>('a' + i % 26);
  TempCsvFile file(bytes);
  const auto want = static_cast<int64_t>(std::count(bytes.begin(), bytes.end(), '"'));
  for (const BlockClassifierVariant& v : supported_block_classifiers()) {
    // The starts lie on and beside multiples of 64, which tests ranges that do not begin on such a
    // boundary.
    for (const int64_t from : {0, 1, 63, 64, 130}) {
      const auto expected =
          static_cast<int64_t>(std::count(bytes.begin() + from, bytes.end(), '"'));
      EXPECT_EQ(
          count_quote_bytes(file.path(), from, static_cast<int64_t>(bytes.size()), '"', v.classify),
          expected)
          << v.name << " from " << from;
    }
    EXPECT_EQ(
        count_quote_bytes(file.path(), 0, static_cast<int64_t>(bytes.size()), '"', v.classify),
        want);
  }
  // An unreadable file gives an empty optional, not a count of 0, so a caller can tell it from a
  // file without quotes.
  EXPECT_FALSE(
      count_quote_bytes("/nonexistent/quarn/none.csv", 0, 10, '"', classify_blocks_scalar));
}

// Blocks full of quotes, and runs ending anywhere in a block: every bit of
// a mask counts, up to all 64.
TEST(QuotedRecords, QuoteCountOfDenseQuotes) {
  std::mt19937_64 g(5);
  for (const BlockClassifierVariant& v : supported_block_classifiers()) {
    for (const size_t length : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{4096 + 7}}) {
      std::string bytes(length, '"');
      EXPECT_EQ(count_quotes_in(bytes.data(), length, '"', v.classify),
                static_cast<int64_t>(length))
          << v.name;
      for (char& c : bytes) c = g() % 3 == 0 ? 'x' : '"';
      EXPECT_EQ(count_quotes_in(bytes.data(), length, '"', v.classify),
                static_cast<int64_t>(std::count(bytes.begin(), bytes.end(), '"')))
          << v.name;
    }
  }
}

TEST(DialectSniffer, GuessesDelimiterQuoteAndHeader) {
  struct Case {
    const char* label;
    std::string head;
    char delimiter;
    char quote;
    bool header;
  };
  // Where the bytes leave the question open, the expected answers show the defaults: a comma for a
  // single column, the double quote if no other quote is seen, and a header if there are only
  // texts.
  const std::vector<Case> cases = {
      {"comma", "id,name,x\n1,ab,2.5\n2,cd,3\n", ',', '"', true},
      {"semicolon_decimal_comma", "a;b\n1;3,75\n2;4,5\n", ';', '"', true},
      {"tab", "a\tb\tc\n1\t2\t3\n", '\t', '"', true},
      {"pipe", "a|b\n1|2\n", '|', '"', true},
      {"unusual_byte", "a^b^c\n1^2^3\n4^5^6\n", '^', '"', true},
      {"no_header", "1,2.5,x\n2,3.5,y\n3,4.5,z\n", ',', '"', false},
      {"texts_only", "a,b\nc,d\n", ',', '"', true},
      {"quoted_line_breaks", "id;note\n1;\"a;\nb\"\n2;\"c\"\n", ';', '"', true},
      {"single_quotes", "id,name\n1,'a,b'\n2,'c'\n", ',', '\'', true},
      {"one_column", "x\n1\n2\n", ',', '"', true},
      {"bom", "\xEF\xBB\xBFid;v\n1;2\n", ';', '"', true},
      // "***" stands for a missing value, not for a column's name.
      {"placeholder_is_no_name", "1880,-.19,***\n1881,-.20,.1\n1882,.16,.2\n", ',', '"', false},
      // Texts that all hold digits (dates, versions) under a word, or not.
      {"dates_named", "name,created\nwarty,2004-03-05\nhoary,2004-09-08\n", ',', '"', true},
      {"dates_unnamed", "warty,2004-03-05\nhoary,2004-09-08\nbreezy,2005-03-01\n", ',', '"', false},
  };
  for (const Case& c : cases) {
    // The second argument says that the head holds the complete input, so the last record may be
    // judged too. The empty hints leave each property to be guessed.
    const SniffedDialect d = sniff_dialect(c.head, true, {});
    EXPECT_EQ(d.delimiter, c.delimiter) << c.label;
    EXPECT_EQ(d.quote, c.quote) << c.label;
    EXPECT_EQ(d.has_header, c.header) << c.label;
  }
}

TEST(DialectSniffer, FindsADecimalCommaOnlyWhereNothingSaysOtherwise) {
  struct Case {
    const char* label;
    std::string head;
    char delimiter;
    char decimal;
    bool header;
  };
  // A decimal comma needs numbers written that way in a column and no decimal point elsewhere: in
  // one_point_vetoes, the single 2.5 in column c outweighs 3,75 and 4,5 in column b.
  const std::vector<Case> cases = {
      {"comma_numbers", "a;b\n1;3,75\n2;-4,5e2\n", ';', ',', true},
      {"point_numbers", "a;b\n1;3.75\n2;4.5\n", ';', '.', true},
      {"one_point_vetoes", "a;b;c\n1;3,75;x\n2;4,5;2.5\n", ';', '.', true},
      {"integers_only", "a;b\n1;3\n2;4\n", ';', '.', true},
      {"comma_delimiter", "a,b\n1,3\n2,4\n", ',', '.', true},
      // A "3,4" among texts is a list or a note, not a number.
      {"comma_in_text_column", "id;tags\n1;3,4\n2;red\n", ';', '.', true},
      {"tab", "x\ty\n0,5\t1\n1,5\t2\n", '\t', ',', true},
      // Without a header, ',' and ';' cut every record alike; the cut that
      // gives numbers wins, and the first record is then data.
      {"no_header_tie", "1,5;2,5\n3,25;4,75\n5,5;6,5\n", ';', ',', false},
      {"missing_cells", "a;b\n;3,75\nNA;\n2;4,5\n", ';', ',', true},
  };
  for (const Case& c : cases) {
    const SniffedDialect d = sniff_dialect(c.head, true, {});
    EXPECT_EQ(d.delimiter, c.delimiter) << c.label;
    EXPECT_EQ(d.decimal, c.decimal) << c.label;
    EXPECT_EQ(d.has_header, c.header) << c.label;
  }
  // A stated decimal comma wins and rules ',' out as the delimiter.
  DialectHints comma;
  comma.decimal = ',';
  // Without the hint, 3.75 would give a decimal point, as in the point_numbers case.
  EXPECT_EQ(sniff_dialect("a;b\n1;3.75\n", true, comma).decimal, ',');
  // Unhinted, the comma would cut these lines into two columns. With it reserved for decimals, a
  // single column remains and the delimiter falls back to the semicolon.
  EXPECT_EQ(sniff_dialect("1,5\n2,5\n3,5\n", true, comma).delimiter, ';');
  // The first line is then the number 1,5, like those below it, so it is data and not a name.
  EXPECT_FALSE(sniff_dialect("1,5\n2,5\n3,5\n", true, comma).has_header);
}

TEST(DialectSniffer, StatedOptionsWinAndACutLastRecordIsIgnored) {
  DialectHints hints;
  hints.delimiter = ';';
  // Contradicts what the bytes suggest, names above numbers, as does the semicolon, which does not
  // occur in them. Both stated values must still come back unchanged.
  hints.has_header = false;
  const SniffedDialect d = sniff_dialect("a,b\n1,2\n", true, hints);
  EXPECT_EQ(d.delimiter, ';');
  EXPECT_FALSE(d.has_header);
  // Cut mid-record, the last line would split differently: it is not judged.
  EXPECT_EQ(sniff_dialect("a;b\n1;2\n3;4\n5", false, {}).delimiter, ';');
  // The unfinished last line holds five commas and no semicolon, so judging it would count against
  // the right delimiter.
  EXPECT_EQ(sniff_dialect("a;b\n1;2\n3;4\n5,6,7,8,9,10", false, {}).delimiter, ';');
}

}  // namespace
}  // namespace quarn
