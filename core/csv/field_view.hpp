// A field is a borrowed view of bytes in a line buffer or a mapping; the owner
// of those bytes decides how long the view stays valid.
#pragma once

#include <string_view>

namespace quarn {

using FieldView = std::string_view;

}  // namespace quarn
