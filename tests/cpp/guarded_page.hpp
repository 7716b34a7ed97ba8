// A page of writable memory with an inaccessible page after it (and, if
// asked, one before it): bytes laid to end at end() make a kernel that reads
// past them crash the test instead of going unnoticed.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace quarn {

class GuardedPage {
 public:
  explicit GuardedPage(bool guard_before = false)
      : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))), pages_(guard_before ? 3 : 2) {
    void* region =
        mmap(nullptr, pages_ * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) return;
    region_ = static_cast<char*>(region);
    begin_ = region_ + (guard_before ? page_ : 0);
    bool guarded = mprotect(begin_ + page_, page_, PROT_NONE) == 0;
    if (guard_before) guarded = guarded && mprotect(region_, page_, PROT_NONE) == 0;
    if (!guarded) begin_ = nullptr;
  }
  ~GuardedPage() {
    if (region_ != nullptr) munmap(region_, pages_ * page_);
  }
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;

  // Whether the pages were mapped and guarded.
  bool valid() const { return begin_ != nullptr; }
  char* begin() const { return begin_; }
  char* end() const { return begin_ + page_; }
  size_t size() const { return page_; }

 private:
  size_t page_;
  size_t pages_;
  char* region_ = nullptr;
  char* begin_ = nullptr;
};

}  // namespace quarn
