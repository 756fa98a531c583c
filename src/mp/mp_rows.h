// Fused operations on rows of mp_float values: the three loops that make up
// almost all of an interpolation, each as one call, so that the float layer
// can choose how to run it.
//
// Each operation is defined by its sequence of mp_float steps, written out
// below; every step is rounded once to the working precision, to nearest,
// ties to even, and the result is bit for bit that of the written steps. The
// working precision is that of the result (the row itself, or y or p), and
// temporaries are held at it. When every operand is at that precision and
// the exponents stay far from the 32-bit limits, the steps run on the word
// kernel (mp_words.h), on two threads for long rows; otherwise on mp_float,
// which raises the usual errors. Either way the bits are the same.
#pragma once

#include <cstddef>

#include "mp_real.h"

// row[0..k] := row[0] * (X - xs[0]) * ... * (X - xs[k-1]) as coefficients,
// lowest first. row holds k + 1 initialised elements, all at one precision;
// only row[0] is read. For m = 0 .. k-1: with f = 0 - xs[m] (rounded),
// row[m+1] := row[m] (a copy), then for i = m down to 1
// row[i] := row[i-1] + row[i] * f (two roundings), and row[0] := row[0] * f.
void mpf_row_mul_linear(const mp_float* xs, int k, mp_float* row);

// The row product, then sum[i] := row[i] + sum[i] for i = 0 .. k, rounded at
// the row's precision, which sum[i] takes; sum holds k + 1 initialised
// elements (a new top one at zero). Afterwards row[1..k] hold no particular
// values. The same bits as mpf_row_mul_linear followed by the k + 1 sums, in
// one pass over the row's values.
struct mpf_kept_sums;
void mpf_row_mul_linear_add(const mp_float* xs, int k, mp_float* row, mp_float* sum, mpf_kept_sums* kept = nullptr);

// mpf_row_mul_linear_add, and then, when the word kernel can form it from
// the sums as they come, y := the value of sum[0..k] at x with the bits of
// mpf_row_value(sum, k + 1, x, y): the next Newton coefficient's value, in
// the same pass over the sums. Returns whether y was formed; when not (x
// longer than a word, y at another precision than the row's, a value the
// words cannot hold), y is untouched and mpf_row_value gives it. y is not
// one of the sums.
bool mpf_row_mul_linear_add_value(const mp_float* xs, int k, mp_float* row, mp_float* sum, const mp_float& x,
                                  mp_float& y, mpf_kept_sums* kept = nullptr);

// A build's sums held on the word kernel from one level to the next: each
// level adds its term into the same sums, and reading every sum from
// mp_float and storing it back at each level costs a fifth of the sums'
// own work. Given kept sums, the two operations above take each sum the
// words hold from them rather than from sum[i], and leave the new sums
// there; the sum elements' own values are then out of date until
// mpf_kept_sums_store, which every other use of them must follow. A call
// with kept sums is given at least as many sum elements as are kept (a
// build's sums only grow), and xs[0..k) with the values they had in the
// calls with the same xs since the last mpf_kept_sums_store (a build's
// points): the factors formed from them are kept too. The bits are the
// same.
struct mpf_kept_sums_state;
struct mpf_kept_sums {
  mpf_kept_sums();
  ~mpf_kept_sums();
  mpf_kept_sums(const mpf_kept_sums&) = delete;
  mpf_kept_sums& operator=(const mpf_kept_sums&) = delete;
  mpf_kept_sums_state* state;
};

// sum[0..n) := the values kept for them; afterwards none are kept, nor any
// factors.
void mpf_kept_sums_store(mpf_kept_sums& kept, mp_float* sum, std::size_t n);

// y := sum of row[i] * x^i for i = 0 .. n-1: the power carried from one term
// to the next (x^i := x^(i-1) * x, rounded), each term rounded, each sum
// rounded, from the constant term up; 0 for n = 0.
void mpf_row_value(const mp_float* row, std::size_t n, const mp_float& x, mp_float& y);

// p := (xk - xs[0]) * ... * (xk - xs[m]), each difference and each product
// rounded, in this order; 1 for m < 0.
void mpf_diff_product(const mp_float* xs, int m, const mp_float& xk, mp_float& p);

// With 2 (the default on a machine of two cores or more) each factor of a
// long row product is split between the calling thread and a second one
// (kept from one call to the next) while two threads are measured to be
// faster than one; 1 keeps everything on the calling thread. The results
// are the same.
void mpf_set_row_threads(int n);
int mpf_row_threads();
