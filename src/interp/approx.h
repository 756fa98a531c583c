// The interpolation engine: the polynomial helpers and the incremental Newton
// build that keeps the polynomial in the power basis, over tarr vectors.
//
// Every step is one mp_float operation rounded to the default precision, so
// the order of operations below decides every bit of the result. (PolyValue
// and DiffProduct hold their temporaries at the precision of their result,
// which every caller creates at the default precision.) The three
// loops that take nearly all the time (a row's value at a point, a product of
// differences, a row times linear factors) are single calls into the float
// layer (mp_rows.h), which runs them with exactly these steps.
#pragma once

#include <functional>

#include "mp_real.h"
#include "tarr.h"

// Called once after each level of a build (N times for N points).
using ProgressStep = std::function<void()>;

void XPower(const mp_float& x, int k, mp_float& r);
void PolyValue(const tarr& cs, const mp_float& x, mp_float& y);
void DiffProduct(const tarr& xs, const mp_float& xk, int m, mp_float& p);
void NewtonCoef(const tarr& cs, const tarr& xs, const tarr& ys, int k, mp_float& a);
void PolyMul(const tarr& a, const tarr& b, tarr& r);
void NewtonTerm(const tarr& cs, const tarr& xs, const tarr& ys, int k, tarr& p);
void PolySum(const tarr& a, const tarr& b, tarr& r);
// cs receives the n + 1 coefficients of the polynomial through points 0..n.
void Interpolate(tarr& cs, const tarr& xs, const tarr& ys, int n, const ProgressStep& progress);
