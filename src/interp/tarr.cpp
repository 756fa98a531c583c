#include "tarr.h"

tarr::~tarr() { tarr_clear(*this); }

void tarr_resize(tarr& t, std::size_t n) {
  while (t.v.size() > n) {
    mpf_clear(t.v.back());
    t.v.pop_back();
  }
  t.v.reserve(n);
  while (t.v.size() < n) {
    // Room is reserved, so once mpf_init has succeeded the element cannot be
    // lost: the vector owns it before anything else can raise.
    mp_float f{};
    mpf_init(f);
    t.v.push_back(f);
  }
}

void tarr_clear(tarr& t) { tarr_resize(t, 0); }
