// Division entry points, and the recursive division that sends large,
// lopsided divisions through blocks of the divisor's bit length, each divided
// by a balanced two-by-one step of two three-by-two steps. The bit-block
// helpers that cut and join the blocks are here too.
#include "int_internal.h"

namespace {

// c = (a >> shift) mod 2^bits
void bit_block(const mp_int& a, std::int32_t shift, std::int32_t bits, mp_int& c) {
  mp_shr_bits(a, shift, c);
  mp_mod_pow2(c, bits, c);
}

}  // namespace

void mp_divrem(const mp_int& a, const mp_int& b, mp_int& q, mp_int* r) {
  if (b.used == 0) throw MPXRange("mp_divrem: b=0");
  s_mp_divide(a, b, &q, r);
}

void mp_quotient(const mp_int& a, const mp_int& b, mp_int& q) { mp_divrem(a, b, q, nullptr); }

void s_mp_divide(const mp_int& a, const mp_int& b, mp_int* q, mp_int* r) {
  // The recursion pays only when both the divisor and the excess of the dividend are long; the
  // rest goes to s_mp_div.
  bool recursive = b.used < a.used && b.used > mp_recursive_div_min &&
                   a.used - b.used > mp_recursive_div_min;
  if (!recursive) return s_mp_div(a, b, q, r);
  mpk::route_hit(MP_ROUTE_DIV_RECURSIVE);
  mpk::work_int tq, tr;
  // The signs are read before the swaps, since q or r may be the record of a or b.
  std::uint16_t sa = a.sign, sb = b.sign;
  s_mp_div_blocks(mpk::unsigned_view(a), mpk::unsigned_view(b), q != nullptr, tq, tr);
  if (q != nullptr) {
    // The quotient is cut towards zero and the remainder takes the dividend's sign: -7 by 2 gives
    // -3 and -1. Zero results stay unsigned.
    if (sa != sb && tq.v.used > 0) tq.v.sign = 1;
    mp_swap(tq.v, *q);
  }
  if (r != nullptr) {
    if (tr.v.used > 0) tr.v.sign = sa;
    mp_swap(tr.v, *r);
  }
}

// Long division in base 2^k, k being B's bit length. For 183 by 11, k is 4 and the blocks are 0,
// 11 and 7; the quotient blocks 1 and 0 make 16, remainder 7.
void s_mp_div_blocks(const mp_int& A, const mp_int& B, bool wantq, mp_int& Q, mp_int& R) {
  std::int32_t k = mp_bit_length(B);
  std::int32_t n = mp_bit_length(A) / k;
  mpk::work_int blk, qb;
  if (wantq) mp_make_zero(Q);
  // The top block has fewer than k bits, so R starts below B. Each step keeps R < B, so each
  // quotient block fits in k bits and can be joined by OR.
  bit_block(A, k * n, k, R);
  for (std::int32_t i = n - 1; i >= 0; --i) {
    bit_block(A, k * i, k, blk);
    mp_shl(R, k, R);
    mp_bit_or(R, blk, blk);
    s_mp_div_2by1(blk, B, k, qb, R);
    if (wantq) {
      mp_shl(Q, k, Q);
      mp_bit_or(Q, qb, Q);
    }
  }
}

// Needs B of exactly k bits and A < B * 2^k. Q and R serve as work space while A and B are still
// read, so neither may be an operand.
void s_mp_div_2by1(const mp_int& A, const mp_int& B, std::int32_t k, mp_int& Q, mp_int& R) {
  if (B.used <= mp_recursive_div_min) return s_mp_div(A, B, &Q, &R);
  mpk::work_int U, V, W, X;
  if (k % 2 == 0) {
    std::int32_t h = k / 2;
    mp_div_pow2(B, h, U, &V.v);
    mp_shr_bits(A, k, X);
    bit_block(A, h, h, Q);
    s_mp_div_3by2(X, Q, B, U, V, h, false, W, R);
    mp_mod_pow2(A, h, X);
    s_mp_div_3by2(R, X, B, U, V, h, false, Q, R);
    mp_shl(W, h, W);
    mp_bit_or(W, Q, Q);
    return;
  }
  // An odd bit length: divide 2A by 2B, whose bit length is even.
  std::int32_t h = (k + 1) / 2;
  // Doubling both sides keeps the quotient and doubles the remainder. For 100 by 19, k is 5 and h
  // is 3: 200 by 38 gives 5 and 10, and halving restores remainder 5.
  mp_shl(B, 1, X);
  mp_shr_bits(X, h, U);
  mp_mod_pow2(X, h, V);
  mp_shl(A, 1, X);
  mp_shr_bits(X, k + 1, W);
  bit_block(X, h, h, Q);
  s_mp_div_3by2(W, Q, B, U, V, h, true, W, R);
  mp_mod_pow2(X, h, X);
  s_mp_div_3by2(R, X, B, U, V, h, true, Q, R);
  mp_shl(W, h, W);
  mp_bit_or(W, Q, Q);
  mp_halve(R);
}

// Divides Ahi * 2^h + Alo by B1 * 2^h + B0, which is B, or 2B when doubled. The quotient is
// estimated from B1 alone, then corrected for B0. Ahi may be Q or R, but Alo may not, as it is
// read after both are written.
void s_mp_div_3by2(const mp_int& Ahi, const mp_int& Alo, const mp_int& B, const mp_int& B1,
                   const mp_int& B0, std::int32_t h, bool doubled, mp_int& Q, mp_int& R) {
  mpk::work_int T;
  mp_shr_bits(Ahi, h, T);
  if (mp_compare_abs(T, B1) < 0) {
    // Ahi may be the same record as R, which the recursive call overwrites.
    mp_assign(Ahi, T);
    s_mp_div_2by1(T, B1, h, Q, R);
  } else {
    // The top half reaches B1: start from the largest h-bit quotient.
    mpk::route_hit(MP_ROUTE_DIV_3BY2_MAX);
    mp_shl(B1, h, T);
    // With Q = 2^h - 1 the remainder is Ahi - B1 * 2^h + B1. Ahi is last read here, before Q is
    // written.
    mp_diff(Ahi, T, R);
    mp_sum(R, B1, R);
    mp_power_of_two(Q, h);
    mp_decrement(Q);
  }
  mp_product(Q, B0, T);
  mp_shl(R, h, R);
  mp_bit_or(R, Alo, R);
  mp_diff(R, T, R);
  if (R.sign == 1) {
    if (doubled) {
      mp_shl(B, 1, T);
    } else {
      mp_assign(B, T);
    }
    // Runs at most twice: Q * B0 is below 2^(2h), and the divisor has 2h bits, so the deficit is
    // less than two divisors.
    do {
      mp_decrement(Q);
      mp_sum(R, T, R);
    } while (R.sign == 1);
  }
}

void mp_div_pow2(const mp_int& a, std::int32_t n, mp_int& q, mp_int* r) {
  if (n <= 0 || a.used == 0) {
    mp_assign(a, q);
    if (r != nullptr) mp_make_zero(*r);
    return;
  }
  mpk::work_int t;
  // The remainder is taken into t first, because writing q would destroy a if they are one record.
  if (r != nullptr) mp_keep_low_bits(a, n, t);
  mp_shr_bits(a, n, q);
  if (r != nullptr) mp_swap(t.v, *r);
}

// Works on the magnitude and keeps the sign: the low 2 bits of -13 give -1.
void mp_keep_low_bits(const mp_int& a, std::int32_t n, mp_int& c) {
  if (n <= 0) return mp_make_zero(c);
  mp_assign(a, c);
  // Past this test digit j exists. The product is 64-bit so that a long number cannot overflow it.
  if (std::int64_t{n} >= std::int64_t{DIGIT_BIT} * a.used) return;
  std::int32_t j = n / DIGIT_BIT, m = n % DIGIT_BIT;
  c.pdigits[j] &= (mp_digit{1} << m) - 1;
  if (j + 1 < c.used) {
    mpk::zero(c.pdigits + j + 1, c.used - j - 1);
    c.used = j + 1;
  }
  mp_trim(c);
}

void mp_mod_pow2(const mp_int& a, std::int32_t n, mp_int& c) {
  mp_keep_low_bits(a, n, c);
  // Moves a negative residue into range: -13 mod 4 is first -1, then -1 + 4 = 3.
  if (c.sign == 1) {
    mpk::work_int p;
    mp_power_of_two(p, n);
    mp_sum(c, p, c);
  }
}

// Joins magnitudes, not two's complement values; the result is negative if either operand is. The
// division uses it as an addition of parts whose bits do not overlap.
void mp_bit_or(const mp_int& a, const mp_int& b, mp_int& c) {
  if (a.used == 0 && b.used == 0) return mp_make_zero(c);
  if (a.used == 0) return mp_assign(b, c);
  if (b.used == 0) return mp_assign(a, c);
  const mp_int& x = a.used >= b.used ? a : b;
  const mp_int& y = a.used >= b.used ? b : a;
  std::int32_t max = x.used, min = y.used;
  std::uint16_t sign = a.sign | b.sign;
  if (c.capacity < max) mp_grow(c, max);
  std::int32_t old_used = c.used;
  for (std::int32_t i = 0; i < min; ++i) c.pdigits[i] = x.pdigits[i] | y.pdigits[i];
  if (&c != &x) mpk::copy(c.pdigits + min, x.pdigits + min, max - min);
  c.used = max;
  c.sign = sign;
  if (old_used > max) mpk::zero(c.pdigits + max, old_used - max);
  mp_trim(c);
}
