// The two loops of a Newton coefficient on 64-bit words, with the same
// rounded steps as PolyValue (the power kept from one term to the next, each
// term a rounded product, each sum rounded) and DiffProduct, bit for bit.
#pragma once

#include <cstdint>

#include "approx.h"

// y := sum of cs[i] * x^i; false, with y untouched, when the word layout does
// not apply (an operand at another precision, an X of more than 64
// significant bits, an exponent outside the band).
bool poly_value_in_words(const tarr& cs, const mp_float& x, mp_float& y);

// p := (xk - xs[0]) * ... * (xk - xs[m]); false, with p untouched, when the
// word layout does not apply.
bool diff_product_in_words(const tarr& xs, const mp_float& xk, int m, mp_float& p);

// Products of a power by a coefficient whose word counts multiply to more
// than this go through mp_float's recursive multiplication instead of
// schoolbook on words. The results are the same either way.
void set_schoolbook_limit(std::int64_t words_product);
std::int64_t schoolbook_limit();
