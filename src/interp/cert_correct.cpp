// Every written digit right: each exact coefficient correctly rounded to P
// digits. The enclosure e_i in c_i + d_i, [mid - rad, mid + rad], narrows as
// the working precision rises; once both ends of it round to the same P-digit
// text, every value inside does too (rounding is monotone), the exact
// coefficient among them. The build is not run again: the enclosure's
// midpoint already is the more precise value.

#include <algorithm>
#include <limits>
#include <optional>

#include "cert_internal.h"

using namespace cert_detail;

namespace {

// The ends c + mid - rad and c + mid + rad of an enclosure, and its centre
// c + mid, held exactly.
struct enclosure_ends {
  mpf_temp rad{64};
  std::optional<mpf_temp> centre, lo, hi;
};

// False when the exact values would need more than the largest precision.
bool set_ends(const mp_float& c, const ball& d, enclosure_ends& e) {
  if (!mpf_set_mag(d.rad, e.rad)) return false;
  std::int64_t top = std::numeric_limits<std::int64_t>::min();
  std::int64_t low = std::numeric_limits<std::int64_t>::max();
  for (const mp_float* v : {&c, &d.mid, static_cast<const mp_float*>(&e.rad.v)}) {
    if (mpf_is_zero(*v)) continue;
    top = std::max(top, float_order(*v));
    low = std::min(low, float_low_bit(*v));
  }
  const std::int64_t bits = std::max<std::int64_t>(top < low ? 0 : top - low + 4, 64);
  if (bits > MPF_MAX_BITS) return false;
  const auto b = static_cast<std::int32_t>(bits);
  e.centre.emplace(b);
  e.lo.emplace(b);
  e.hi.emplace(b);
  mpf_add(c, d.mid, *e.centre);
  mpf_sub(*e.centre, e.rad, *e.lo);
  mpf_add(*e.centre, e.rad, *e.hi);
  return true;
}

}  // namespace

correct_digits correctly_rounded(const tarr& xs, const tarr& ys, const tarr& cs,
                                 std::uint16_t digits, const cert_control& control) {
  const std::size_t n = cs.size();
  if (xs.size() < n || ys.size() < n) throw MPXBadArg("certificate: the points do not match the coefficients");
  std::vector<std::string> texts(n);
  std::vector<bool> decided(n, false);

  // Settled once both ends round alike; otherwise the radius must fall below
  // the centre's distance from the nearest rounding boundary.
  auto need = [&](std::size_t i, const ball& d) -> shortfall {
    check_cancel(control);
    if (decided[i]) return {};
    enclosure_ends ends;
    if (!set_ends(cs[i], d, ends)) return {};  // out of reach: left undecided
    const std::string lo = rounded_text(*ends.lo, digits);
    if (lo == rounded_text(*ends.hi, digits)) {
      texts[i] = lo;
      decided[i] = true;
      return {};
    }
    // While the radius swamps the centre, how far it must shrink is unknown.
    if (mag_is_inf(d.rad) || !mag_lt(mag_mul_pow2(d.rad, 1), mag_abs(*ends.centre)))
      return {std::numeric_limits<double>::infinity(), false};
    mag gap;
    rounded_text(*ends.centre, digits, &gap);
    // Exactly on a boundary, only an exact enclosure could decide.
    if (mag_is_zero(gap)) return {};
    return {std::max(1.0, mag_log2(d.rad) + 2 - mag_log2(gap)), true};
  };

  error_enclosure enclosure(xs, ys, cs, control);
  correct_digits out;
  const auto d = enclose_until(enclosure, n, need, out.working_bits);
  out.decided = true;
  build_certificate& cert = out.certificate;
  cert.digits = digits;
  cert.working_bits = out.working_bits;
  cert.weakest_digits = digits;
  cert.coefficients.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    check_cancel(control);
    const ball& di = (*d)[i];
    enclosure_ends ends;
    const bool near = set_ends(cs[i], di, ends);
    if (!decided[i]) {
      out.decided = false;
      // The best this enclosure can say: its centre rounded.
      texts[i] = near ? rounded_text(*ends.centre, digits) : written_text(cs[i], digits);
    }
    // The new text's own bound: its distance from the centre plus the radius.
    coefficient_certificate& c = cert.coefficients[i];
    decimal_temp t;
    if (!parse_decimal(texts[i], ".", t.v)) throw MPXBadArg("certificate: unreadable coefficient text");
    c.text = texts[i];
    c.radius = near ? mag_add(decimal_distance(t.v, *ends.centre), di.rad)
                    : mag_add(mag_add(decimal_distance(t.v, cs[i]), mag_abs(di.mid)), di.rad);
    c.digits = digits_within(t.v, c.radius, digits);
    if (c.digits < cert.weakest_digits || i == 0) {
      cert.weakest_digits = c.digits;
      cert.weakest_index = i;
    }
  }
  out.lines.reserve(n + 1);
  out.lines.push_back(std::to_string(n));
  for (const std::string& t : texts) out.lines.push_back(t);
  return out;
}
