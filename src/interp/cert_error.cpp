// The enclosure of a build's error. Let e be the exact polynomial of the
// build and c the computed one. In the Newton basis of the points in their
// order, w_k = (X - x_0)...(X - x_(k-1)), the build defines e = sum a_k w_k
// with a_k = 0 for a point whose X repeats an earlier one; every other point
// is interpolated. So d = e - c = sum t_k w_k with
//   t_k = (d(x_k) - D_(k-1)(x_k)) / w_k(x_k),  d(x_k) = y_k - c(x_k),
// for a point with a new X (D_(k-1) the partial sum before k), and
//   t_k = -[x_0 .. x_k] c
// for a repeated one, the divided difference over the repeated points being
// the confluent one, sum_i c_i h_(i-k)(x_0, ..., x_k) with h_m the complete
// homogeneous symmetric polynomial of degree m. Nothing here depends on how
// c was computed. The ball steps start from the residuals, whose size is the
// build's true error; radii carried forward through the build's own steps
// would not see how each Newton step corrects the error at its point, and
// would grow far beyond it.

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "cert_internal.h"

namespace cert_detail {
namespace {

// Values held exactly at their own short precision, released on every exit.
class short_values {
 public:
  explicit short_values(const tarr& xs) {
    v_.reserve(xs.size());
    try {
      for (std::size_t i = 0; i < xs.size(); ++i) {
        mp_float f{};
        mpf_init_prec(f, MPF_MIN_BITS);
        v_.push_back(f);
        mpf_short_copy(xs[i], v_.back());
      }
    } catch (...) {
      release();
      throw;
    }
  }
  ~short_values() { release(); }
  short_values(const short_values&) = delete;
  short_values& operator=(const short_values&) = delete;
  const mp_float& operator[](std::size_t i) const { return v_[i]; }

 private:
  void release() {
    for (mp_float& f : v_) mpf_clear(f);
  }
  std::vector<mp_float> v_;
};

// For each point, whether its X differs from every earlier X.
std::vector<bool> new_abscissas(const tarr& xs) {
  std::vector<bool> fresh(xs.size(), true);
  for (std::size_t k = 1; k < xs.size(); ++k)
    for (std::size_t j = 0; j < k && fresh[k]; ++j)
      if (mpf_compare(xs[j], xs[k]) == 0) fresh[k] = false;
  return fresh;
}

// The precision at which y - c(x) by Horner's scheme is exact: every partial
// sum lies between the lowest set bit and the top of the terms c_i x^i, with
// a few bits for carries.
std::int64_t exact_residual_bits(const tarr& cs, const mp_float& x, const mp_float& y) {
  std::int64_t top = mpf_is_zero(y) ? std::numeric_limits<std::int64_t>::min() : float_order(y);
  std::int64_t low = mpf_is_zero(y) ? std::numeric_limits<std::int64_t>::max() : float_low_bit(y);
  const bool x_zero = mpf_is_zero(x);
  const std::int64_t x_top = x_zero ? 0 : float_order(x);
  const std::int64_t x_low = x_zero ? 0 : float_low_bit(x);
  for (std::size_t i = 0; i < cs.size(); ++i) {
    if (mpf_is_zero(cs[i]) || (x_zero && i > 0)) continue;
    const auto k = static_cast<std::int64_t>(i);
    top = std::max(top, float_order(cs[i]) + k * x_top);
    low = std::min(low, float_low_bit(cs[i]) + k * x_low);
  }
  if (top < low) return MPF_MIN_BITS;
  return top - low + 16;
}

// The ball r at r's precision from one at another precision.
void narrow(const ball& a, ball& r) {
  ball_set(a.mid, r);
  r.rad = mag_add(r.rad, a.rad);
}

// r := y - c(x) exactly, by Horner's scheme on integers: with x = X 2^s and
// c_i = C_i 2^(f_i), c(x) = 2^L sum D_i X^i for D_i = C_i 2^(f_i + s i - L)
// and L the least of those exponents (and y's). Returns false, leaving r
// alone, when the result's exponent would leave the float's range.
bool exact_residual(const tarr& cs, const mp_float& x, const mp_float& y, ball& r) {
  const std::int64_t s = x.exponent;
  const bool x_zero = mpf_is_zero(x);
  std::int64_t L = mpf_is_zero(y) ? std::numeric_limits<std::int64_t>::max() : y.exponent;
  for (std::size_t i = 0; i < cs.size(); ++i) {
    if (mpf_is_zero(cs[i]) || (x_zero && i > 0)) continue;
    L = std::min(L, cs[i].exponent + s * static_cast<std::int64_t>(i));
  }
  if (L == std::numeric_limits<std::int64_t>::max()) {  // y and c(x) both zero
    ball_set_zero(r);
    return true;
  }
  constexpr std::int64_t kRange = std::int64_t{1} << 30;
  if (L > kRange || L < -kRange) return false;
  mp_temp acc, term;
  const std::size_t top = x_zero ? 1 : cs.size();
  for (std::size_t i = top; i-- > 0;) {
    if (!x_zero) mp_product(acc, x.mantissa, acc);
    if (mpf_is_zero(cs[i])) continue;
    const std::int64_t shift = cs[i].exponent + s * static_cast<std::int64_t>(i) - L;
    if (shift > kRange) return false;
    mp_shl(cs[i].mantissa, static_cast<std::int32_t>(shift), term);
    mp_sum(acc, term, acc);
  }
  if (!mpf_is_zero(y)) {
    if (y.exponent - L > kRange) return false;
    mp_shl(y.mantissa, static_cast<std::int32_t>(y.exponent - L), term);
    mp_diff(term, acc, acc);
  } else {
    mp_negate(acc, acc);
  }
  mpf_set_mp(r.mid, acc);
  r.rad = mag_zero();
  if (mpf_is_zero(r.mid)) return true;
  // Rounded only when the value has more significant bits than r holds.
  if (mp_bit_length(acc) - mp_low_zero_bits(acc) > r.mid.bitprec) r.rad = mag_ulp(r.mid);
  mpf_mul_pow2(r.mid, static_cast<std::int32_t>(L), r.mid);
  if (!mag_is_zero(r.rad)) r.rad = mag_mul_pow2(r.rad, L);
  return true;
}

// r := y - c(x), Horner's scheme on balls at `acc`'s precision.
void residual(const tarr& cs, const mp_float& x, const mp_float& y, ball& acc) {
  ball_set_zero(acc);
  for (std::size_t i = cs.size(); i-- > 0;) {
    ball_mul_exact(acc, x, acc);
    ball_add_exact(acc, cs[i], acc);
  }
  ball_exact_sub(y, acc, acc);
}

// The complete homogeneous symmetric polynomials h_0 .. h_(n-1) of the
// points taken so far, one point added at a time.
class homogeneous_sums {
 public:
  homogeneous_sums(std::size_t n, std::int32_t bits) : h_(n, bits), t_(bits) {
    ball_set_one(h_[0]);
    for (std::size_t m = 1; m < n; ++m) ball_set_zero(h_[m]);
  }
  // h_m(.., x) = h_m(..) + x h_(m-1)(.., x), in increasing m.
  void add_point(const mp_float& x) {
    for (std::size_t m = 1; m < h_.size(); ++m) {
      ball_mul_exact(h_[m - 1], x, t_);
      ball_add(h_[m], t_, h_[m]);
    }
  }
  const ball& operator[](std::size_t m) const { return h_[m]; }

 private:
  ball_vec h_;
  ball_temp t_;
};

// r := -[x_0 .. x_k] c = -sum_(i >= k) c_i h_(i-k).
void repeated_point_datum(const tarr& cs, std::size_t k, const homogeneous_sums& h, ball& t,
                          ball& r) {
  ball_set_zero(r);
  for (std::size_t i = k; i < cs.size(); ++i) {
    ball_mul_exact(h[i - k], cs[i], t);
    ball_add(r, t, r);
  }
  ball_neg(r, r);
}

// r := a - b, held exactly at the fewest bits it needs when that is at most
// `bits` (so that products by it stay short), rounded to `bits` otherwise.
void difference(const mp_float& a, const mp_float& b, std::int32_t bits, ball& r) {
  std::int64_t need = MPF_MIN_BITS;
  if (!mpf_is_zero(a) && !mpf_is_zero(b)) {
    const std::int64_t top = std::max(float_order(a), float_order(b)) + 1;
    need = std::max(need, top - std::min(float_low_bit(a), float_low_bit(b)));
  } else {
    need = std::max(a.bitprec, b.bitprec);
  }
  if (need <= bits) {
    mpf_change_prec(r.mid, static_cast<std::int32_t>(need));
    mpf_sub(a, b, r.mid);  // exact: both operands and the result fit
    mpf_short_copy(r.mid, r.mid);
    r.rad = mag_zero();
    return;
  }
  mpf_change_prec(r.mid, bits);
  ball_temp tb(bits);
  ball_set(b, tb);
  ball_set(a, r);
  ball_sub(r, tb, r);
}

}  // namespace

struct error_enclosure::state {
  const tarr& ys;
  const tarr& cs;
  const cert_control& control;
  short_values xsh;
  std::vector<bool> fresh;
  std::int32_t cs_bits = MPF_MIN_BITS;
  std::int64_t exact_bits = 0;  // what exact residuals need (the largest over the points)
  // The step data kept from an earlier call: exact ones are kept for good.
  std::unique_ptr<ball_vec> data;
  std::int32_t data_bits = 0;
  bool data_exact = false;
  // Steps of the current pass, for the progress report.
  int done = 0, total = 0;

  // One step of the pass: reports it and honours a cancel.
  void tick() {
    check_cancel(control);
    ++done;
    if (control.progress) control.progress(done, total);
  }

  state(const tarr& xs, const tarr& y, const tarr& c, const cert_control& ctl)
      : ys(y), cs(c), control(ctl), xsh(xs), fresh(new_abscissas(xs)) {
    for (std::size_t i = 0; i < cs.size(); ++i) cs_bits = std::max(cs_bits, cs[i].bitprec);
    for (std::size_t k = 0; k < cs.size(); ++k)
      if (fresh[k]) exact_bits = std::max(exact_bits, exact_residual_bits(cs, xsh[k], ys[k]));
  }

  // The data of the Newton steps at `bits` of residual precision:
  // residuals at new X, confluent differences at repeated X.
  void compute_data(std::int32_t bits) {
    const std::size_t n = cs.size();
    auto out = std::make_unique<ball_vec>(n, bits);
    ball_temp t(bits);
    std::size_t last_repeat = 0;
    for (std::size_t k = 0; k < n; ++k)
      if (!fresh[k]) last_repeat = k;
    std::unique_ptr<homogeneous_sums> h;
    if (last_repeat > 0) h = std::make_unique<homogeneous_sums>(n, bits);
    bool exact = true;
    for (std::size_t k = 0; k < n; ++k) {
      tick();
      if (h && k <= last_repeat) h->add_point(xsh[k]);
      if (!fresh[k]) repeated_point_datum(cs, k, *h, t, (*out)[k]);
      else if (bits < exact_bits || !exact_residual(cs, xsh[k], ys[k], (*out)[k]))
        residual(cs, xsh[k], ys[k], (*out)[k]);
      exact = exact && mag_is_zero((*out)[k].rad);
    }
    data = std::move(out);
    data_bits = bits;
    data_exact = exact;
  }

  // Residuals good for working precision `bits`: kept when exact or precise
  // enough, else formed again; exactly when that costs at most about twice
  // the rounded ones.
  bool data_usable(std::int32_t bits) const {
    return data && (data_exact || data_bits >= std::int64_t{cs_bits} + bits + 64);
  }

  //
  // The working precision a set of points needs grows with their count
  // (about 8 to 10 bits a point for 300 equally spaced or Chebyshev points),
  // so rounded residuals are made for at least 12 bits a point: the later
  // steps then find them good enough and they are formed once.
  void prepare_data(std::int32_t bits) {
    if (data_usable(bits)) return;
    const std::int64_t ahead = std::max<std::int64_t>(bits, 12 * static_cast<std::int64_t>(cs.size()));
    const std::int64_t rounded = std::int64_t{cs_bits} + ahead + 64;
    const std::int64_t bits_wanted = exact_bits <= 2 * rounded ? std::max(exact_bits, rounded) : rounded;
    compute_data(static_cast<std::int32_t>(std::min<std::int64_t>(bits_wanted, MPF_MAX_BITS)));
  }

  // The Newton coefficients t_k of d from the step data, in place.
  void newton_coefficients(std::int32_t bits, ball_vec& t) {
    const std::size_t n = t.size();
    ball_vec diff(n, bits);
    ball_temp value(bits), w(bits), p(bits);
    for (std::size_t k = 1; k < n; ++k) {
      tick();
      if (!fresh[k]) continue;
      for (std::size_t j = 0; j < k; ++j) difference(xsh[k], xsh[j], bits, diff[j]);
      // D_(k-1)(x_k), nested from the top term down, and w_k(x_k).
      ball_set_zero(value);
      for (std::size_t j = k; j-- > 0;) {
        ball_mul(value, diff[j], value);
        ball_add(value, t[j], value);
      }
      ball_set_one(w);
      for (std::size_t j = 0; j < k; ++j) ball_mul(w, diff[j], w);
      ball_sub(t[k], value, p);
      ball_div(p, w, t[k]);
    }
  }

  // d := sum t_k w_k in the power basis, nested from the top term down:
  // d := d (X - x_k) + t_k.
  void expand_newton_form(const ball_vec& t, std::int32_t bits, ball_vec& d) {
    const std::size_t n = t.size();
    ball_temp prod(bits);
    for (std::size_t i = 0; i < n; ++i) ball_set_zero(d[i]);
    ball_add(d[0], t[n - 1], d[0]);
    std::size_t len = 1;  // d holds a polynomial with `len` coefficients
    for (std::size_t k = n - 1; k-- > 0;) {
      tick();
      const mp_float& x = xsh[k];
      // Times (X - x): new d_j = d_(j-1) - x d_j, from the top down.
      ball_add(d[len], d[len - 1], d[len]);
      for (std::size_t j = len - 1; j >= 1; --j) {
        ball_mul_exact(d[j], x, prod);
        ball_sub(d[j - 1], prod, d[j]);
      }
      ball_mul_exact(d[0], x, prod);
      ball_neg(prod, d[0]);
      ball_add(d[0], t[k], d[0]);
      ++len;
    }
  }
};

error_enclosure::error_enclosure(const tarr& xs, const tarr& ys, const tarr& cs,
                                 const cert_control& control)
    : s_(std::make_unique<state>(xs, ys, cs, control)) {}

error_enclosure::~error_enclosure() = default;

void error_enclosure::enclose(std::int32_t bits, ball_vec& d) {
  const std::size_t n = s_->cs.size();
  if (n == 0) return;
  const int steps = static_cast<int>(n);
  s_->done = 0;
  s_->total = (s_->data_usable(bits) ? 0 : steps) + 2 * (steps - 1);
  s_->prepare_data(bits);
  ball_vec t(n, bits);
  for (std::size_t k = 0; k < n; ++k) narrow((*s_->data)[k], t[k]);
  s_->newton_coefficients(bits, t);
  s_->expand_newton_form(t, bits, d);
}

// The first working precision: as much as such a set of points usually needs
// (see prepare_data), so that one step often settles it.
std::int32_t first_bits(std::size_t n) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(8 * static_cast<std::int64_t>(n), kFirstBits, 4096));
}

std::unique_ptr<ball_vec> enclose_until(error_enclosure& enclosure, std::size_t n,
                                        const shortfall_fn& need, std::int32_t& bits) {
  struct history {
    double rad = 0, bits = 0;
    bool known = false, seen = false;
  };
  std::vector<history> last(n);
  std::vector<bool> dropped(n, false);
  bits = first_bits(n);
  std::int32_t previous = 0;
  for (;;) {
    auto d = std::make_unique<ball_vec>(n, bits);
    enclosure.enclose(bits, *d);
    if (bits >= kLastBits) return d;
    const double added = bits - previous;
    double most = 0;
    bool unknown = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (dropped[i]) continue;
      const shortfall s = need(i, (*d)[i]);
      if (s.bits <= 0) continue;
      const double rad = mag_log2((*d)[i].rad);
      history& h = last[i];
      if (h.seen && std::isfinite(h.rad) && std::isfinite(rad) && std::isfinite(s.bits) &&
          (h.rad - rad < 0.25 * added || (h.known && s.aim_known && h.bits - s.bits < 0.25 * added))) {
        dropped[i] = true;
        continue;
      }
      h = {rad, s.bits, s.aim_known, true};
      if (std::isfinite(s.bits)) most = std::max(most, s.bits);
      else unknown = true;
    }
    if (most == 0 && !unknown) return d;
    const double step = unknown ? 3.0 * bits : std::max(most + 32, 0.5 * bits);
    previous = bits;
    bits = static_cast<std::int32_t>(std::min<double>(bits + step, kLastBits));
  }
}

void check_cancel(const cert_control& control) {
  if (control.cancel && control.cancel->load()) throw cert_cancelled{};
}

}  // namespace cert_detail
