/*
 * Replaces the program's global operator new and delete so that each block they hand out or free
 * moves a running byte total, whose highest value is kept as the peak.
 */
#include "bench/pelorin_client/heap_count.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace bench_pelorin_client {

std::atomic<int64_t> heap_in_use{0};
std::atomic<int64_t> heap_peak{0};

namespace {

void CountAllocation(void* p) {
  // The usable size, not the requested one, can be read again at release, so both sides count
  // equal bytes.
  const auto size = static_cast<int64_t>(malloc_usable_size(p));
  const int64_t now = heap_in_use.fetch_add(size, std::memory_order_relaxed) + size;
  int64_t peak = heap_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once another thread has stored a higher one.
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void CountRelease(void* p) {
  heap_in_use.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}

}  // namespace
}  // namespace bench_pelorin_client

void* operator new(std::size_t size) {
  // malloc(0) may return null, which would look like exhaustion here.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  bench_pelorin_client::CountAllocation(p);
  return p;
}
// The counting operator new above allocates with malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  // Must precede free: the size is read from the live block.
  bench_pelorin_client::CountRelease(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop
