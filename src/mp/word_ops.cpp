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

template <fuse Form>
void mul_1_combine_portable(word* r, const word* a, const word* b, int n, word c, combine_carry& st) {
  word h = st.hi, cy = st.sum;
  for (int i = 0; i < n; ++i) {
    const u128 p = static_cast<u128>(a[i]) * c + h;
    h = static_cast<word>(p >> 64);
    word x = static_cast<word>(p), y = b[i];
    if (Form == fuse::minus_product) x = ~x;
    if (Form == fuse::minus_other) y = ~y;
    const u128 s = static_cast<u128>(x) + y + cy;
    r[i] = static_cast<word>(s);
    cy = static_cast<word>(s >> 64);
  }
  st.hi = h;
  st.sum = static_cast<unsigned>(cy);
}

// No test inside: the compiler runs it on vector registers.
void shift_up_portable(word* r, const word* a, int n, int sh) {
  for (int k = 1; k < n; ++k) r[k] = a[k] << sh | a[k - 1] >> (64 - sh);
  r[0] = a[0] << sh;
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

// Valgrind runs adcx and adox but its processor reports no ADX: builds made
// for counting instructions under it define NODALIX_ASSUME_ADX, so that they
// count the loops the real processor runs.
// The same loop on 256-bit registers, where the processor has AVX2.
__attribute__((target("avx2"))) void shift_up_avx2(word* r, const word* a, int n, int sh) {
  for (int k = 1; k < n; ++k) r[k] = a[k] << sh | a[k - 1] >> (64 - sh);
  r[0] = a[0] << sh;
}

struct features {
  bool avx2 = __builtin_cpu_supports("avx2");
  bool mulx = cpu_has(8);
#ifdef NODALIX_ASSUME_ADX
  bool adx = mulx;
#else
  bool adx = cpu_has(8) && cpu_has(19);
#endif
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

// The product's chain on adcx as in addmul_1_adx, the sum's on adox; a
// complement is a not, which leaves the flags alone. Eight words a round,
// then blocks of four, two and one, each block starting from the carries
// the one before left in registers; the high halves alternate between two
// registers.
#define NX_TAKE_ADD(off, x) "adox " #off "(%[b]), %[" #x "]\n\t"
#define NX_TAKE_MINUS_PRODUCT(off, x) "notq %[" #x "]\n\t" "adox " #off "(%[b]), %[" #x "]\n\t"
#define NX_TAKE_MINUS_OTHER(off, x) "movq " #off "(%[b]), %[y]\n\t" "notq %[y]\n\t" "adox %[y], %[" #x "]\n\t"
#define NX_COMBINE_WORD(off, lo, hin, hprev, take) \
  "mulx " #off "(%[a]), %[" #lo "], %[" #hin "]\n\t" \
  "adcx %[" #hprev "], %[" #lo "]\n\t"               \
  take(off, lo)                                       \
  "movq %[" #lo "], " #off "(%[r])\n\t"
#define NX_TWO_WORDS(off0, off1, take) \
  NX_COMBINE_WORD(off0, p0, h0, hi, take) NX_COMBINE_WORD(off1, p1, hi, h0, take)
#define NX_COMBINE_ASM(body)                                                                  \
  asm volatile("movl %k[cy], %k[y]\n\t"                                                     \
               "addb $0x7f, %b[y]\n\t" /* OF = carry, CF = 0 */                             \
               body                                                                        \
               "setc %b[p0]\n\t"                                                           \
               "seto %b[y]\n\t"                                                            \
               "movzbl %b[p0], %k[p0]\n\t"                                                 \
               "addq %[p0], %[hi]\n\t" /* the high half of a product is below 2^64 - 1 */  \
               : [a] "+r"(a), [b] "+r"(b), [r] "+r"(r), [n] "+c"(rounds), [hi] "+r"(h),    \
                 [h0] "=&r"(h0), [p0] "=&q"(p0), [p1] "=&r"(p1), [y] "=&q"(y)              \
               : [cy] "r"(cy), "d"(c)                                                      \
               : "cc", "memory")
#define NX_EIGHT_LOOP(take)                                                             \
  "1:\n\t" NX_TWO_WORDS(0, 8, take) NX_TWO_WORDS(16, 24, take) NX_TWO_WORDS(32, 40, take) \
      NX_TWO_WORDS(48, 56, take)                                                        \
  "leaq 64(%[a]), %[a]\n\t"                                                             \
  "leaq 64(%[b]), %[b]\n\t"                                                             \
  "leaq 64(%[r]), %[r]\n\t"                                                             \
  "leaq -1(%[n]), %[n]\n\t"                                                             \
  "jrcxz 2f\n\t"                                                                        \
  "jmp 1b\n\t"                                                                          \
  "2:\n\t"
#define NX_FOUR(take)                                                    \
  NX_TWO_WORDS(0, 8, take) NX_TWO_WORDS(16, 24, take) "leaq 32(%[a]), %[a]\n\t" \
  "leaq 32(%[b]), %[b]\n\t"                                              \
  "leaq 32(%[r]), %[r]\n\t"
#define NX_TWO(take)                   \
  NX_TWO_WORDS(0, 8, take)             \
  "leaq 16(%[a]), %[a]\n\t"            \
  "leaq 16(%[b]), %[b]\n\t"            \
  "leaq 16(%[r]), %[r]\n\t"
#define NX_ONE(take) NX_COMBINE_WORD(0, p0, h0, hi, take) "movq %[h0], %[hi]\n\t"

template <fuse Form>
void mul_1_combine_adx(word* r, const word* a, const word* b, int n, word c, combine_carry& st) {
  word h = st.hi, h0, p0, p1, y;
  std::size_t rounds = static_cast<std::size_t>(n) / 8;
  auto blocks = [&](auto eight, auto four, auto two, auto one) {
    word cy = st.sum;
    if (rounds != 0) {
      eight(cy);
      cy = y;
    }
    if ((n & 4) != 0) {
      four(cy);
      cy = y;
    }
    if ((n & 2) != 0) {
      two(cy);
      cy = y;
    }
    if ((n & 1) != 0) {
      one(cy);
      cy = y;
    }
    st.hi = h;
    st.sum = static_cast<unsigned>(cy & 0xff);
  };
#define NX_FORM(take)                                             \
  blocks([&](word cy) { NX_COMBINE_ASM(NX_EIGHT_LOOP(take)); },   \
         [&](word cy) { NX_COMBINE_ASM(NX_FOUR(take)); },         \
         [&](word cy) { NX_COMBINE_ASM(NX_TWO(take)); },          \
         [&](word cy) { NX_COMBINE_ASM(NX_ONE(take)); })
  if (Form == fuse::add) NX_FORM(NX_TAKE_ADD);
  if (Form == fuse::minus_product) NX_FORM(NX_TAKE_MINUS_PRODUCT);
  if (Form == fuse::minus_other) NX_FORM(NX_TAKE_MINUS_OTHER);
#undef NX_FORM
  (void)h0;
  (void)p0;
  (void)p1;
}
#undef NX_ONE
#undef NX_TWO
#undef NX_FOUR
#undef NX_EIGHT_LOOP
#undef NX_COMBINE_ASM
#undef NX_TWO_WORDS
#undef NX_COMBINE_WORD
#undef NX_TAKE_MINUS_OTHER
#undef NX_TAKE_MINUS_PRODUCT
#undef NX_TAKE_ADD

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

#if NX_X86_64

using combine_loop = void (*)(word*, const word*, const word*, int, word, combine_carry&);

// The loops of the three forms, chosen at start-up and by use_portable_loops:
// an element step calls one, so it costs no test of the processor.
combine_loop g_combine[3] = {mul_1_combine_portable<fuse::add>, mul_1_combine_portable<fuse::minus_product>,
                             mul_1_combine_portable<fuse::minus_other>};

void choose_combine_loops() {
  const bool adx = cpu().adx && !g_portable_only;
  g_combine[0] = adx ? mul_1_combine_adx<fuse::add> : mul_1_combine_portable<fuse::add>;
  g_combine[1] = adx ? mul_1_combine_adx<fuse::minus_product> : mul_1_combine_portable<fuse::minus_product>;
  g_combine[2] = adx ? mul_1_combine_adx<fuse::minus_other> : mul_1_combine_portable<fuse::minus_other>;
}

const bool g_combine_chosen = (choose_combine_loops(), true);

#endif  // NX_X86_64

}  // namespace

void use_portable_loops(bool on) {
  g_portable_only = on;
#if NX_X86_64
  choose_combine_loops();
#endif
}

bool portable_loops() { return g_portable_only; }

#if NX_X86_64

word mul_1(word* r, const word* a, int n, word c) {
  return cpu().mulx && !g_portable_only ? mul_1_mulx(r, a, n, c) : mul_1_portable(r, a, n, c, 0);
}

word addmul_1(word* r, const word* a, int n, word c) {
  return cpu().adx && !g_portable_only ? addmul_1_adx(r, a, n, c) : addmul_1_portable(r, a, n, c, 0);
}

void mul_1_combine(word* r, const word* a, const word* b, int n, word c, fuse form, combine_carry& st) {
  g_combine[static_cast<int>(form)](r, a, b, n, c, st);
}

void shift_up(word* r, const word* a, int n, int sh) {
  return cpu().avx2 && !g_portable_only ? shift_up_avx2(r, a, n, sh) : shift_up_portable(r, a, n, sh);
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

void mul_1_combine(word* r, const word* a, const word* b, int n, word c, fuse form, combine_carry& st) {
  switch (form) {
    case fuse::add: return mul_1_combine_portable<fuse::add>(r, a, b, n, c, st);
    case fuse::minus_product: return mul_1_combine_portable<fuse::minus_product>(r, a, b, n, c, st);
    case fuse::minus_other: return mul_1_combine_portable<fuse::minus_other>(r, a, b, n, c, st);
  }
}

void shift_up(word* r, const word* a, int n, int sh) { shift_up_portable(r, a, n, sh); }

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
