// Splitting of data lines for the chunk scanner. A record is one physical
// line with its line end already removed; fields are views into that line.
#pragma once

#include <cstdint>
#include <vector>

#include "core/csv/field_view.hpp"

namespace quarn {

// Cuts [data, data + length) into fields. A quote byte outside quotes drops
// what the field held so far and opens quoting; inside quotes a doubled quote
// is stepped over (both bytes stay), any other quote closes quoting and stays
// in place. One trailing quote byte of each field is dropped. No trimming and
// no unescaping happen, and LF/CR are ordinary bytes. length <= 0 gives one
// empty field. `fields` is emptied first; its storage is reused.
void split_record(const char* data, int64_t length, char delimiter, char quote,
                  std::vector<FieldView>& fields);

}  // namespace quarn
