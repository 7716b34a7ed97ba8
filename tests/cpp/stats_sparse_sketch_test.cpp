// The distinct-count sketch's sparse start: whatever form a sketch is in, its
// registers, estimate, merges and saved bytes are those of the plain array
// of registers fed the same hashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/stats/distinct_sketch.hpp"
#include "core/stats/partial_profile.hpp"
#include "core/stats/profile_serialization.hpp"

namespace quarn {
namespace {

using Registers = std::array<uint8_t, kSketchRegisters>;

// The plain HyperLogLog update, written out here apart from the sketch: the
// top 14 bits pick the register, the leading zeros of the rest (capped by
// the stop bits) plus one give its candidate value.
void reference_add(Registers& registers, uint64_t h) {
  const size_t index = h >> 50;
  const uint64_t rest = h << 14;
  const int rho = rest == 0 ? 51 : std::min(std::countl_zero(rest), 50) + 1;
  registers[index] = std::max<uint8_t>(registers[index], static_cast<uint8_t>(rho));
}

double reference_estimate(const Registers& registers) {
  std::array<int64_t, kSketchMaxRho + 1> histogram{};
  for (const uint8_t r : registers) ++histogram[r];
  return estimate_from_histogram(histogram);
}

// `distinct` distinct hashes, each given `repeats` times, in shuffled order.
// Every fourth one lands in a register another one of them already took, so
// updates of existing sparse entries are exercised (both raising and not).
std::vector<uint64_t> hashes(size_t distinct, int repeats, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> out;
  for (size_t i = 0; i < distinct; ++i) {
    uint64_t h = rng();
    if (i % 4 == 3) h = (out[out.size() / 2] & ~((uint64_t{1} << 50) - 1)) | (rng() >> 14);
    for (int r = 0; r < repeats; ++r) out.push_back(h);
  }
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

struct Fed {
  DistinctSketch sketch;
  DistinctSketch dense;  // made dense before its first value
  DistinctSketch bulk;   // the same values through add_hashes
  Registers reference{};
};

Fed fed(const std::vector<uint64_t>& values) {
  Fed f;
  f.dense.dense_registers();
  for (const uint64_t h : values) {
    f.sketch.add_hash(h);
    f.dense.add_hash(h);
    reference_add(f.reference, h);
  }
  // Slices of uneven sizes, so the switch to registers falls inside a slice
  // as well as on its edge.
  constexpr size_t kSlices[] = {1, 7, 0, 256, 1000, 3};
  for (size_t at = 0, k = 0; at < values.size(); ++k) {
    const size_t take = std::min(kSlices[k % std::size(kSlices)], values.size() - at);
    f.bulk.add_hashes(values.data() + at, take);
    at += take;
  }
  return f;
}

size_t nonzero(const Registers& registers) {
  return static_cast<size_t>(
      std::count_if(registers.begin(), registers.end(), [](uint8_t r) { return r != 0; }));
}

void expect_registers(const DistinctSketch& sketch, const Registers& reference,
                      const std::string& what) {
  ASSERT_EQ(sketch.registers(), reference) << what;
  EXPECT_EQ(sketch.used_registers(), nonzero(reference)) << what;
  // Bit-identical, not merely close: the same histogram gives the same sum.
  EXPECT_EQ(std::bit_cast<uint64_t>(sketch.estimate()),
            std::bit_cast<uint64_t>(reference_estimate(reference)))
      << what;
  std::vector<size_t> visited;
  sketch.for_each_register([&](size_t index, uint8_t value) {
    EXPECT_EQ(value, reference[index]) << what;
    visited.push_back(index);
  });
  EXPECT_TRUE(std::is_sorted(visited.begin(), visited.end())) << what;
  EXPECT_EQ(visited.size(), nonzero(reference)) << what;
}

// Distinct counts on both sides of the switch to registers (a sparse sketch
// holds at most 512 registers), including the exact edge.
constexpr size_t kSizes[] = {0, 1, 2, 3, 7, 100, 400, 511, 512, 513, 514, 700, 2000, 40000};

TEST(StatsSparseSketch, EverySizeGivesThePlainRegistersAndEstimate) {
  for (const size_t n : kSizes) {
    // Many repeats of few values: the sketch turns dense after its
    // kSketchDenseAfterAdds-th add, not for its registers.
    for (const int repeats : {1, 3, n > 0 && n <= 7 ? 20'000 : 1}) {
      const Fed f = fed(hashes(n, repeats, n * 31 + static_cast<uint64_t>(repeats)));
      const std::string what = std::to_string(n) + " x" + std::to_string(repeats);
      expect_registers(f.sketch, f.reference, what);
      expect_registers(f.dense, f.reference, what + " dense");
      expect_registers(f.bulk, f.reference, what + " bulk");
      EXPECT_EQ(f.bulk.is_dense(), f.sketch.is_dense()) << what;
      EXPECT_EQ(f.sketch.is_dense(), nonzero(f.reference) > 512 ||
                                         n * static_cast<size_t>(repeats) >= kSketchDenseAfterAdds)
          << what;
      for (const size_t i : {size_t{0}, size_t{1234}, kSketchRegisters - 1}) {
        EXPECT_EQ(f.sketch.register_at(i), f.reference[i]) << what;
      }
      // The stated memory: nothing before a value, at most 16 bytes per
      // register while sparse, 32 bytes per value added once dense.
      if (!f.sketch.is_dense()) {
        EXPECT_LE(f.sketch.heap_bytes(), 16 * nonzero(f.reference));
      } else {
        EXPECT_LE(f.sketch.heap_bytes(), kSketchBytesPerValue * n * static_cast<size_t>(repeats));
      }
      DistinctSketch copy = f.sketch;
      expect_registers(copy, f.reference, what + " copy");
      // Moving leaves an empty sketch that takes values again.
      const DistinctSketch moved = std::move(copy);
      expect_registers(moved, f.reference, what + " moved");
      copy.add_hash(42);
      Registers one{};
      reference_add(one, 42);
      expect_registers(copy, one, what + " moved from");
    }
  }
}

// add_hashes is add_hash for each hash in turn: the same registers and the
// same form, with the switch to registers falling inside a slice as well as
// between slices, and in a sketch dense from the start (prefetched path).
TEST(StatsSparseSketch, BulkAddsGiveTheRegistersAndFormOfSingleAdds) {
  constexpr size_t kSliceLengths[] = {0, 1, 7, 1024, 3, 65536};
  for (const size_t n : kSizes) {
    for (const int repeats : {1, 3, n > 0 && n <= 7 ? 20'000 : 1}) {
      const std::vector<uint64_t> values =
          hashes(n, repeats, n * 17 + static_cast<uint64_t>(repeats));
      const Fed f = fed(values);
      DistinctSketch bulk;
      DistinctSketch bulk_dense;
      bulk_dense.dense_registers();
      size_t at = 0;
      for (size_t slice = 0; at < values.size(); ++slice) {
        const size_t length =
            std::min(kSliceLengths[slice % std::size(kSliceLengths)], values.size() - at);
        // Prefetched first, as the scanner does: it fetches and changes nothing.
        bulk.prefetch_for(values.data() + at, length);
        bulk_dense.prefetch_for(values.data() + at, length);
        bulk.add_hashes(values.data() + at, length);
        bulk_dense.add_hashes(values.data() + at, length);
        at += length;
      }
      const std::string what = std::to_string(n) + " x" + std::to_string(repeats);
      expect_registers(bulk, f.reference, what + " bulk");
      expect_registers(bulk_dense, f.reference, what + " bulk dense");
      EXPECT_EQ(bulk.is_dense(), f.sketch.is_dense()) << what;
      EXPECT_EQ(bulk.heap_bytes(), f.sketch.heap_bytes()) << what;
    }
  }
}

TEST(StatsSparseSketch, MergesOfEveryFormGiveTheRegisterMaximum) {
  for (const size_t a : kSizes) {
    for (const size_t b :
         {size_t{0}, size_t{1}, size_t{300}, size_t{512}, size_t{513}, size_t{5000}}) {
      const Fed left = fed(hashes(a, 1, 1000 + a));
      const Fed right = fed(hashes(b, 1, 2000 + b));
      Registers expected;
      for (size_t i = 0; i < kSketchRegisters; ++i) {
        expected[i] = std::max(left.reference[i], right.reference[i]);
      }
      const std::string what = std::to_string(a) + " + " + std::to_string(b);
      for (const DistinctSketch* l : {&left.sketch, &left.dense}) {
        for (const DistinctSketch* r : {&right.sketch, &right.dense}) {
          DistinctSketch merged = *l;
          merged.merge_from(*r);
          expect_registers(merged, expected, what);
          DistinctSketch reversed = *r;
          reversed.merge_from(*l);
          expect_registers(reversed, expected, what + " reversed");
        }
      }
      DistinctSketch self = left.sketch;
      self.merge_from(self);
      expect_registers(self, left.reference, what + " self");
    }
  }
}

TEST(StatsSparseSketch, SavedBytesDoNotDependOnTheForm) {
  // One column per size, saved once as fed and once from dense sketches of
  // the same registers: the bytes must match, and load back to the same
  // registers.
  const size_t columns = std::size(kSizes);
  PartialProfile as_fed;
  PartialProfile as_dense;
  reset_partial_profile(as_fed, columns, false);
  reset_partial_profile(as_dense, columns, false);
  std::vector<Registers> references(columns);
  std::vector<std::string> names;
  for (size_t c = 0; c < columns; ++c) {
    Fed f = fed(hashes(kSizes[c], 2, 77 + c));
    as_fed.sketches[c] = f.sketch;
    as_dense.sketches[c] = f.dense;
    references[c] = f.reference;
    names.push_back("c" + std::to_string(c));
    for (PartialProfile* p : {&as_fed, &as_dense}) {
      p->accumulators[c].type_code = ColumnType::Int;
      for (size_t k = 0; k < kSizes[c]; ++k) p->accumulators[c].add_number(1.0);
    }
  }
  as_fed.rows = as_dense.rows = 40000;
  ProfileSource source;
  source.source_rows = 40000;
  source.labels.num_rows = 40000;
  const std::string bytes = encode_profile(as_fed, names, source);
  EXPECT_EQ(bytes, encode_profile(as_dense, names, source));
  const SavedProfile back = decode_profile(bytes, "mem");
  for (size_t c = 0; c < columns; ++c) {
    expect_registers(back.partial.sketches[c], references[c], names[c] + " loaded");
  }
}

}  // namespace
}  // namespace quarn
