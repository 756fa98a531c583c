// Certified digits: proven error bounds for a build's coefficients and for
// an evaluated Y, and coefficients correctly rounded on request.
//
// Every bound here is proven, not estimated: it is computed with balls (an
// mp_float midpoint and a radius of the magnitude type of bound.h, every
// step of which rounds up), and it counts every rounding of the build, of
// the writer, of the reader, of the evaluation and of the conversion to the
// shown number. Nothing here changes a value, a file or a shown text.
//
// The exact coefficients are those of the polynomial that the build's order
// of operations defines over exact arithmetic through the points as entered
// (each X and Y after entry is an exact binary number): the interpolating
// polynomial through the points, where a point whose X repeats an earlier
// one adds a zero Newton term (its Y is not interpolated, but its X still
// enters the later Newton basis polynomials).
//
// Certified digits. For a decimal text T whose leading digit stands at 10^L
// and a bound R >= |T - exact|, k digits are certified when
// R < 0.5 * 10^(L-k+1): T agrees with the exact value to within half a unit
// of its k-th significant digit. So a coefficient has all P digits when the
// bound is below half a unit of its last written digit and 0 when the bound
// exceeds the value; a coefficient written as zero has all its digits only
// when it is proven exactly zero (radius 0), otherwise none. The digits
// actually right are counted the same way with the true error.
//
// Threads. A certificate may run on a worker thread while the caller shows
// its progress (cert_control) and waits. It sets no global, but the number
// text routines it shares with the writer and the reader read the default
// precision (for a temporary 1 whose value does not depend on it), and the
// integer storage keeps a request counter: while a certificate runs on a
// worker, no other command may run multi-precision work (the window keeps
// Approximate and Calculate disabled, or cancels the certificate first).
//
// ---- What the front ends call ----------------------------------------------
//
// After an Approximate (xs, ys and cs as the build left them, P the
// precision in digits):
//   build_certificate c = certify_build(xs, ys, cs, P);
// or, when the front end writes ready-made lines, so that the texts are made
// once (at 10000 digits they cost a fifth of the build):
//   std::vector<std::string> texts = coefficient_texts(cs, P);
//   ... write the count line and the texts ...
//   build_certificate c = certify_build(xs, ys, cs, texts, P);
// then
//   build_summary(c)           "certified: at least D of P digits in every
//                               coefficient (weakest: coefficient K)"
//   certificate_file_lines(c)  "K<TAB>1.23457E-995" per coefficient (the
//                               radius with 6 digits, rounded up); the caller
//                               adds the line ends.
// `--correct-digits`:
//   correct_digits r = correctly_rounded(xs, ys, cs, P);
//   r.lines: the count line and each coefficient correctly rounded to P
//   digits in the file's syntax, to be written as they are (a writer entry
//   that takes ready-made lines: write_coeff_lines(name, lines), the same
//   atomic replacement as write_coeff_file, each line ended by CR LF);
//   r.certificate: the build certificate of those texts (for --certify).
// After a Calculate (texts: the file's coefficient lines; x: the X as
// evaluated; y: the evaluation's value before the conversion to the 80-bit
// result; shown: the text the user sees, in the given decimal separator):
//   value_certifier v(texts);                            once per file
//   int d = certain_digits(shown, sep, y, v.bound(x, y), 15);   per X
//   certain_digits_warning(d)  the window's warning ("" from 6 digits up)
// With `--digits D` the same with the D-digit text and max_digits D.
// To choose the precision at which every printed digit is certain:
//   calc_precision p = choose_calc_precision(texts, x, shown_form, 15, sep);
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "approx.h"
#include "bound.h"

// Progress and cancelling of a long certificate. `progress(done, total)` is
// called after each step of a pass over the points, from the certificate's
// own thread; a certificate makes a pass at each working precision it tries
// (usually two), and `done` starts again from 1 at each pass. Once `cancel`
// is set, the certificate stops at its next step by raising cert_cancelled.
struct cert_control {
  std::function<void(int done, int total)> progress;
  const std::atomic<bool>* cancel = nullptr;
};
struct cert_cancelled {};

// ---- A build ---------------------------------------------------------------

struct coefficient_certificate {
  std::string text;  // the written text (what mpf_write_decimal writes)
  mag radius;        // |value of text - exact coefficient| <= radius
  int digits = 0;    // certified significant digits, 0 .. P
};

struct build_certificate {
  std::uint16_t digits = 0;  // P
  std::vector<coefficient_certificate> coefficients;
  int weakest_digits = 0;        // the minimum of the coefficients' digits
  std::size_t weakest_index = 0;  // the first coefficient with that minimum
  std::int32_t working_bits = 0;  // the precision the enclosure settled at
};

// The certificate of the coefficients cs that a build at P digits made from
// xs and ys (all three as the build left them). Raises the MPX errors of the
// arithmetic (memory) and cert_cancelled.
build_certificate certify_build(const tarr& xs, const tarr& ys, const tarr& cs,
                                std::uint16_t digits, const cert_control& control = {});
// The same with the coefficient texts already made (coefficient_texts), so
// that a front end that writes those lines does not make them twice: at
// 10000 digits making them costs about a third of the build.
build_certificate certify_build(const tarr& xs, const tarr& ys, const tarr& cs,
                                const std::vector<std::string>& texts, std::uint16_t digits,
                                const cert_control& control = {});

// The text of each coefficient exactly as the file writer writes it
// (mpf_write_decimal with P digits), without line ends.
std::vector<std::string> coefficient_texts(const tarr& cs, std::uint16_t digits);

std::string build_summary(const build_certificate& c);
// "K\t1.23457E-995" for each coefficient K, in order.
std::vector<std::string> certificate_file_lines(const build_certificate& c);
// r with 6 significant digits, rounded up, in the file's number syntax
// ("0.00000" for zero, "INF" for an infinite bound).
std::string radius_text(const mag& r);

// ---- Every written digit right ---------------------------------------------

struct correct_digits {
  std::vector<std::string> lines;  // the count, then each coefficient's text
  bool decided = false;  // false: some rounding could not be decided (an
                         // exact coefficient exactly half way between two
                         // P-digit texts, or exactly zero, with an enclosure
                         // that is not exact; or the largest working
                         // precision fell short): those coefficients are the
                         // centre of their best enclosure rounded
  std::int32_t working_bits = 0;  // the enclosure's last working precision
  build_certificate certificate;  // of these texts (P digits wherever decided)
};

// Raises the working precision step by step until the enclosure of each
// exact coefficient decides its rounding to P digits, then writes each
// exact coefficient correctly rounded to P digits (to nearest, ties to an
// even last digit), in the file's syntax.
correct_digits correctly_rounded(const tarr& xs, const tarr& ys, const tarr& cs,
                                 std::uint16_t digits, const cert_control& control = {});

// ---- A Calculate -----------------------------------------------------------

// |y - sum t_i x^i| <= bound(x, y), where t_i is the value of texts[i]
// taken exactly (the file's coefficient lines), x the X as evaluated and y
// any value (the evaluation's result, at any precision). The bound is
// infinite when a text is not number text this certificate knows (it then
// proves nothing). Made once per file: the texts are parsed and read once
// and kept for every later X (reread only when an X needs more precision).
class value_certifier {
 public:
  explicit value_certifier(const std::vector<std::string>& texts);
  ~value_certifier();
  value_certifier(const value_certifier&) = delete;
  value_certifier& operator=(const value_certifier&) = delete;
  mag bound(const mp_float& x, const mp_float& y);

 private:
  struct state;
  std::unique_ptr<state> s_;
};
// The same for one X.
mag bound_value(const std::vector<std::string>& texts, const mp_float& x, const mp_float& y);

// The count of certain significant digits (0 .. max_digits) of the decimal
// text `shown` (written with `separator`) of the value y, when |y - exact|
// <= radius: the distance from the text to y is taken exactly. 0 for text
// that is not a finite number ("INF").
int certain_digits(const std::string& shown, std::string_view separator, const mp_float& y, const mag& radius,
                   int max_digits);

// Below this many certain digits of Y the window warns.
inline constexpr int kFewCertainDigits = 6;
// "Only 3 digits of Y are certain: raise the precision" when certain is
// below kFewCertainDigits (with "1 digit ... is" and "No digit ... is"),
// otherwise "".
std::string certain_digits_warning(int certain);

// The smallest precision (in digits, doubling from `start`) at which every
// digit of the shown result is certain: reads the texts at that precision,
// evaluates at x as the Calculate command does and formats with `shown`.
struct calc_precision {
  std::uint16_t digits = 0;  // the precision chosen
  std::string text;          // the shown result at that precision
  int certain = 0;           // its certain digits
  int shown_digits = 0;      // the digits of the form (what was wanted)
  bool all_certain = false;  // false when even the largest precision falls short
};
calc_precision choose_calc_precision(const std::vector<std::string>& texts, long double x,
                                     const std::function<std::string(const mp_float& y)>& shown,
                                     int shown_digits, std::string_view separator, std::uint16_t start = 20);
