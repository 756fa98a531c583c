// Schoolbook products and squares, the base case under Karatsuba and Toom-3.
// Two 31-bit digits are read as one 62-bit word, so each machine multiply
// forms four digit products at once; column sums are kept in a 192-bit
// accumulator, so no carry chain runs per product.
#include <algorithm>
#include <optional>

#include "int_internal.h"

namespace mpk {

namespace {

using u128 = unsigned __int128;
constexpr std::uint64_t kWordMask = (std::uint64_t{1} << 62) - 1;

// Operands of the base case are a few words long: plain loops, without the
// vector prologues that cost more than the work at these sizes.
#if defined(__GNUC__) && !defined(__clang__)
#define NX_SCALAR_LOOPS __attribute__((optimize("no-tree-vectorize")))
#else
#define NX_SCALAR_LOOPS
#endif

NX_SCALAR_LOOPS int pack(std::uint64_t* w, const mp_digit* a, int n) {
  int full = n / 2;
  for (int i = 0; i < full; ++i) w[i] = a[2 * i] | (std::uint64_t{a[2 * i + 1]} << DIGIT_BIT);
  if (n & 1) w[full] = a[n - 1];
  return (n + 1) / 2;
}

NX_SCALAR_LOOPS void unpack(mp_digit* r, int rn, const std::uint64_t* w) {
  int k = 0;
  for (; k + 1 < rn; k += 2) {
    r[k] = static_cast<mp_digit>(w[k / 2]) & MP_DIGIT_MASK;
    r[k + 1] = static_cast<mp_digit>(w[k / 2] >> DIGIT_BIT);
  }
  if (k < rn) r[k] = static_cast<mp_digit>(w[k / 2]) & MP_DIGIT_MASK;
}

struct column {
  u128 lo = 0;
  std::uint64_t hi = 0;
  void add(u128 v) { hi += __builtin_add_overflow(lo, v, &lo); }
  // The column's low 62 bits; the rest carries into the next column.
  std::uint64_t take62() {
    std::uint64_t w = static_cast<std::uint64_t>(lo) & kWordMask;
    lo = (lo >> 62) | (u128{hi} << 66);
    hi = 0;
    return w;
  }
};

// a (n digits) times the short operand w0 + w1 * 2^62, one pass over a: each
// 62-bit word of a meets both words of the short operand in one column.
void mul_short(mp_digit* r, const mp_digit* a, int n, std::uint64_t w0, std::uint64_t w1, int rn) {
  u128 carry = 0;
  std::uint64_t prev = 0;
  int k = 0;
  for (int i = 0; 2 * i < n; ++i) {
    std::uint64_t ai = a[2 * i];
    if (2 * i + 1 < n) ai |= std::uint64_t{a[2 * i + 1]} << DIGIT_BIT;
    u128 s = u128{ai} * w0 + carry + u128{prev} * w1;
    std::uint64_t w = static_cast<std::uint64_t>(s) & kWordMask;
    carry = s >> 62;
    prev = ai;
    r[k++] = static_cast<mp_digit>(w) & MP_DIGIT_MASK;
    r[k++] = static_cast<mp_digit>(w >> DIGIT_BIT);
  }
  u128 s = carry + u128{prev} * w1;
  for (int w = 0; w < 2 && k < rn; ++w, s >>= 62) {
    std::uint64_t word = static_cast<std::uint64_t>(s) & kWordMask;
    r[k++] = static_cast<mp_digit>(word) & MP_DIGIT_MASK;
    if (k < rn) r[k++] = static_cast<mp_digit>(word >> DIGIT_BIT);
  }
}

}  // namespace

void mul_schoolbook(mp_digit* r, const mp_digit* a, int an, const mp_digit* b, int bn) {
  route_hit(MP_ROUTE_MUL_SCHOOLBOOK);
  if (an == 0 || bn == 0) return zero(r, an + bn);
  if (an < bn) {
    std::swap(a, b);
    std::swap(an, bn);
  }
  if (bn <= 4) {
    // The common shape under the float products: a full mantissa times an
    // operand of two to four digits.
    std::uint64_t w0 = b[0] | (bn > 1 ? std::uint64_t{b[1]} << DIGIT_BIT : 0);
    std::uint64_t w1 = bn > 2 ? b[2] | (bn > 3 ? std::uint64_t{b[3]} << DIGIT_BIT : 0) : 0;
    return mul_short(r, a, an, w0, w1, an + bn);
  }
  // Under Karatsuba and Toom-3 both operands are below 16 digits: their
  // words fit on the stack. Longer ones (a short times a long operand) use
  // the scratch stack.
  constexpr int kStackDigits = 32;
  std::uint64_t small[2 * kStackDigits + 2];  // both operands and the product
  std::optional<scratch_frame> frame;
  std::uint64_t* wa = small;
  if (an > kStackDigits) {
    frame.emplace();
    wa = frame->take_words((an + 1) / 2 + (bn + 1) / 2 + (an + bn + 1) / 2 + 1);
  }
  std::uint64_t* wb = wa + (an + 1) / 2;
  int wan = pack(wa, a, an), wbn = pack(wb, b, bn);
  std::uint64_t* wr = wb + wbn;
  column acc;
  for (int k = 0; k < wan + wbn - 1; ++k) {
    int i0 = std::max(0, k - wbn + 1), i1 = std::min(k, wan - 1);
    for (int i = i0; i <= i1; ++i) acc.add(u128{wa[i]} * wb[k - i]);
    wr[k] = acc.take62();
  }
  wr[wan + wbn - 1] = acc.take62();
  unpack(r, an + bn, wr);
}

void sqr_schoolbook(mp_digit* r, const mp_digit* a, int n) {
  route_hit(MP_ROUTE_SQR_SCHOOLBOOK);
  if (n == 0) return;
  constexpr int kStackDigits = 64;  // squares stay schoolbook up to 31 digits
  std::uint64_t small[3 * kStackDigits / 2 + 2];
  std::optional<scratch_frame> frame;
  std::uint64_t* wa = small;
  if (n > kStackDigits) {
    frame.emplace();
    wa = frame->take_words(3 * ((n + 1) / 2) + 1);
  }
  int wn = pack(wa, a, n);
  std::uint64_t* wr = wa + wn;
  column acc;
  for (int k = 0; k < 2 * wn - 1; ++k) {
    column cross;
    for (int i = std::max(0, k - wn + 1); i < k - i; ++i) cross.add(u128{wa[i]} * wa[k - i]);
    acc.add(cross.lo);
    acc.add(cross.lo);
    acc.hi += 2 * cross.hi;
    if (k % 2 == 0) acc.add(u128{wa[k / 2]} * wa[k / 2]);
    wr[k] = acc.take62();
  }
  wr[2 * wn - 1] = acc.take62();
  unpack(r, 2 * n, wr);
}

}  // namespace mpk
