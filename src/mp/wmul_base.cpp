// The word kernels' groundwork: work areas, the span helpers that are not
// one of the innermost loops, and the schoolbook product and square that the
// splitting methods stop at.
#include <algorithm>
#include <cstdlib>

#include "wmul_internal.h"

namespace mpw {

namespace {

// Above this many words a work area is a heap block of its own, so that a
// rare huge product does not leave the scratch stack holding it. Under
// AddressSanitizer every work area is a block of its own, so that a step
// that writes past its area is caught there and then.
#if defined(__SANITIZE_ADDRESS__)
#define NX_WORDS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NX_WORDS_UNDER_ASAN 1
#endif
#endif
#ifdef NX_WORDS_UNDER_ASAN
constexpr std::size_t kStackWords = 0;
#else
constexpr std::size_t kStackWords = std::size_t{1} << 16;
#endif

}  // namespace

scratch::scratch(std::size_t n) {
  if (n <= kStackWords && n > 0) {
    p_ = frame_.take_words(n);
    return;
  }
  if (!mpk::storage_request_allowed()) throw MPXMemory("mp_init_prim: alloc");
  heap_ = static_cast<word*>(std::malloc(std::max<std::size_t>(n, 1) * sizeof(word)));
  if (heap_ == nullptr) throw MPXMemory("mp_init_prim: alloc");
  p_ = heap_;
}

scratch::~scratch() { std::free(heap_); }

word lshift(word* r, const word* a, int n, int s) {
  const word out = a[n - 1] >> (64 - s);
  for (int i = n - 1; i > 0; --i) r[i] = (a[i] << s) | (a[i - 1] >> (64 - s));
  r[0] = a[0] << s;
  return out;
}

word rshift(word* r, const word* a, int n, int s) {
  const word out = a[0] << (64 - s);
  for (int i = 0; i + 1 < n; ++i) r[i] = (a[i] >> s) | (a[i + 1] << (64 - s));
  r[n - 1] = a[n - 1] >> s;
  return out;
}

// The schoolbook products are whole loops beside the other word loops.
void mul_schoolbook(word* r, const word* a, int an, const word* b, int bn) {
  mul_basecase(r, a, an, b, bn);
}

void sqr_schoolbook(word* r, const word* a, int n) { sqr_basecase(r, a, n); }

}  // namespace mpw
