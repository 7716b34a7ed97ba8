#include "core/stats/text_hashes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/stats/distinct_sketch.hpp"
#include "force_scalar_setting.hpp"

#include "tests/cpp/guarded_page.hpp"

namespace quarn {
namespace {

// Lengths of 0..300 with the word and vector edges (7-9, 15-17, 63-65)
// drawn often, every byte value from 0 to 255, and the shape of a block
// varied: all one length (every lane ends at once), similar lengths, or
// wildly uneven ones (a lane runs on long after the others ended).
std::vector<std::string> random_texts(std::mt19937_64& rng, size_t n, int shape) {
  static constexpr size_t kEdges[] = {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65};
  const size_t fixed = kEdges[rng() % std::size(kEdges)];
  std::vector<std::string> texts(n);
  for (std::string& text : texts) {
    size_t length = 0;
    switch (shape) {
      case 0:
        length = fixed;
        break;
      case 1:
        length = 20 + rng() % 5;
        break;
      case 2:
        length = rng() % 2 ? kEdges[rng() % std::size(kEdges)] : rng() % 301;
        break;
      default:
        length = rng() % 50 == 0 ? 250 + rng() % 51 : rng() % 6;
        break;
    }
    text.resize(length);
    for (char& c : text) c = static_cast<char>(rng());
  }
  return texts;
}

std::vector<uint64_t> one_by_one(const std::vector<std::string>& texts) {
  std::vector<uint64_t> hashes;
  for (const std::string& t : texts) hashes.push_back(hash_text(t.data(), t.size()));
  return hashes;
}

// The texts back to back in one buffer with Arrow's offsets; the views
// point into it, with kTextHashPadding bytes after the last text.
struct LaidOut {
  std::string bytes;
  std::vector<int64_t> offsets64;
  std::vector<int32_t> offsets32;
  std::vector<std::string_view> views;
};

LaidOut lay_out(const std::vector<std::string>& texts) {
  LaidOut out;
  out.offsets64.push_back(0);
  for (const std::string& t : texts) {
    out.bytes += t;
    out.offsets64.push_back(static_cast<int64_t>(out.bytes.size()));
  }
  for (const int64_t o : out.offsets64) out.offsets32.push_back(static_cast<int32_t>(o));
  out.bytes.append(kTextHashPadding, '\xAB');
  for (size_t k = 0; k < texts.size(); ++k) {
    out.views.emplace_back(out.bytes.data() + out.offsets64[k], texts[k].size());
  }
  return out;
}

TEST(StatsTextHashes, EveryVariantGivesHashTextOfEveryText) {
  std::mt19937_64 rng(3301);
  const auto variants = supported_text_hash_kernels();
  ASSERT_EQ(variants.front().kernel, &hash_texts_scalar);
  for (const size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 100, 257}) {
    for (int shape = 0; shape < 4; ++shape) {
      for (int trial = 0; trial < 6; ++trial) {
        const std::vector<std::string> texts = random_texts(rng, n, shape);
        const std::vector<uint64_t> expected = one_by_one(texts);
        LaidOut laid = lay_out(texts);
        // An empty view may carry no pointer at all (a record's missing
        // field): it must not be read.
        for (size_t k = 0; k < n; ++k) {
          if (texts[k].empty() && rng() % 2) laid.views[k] = std::string_view();
        }
        for (const auto& v : variants) {
          std::vector<uint64_t> got(n + 1, 0);
          v.kernel(laid.views.data(), n, got.data());
          EXPECT_EQ(got[n], 0U) << v.name << " wrote past the last hash, n=" << n;
          got.resize(n);
          ASSERT_EQ(got, expected) << v.name << " views, n=" << n << " shape " << shape;
          std::vector<uint64_t> got32(n), got64(n);
          v.offsets32(laid.offsets32.data(), laid.bytes.data(), n, got32.data());
          v.offsets64(laid.offsets64.data(), laid.bytes.data(), n, got64.data());
          ASSERT_EQ(got32, expected) << v.name << " offsets32, n=" << n << " shape " << shape;
          ASSERT_EQ(got64, expected) << v.name << " offsets64, n=" << n << " shape " << shape;
        }
      }
    }
  }
}

// Arrow rows that begin past the buffer's first byte (a slice), and a
// column whose texts are all empty and so may have no character buffer.
TEST(StatsTextHashes, OffsetsOfASliceAndOfAColumnWithoutBytes) {
  std::mt19937_64 rng(77);
  const std::vector<std::string> texts = random_texts(rng, 200, 2);
  const LaidOut laid = lay_out(texts);
  const std::vector<uint64_t> all = one_by_one(texts);
  const std::vector<uint64_t> tail(all.begin() + 37, all.end());
  const std::vector<int64_t> empty_offsets(41, 12);
  const std::vector<uint64_t> empties(40, hash_text("", 0));
  for (const auto& v : supported_text_hash_kernels()) {
    std::vector<uint64_t> got(tail.size());
    v.offsets64(laid.offsets64.data() + 37, laid.bytes.data(), tail.size(), got.data());
    EXPECT_EQ(got, tail) << v.name;
    std::vector<uint64_t> none(40);
    v.offsets64(empty_offsets.data(), nullptr, 40, none.data());
    EXPECT_EQ(none, empties) << v.name;
  }
}

// The texts end where an inaccessible page begins, the views' texts with
// just kTextHashPadding bytes before it, the offsets' texts with none: a
// load past what each contract allows crashes the test.
TEST(StatsTextHashes, NoVariantReadsPastWhatItMayRead) {
  const GuardedPage guarded;
  ASSERT_TRUE(guarded.valid());
  const size_t page = guarded.size();
  char* const boundary = guarded.end();
  std::mt19937_64 rng(12);
  for (const size_t n : {1, 8, 16, 17, 40}) {
    for (int shape = 0; shape < 4; ++shape) {
      for (int trial = 0; trial < 8; ++trial) {
        const std::vector<std::string> texts = random_texts(rng, n, shape);
        LaidOut laid = lay_out(texts);
        const size_t size = laid.bytes.size() - kTextHashPadding;
        if (size + kTextHashPadding > page) continue;
        const std::vector<uint64_t> expected = one_by_one(texts);
        for (const size_t padding : {size_t{0}, kTextHashPadding}) {
          char* const chars = boundary - padding - size;
          laid.bytes.copy(chars, size + padding);
          for (const auto& v : supported_text_hash_kernels()) {
            std::vector<uint64_t> got(n);
            if (padding == 0) {
              v.offsets32(laid.offsets32.data(), chars, n, got.data());
              ASSERT_EQ(got, expected) << v.name << " offsets32, n=" << n;
              v.offsets64(laid.offsets64.data(), chars, n, got.data());
              ASSERT_EQ(got, expected) << v.name << " offsets64, n=" << n;
            } else {
              std::vector<std::string_view> views;
              for (size_t k = 0; k < n; ++k) {
                views.emplace_back(chars + laid.offsets64[k], texts[k].size());
              }
              v.kernel(views.data(), n, got.data());
              ASSERT_EQ(got, expected) << v.name << " views, n=" << n;
            }
          }
        }
      }
    }
  }
}

// QUARN_FORCE_SCALAR is read when a variant is chosen.
TEST(StatsTextHashes, ForceScalarEnvironmentChoosesScalar) {
  const testing_env::ForceScalarSetting restored_at_the_end;
  testing_env::ForceScalarSetting::set("1");
  EXPECT_EQ(text_hash_kernels().kernel, &hash_texts_scalar);
  EXPECT_EQ(text_hash_kernels().offsets32, &hash_offset_texts32_scalar);
  testing_env::ForceScalarSetting::set("0");
  EXPECT_EQ(text_hash_kernels().kernel, supported_text_hash_kernels().back().kernel);
}

}  // namespace
}  // namespace quarn
