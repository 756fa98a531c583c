// tarr: an ordered vector of mp_float that owns its elements. As a point list
// element j is the X (or Y) of point j; as a coefficient vector element i is
// the coefficient of X^i, constant term first.
#pragma once

#include <cstddef>
#include <vector>

#include "mp_real.h"

// Every element it holds is initialised; it releases them when it is resized
// down, cleared or destroyed.
struct tarr {
  std::vector<mp_float> v;

  tarr() = default;
  ~tarr();
  tarr(const tarr&) = delete;
  tarr& operator=(const tarr&) = delete;

  std::size_t size() const { return v.size(); }
  mp_float& operator[](std::size_t i) { return v[i]; }
  const mp_float& operator[](std::size_t i) const { return v[i]; }
  mp_float* data() { return v.data(); }
  const mp_float* data() const { return v.data(); }
};

// Resizes to n elements; new elements are initialised at the default
// precision with the value 0, removed ones are released.
void tarr_resize(tarr& t, std::size_t n);
// Releases every element and empties the vector.
void tarr_clear(tarr& t);
