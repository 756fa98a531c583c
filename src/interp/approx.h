// The interpolation engine: vectors of mp_float, the polynomial helpers and
// the incremental Newton build that keeps the polynomial in the power basis.
//
// Every step is one mp_float operation rounded to the default precision, so
// the order of operations below decides every bit of the result.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "mp_real.h"

// An ordered vector of mp_float that owns its elements. As a coefficient
// vector, element i is the coefficient of X^i. Every element it holds is
// initialised; it releases them when it is resized down, cleared or destroyed.
struct tarr {
  std::vector<mp_float> v;

  tarr() = default;
  ~tarr();
  tarr(const tarr&) = delete;
  tarr& operator=(const tarr&) = delete;

  std::size_t size() const { return v.size(); }
  mp_float& operator[](std::size_t i) { return v[i]; }
  const mp_float& operator[](std::size_t i) const { return v[i]; }
};

// Resizes to n elements; new elements are initialised at the default
// precision with the value 0, removed ones are released.
void tarr_resize(tarr& t, std::size_t n);
// Releases every element and empties the vector.
void tarr_clear(tarr& t);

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
