// Internal to the certificates: the enclosure of a build's error, shared by
// the build certificate and the correctly rounded coefficients, and the
// exact comparison of decimal text with binary values.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "approx.h"
#include "bound.h"
#include "cert_ball.h"
#include "certificate.h"

namespace cert_detail {

// Encloses e - cs, where e is the exact polynomial the build defines through
// the points xs, ys (every value taken exactly) and cs any coefficient vector
// of the same length, at a working precision chosen per call.
//
// How: with r_k = y_k - cs(x_k), the difference e - cs interpolates r at the
// points; it is recovered from r by divided differences in the points'
// order and the expansion of the Newton form, both on balls. The residuals
// must be known to about the working precision beyond cs's own precision;
// when the exact residuals are not much dearer, they are formed exactly
// once and kept for every later call.
class error_enclosure {
 public:
  error_enclosure(const tarr& xs, const tarr& ys, const tarr& cs, const cert_control& control);
  ~error_enclosure();
  error_enclosure(const error_enclosure&) = delete;
  error_enclosure& operator=(const error_enclosure&) = delete;

  // d[i] encloses e[i] - cs[i]; d holds cs.size() balls at `bits` (>= 64).
  void enclose(std::int32_t bits, ball_vec& d);

 private:
  struct state;
  std::unique_ptr<state> s_;
};

// The working precision of the enclosures starts at least here (more for
// many points) and ends at most at the largest float precision.
inline constexpr std::int32_t kFirstBits = 128;
inline constexpr std::int32_t kLastBits = MPF_MAX_BITS;

// How many bits the radius of d[i] must still shrink by for coefficient i to
// be settled (0 or less when it is, infinity when it cannot be told), and
// whether that aim rests on a known size (not on a midpoint the radius
// still swamps).
struct shortfall {
  double bits = 0;
  bool aim_known = false;
};
using shortfall_fn = std::function<shortfall(std::size_t i, const ball& d)>;

// Encloses at rising precision (Ziv's strategy) until every coefficient is
// settled or stops gaining; each step goes as far as the largest shortfall
// suggests (the radii shrink with the working precision), at least half as
// far again. A coefficient stops gaining when its radius shrank by less than
// a quarter of the bits added (its residuals cannot follow), or its known
// aim moved away as fast as the radius shrank (an exact zero or a value
// exactly on a rounding boundary, which no precision decides). `bits`
// receives the last working precision.
std::unique_ptr<ball_vec> enclose_until(error_enclosure& enclosure, std::size_t n,
                                        const shortfall_fn& need, std::int32_t& bits);

// Raises cert_cancelled once the control's flag is set.
void check_cancel(const cert_control& control);

// A decimal number sign * M * 10^E with an integer M >= 0.
struct decimal {
  bool negative = false;
  mp_int M{};
  std::int64_t E = 0;
  std::int64_t lead = 0;  // the place of M's leading digit: 10^lead <= |value| (M > 0)
};
struct decimal_temp {
  decimal v;
  decimal_temp() { mp_init_default(v.M); }
  ~decimal_temp() { mp_release(v.M); }
  decimal_temp(const decimal_temp&) = delete;
  decimal_temp& operator=(const decimal_temp&) = delete;
};

// Reads number text of the coefficients file's syntax (or of a shown result,
// with the given decimal separator); false when it is not such text.
bool parse_decimal(const std::string& text, std::string_view separator, decimal& out);

// |value of t - v|, rounded up; exact arithmetic underneath.
mag decimal_distance(const decimal& t, const mp_float& v);

// The text mpf_write_decimal writes for a with `digits` digits.
std::string written_text(const mp_float& a, std::uint16_t digits);

// v correctly rounded to `digits` significant decimal digits (to nearest,
// ties to an even last digit), in the writer's syntax. When asked, also how
// far v lies from the nearest rounding boundary (approximately: estimates
// only; 0 when v is exactly on one).
std::string rounded_text(const mp_float& v, std::uint16_t digits, mag* boundary_distance = nullptr);

// The certified digits (0 .. max_digits) of text t whose distance from the
// exact value is at most r (see certificate.h).
int digits_within(const decimal& t, const mag& r, int max_digits);

}  // namespace cert_detail
