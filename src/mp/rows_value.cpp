// The value of a row at x and a product of differences: the two loops of a
// Newton coefficient. On words when the operands allow, with the same
// rounded steps as on mp_float.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "int_internal.h"
#include "mp_rows.h"
#include "mp_words.h"
#include "row_threads.h"

using namespace mpw;

namespace {

// The terms x^i * row[i] of a row value, each rounded into a slot of its
// own, for the threads that share them: a thread takes the next few indices
// and carries its own chain of powers up to them (a product by one word a
// step, cheap beside the term's full product), so that a thread the machine
// lets run less simply takes fewer.
struct value_terms {
  const mp_float* row;
  std::size_t n;
  factor fx;
  layout L;
  wval* slots;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> declined{false};  // the words do not apply
  std::atomic<bool> quit{false};      // the other thread has stopped on an error
};

constexpr std::size_t kTermsTaken = 4;

std::atomic<std::uint64_t> g_terms_on_helper{0};

// One thread's share; work has 2w + work_words() words. Returns the number
// of terms formed. A row element at another precision or a value outside
// the band declines the words for both threads.
std::uint64_t take_terms(value_terms& v, word* work) {
  const layout& L = v.L;
  wval power{work}, coef{work + L.w};
  word* t = work + 2 * L.w;
  set_one(power, L);
  std::size_t at = 0;  // power is x^at
  std::uint64_t formed = 0;
  auto decline = [&v, &formed] {
    v.declined.store(true, std::memory_order_relaxed);
    return formed;
  };
  while (!v.declined.load(std::memory_order_relaxed) && !v.quit.load(std::memory_order_relaxed)) {
    const std::size_t first = v.next.fetch_add(kTermsTaken, std::memory_order_relaxed);
    if (first >= v.n) break;
    for (std::size_t i = first; i < std::min(first + kTermsTaken, v.n); ++i) {
      for (; at < i; ++at)
        if (!next_power(power, v.fx, L, t)) return decline();
      if (!load_value(v.row[i], L, coef) || !value_term(power, coef, L, t, v.slots[i])) return decline();
      ++formed;
    }
  }
  return formed;
}

// The second thread's share. A failed storage request there is not raised:
// the calling thread forms the terms again on its own.
struct helper_share {
  value_terms* terms;
  word* work;
  bool threw = false;
};

void run_helper_share(void* arg) {
  helper_share& h = *static_cast<helper_share*>(arg);
  try {
    g_terms_on_helper.fetch_add(take_terms(*h.terms, h.work), std::memory_order_relaxed);
  } catch (...) {
    h.threw = true;
    h.terms->quit.store(true, std::memory_order_relaxed);
  }
}

// Waits for the helper's share on every way out of the calling thread's.
struct share_guard {
  value_terms& terms;
  bool started;
  ~share_guard() {
    if (!started) return;
    terms.quit.store(true, std::memory_order_relaxed);
    helper_finish();
  }
};

// The products are independent; a short row is not worth waking the second
// thread for.
bool value_worth_two_threads(std::size_t n, const layout& L) {
  return mpf_row_threads() >= 2 && n >= 8 && n * static_cast<std::size_t>(L.w) >= 20000;
}

// Forms every term into its slot, on two threads when that pays; false when
// the words do not apply.
bool form_terms(value_terms& v, word* work0, word* work1) {
  helper_share share{&v, work1};
  {
    const share_guard guard{v, value_worth_two_threads(v.n, v.L) && helper_start(run_helper_share, &share)};
    take_terms(v, work0);
  }
  if (share.threw) {
    v.next.store(0);
    v.quit.store(false);
    take_terms(v, work0);
  }
  return !v.declined.load();
}

// False, with y untouched, when the words do not apply.
bool row_value_in_words(const mp_float* row, std::size_t n, const mp_float& x, mp_float& y) {
  const layout L(y.bitprec);
  factor fx;
  if (!load_factor(x, L, fx)) return false;
  // The slots, then each thread's work words, a cache line apart.
  const std::size_t w = static_cast<std::size_t>(L.w), work = 2 * w + L.work_words() + 8;
  const word_block block(n * w + 2 * work);
  std::vector<wval> slots(n);
  for (std::size_t i = 0; i < n; ++i) slots[i].d = block.get() + i * w;
  word* work0 = block.get() + n * w;
  value_terms v{row, n, fx, L, slots.data()};
  if (!form_terms(v, work0, work0 + work)) return false;
  // The sum in order, in the first thread's work words.
  wval sum{work0}, next{work0 + w};
  if (!sum_in_order(slots.data(), 0, n, L, sum, next, work0 + 2 * w)) return false;
  store_value(sum, L, y);
  return true;
}

// x^i is the same chain of rounded products by x for every i, so the power
// is carried from one term to the next.
void row_value_in_steps(const mp_float* row, std::size_t n, const mp_float& x, mp_float& y) {
  mpf_temp sum(y.bitprec), power(y.bitprec), term(y.bitprec);
  mpf_set_one(power);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) mpf_mul(power, x, power);
    mpf_mul(power, row[i], term);
    mpf_add(sum, term, sum);
  }
  mpf_swap(sum, y);
}

unsigned __int128 moved_up(const factor& f, std::int64_t by) { return static_cast<unsigned __int128>(f.c) << by; }

// a - b exactly, from the two values as words, when it fits a word and the
// precision: then the rounded difference is the exact one, the factor
// load_factor would read from it. False for any other case, which takes the
// rounded difference on mp_float. At long precisions the difference of two
// machine numbers on mp_float walks every digit of both; here it is a few
// instructions.
bool exact_difference(const factor& a, const factor& b, const layout& L, factor& d) {
  if (a.zero || b.zero) {
    d = a.zero ? b : a;
    d.neg = a.zero ? !b.neg && !b.zero : a.neg;
    return true;
  }
  const std::int64_t e = std::min(a.e, b.e), ua = a.e - e, ub = b.e - e;
  if (a.bits + ua > 127 || b.bits + ub > 127) return false;
  const unsigned __int128 x = moved_up(a, ua), y = moved_up(b, ub);
  unsigned __int128 v;
  if (a.neg != b.neg) {
    v = x + y;
    d.neg = a.neg;
  } else {
    v = x >= y ? x - y : y - x;
    d.neg = x >= y ? a.neg : !a.neg;
  }
  if (v == 0) {
    d = factor{};
    return true;
  }
  const word lo = static_cast<word>(v);
  const int tz = lo != 0 ? __builtin_ctzll(lo) : 64 + __builtin_ctzll(static_cast<word>(v >> 64));
  v >>= tz;
  d.bits = top_bit(v) + 1;
  d.c = static_cast<word>(v);
  d.e = e + tz;
  d.zero = false;
  // As load_factor: the exponent of the P-bit mantissa inside the band.
  const std::int64_t exponent = d.e + d.bits - L.P;
  return d.bits <= 64 && d.bits <= L.P && exponent >= -kExponentBand && exponent <= kExponentBand;
}

bool diff_product_in_words(const mp_float* xs, int m, const mp_float& xk, mp_float& p) {
  const layout L(p.bitprec);
  mpk::scratch_frame frame;
  word* w = frame.take_words(2 * static_cast<std::size_t>(L.w) + L.work_words());
  wval prod{w}, wide{w + L.w};
  word* t = w + 2 * L.w;
  set_one(prod, L);
  mpf_temp diff(L.P);
  factor fk, fi;
  const bool xk_short = load_factor(xk, L, fk);
  bool ok = true;
  for (int i = 0; i <= m; ++i) {
    factor f;
    wval next;
    bool short_diff = xk_short && load_factor(xs[i], L, fi) && exact_difference(fk, fi, L, f);
    if (!short_diff) {
      mpf_sub(xk, xs[i], diff);
      short_diff = load_factor(diff, L, f);
    }
    // The difference of two machine numbers mostly fits a word; one of far
    // apart exponents takes the full product.
    if (short_diff) {
      next = product(prod, f, L, t, prod.e0);
    } else if (load_value(diff, L, wide)) {
      next = product_full(prod, wide, L, t);
    } else {
      return false;
    }
    copy_value(next, L, prod);
    ok = ok && in_band(prod, L);
  }
  if (!ok) return false;
  store_value(prod, L, p);
  return true;
}

void diff_product_in_steps(const mp_float* xs, int m, const mp_float& xk, mp_float& p) {
  mpf_temp prod(p.bitprec), diff(p.bitprec);
  mpf_set_one(prod);
  for (int i = 0; i <= m; ++i) {
    mpf_sub(xk, xs[i], diff);
    mpf_mul(prod, diff, prod);
  }
  mpf_swap(prod, p);
}

}  // namespace

namespace mpw {

std::uint64_t row_value_helper_terms() { return g_terms_on_helper.load(std::memory_order_relaxed); }

}  // namespace mpw

void mpf_row_value(const mp_float* row, std::size_t n, const mp_float& x, mp_float& y) {
  if (row_value_in_words(row, n, x, y)) return mpk::route_hit(MP_ROUTE_ROW_WORDS);
  mpk::route_hit(MP_ROUTE_ROW_STEPS);
  row_value_in_steps(row, n, x, y);
}

void mpf_diff_product(const mp_float* xs, int m, const mp_float& xk, mp_float& p) {
  if (diff_product_in_words(xs, m, xk, p)) return mpk::route_hit(MP_ROUTE_ROW_WORDS);
  mpk::route_hit(MP_ROUTE_ROW_STEPS);
  diff_product_in_steps(xs, m, xk, p);
}
