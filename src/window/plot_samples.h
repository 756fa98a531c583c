// The polynomial of a coefficients file sampled for drawing.
//
// Evaluating 300 coefficients at 20000 digits takes seconds per X, and a
// curve needs hundreds of X. A plot needs far fewer digits than the file
// holds, but how many depends on the cancellation at each X: the sum of the
// terms' magnitudes S(x) = sum |c_i| |x|^i, taken from the file's text, bounds
// the rounding error of an evaluation at b bits by (2n + 3) 2^(1-b) S(x). So
// each X is evaluated at the fewest digits whose bound is far below the value
// (or below a billionth of the curve's scale near its zeros), and at the
// precision the user gave when nothing less will do. The values are those
// calculate() shows, to plotting accuracy.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coeff_cache.h"
#include "flows.h"

// log10 |value| of a decimal number text ("-2.5000E-1"), -infinity for zero;
// nothing when the text is not such a number.
std::optional<long double> log10_magnitude(std::string_view text);

// log10 of sum 10^(magnitudes[i] + i log10|x|): the terms' magnitudes at x.
long double log10_term_sum(const std::vector<long double>& magnitudes, long double x);

// The bits a precision of `digits` decimal digits gives every value.
int bits_for_digits(int digits);

// The fewest decimal digits whose bits make (2n + 3) 2^(1-b) 10^log10_sum
// at most 10^log10_error.
int digits_for_error(long double log10_sum, long double log10_error, std::size_t n);

struct PlotRequest {
  std::string precision_text;
  std::string file_name;
  long double x_min = -1, x_max = 1;
  int samples = 400;
};

struct PlotSample {
  long double x, y;  // y may be infinite, as Calculate would show it
};

struct PlotCurve {
  std::optional<FlowFailure> failure;
  bool cancelled = false;
  std::size_t coefficients = 0;
  std::vector<PlotSample> samples;  // an X whose evaluation fails is left out
};

// Samples evenly spaced from x_min to x_max. Reads the file at reduced
// precisions of its own (the cache keeps the user's precision only) and
// stops, cancelled, as soon as `cancel` is set.
PlotCurve sample_polynomial(CoefficientCache& cache, const PlotRequest& request,
                            const std::atomic<bool>& cancel);
