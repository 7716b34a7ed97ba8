// Saved states: a ProfileState to and from its saved bytes, and the merge
// of several states into the state of their concatenated rows. The work
// runs without the interpreter lock, so a thread pool can load and merge.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "bindings/engine/profile_state.hpp"
#include "core/stats/profile_merge.hpp"
#include "core/stats/profile_serialization.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace quarn {

namespace {

// Only these five fields travel with a saved state. The run report, from_csv and the ragged
// records have no place in a ProfileSource, so they do not survive saving or merging.
ProfileSource source_of(const ProfileState& state) {
  ProfileSource source;
  source.labels = state.labels;
  source.source_rows = state.source_rows;
  source.source_rows_estimated = state.source_rows_estimated;
  source.source_count = state.source_count;
  source.dialect = state.dialect;
  return source;
}

// Takes its argument by value so that callers can move a finished SavedProfile in and the tables
// are not copied again. from_csv and ragged keep their defaults, so a loaded state has from_csv
// false even when its dialect is set.
ProfileState state_of(SavedProfile saved) {
  ProfileState state;
  state.partial = std::move(saved.partial);
  state.column_names = std::move(saved.column_names);
  state.labels = std::move(saved.source.labels);
  state.source_rows = saved.source.source_rows;
  state.source_rows_estimated = saved.source.source_rows_estimated;
  state.source_count = saved.source.source_count;
  state.dialect = std::move(saved.source.dialect);
  // A loaded or merged state was not measured by a run of its own.
  state.report.rows = state.partial.rows;
  return state;
}

// Copies the state, so a merge into the result leaves the caller's Python object unchanged.
SavedProfile saved_of(const ProfileState& state) {
  return SavedProfile{state.partial, state.column_names, source_of(state)};
}

// The match is exact and case-sensitive. nanobind turns std::invalid_argument into ValueError, and
// both merges call this first, so a bad mode is reported before any part is read.
ColumnMismatch mismatch_mode(const std::string& on_mismatch) {
  if (on_mismatch == "error") return ColumnMismatch::Refuse;
  if (on_mismatch == "union") return ColumnMismatch::Union;
  throw std::invalid_argument("[quarn] on_mismatch must be \"error\" or \"union\": " + on_mismatch);
}

ProfileState merge_states(const std::vector<const ProfileState*>& states,
                          const std::string& on_mismatch) {
  const ColumnMismatch mode = mismatch_mode(on_mismatch);
  if (states.empty()) throw std::invalid_argument("[quarn] Nothing to merge: no profiles given");
  SavedProfile merged;
  {
    // Nothing in this block touches a Python object. The lock is taken back when the scope ends,
    // also when a merge throws, so the exception is translated with the lock held.
    nb::gil_scoped_release unlocked;
    // The first state seeds the result and the others are folded in from left to right: A, B, C
    // gives A+B, then C is added. A single state comes back as a copy with a fresh report.
    merged = saved_of(*states.front());
    for (size_t k = 1; k < states.size(); ++k) {
      merge_saved_profile(merged, saved_of(*states[k]), mode);
    }
  }
  return state_of(std::move(merged));
}

// Merges saved bytes without building a Python object per part: what a
// reduction step on a cluster worker does.
nb::bytes merge_saved_bytes(const std::vector<nb::bytes>& parts, const std::string& on_mismatch) {
  const ColumnMismatch mode = mismatch_mode(on_mismatch);
  if (parts.empty()) throw std::invalid_argument("[quarn] Nothing to merge: no profiles given");
  std::vector<std::string_view> views;
  views.reserve(parts.size());
  // The views borrow the bytes held by `parts`, which outlives them. They are collected while the
  // lock is still held, because reading a bytes object goes through the Python API.
  for (const nb::bytes& part : parts) views.emplace_back(part.c_str(), part.size());
  std::string out;
  {
    nb::gil_scoped_release unlocked;
    SavedProfile merged;
    for (size_t k = 0; k < views.size(); ++k) {
      // Parts are decoded one at a time, so besides the merged state one decoded part is in
      // memory. The names count from zero: the second element is "part 1" in an error.
      SavedProfile next = decode_profile(views[k], "part " + std::to_string(k));
      if (k == 0) {
        // Moving the first part in avoids a merge against the default-constructed, column-less
        // `merged`.
        merged = std::move(next);
      } else {
        merge_saved_profile(merged, next, mode);
      }
    }
    out = encode_profile(merged.partial, merged.column_names, merged.source);
  }
  // Creating a Python object needs the lock, so this stands after the unlocked scope.
  return nb::bytes(out.data(), out.size());
}

}  // namespace

ProfileState state_from_bytes(nb::bytes data, const std::string& origin) {
  // `data` is held by value, and its reference keeps the viewed bytes alive while the lock is
  // released.
  const std::string_view bytes(data.c_str(), data.size());
  SavedProfile saved;
  {
    nb::gil_scoped_release unlocked;
    saved = decode_profile(bytes, origin);
  }
  return state_of(std::move(saved));
}

nb::bytes state_to_bytes(const ProfileState& state) {
  std::string out;
  {
    nb::gil_scoped_release unlocked;
    out = encode_profile(state.partial, state.column_names, source_of(state));
  }
  return nb::bytes(out.data(), out.size());
}

void bind_saved_states(nb::module_& m) {
  m.def("state_from_bytes", &state_from_bytes, "data"_a, "origin"_a = "<bytes>",
        "The state saved in `data`; ValueError naming `origin` when the bytes are damaged, "
        "foreign or of a newer format.");
  m.def("merge_states", &merge_states, "states"_a, "on_mismatch"_a = "error",
        "The state of the concatenated rows of `states`, in their order.");
  m.def("merge_saved_bytes", &merge_saved_bytes, "parts"_a, "on_mismatch"_a = "error",
        "merge_states over saved bytes, giving saved bytes.");
  m.def(
      "format_version", [] { return kProfileFormatVersion; },
      "The newest saved-profile format version this build reads and writes.");
}

}  // namespace quarn
