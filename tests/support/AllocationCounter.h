#pragma once
// Counts global operator new calls in the test program (the replacement lives in the .cpp).

#include <cstdint>

namespace corvanthe::test {

uint64_t AllocationCount();

// Counts the allocations made while it lives.
class AllocationScope {
 public:
  AllocationScope() : start_(AllocationCount()) {}
  uint64_t Allocations() const { return AllocationCount() - start_; }

 private:
  uint64_t start_;
};

}  // namespace corvanthe::test
