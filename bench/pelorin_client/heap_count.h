#pragma once

#include <atomic>
#include <cstdint>

// Heap bytes in use and their peak, kept by the counting operator new and delete of
// heap_count.cpp (linked into the benchmark programs that report memory).
namespace bench_pelorin_client {

extern std::atomic<int64_t> heap_in_use;
extern std::atomic<int64_t> heap_peak;

// The extra heap memory that one run needs at its peak: start before the run, read after it.
class PeakMemory {
 public:
  PeakMemory() : base_(heap_in_use.load(std::memory_order_relaxed)) {
    heap_peak.store(base_, std::memory_order_relaxed);
  }
  int64_t Extra() const { return heap_peak.load(std::memory_order_relaxed) - base_; }

 private:
  int64_t base_;
};

}  // namespace bench_pelorin_client
