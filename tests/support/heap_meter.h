// What a piece of code makes the process hold through operator new: the
// bytes it requested in all and the most it held at once. Include this in
// exactly one source file of a test executable: it replaces the global
// operator new and delete of the whole program (through malloc, so the
// sanitizers still see every block).
//
//   nxtest::HeapMeter meter;   // starts counting
//   run();
//   meter.peak_bytes();        // most bytes live at once since the start
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace nxtest {

namespace heap_detail {
// The block size sits in front of the block, so a delete knows what it frees.
constexpr std::size_t kHeader = alignof(std::max_align_t);

inline std::atomic<long long> g_live{0};
inline std::atomic<long long> g_peak{0};
inline std::atomic<long long> g_total{0};

inline void* take(std::size_t n) {
  void* raw = std::malloc(n + kHeader);
  if (raw == nullptr) return nullptr;
  *static_cast<std::size_t*>(raw) = n;
  const long long live = g_live.fetch_add(static_cast<long long>(n)) + static_cast<long long>(n);
  g_total.fetch_add(static_cast<long long>(n));
  long long peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(raw) + kHeader;
}

inline void give(void* p) {
  if (p == nullptr) return;
  void* raw = static_cast<char*>(p) - kHeader;
  g_live.fetch_sub(static_cast<long long>(*static_cast<std::size_t*>(raw)));
  std::free(raw);
}
}  // namespace heap_detail

class HeapMeter {
 public:
  HeapMeter() : start_live_(heap_detail::g_live.load()), start_total_(heap_detail::g_total.load()) {
    heap_detail::g_peak.store(start_live_);
  }
  // Bytes above what was live at the start.
  long long peak_bytes() const { return heap_detail::g_peak.load() - start_live_; }
  long long total_bytes() const { return heap_detail::g_total.load() - start_total_; }

 private:
  long long start_live_;
  long long start_total_;
};

}  // namespace nxtest

void* operator new(std::size_t n) {
  if (void* p = nxtest::heap_detail::take(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return nxtest::heap_detail::take(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return nxtest::heap_detail::take(n); }
void operator delete(void* p) noexcept { nxtest::heap_detail::give(p); }
void operator delete[](void* p) noexcept { nxtest::heap_detail::give(p); }
void operator delete(void* p, std::size_t) noexcept { nxtest::heap_detail::give(p); }
void operator delete[](void* p, std::size_t) noexcept { nxtest::heap_detail::give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { nxtest::heap_detail::give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { nxtest::heap_detail::give(p); }
