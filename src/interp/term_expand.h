// The hot loop of a build: a Newton term [a] multiplied out by the linear
// factors (X - x_0) ... (X - x_{k-1}), one rounded product and one rounded
// sum per element and factor.
//
// mp_float products and sums are rounded to nearest, ties to even, once. So
// are the operations here, on 64-bit words at the same precision, with the
// same results bit for bit; the words halve the digit count and the
// fixed layout drops the per-operation bookkeeping of mp_int.
#pragma once

#include "approx.h"

// Replaces p = [a] by the coefficients of a * (X - xs[0]) * ... * (X - xs[k-1]),
// each factor applied from the top element down as
//   p[i] := p[i-1] + p[i] * (-xs[m]),  p[0] := p[0] * (-xs[m]),
// every step at the default precision. Returns false, with p untouched, when
// the fast layout does not apply: an operand at another precision, an X with
// more than 64 significant bits, or an exponent that leaves the range where
// mp_float needs no checks. The caller then takes the general steps.
bool expand_linear_factors(tarr& p, const tarr& xs, int k);

// With 2 (the default on a machine of two cores or more) each factor of a
// large term is split between the calling thread and a second one; 1 keeps
// the whole term on the calling thread. The results are the same either way.
void set_term_threads(int n);
int term_threads();
