// The value of a coefficient vector at X, on 64-bit words: the same rounded
// steps as PolyValue (the power kept from one term to the next, each term a
// rounded product, each sum rounded), bit for bit.
#pragma once

#include <cstdint>

#include "approx.h"

// y := sum of cs[i] * x^i; false, with y untouched, when the word layout does
// not apply (an operand at another precision, an X of more than 64
// significant bits, an exponent outside the band).
bool poly_value_in_words(const tarr& cs, const mp_float& x, mp_float& y);

// Products of a power by a coefficient whose word counts multiply to more
// than this go through mp_float's recursive multiplication instead of
// schoolbook on words. The results are the same either way.
void set_schoolbook_limit(std::int64_t words_product);
std::int64_t schoolbook_limit();
