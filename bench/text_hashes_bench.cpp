// Per-text cost of each text hash kernel variant (text_hashes.hpp) on
// columns of typical shapes: one length throughout, similar lengths, short
// words, uneven lengths, and short texts with a rare long one. Each variant
// is checked against the portable one before it is timed.
//
// Run: build/dev/text_hashes_bench (configure with -DQUARN_BUILD_BENCH=ON
// and a Release or RelWithDebInfo build type).
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/stats/text_hashes.hpp"

namespace {

constexpr size_t kTexts = 4096;  // one block of a CSV column
constexpr int kRounds = 2000;

// CPU time of this thread, not wall time: the build machines are shared,
// and time spent waiting for a core is not a cost of the code.
double thread_cpu_nanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

struct Shape {
  const char* name;
  std::function<size_t(std::mt19937_64&)> length;
};

}  // namespace

int main() {
  std::mt19937_64 rng(42);
  const Shape shapes[] = {
      {"36 bytes (ids)", [](std::mt19937_64&) { return size_t{36}; }},
      {"18-22 bytes (emails)", [](std::mt19937_64& g) { return 18 + g() % 5; }},
      {"3-5 bytes (words)", [](std::mt19937_64& g) { return 3 + g() % 3; }},
      {"0-41 bytes (comments)", [](std::mt19937_64& g) { return g() % 42; }},
      {"0-300 bytes", [](std::mt19937_64& g) { return g() % 301; }},
      {"0-5, 2% 250-300",
       [](std::mt19937_64& g) { return g() % 50 == 0 ? 250 + g() % 51 : g() % 6; }},
  };
  const auto variants = quarn::supported_text_hash_kernels();
  std::printf("%-24s", "ns per text");
  for (const auto& v : variants) std::printf(" %10s", v.name);
  std::printf("\n");
  for (const Shape& shape : shapes) {
    std::string bytes;
    std::vector<size_t> starts, lengths;
    for (size_t k = 0; k < kTexts; ++k) {
      const size_t length = shape.length(rng);
      starts.push_back(bytes.size());
      lengths.push_back(length);
      for (size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>('a' + rng() % 26));
    }
    bytes.append(quarn::kTextHashPadding, '\0');
    std::vector<std::string_view> texts;
    for (size_t k = 0; k < kTexts; ++k) texts.emplace_back(bytes.data() + starts[k], lengths[k]);
    std::vector<uint64_t> expected(kTexts), hashes(kTexts);
    variants.front().kernel(texts.data(), kTexts, expected.data());
    std::printf("%-24s", shape.name);
    for (const auto& v : variants) {
      v.kernel(texts.data(), kTexts, hashes.data());
      if (hashes != expected) {
        std::printf("\n%s differs from the portable variant\n", v.name);
        return 1;
      }
      const double begin = thread_cpu_nanoseconds();
      for (int round = 0; round < kRounds; ++round) v.kernel(texts.data(), kTexts, hashes.data());
      const double spent = thread_cpu_nanoseconds() - begin;
      std::printf(" %10.2f", spent / kRounds / kTexts);
    }
    std::printf("\n");
  }
  return 0;
}
