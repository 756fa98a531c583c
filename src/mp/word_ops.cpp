// The word loops, portable and x86-64. The compiler's carry intrinsics save
// and restore the carry flag around every loop test, which doubles the time
// of the sums that are half of an engine step; so the x86-64 sums are an
// unrolled adc/sbb loop in assembly, and the products carry on mulx's
// untouched flags.
#include "word_ops.h"

#include <cstddef>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(NODALIX_PORTABLE_WORDS)
#define NX_X86_64 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define NX_X86_64 0
#include <thread>
#endif

namespace mpw {
namespace {

using u128 = unsigned __int128;

bool g_portable_only = false;

word mul_1_portable(word* r, const word* a, int n, word c, word carry) {
  for (int i = 0; i < n; ++i) {
    const u128 p = static_cast<u128>(a[i]) * c + carry;
    r[i] = static_cast<word>(p);
    carry = static_cast<word>(p >> 64);
  }
  return carry;
}

word addmul_1_portable(word* r, const word* a, int n, word c, word carry) {
  for (int i = 0; i < n; ++i) {
    const u128 p = static_cast<u128>(a[i]) * c + r[i] + carry;
    r[i] = static_cast<word>(p);
    carry = static_cast<word>(p >> 64);
  }
  return carry;
}

template <bool Sub>
unsigned add_n_portable(word* r, const word* a, const word* b, int n, unsigned c) {
  for (int i = 0; i < n; ++i) {
    const word x = a[i], y = b[i];
    if (Sub) {
      const word d = x - y;
      const unsigned out = (x < y) | (d < c);
      r[i] = d - c;
      c = out;
    } else {
      const word s = x + y;
      const unsigned out = (s < x);
      r[i] = s + c;
      c = out | (r[i] < s);
    }
  }
  return c;
}

template <bool Sub>
unsigned add_1_portable(word* r, const word* a, int n, unsigned c) {
  for (int i = 0; i < n; ++i) {
    const word x = a[i];
    r[i] = Sub ? x - c : x + c;
    c = Sub ? (x < c) : (r[i] < x);
  }
  return c;
}

#if NX_X86_64

// Leaf 7 of cpuid: BMI2 (mulx) is bit 8 of ebx, ADX (adcx, adox) bit 19.
// Read directly: not every compiler's cpu-feature builtin knows ADX.
bool cpu_has(unsigned bit) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && ((b >> bit) & 1) != 0;
}

struct features {
  bool mulx = cpu_has(8);
  bool adx = cpu_has(8) && cpu_has(19);
};

const features& cpu() {
  static const features known;
  return known;
}

word mul_1_mulx(word* t, const word* a, int n, word c) {
  word high = 0;
  std::size_t rounds = static_cast<std::size_t>(n) / 4;
  if (rounds != 0) {
    word l0, h0, l1;
    unsigned char cf;
#define NX_MUL_PAIR(off0, off1)                  \
  "mulx " #off0 "(%[a]), %[l0], %[h0]\n\t"      \
  "adcq %[hi], %[l0]\n\t"                       \
  "mulx " #off1 "(%[a]), %[l1], %[hi]\n\t"      \
  "adcq %[h0], %[l1]\n\t"                       \
  "movq %[l0], " #off0 "(%[t])\n\t"             \
  "movq %[l1], " #off1 "(%[t])\n\t"
    asm volatile(
        "xorl %k[l0], %k[l0]\n\t"  // clears the carry flag
        "1:\n\t" NX_MUL_PAIR(0, 8) NX_MUL_PAIR(16, 24)
        "leaq 32(%[a]), %[a]\n\t"
        "leaq 32(%[t]), %[t]\n\t"
        "decq %[n]\n\t"
        "jnz 1b\n\t"
        "setc %[cf]\n\t"
        : [a] "+r"(a), [t] "+r"(t), [n] "+r"(rounds), [hi] "+r"(high), [l0] "=&r"(l0),
          [h0] "=&r"(h0), [l1] "=&r"(l1), [cf] "=q"(cf)
        : "d"(c)
        : "cc", "memory");
#undef NX_MUL_PAIR
    high += cf;  // the top half of a product is below 2^64 - 1, so no carry out
  }
  return mul_1_portable(t, a, n % 4, c, high);
}

// Two carry chains, adcx for the products' halves and adox for r, which
// mulx leaves alone. The loop test is jrcxz: dec would clobber the overflow
// flag that carries the second chain.
word addmul_1_adx(word* r, const word* a, int n, word c) {
  word high = 0;
  std::size_t pairs = static_cast<std::size_t>(n) / 2;
  if (pairs != 0) {
    word l0, h0, l1;
    unsigned char cf, of;
    asm volatile(
        "xorl %k[l0], %k[l0]\n\t"  // clears both carry flags
        "1:\n\t"
        "mulx (%[a]), %[l0], %[h0]\n\t"
        "adcx %[hi], %[l0]\n\t"
        "adox (%[r]), %[l0]\n\t"
        "movq %[l0], (%[r])\n\t"
        "mulx 8(%[a]), %[l1], %[hi]\n\t"
        "adcx %[h0], %[l1]\n\t"
        "adox 8(%[r]), %[l1]\n\t"
        "movq %[l1], 8(%[r])\n\t"
        "leaq 16(%[a]), %[a]\n\t"
        "leaq 16(%[r]), %[r]\n\t"
        "leaq -1(%[n]), %[n]\n\t"
        "jrcxz 2f\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "setc %[cf]\n\t"
        "seto %[of]\n\t"
        : [a] "+r"(a), [r] "+r"(r), [n] "+c"(pairs), [hi] "+r"(high), [l0] "=&r"(l0),
          [h0] "=&r"(h0), [l1] "=&r"(l1), [cf] "=q"(cf), [of] "=q"(of)
        : "d"(c)
        : "cc", "memory");
    high += static_cast<word>(cf) + of;  // what is carried into the next word is below 2^64
  }
  return addmul_1_portable(r, a, n % 2, c, high);
}

// Eight words a round, then four, then the portable loop for the rest.
#define NX_WORD_PAIR(op, off0, off1)  \
  "movq " #off0 "(%[a]), %[t0]\n\t" \
  "movq " #off1 "(%[a]), %[t1]\n\t" \
  op " " #off0 "(%[b]), %[t0]\n\t"  \
  op " " #off1 "(%[b]), %[t1]\n\t"  \
  "movq %[t0], " #off0 "(%[o])\n\t" \
  "movq %[t1], " #off1 "(%[o])\n\t"
#define NX_WORD_OPERANDS                                                                  \
  : [a] "+r"(a), [b] "+r"(b), [o] "+r"(out), [n] "+r"(rounds), [c] "+q"(c), [t0] "=&r"(t0), \
    [t1] "=&r"(t1)                                                                        \
  :                                                                                       \
  : "cc", "memory"
#define NX_WORD_ROUNDS(op)                                                                              \
  asm volatile("negb %[c]\n\t"                                                                        \
               "1:\n\t" NX_WORD_PAIR(op, 0, 8) NX_WORD_PAIR(op, 16, 24) NX_WORD_PAIR(op, 32, 40)      \
                   NX_WORD_PAIR(op, 48, 56) "leaq 64(%[a]), %[a]\n\t"                                 \
                                            "leaq 64(%[b]), %[b]\n\t"                                 \
                                            "leaq 64(%[o]), %[o]\n\t"                                 \
                                            "decq %[n]\n\t"                                           \
                                            "jnz 1b\n\t"                                              \
                                            "setc %[c]\n\t" NX_WORD_OPERANDS)
#define NX_WORD_FOUR(op)                                                                              \
  asm volatile("negb %[c]\n\t" NX_WORD_PAIR(op, 0, 8) NX_WORD_PAIR(op, 16, 24) "leaq 32(%[a]), %[a]\n\t" \
               "leaq 32(%[b]), %[b]\n\t"                                                               \
               "leaq 32(%[o]), %[o]\n\t"                                                               \
               "setc %[c]\n\t" NX_WORD_OPERANDS)

template <bool Sub>
unsigned add_n_asm(word* out, const word* a, const word* b, int n, unsigned carry) {
  word t0, t1;
  unsigned char c = static_cast<unsigned char>(carry);
  std::size_t rounds = static_cast<std::size_t>(n) / 8;
  if (rounds != 0) {
    if (Sub) {
      NX_WORD_ROUNDS("sbbq");
    } else {
      NX_WORD_ROUNDS("adcq");
    }
  }
  if ((n & 4) != 0) {
    if (Sub) {
      NX_WORD_FOUR("sbbq");
    } else {
      NX_WORD_FOUR("adcq");
    }
  }
  return add_n_portable<Sub>(out, a, b, n % 4, c);
}
#undef NX_WORD_FOUR
#undef NX_WORD_ROUNDS
#undef NX_WORD_OPERANDS
#undef NX_WORD_PAIR

#endif  // NX_X86_64

}  // namespace

void use_portable_loops(bool on) { g_portable_only = on; }

bool portable_loops() { return g_portable_only; }

#if NX_X86_64

word mul_1(word* r, const word* a, int n, word c) {
  return cpu().mulx && !g_portable_only ? mul_1_mulx(r, a, n, c) : mul_1_portable(r, a, n, c, 0);
}

word addmul_1(word* r, const word* a, int n, word c) {
  return cpu().adx && !g_portable_only ? addmul_1_adx(r, a, n, c) : addmul_1_portable(r, a, n, c, 0);
}

unsigned add_n(word* r, const word* a, const word* b, int n, unsigned carry) {
  return g_portable_only ? add_n_portable<false>(r, a, b, n, carry) : add_n_asm<false>(r, a, b, n, carry);
}

unsigned sub_n(word* r, const word* a, const word* b, int n, unsigned borrow) {
  return g_portable_only ? add_n_portable<true>(r, a, b, n, borrow) : add_n_asm<true>(r, a, b, n, borrow);
}

void spin_pause() { _mm_pause(); }

#else

word mul_1(word* r, const word* a, int n, word c) { return mul_1_portable(r, a, n, c, 0); }

word addmul_1(word* r, const word* a, int n, word c) { return addmul_1_portable(r, a, n, c, 0); }

unsigned add_n(word* r, const word* a, const word* b, int n, unsigned carry) {
  return add_n_portable<false>(r, a, b, n, carry);
}

unsigned sub_n(word* r, const word* a, const word* b, int n, unsigned borrow) {
  return add_n_portable<true>(r, a, b, n, borrow);
}

void spin_pause() { std::this_thread::yield(); }

#endif

unsigned add_1(word* r, const word* a, int n, unsigned carry) { return add_1_portable<false>(r, a, n, carry); }

unsigned sub_1(word* r, const word* a, int n, unsigned borrow) { return add_1_portable<true>(r, a, n, borrow); }

}  // namespace mpw
