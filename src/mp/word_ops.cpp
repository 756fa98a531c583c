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

// PREFETCHW, the prefetch that asks for a line to write (CPUID
// 0x80000001, ECX bit 8).
bool has_prefetch_for_write() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(0x80000001, &a, &b, &c, &d) != 0 && ((c >> 8) & 1) != 0;
}

// The same loop on 256-bit registers, where the processor has AVX2.
__attribute__((target("avx2"))) void shift_up_avx2(word* r, const word* a, int n, int sh) {
  for (int k = 1; k < n; ++k) r[k] = a[k] << sh | a[k - 1] >> (64 - sh);
  r[0] = a[0] << sh;
}

bool os_saves_zmm();

// Leaf 7 of cpuid, ecx bit 6: AVX512_VBMI2, whose funnel shifts move a word
// with the top bits of the word below in one instruction. It needs AVX512F
// (ebx bit 16) and the wide registers saved by the system.
bool has_funnel_shifts() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && ((c >> 6) & 1) != 0 && ((b >> 16) & 1) != 0 &&
         os_saves_zmm();
}

// Eight words an instruction: lane k is word k moved up, the top bits of
// word k - 1 funnelled in below (zero below word 0), the word below a block
// taken from the block before. The words left after the whole blocks are
// redone as the last eight, which writes some words twice with the same
// value: masked stores are slow on some processors. Fewer than nine words
// take the portable loop. (The zero-masked align keeps the compiler from
// reading an undefined register into the unmasked one.)
__attribute__((target("avx512f,avx512vbmi2"))) void shift_up_funnel(word* r, const word* a, int n, int sh) {
  if (n < 9) return shift_up_portable(r, a, n, sh);
  const __m512i count = _mm512_set1_epi64(sh);
  __m512i before = _mm512_setzero_si512();
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m512i words = _mm512_loadu_si512(a + k);
    _mm512_storeu_si512(r + k, _mm512_shldv_epi64(words, _mm512_maskz_alignr_epi64(0xFF, words, before, 7), count));
    before = words;
  }
  if (k < n)
    _mm512_storeu_si512(r + n - 8, _mm512_shldv_epi64(_mm512_loadu_si512(a + n - 8), _mm512_loadu_si512(a + n - 9), count));
}

// Valgrind runs adcx and adox but its processor reports no ADX: builds made
// for counting instructions under it define NODALIX_ASSUME_ADX, so that they
// count the loops the real processor runs.
struct features {
  bool avx2 = __builtin_cpu_supports("avx2");
  bool funnel = has_funnel_shifts();
  bool mulx = cpu_has(8);
  bool prefetchw = has_prefetch_for_write();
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

// The loops an element step runs, the three forms' and the move by bits,
// chosen at start-up and by use_portable_loops: a step calls them through
// these pointers, so it costs no test of the processor.
combine_loop g_combine[3] = {mul_1_combine_portable<fuse::add>, mul_1_combine_portable<fuse::minus_product>,
                             mul_1_combine_portable<fuse::minus_other>};

void (*g_shift_up)(word*, const word*, int, int) = shift_up_portable;

void choose_step_loops() {
  g_shift_up = g_portable_only ? shift_up_portable
               : cpu().funnel  ? shift_up_funnel
               : cpu().avx2    ? shift_up_avx2
                               : shift_up_portable;
  const bool adx = cpu().adx && !g_portable_only;
  g_combine[0] = adx ? mul_1_combine_adx<fuse::add> : mul_1_combine_portable<fuse::add>;
  g_combine[1] = adx ? mul_1_combine_adx<fuse::minus_product> : mul_1_combine_portable<fuse::minus_product>;
  g_combine[2] = adx ? mul_1_combine_adx<fuse::minus_other> : mul_1_combine_portable<fuse::minus_other>;
}

const bool g_loops_chosen = (choose_step_loops(), true);

#endif  // NX_X86_64

}  // namespace

void use_portable_loops(bool on) {
  g_portable_only = on;
#if NX_X86_64
  choose_step_loops();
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

combine_loop combine_loop_for(fuse form) { return g_combine[static_cast<int>(form)]; }

void shift_up(word* r, const word* a, int n, int sh) { g_shift_up(r, a, n, sh); }

shift_loop shift_loop_for() { return g_shift_up; }

unsigned add_n(word* r, const word* a, const word* b, int n, unsigned carry) {
  return g_portable_only ? add_n_portable<false>(r, a, b, n, carry) : add_n_asm<false>(r, a, b, n, carry);
}

unsigned sub_n(word* r, const word* a, const word* b, int n, unsigned borrow) {
  return g_portable_only ? add_n_portable<true>(r, a, b, n, borrow) : add_n_asm<true>(r, a, b, n, borrow);
}

void spin_pause() { _mm_pause(); }

void prefetch_for_write(const void* p, std::size_t bytes) {
  if (!cpu().prefetchw) return;
  const char* from = static_cast<const char*>(p);
  for (std::size_t at = 0; at < bytes; at += 64) asm volatile("prefetchw %0" : : "m"(*(from + at)));
}

#else

word mul_1(word* r, const word* a, int n, word c) { return mul_1_portable(r, a, n, c, 0); }

word addmul_1(word* r, const word* a, int n, word c) { return addmul_1_portable(r, a, n, c, 0); }

combine_loop combine_loop_for(fuse form) {
  switch (form) {
    case fuse::add: return mul_1_combine_portable<fuse::add>;
    case fuse::minus_product: return mul_1_combine_portable<fuse::minus_product>;
    case fuse::minus_other: break;
  }
  return mul_1_combine_portable<fuse::minus_other>;
}

void shift_up(word* r, const word* a, int n, int sh) { shift_up_portable(r, a, n, sh); }

shift_loop shift_loop_for() { return shift_up_portable; }

unsigned add_n(word* r, const word* a, const word* b, int n, unsigned carry) {
  return add_n_portable<false>(r, a, b, n, carry);
}

unsigned sub_n(word* r, const word* a, const word* b, int n, unsigned borrow) {
  return add_n_portable<true>(r, a, b, n, borrow);
}

void spin_pause() { std::this_thread::yield(); }

void prefetch_for_write(const void* p, std::size_t bytes) {
  const char* from = static_cast<const char*>(p);
  for (std::size_t at = 0; at < bytes; at += 64) __builtin_prefetch(from + at, 1);
}

#endif

unsigned add_1(word* r, const word* a, int n, unsigned carry) { return add_1_portable<false>(r, a, n, carry); }

unsigned sub_1(word* r, const word* a, int n, unsigned borrow) { return add_1_portable<true>(r, a, n, borrow); }

}  // namespace mpw

// ==== Schoolbook products, the division's row step, digit packing ==============
// mul_basecase and sqr_basecase on the portable rows, mulx rows two words of
// b a pass, or the 52-bit multiply-adds of AVX-512 IFMA; submul_1 on mulx
// with two flag chains; pack_digits31 and unpack_digits31 on AVX-512.
#include <algorithm>
#include <cstring>

namespace mpw {
namespace {

product_loops g_product_cap = product_loops::ifma;

// The products a[i] a[j], i < j, at i + j in r[0..2n) for n >= 2, by rows of
// mul1 and addmul1.
template <class Mul1, class AddMul1>
void triangle(word* r, const word* a, int n, Mul1 mul1, AddMul1 addmul1) {
  r[0] = 0;
  r[n] = mul1(r + 1, a + 1, n - 1, a[0]);
  for (int i = 1; i + 1 < n; ++i) r[n + i] = addmul1(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
  r[2 * n - 1] = 0;
}

// r[0..2n) = 2 r + the squares a[i]^2 at 2i, in one pass: the triangle
// doubled and the diagonal added.
void double_add_squares(word* r, const word* a, int n) {
  word top = 0, c = 0;
  for (int i = 0; i < n; ++i) {
    const word x0 = r[2 * i], x1 = r[2 * i + 1];
    const word d0 = (x0 << 1) | top, d1 = (x1 << 1) | (x0 >> 63);
    top = x1 >> 63;
    const u128 p = static_cast<u128>(a[i]) * a[i];
    const u128 s0 = static_cast<u128>(d0) + static_cast<word>(p) + c;
    const u128 s1 = static_cast<u128>(d1) + static_cast<word>(p >> 64) + static_cast<word>(s0 >> 64);
    r[2 * i] = static_cast<word>(s0);
    r[2 * i + 1] = static_cast<word>(s1);
    c = static_cast<word>(s1 >> 64);
  }
}

void sqr_one(word* r, word a) {
  const u128 p = static_cast<u128>(a) * a;
  r[0] = static_cast<word>(p);
  r[1] = static_cast<word>(p >> 64);
}

word submul_1_portable(word* r, const word* a, int n, word c, word borrow) {
  for (int i = 0; i < n; ++i) {
    const u128 p = static_cast<u128>(a[i]) * c + borrow;
    const word lo = static_cast<word>(p);
    const word x = r[i];
    r[i] = x - lo;
    borrow = static_cast<word>(p >> 64) + static_cast<word>(x < lo);
  }
  return borrow;
}

void pack_digits31_portable(word* w, const std::uint32_t* d, int dn) {
  int wi = 0, bits = 0;
  word acc = 0;
  for (int i = 0; i < dn; ++i) {
    const word x = d[i];
    acc |= x << bits;
    bits += 31;
    if (bits >= 64) {
      w[wi++] = acc;
      bits -= 64;
      acc = bits > 0 ? x >> (31 - bits) : 0;
    }
  }
  if (bits > 0) w[wi] = acc;
}

void unpack_digits31_portable(std::uint32_t* d, int dn, const word* w, int wn) {
  for (int j = 0; j < dn; ++j) {
    const std::int64_t pos = std::int64_t{31} * j;
    const std::int64_t q = pos >> 6;
    const int r = static_cast<int>(pos & 63);
    if (q >= wn) {
      d[j] = 0;
      continue;
    }
    word x = w[q] >> r;
    if (r > 64 - 31 && q + 1 < wn) x |= w[q + 1] << (64 - r);
    d[j] = static_cast<std::uint32_t>(x & 0x7FFFFFFFu);
  }
}

void mul_rows_portable(word* r, const word* a, int an, const word* b, int bn) {
  r[an] = mul_1_portable(r, a, an, b[0], 0);
  for (int j = 1; j < bn; ++j) r[an + j] = addmul_1_portable(r + j, a, an, b[j], 0);
}

void sqr_rows_portable(word* r, const word* a, int n) {
  if (n == 1) return sqr_one(r, a[0]);
  triangle(r, a, n, [](word* t, const word* x, int m, word c) { return mul_1_portable(t, x, m, c, 0); },
           [](word* t, const word* x, int m, word c) { return addmul_1_portable(t, x, m, c, 0); });
  double_add_squares(r, a, n);
}

#if NX_X86_64

// Leaf 7 of cpuid: AVX512F is bit 16 of ebx, AVX512IFMA bit 21. The wide
// registers also need the system to save them: bit 27 of ecx in leaf 1
// (OSXSAVE), then XCR0 with the SSE, AVX and three AVX-512 state bits.
bool os_saves_zmm() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || ((c >> 27) & 1) == 0) return false;
  unsigned lo = 0, hi = 0;
  asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (lo & 0xE6u) == 0xE6u;
}

product_loops detect_product_loops() {
  if (!cpu_has(8)) return product_loops::portable;
  if (cpu_has(16) && cpu_has(21) && os_saves_zmm()) return product_loops::ifma;
  return product_loops::mulx;
}

product_loops best_kind() {
  static const product_loops known = detect_product_loops();
  return known;
}

// ---- mulx rows ----
// r[0..n) += a[0..n) * (u0 + u1 beta): r[n] is written and the word above
// it returned. Each position adds r[i] and the two products of a[i] into
// three words with short add/adc chains that start afresh (no carry flag
// lives across positions), then into the two words carried from the
// position before. The carried words rotate through three registers, so
// the loop takes three positions a round; a shorter first round enters
// the loop in the middle.
#define NX_ROW2_SLOT(off, C0, C1, H1)             \
  "movq " #off "(%[a],%[i],8), %%rdx\n\t"       \
  "mulx %[u0], %[l0], %[h0]\n\t"                \
  "mulx %[u1], %[l1], %[" #H1 "]\n\t"           \
  "addq " #off "(%[r],%[i],8), %[l0]\n\t"       \
  "adcq %[h0], %[l1]\n\t"                       \
  "adcq $0, %[" #H1 "]\n\t"                     \
  "addq %[l0], %[" #C0 "]\n\t"                  \
  "adcq %[l1], %[" #C1 "]\n\t"                  \
  "adcq $0, %[" #H1 "]\n\t"                     \
  "movq %[" #C0 "], " #off "(%[r],%[i],8)\n\t"

word addmul_2_mulx(word* r, const word* a, int n, word u0, word u1) {
  const long skip = (3 - n % 3) % 3;  // slots of the first round left out
  long i = -(static_cast<long>(n) + skip);
  const word* ae = a + n;
  word* re = r + n;
  word l0 = static_cast<word>(skip), h0, l1, x, y, z;
  // The carried pair is (x, y) entering slot 0, (y, z) slot 1, (z, x) slot 2.
  asm volatile(
      "cmpq $1, %[l0]\n\t"
      "je 11f\n\t"
      "ja 12f\n\t"
      "xorl %k[x], %k[x]\n\t"
      "xorl %k[y], %k[y]\n\t"
      "jmp 20f\n\t"
      "11:\n\t"
      "xorl %k[y], %k[y]\n\t"
      "xorl %k[z], %k[z]\n\t"
      "jmp 21f\n\t"
      "12:\n\t"
      "xorl %k[z], %k[z]\n\t"
      "xorl %k[x], %k[x]\n\t"
      "jmp 22f\n\t"
      "20:\n\t" NX_ROW2_SLOT(0, x, y, z)
      "21:\n\t" NX_ROW2_SLOT(8, y, z, x)
      "22:\n\t" NX_ROW2_SLOT(16, z, x, y)
      "addq $3, %[i]\n\t"
      "jnz 20b\n\t"
      : [i] "+r"(i), [l0] "+&r"(l0), [h0] "=&r"(h0), [l1] "=&r"(l1), [x] "=&r"(x), [y] "=&r"(y),
        [z] "=&r"(z)
      : [a] "r"(ae), [r] "r"(re), [u0] "r"(u0), [u1] "r"(u1)
      : "rdx", "cc", "memory");
  re[0] = x;
  return y;
}
#undef NX_ROW2_SLOT

// The product's words carry on the carry flag (adcx), and r takes the
// complement of each on the overflow flag (adox): r + ~p + 1 = r - p, with
// the overflow flag set at the start for the + 1. sbb would clobber the
// overflow flag, so the subtraction is an addition.
word submul_1_adx(word* r, const word* a, int n, word c) {
  word high = 0;
  std::size_t pairs = static_cast<std::size_t>(n) / 2;
  if (pairs != 0) {
    word l0, h0, l1;
    unsigned char cf, of;
    asm volatile(
        "movabsq $0x7fffffffffffffff, %[l0]\n\t"
        "addq $1, %[l0]\n\t"  // carry flag clear, overflow flag set
        "1:\n\t"
        "mulx (%[a]), %[l0], %[h0]\n\t"
        "adcx %[hi], %[l0]\n\t"
        "notq %[l0]\n\t"
        "adox (%[r]), %[l0]\n\t"
        "movq %[l0], (%[r])\n\t"
        "mulx 8(%[a]), %[l1], %[hi]\n\t"
        "adcx %[h0], %[l1]\n\t"
        "notq %[l1]\n\t"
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
    // the product's next word, plus the borrow: no overflow carried out of r
    high += static_cast<word>(cf) + static_cast<word>(of == 0);
  }
  return submul_1_portable(r, a, n % 2, c, high);
}

void mul_rows_mulx(word* r, const word* a, int an, const word* b, int bn) {
  r[an] = mul_1_mulx(r, a, an, b[0]);
  int j = 1;
  for (; j + 1 < bn; j += 2) r[an + j + 1] = addmul_2_mulx(r + j, a, an, b[j], b[j + 1]);
  if (j < bn) r[an + j] = addmul_1(r + j, a, an, b[j]);
}

void sqr_rows_mulx(word* r, const word* a, int n) {
  if (n == 1) return sqr_one(r, a[0]);
  triangle(r, a, n, mul_1_mulx, addmul_1);
  double_add_squares(r, a, n);
}

// ---- 52-bit multiply-adds ----
// The operands are cut into 52-bit limbs (13 words make 16 limbs). Column c
// of the product sums the low 52 bits of the products A_i B_j with i + j = c
// and the high 52 bits of those with i + j = c - 1; eight columns a
// register, 32 columns a block, B_j broadcast against A at the block's
// offset (A is padded with zeros so that every load is whole). A column
// stays below 2^63 for up to 2^10 limbs a side (a piece has at most 316). Each block's columns are then split at bit 52 and the
// parts above carried one column up; a column that still reaches 2^52 (rare)
// sends the product through one scalar carry pass before the limbs are
// packed back into words.

#define NX_IFMA __attribute__((target("avx512f,avx512ifma")))

// GCC 12 takes the undefined vectors inside its own shift and align
// intrinsics for uninitialised values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

constexpr word kLimbMask = (word{1} << 52) - 1;

// Where the lanes of a 13-word group find their bits: limb i of the group
// is bits 52 i..52 i + 51, word j bits 64 j..64 j + 63.
struct limb_tables {
  alignas(64) long long in_q0[16], in_q1[16], in_s0[16], in_s1[16];
  alignas(64) long long out_k0[16], out_k1[16], out_k2[16], out_t0[16], out_t1[16], out_t2[16];
  constexpr limb_tables()
      : in_q0{}, in_q1{}, in_s0{}, in_s1{}, out_k0{}, out_k1{}, out_k2{}, out_t0{}, out_t1{}, out_t2{} {
    for (int i = 0; i < 16; ++i) {
      const int q = 52 * i / 64, s = 52 * i % 64;
      in_q0[i] = q;
      in_q1[i] = q + 1 > 12 ? 12 : q + 1;  // limb 15 needs no bits of word 13
      in_s0[i] = s;
      in_s1[i] = 64 - s;  // a shift by 64 gives 0
    }
    for (int j = 0; j < 16; ++j) {
      const int k = 64 * j / 52, t = 64 * j % 52;
      const bool word_of_group = j < 13;
      out_k0[j] = word_of_group ? k : 0;
      out_k1[j] = word_of_group ? k + 1 : 0;
      out_k2[j] = word_of_group && k + 2 < 16 ? k + 2 : 0;
      out_t0[j] = word_of_group ? t : 64;
      out_t1[j] = word_of_group ? 52 - t : 64;
      out_t2[j] = word_of_group && k + 2 < 16 ? 104 - t : 64;
    }
  }
};
constexpr limb_tables kLimbs;

inline int limbs_for_words(int n) { return (64 * n + 51) / 52; }
// Limbs written for n words: whole groups of 16.
inline int limb_span(int n) { return (n + 12) / 13 * 16; }

NX_IFMA inline __mmask8 first_lanes(int n) {
  return n >= 8 ? static_cast<__mmask8>(0xFF) : n <= 0 ? static_cast<__mmask8>(0) : static_cast<__mmask8>((1u << n) - 1);
}

// out[0..limb_span(n)) = the limbs of a[0..n), zeros above.
NX_IFMA void words_to_limbs(word* out, const word* a, int n) {
  const __m512i q0a = _mm512_load_si512(kLimbs.in_q0), q0b = _mm512_load_si512(kLimbs.in_q0 + 8);
  const __m512i q1a = _mm512_load_si512(kLimbs.in_q1), q1b = _mm512_load_si512(kLimbs.in_q1 + 8);
  const __m512i s0a = _mm512_load_si512(kLimbs.in_s0), s0b = _mm512_load_si512(kLimbs.in_s0 + 8);
  const __m512i s1a = _mm512_load_si512(kLimbs.in_s1), s1b = _mm512_load_si512(kLimbs.in_s1 + 8);
  const __m512i mask = _mm512_set1_epi64(static_cast<long long>(kLimbMask));
  for (int w = 0, l = 0; w < n; w += 13, l += 16) {
    const int left = n - w;
    const __m512i lo = _mm512_maskz_loadu_epi64(first_lanes(left), a + w);
    const __m512i hi = _mm512_maskz_loadu_epi64(first_lanes(std::min(left, 13) - 8), a + w + 8);
    __m512i x = _mm512_srlv_epi64(_mm512_permutex2var_epi64(lo, q0a, hi), s0a);
    x = _mm512_or_si512(x, _mm512_sllv_epi64(_mm512_permutex2var_epi64(lo, q1a, hi), s1a));
    _mm512_storeu_si512(out + l, _mm512_and_si512(x, mask));
    x = _mm512_srlv_epi64(_mm512_permutex2var_epi64(lo, q0b, hi), s0b);
    x = _mm512_or_si512(x, _mm512_sllv_epi64(_mm512_permutex2var_epi64(lo, q1b, hi), s1b));
    _mm512_storeu_si512(out + l + 8, _mm512_and_si512(x, mask));
  }
}

// r[0..rn) = the limbs L (each below 2^52; limb_span(rn) of them readable).
NX_IFMA void limbs_to_words(word* r, int rn, const word* L) {
  const __m512i k0a = _mm512_load_si512(kLimbs.out_k0), k0b = _mm512_load_si512(kLimbs.out_k0 + 8);
  const __m512i k1a = _mm512_load_si512(kLimbs.out_k1), k1b = _mm512_load_si512(kLimbs.out_k1 + 8);
  const __m512i k2a = _mm512_load_si512(kLimbs.out_k2), k2b = _mm512_load_si512(kLimbs.out_k2 + 8);
  const __m512i t0a = _mm512_load_si512(kLimbs.out_t0), t0b = _mm512_load_si512(kLimbs.out_t0 + 8);
  const __m512i t1a = _mm512_load_si512(kLimbs.out_t1), t1b = _mm512_load_si512(kLimbs.out_t1 + 8);
  const __m512i t2a = _mm512_load_si512(kLimbs.out_t2), t2b = _mm512_load_si512(kLimbs.out_t2 + 8);
  for (int w = 0, l = 0; w < rn; w += 13, l += 16) {
    const __m512i lo = _mm512_loadu_si512(L + l), hi = _mm512_loadu_si512(L + l + 8);
    __m512i x = _mm512_srlv_epi64(_mm512_permutex2var_epi64(lo, k0a, hi), t0a);
    x = _mm512_or_si512(x, _mm512_sllv_epi64(_mm512_permutex2var_epi64(lo, k1a, hi), t1a));
    x = _mm512_or_si512(x, _mm512_sllv_epi64(_mm512_permutex2var_epi64(lo, k2a, hi), t2a));
    __m512i y = _mm512_srlv_epi64(_mm512_permutex2var_epi64(lo, k0b, hi), t0b);
    y = _mm512_or_si512(y, _mm512_sllv_epi64(_mm512_permutex2var_epi64(lo, k1b, hi), t1b));
    y = _mm512_or_si512(y, _mm512_sllv_epi64(_mm512_permutex2var_epi64(lo, k2b, hi), t2b));
    const int left = rn - w;
    _mm512_mask_storeu_epi64(r + w, first_lanes(left), x);
    _mm512_mask_storeu_epi64(r + w + 8, first_lanes(std::min(left, 13) - 8), y);
  }
}

// The column sums of one block: lo[t] and hi[t] for columns c0 + 8t.. of
// the low and high halves of the products.
struct column_block {
  __m512i lo[4], hi[4];
};

// Columns c0..c0+31 from the products A_(c-j) B_j for j in [j0, j1): A is
// read at p - j for p = A + c0, every lane (the padding gives zeros).
NX_IFMA __attribute__((always_inline)) inline void block_products(column_block& s, const word* p, const word* B,
                                                                  int j0, int j1) {
  __m512i l0 = s.lo[0], l1 = s.lo[1], l2 = s.lo[2], l3 = s.lo[3];
  __m512i h0 = s.hi[0], h1 = s.hi[1], h2 = s.hi[2], h3 = s.hi[3];
  for (int j = j0; j < j1; ++j) {
    const __m512i bj = _mm512_set1_epi64(static_cast<long long>(B[j]));
    const word* x = p - j;
    const __m512i x0 = _mm512_loadu_si512(x), x1 = _mm512_loadu_si512(x + 8);
    const __m512i x2 = _mm512_loadu_si512(x + 16), x3 = _mm512_loadu_si512(x + 24);
    l0 = _mm512_madd52lo_epu64(l0, x0, bj);
    h0 = _mm512_madd52hi_epu64(h0, x0, bj);
    l1 = _mm512_madd52lo_epu64(l1, x1, bj);
    h1 = _mm512_madd52hi_epu64(h1, x1, bj);
    l2 = _mm512_madd52lo_epu64(l2, x2, bj);
    h2 = _mm512_madd52hi_epu64(h2, x2, bj);
    l3 = _mm512_madd52lo_epu64(l3, x3, bj);
    h3 = _mm512_madd52hi_epu64(h3, x3, bj);
  }
  s = column_block{{l0, l1, l2, l3}, {h0, h1, h2, h3}};
}

// One row j of a block on the registers Lo..Hi only, for rows where the
// others would see nothing but padding.
template <int Lo, int Hi>
NX_IFMA __attribute__((always_inline)) inline void row_products(column_block& s, const word* x, word b) {
  const __m512i bj = _mm512_set1_epi64(static_cast<long long>(b));
  if constexpr (Lo <= 0 && 0 <= Hi) {
    const __m512i x0 = _mm512_loadu_si512(x);
    s.lo[0] = _mm512_madd52lo_epu64(s.lo[0], x0, bj);
    s.hi[0] = _mm512_madd52hi_epu64(s.hi[0], x0, bj);
  }
  if constexpr (Lo <= 1 && 1 <= Hi) {
    const __m512i x1 = _mm512_loadu_si512(x + 8);
    s.lo[1] = _mm512_madd52lo_epu64(s.lo[1], x1, bj);
    s.hi[1] = _mm512_madd52hi_epu64(s.hi[1], x1, bj);
  }
  if constexpr (Lo <= 2 && 2 <= Hi) {
    const __m512i x2 = _mm512_loadu_si512(x + 16);
    s.lo[2] = _mm512_madd52lo_epu64(s.lo[2], x2, bj);
    s.hi[2] = _mm512_madd52hi_epu64(s.hi[2], x2, bj);
  }
  if constexpr (Lo <= 3 && 3 <= Hi) {
    const __m512i x3 = _mm512_loadu_si512(x + 24);
    s.lo[3] = _mm512_madd52lo_epu64(s.lo[3], x3, bj);
    s.hi[3] = _mm512_madd52hi_epu64(s.hi[3], x3, bj);
  }
}

// One row of a square's block near the diagonal: only the lanes of
// `lanes` (bit 8 t + l for lane l of register t) are above it.
NX_IFMA __attribute__((always_inline)) inline void diagonal_row(column_block& s, const word* x, word b,
                                                                unsigned lanes) {
  const __m512i bj = _mm512_set1_epi64(static_cast<long long>(b));
  const __m512i x0 = _mm512_maskz_loadu_epi64(static_cast<__mmask8>(lanes), x);
  const __m512i x1 = _mm512_maskz_loadu_epi64(static_cast<__mmask8>(lanes >> 8), x + 8);
  const __m512i x2 = _mm512_maskz_loadu_epi64(static_cast<__mmask8>(lanes >> 16), x + 16);
  const __m512i x3 = _mm512_maskz_loadu_epi64(static_cast<__mmask8>(lanes >> 24), x + 24);
  s.lo[0] = _mm512_madd52lo_epu64(s.lo[0], x0, bj);
  s.hi[0] = _mm512_madd52hi_epu64(s.hi[0], x0, bj);
  s.lo[1] = _mm512_madd52lo_epu64(s.lo[1], x1, bj);
  s.hi[1] = _mm512_madd52hi_epu64(s.hi[1], x1, bj);
  s.lo[2] = _mm512_madd52lo_epu64(s.lo[2], x2, bj);
  s.hi[2] = _mm512_madd52hi_epu64(s.hi[2], x2, bj);
  s.lo[3] = _mm512_madd52lo_epu64(s.lo[3], x3, bj);
  s.hi[3] = _mm512_madd52hi_epu64(s.hi[3], x3, bj);
}

// Rows j0..j0 + 7 on Lo..Hi, straight through.
template <int Lo, int Hi>
NX_IFMA __attribute__((always_inline)) inline void eight_rows(column_block& s, const word* p, const word* B, int j0) {
  row_products<Lo, Hi>(s, p - j0, B[j0]);
  row_products<Lo, Hi>(s, p - j0 - 1, B[j0 + 1]);
  row_products<Lo, Hi>(s, p - j0 - 2, B[j0 + 2]);
  row_products<Lo, Hi>(s, p - j0 - 3, B[j0 + 3]);
  row_products<Lo, Hi>(s, p - j0 - 4, B[j0 + 4]);
  row_products<Lo, Hi>(s, p - j0 - 5, B[j0 + 5]);
  row_products<Lo, Hi>(s, p - j0 - 6, B[j0 + 6]);
  row_products<Lo, Hi>(s, p - j0 - 7, B[j0 + 7]);
}

// Rows j0..j1 of the block at column c0 (A of la limbs read at p - j).
// Register t holds i = c0 + 8 t + l - j, so it sees only padding while
// j < c0 + 8 t - la + 1 (i past A's top) and once j > c0 + 8 t + 7 (i below
// 0). Where those stretches are whole (24 rows at either end) they run on
// the registers that see limbs only; the rest on all four. The sums live in
// a local block: the vector type may alias the limbs, so sums kept behind
// the reference would be stored after every step.
NX_IFMA inline void block_rows(column_block& sums, const word* p, const word* B, int c0, int la, int j0, int j1) {
  column_block s = sums;
  if (la >= 32 && j0 == c0 - la + 1 && j1 >= j0 + 24) {
    eight_rows<0, 0>(s, p, B, j0);
    eight_rows<0, 1>(s, p, B, j0 + 8);
    eight_rows<0, 2>(s, p, B, j0 + 16);
    j0 += 24;
  }
  if (la >= 32 && j1 == c0 + 32 && j0 <= c0 + 8) {
    eight_rows<1, 3>(s, p, B, c0 + 8);
    eight_rows<2, 3>(s, p, B, c0 + 16);
    eight_rows<3, 3>(s, p, B, c0 + 24);
    j1 = c0 + 8;
  }
  block_products(s, p, B, j0, j1);
  sums = s;
}

// Joins the halves of a block into columns (the high half of column c - 1
// comes from the top lane of `hi` for the first), doubles them for a square
// and adds `extra`, splits each at bit 52 with the part above moved up a
// column (through `mid`), and stores the 32 limbs at out; `over` gathers
// the lanes whose limb still reaches 2^52.
struct column_carries {
  __m512i hi, mid;
  __mmask8 over;
};

template <bool Double>
NX_IFMA inline void store_block(const column_block& s, const __m512i* extra, column_carries& cc, word* out) {
  const __m512i mask = _mm512_set1_epi64(static_cast<long long>(kLimbMask));
  const __m512i above = _mm512_set1_epi64(static_cast<long long>(~kLimbMask));
  __m512i prev_hi = cc.hi;
  for (int t = 0; t < 4; ++t) {
    __m512i v = _mm512_add_epi64(s.lo[t], _mm512_alignr_epi64(s.hi[t], prev_hi, 7));
    prev_hi = s.hi[t];
    if (Double) v = _mm512_add_epi64(_mm512_slli_epi64(v, 1), extra[t]);
    const __m512i mid = _mm512_srli_epi64(v, 52);
    const __m512i limb = _mm512_add_epi64(_mm512_and_si512(v, mask), _mm512_alignr_epi64(mid, cc.mid, 7));
    cc.mid = mid;
    cc.over |= _mm512_test_epi64_mask(limb, above);
    _mm512_storeu_si512(out + 8 * t, limb);
  }
  cc.hi = prev_hi;
}

// Limbs of the product that may reach 2^52 carried up, when any do.
void settle_limbs(word* C, int nc, bool over) {
  if (!over) return;
  word c = 0;
  for (int k = 0; k < nc; ++k) {
    const word s = C[k] + c;
    C[k] = s & kLimbMask;
    c = s >> 52;
  }
}

// The largest operand, in words, that the limb products take in one piece.
constexpr int kLimbPieceWords = 256;
constexpr int kPieceLimbs = (kLimbPieceWords + 12) / 13 * 16;  // limb_span of a piece
constexpr int kPad = 32;  // zero limbs on either side of A

// r[0..an+bn) = a * b for 1 <= an, bn <= kLimbPieceWords (either may be longer).
NX_IFMA void mul_limbs(word* r, const word* a, int an, const word* b, int bn) {
  alignas(64) word A[kPad + kPieceLimbs + kPad + 8];
  alignas(64) word B[kPieceLimbs];
  alignas(64) word C[2 * kPieceLimbs + 64];
  const int la = limbs_for_words(an), lb = limbs_for_words(bn);
  const int rn = an + bn, nc = la + lb;
  word* A0 = A + kPad;
  std::memset(A, 0, sizeof(word) * kPad);
  words_to_limbs(A0, a, an);
  std::memset(A0 + limb_span(an), 0, sizeof(word) * (kPad + 8));
  words_to_limbs(B, b, bn);
  column_carries cc{_mm512_setzero_si512(), _mm512_setzero_si512(), 0};
  int c0 = 0;
  for (; c0 < nc; c0 += 32) {
    column_block s{};
    block_rows(s, A0 + c0, B, c0, la, std::max(0, c0 - la + 1), std::min(lb, c0 + 32));
    store_block<false>(s, nullptr, cc, C + c0);
  }
  for (int k = c0; k < limb_span(rn); ++k) C[k] = 0;
  settle_limbs(C, nc, cc.over != 0);
  limbs_to_words(r, rn, C);
}

// r[0..2n) = a^2 for 1 <= n <= kLimbPieceWords: the products A_i A_j with
// i > j once (the lanes at and below the diagonal masked out as they come
// near it), doubled, and the squares A_i^2 added.
NX_IFMA void sqr_limbs(word* r, const word* a, int n) {
  alignas(64) word A[kPad + kPieceLimbs + kPad + 8];
  alignas(64) word C[2 * kPieceLimbs + 64];
  const int la = limbs_for_words(n);
  const int nc = 2 * la;
  word* A0 = A + kPad;
  std::memset(A, 0, sizeof(word) * kPad);
  words_to_limbs(A0, a, n);
  std::memset(A0 + limb_span(n), 0, sizeof(word) * (kPad + 8));
  // (lo, hi) lanes interleaved: columns 2i and 2i + 1
  const __m512i even = _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0);
  const __m512i odd = _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4);
  const __m512i zero = _mm512_setzero_si512();
  column_carries cc{_mm512_setzero_si512(), _mm512_setzero_si512(), 0};
  int c0 = 0;
  for (; c0 < nc; c0 += 32) {
    column_block s{};
    const word* p = A0 + c0;
    // lanes l of row j hold i = c0 + l - j; all above the diagonal while
    // 2 j < c0, some while 2 j < c0 + 31
    const int jlo = std::max(0, c0 - la + 1);
    const int jfull = std::min((c0 + 1) / 2, la);
    const int jend = std::min((c0 + 30) / 2 + 1, la);
    block_products(s, p, A0, jlo, jfull);
    for (int j = std::max(jlo, jfull); j < jend; ++j) diagonal_row(s, p - j, A0[j], ~0u << (2 * j - c0 + 1));
    const __m512i d0 = _mm512_loadu_si512(A0 + c0 / 2), d1 = _mm512_loadu_si512(A0 + c0 / 2 + 8);
    const __m512i l0 = _mm512_madd52lo_epu64(zero, d0, d0), h0 = _mm512_madd52hi_epu64(zero, d0, d0);
    const __m512i l1 = _mm512_madd52lo_epu64(zero, d1, d1), h1 = _mm512_madd52hi_epu64(zero, d1, d1);
    const __m512i squares[4] = {_mm512_permutex2var_epi64(l0, even, h0), _mm512_permutex2var_epi64(l0, odd, h0),
                                _mm512_permutex2var_epi64(l1, even, h1), _mm512_permutex2var_epi64(l1, odd, h1)};
    store_block<true>(s, squares, cc, C + c0);
  }
  for (int k = c0; k < limb_span(2 * n); ++k) C[k] = 0;
  settle_limbs(C, nc, cc.over != 0);
  limbs_to_words(r, 2 * n, C);
}

// Below these sizes the mulx rows are faster than the limb products.
constexpr int kLimbMulMin = 10;
constexpr int kLimbSqrMin = 16;

// Operands longer than a piece: the product of each pair of pieces added at
// its place.
void mul_limbs_pieces(word* r, const word* a, int an, const word* b, int bn) {
  if (an <= kLimbPieceWords && bn <= kLimbPieceWords) return mul_limbs(r, a, an, b, bn);
  std::memset(r, 0, sizeof(word) * static_cast<std::size_t>(an + bn));
  word t[2 * kLimbPieceWords];
  for (int j = 0; j < bn; j += kLimbPieceWords) {
    const int bl = std::min(kLimbPieceWords, bn - j);
    for (int i = 0; i < an; i += kLimbPieceWords) {
      const int al = std::min(kLimbPieceWords, an - i);
      mul_limbs(t, a + i, al, b + j, bl);
      word* at = r + i + j;
      const unsigned c = add_n(at, at, t, al + bl, 0);
      add_1(at + al + bl, at + al + bl, an + bn - (i + j + al + bl), c);
    }
  }
}

// ---- 31-bit digits ----
// Eight digits (248 bits) a step out of the words: digit j of a step
// starting at bit 248 g lies at bit 56 g mod 64 + 31 j of the eight words
// loaded from bit 248 g down to a word; the pattern repeats every eight
// steps (31 words).
struct digit_tables {
  alignas(64) long long q0[8][8], q1[8][8], s0[8][8], s1[8][8];
  constexpr digit_tables() : q0{}, q1{}, s0{}, s1{} {
    for (int ph = 0; ph < 8; ++ph) {
      const int o = 248 * ph % 64;
      for (int j = 0; j < 8; ++j) {
        const int bit = o + 31 * j;
        q0[ph][j] = bit / 64;
        q1[ph][j] = bit / 64 + 1;
        s0[ph][j] = bit % 64;
        s1[ph][j] = 64 - bit % 64;
      }
    }
  }
};
constexpr digit_tables kDigits;

NX_IFMA void unpack_digits31_wide(std::uint32_t* d, int dn, const word* w, int wn) {
  const __m512i mask = _mm512_set1_epi64(0x7FFFFFFF);
  for (int k = 0, g = 0; k < dn; k += 8, ++g) {
    const std::int64_t q = std::int64_t{248} * g >> 6;
    const int ph = g & 7;
    const __m512i v = _mm512_maskz_loadu_epi64(first_lanes(static_cast<int>(std::min<std::int64_t>(wn - q, 8))), w + q);
    __m512i x = _mm512_srlv_epi64(_mm512_permutexvar_epi64(_mm512_load_si512(kDigits.q0[ph]), v),
                                  _mm512_load_si512(kDigits.s0[ph]));
    x = _mm512_or_si512(x, _mm512_sllv_epi64(_mm512_permutexvar_epi64(_mm512_load_si512(kDigits.q1[ph]), v),
                                             _mm512_load_si512(kDigits.s1[ph])));
    _mm512_mask_cvtepi64_storeu_epi32(d + k, first_lanes(dn - k), _mm512_and_si512(x, mask));
  }
}

// Eight words (512 bits, 16 16/31 digits) a step: word l starts in digit k_l
// at bit t_l of it, and takes digits k_l..k_l + 3 shifted into place. The
// lanes' (k, t) move on by (16, 16) a step, with a carry when t passes 31.
NX_IFMA void pack_digits31_wide(word* w, const std::uint32_t* d, int dn) {
  const int wn = static_cast<int>((std::int64_t{31} * dn + 63) / 64);
  __m512i k = _mm512_set_epi64(448 / 31, 384 / 31, 320 / 31, 256 / 31, 192 / 31, 128 / 31, 64 / 31, 0);
  __m512i t = _mm512_set_epi64(448 % 31, 384 % 31, 320 % 31, 256 % 31, 192 % 31, 128 % 31, 64 % 31, 0);
  const __m512i low32 = _mm512_set1_epi64(0xFFFFFFFF);
  const __m512i sixteen = _mm512_set1_epi64(16), thirty_one = _mm512_set1_epi64(31), one = _mm512_set1_epi64(1);
  std::int64_t k0 = 0, t0 = 0;  // lane 0's
  for (int wi = 0; wi < wn; wi += 8) {
    const int left = static_cast<int>(std::min<std::int64_t>(dn - k0, 32));
    const __mmask16 m0 = left >= 16 ? 0xFFFF : left <= 0 ? 0 : static_cast<__mmask16>((1u << left) - 1);
    const __mmask16 m1 = left >= 32 ? 0xFFFF : left <= 16 ? 0 : static_cast<__mmask16>((1u << (left - 16)) - 1);
    const __m512i lo = _mm512_maskz_loadu_epi32(m0, d + k0), hi = _mm512_maskz_loadu_epi32(m1, d + k0 + 16);
    const __m512i rel = _mm512_sub_epi64(k, _mm512_set1_epi64(k0));
    __m512i x = _mm512_srlv_epi64(_mm512_and_si512(_mm512_permutex2var_epi32(lo, rel, hi), low32), t);
    __m512i idx = rel;
    for (int j = 1; j <= 3; ++j) {
      idx = _mm512_add_epi64(idx, one);
      const __m512i dj = _mm512_and_si512(_mm512_permutex2var_epi32(lo, idx, hi), low32);
      x = _mm512_or_si512(x, _mm512_sllv_epi64(dj, _mm512_sub_epi64(_mm512_set1_epi64(31 * j), t)));
    }
    _mm512_mask_storeu_epi64(w + wi, first_lanes(wn - wi), x);
    k = _mm512_add_epi64(k, sixteen);
    t = _mm512_add_epi64(t, sixteen);
    const __mmask8 over = _mm512_cmpge_epi64_mask(t, thirty_one);
    t = _mm512_mask_sub_epi64(t, over, t, thirty_one);
    k = _mm512_mask_add_epi64(k, over, k, one);
    k0 += 16;
    t0 += 16;
    if (t0 >= 31) {
      t0 -= 31;
      ++k0;
    }
  }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif  // NX_X86_64

#if NX_X86_64
// The wide digit loops use the same AVX-512 registers as the multiply-adds.
bool wide_digits() { return !g_portable_only && best_kind() == product_loops::ifma; }
#endif

product_loops kind_in_use() {
  if (g_portable_only) return product_loops::portable;
#if NX_X86_64
  return std::min(best_kind(), g_product_cap);
#else
  return product_loops::portable;
#endif
}

}  // namespace

product_loops best_product_loops() {
#if NX_X86_64
  return best_kind();
#else
  return product_loops::portable;
#endif
}

void cap_product_loops(product_loops most) { g_product_cap = most; }

void pack_digits31(word* w, const std::uint32_t* d, int dn) {
#if NX_X86_64
  if (wide_digits()) return pack_digits31_wide(w, d, dn);
#endif
  pack_digits31_portable(w, d, dn);
}

void unpack_digits31(std::uint32_t* d, int dn, const word* w, int wn) {
#if NX_X86_64
  if (wide_digits()) return unpack_digits31_wide(d, dn, w, wn);
#endif
  unpack_digits31_portable(d, dn, w, wn);
}

word submul_1(word* r, const word* a, int n, word c) {
#if NX_X86_64
  if (!g_portable_only && cpu().adx) return submul_1_adx(r, a, n, c);
#endif
  return submul_1_portable(r, a, n, c, 0);
}

product_loops product_loops_in_use() { return kind_in_use(); }

void mul_basecase(word* r, const word* a, int an, const word* b, int bn) {
  switch (kind_in_use()) {
#if NX_X86_64
    case product_loops::ifma:
      if (bn >= kLimbMulMin) return mul_limbs_pieces(r, a, an, b, bn);
      [[fallthrough]];
    case product_loops::mulx:
      return mul_rows_mulx(r, a, an, b, bn);
#endif
    default:
      return mul_rows_portable(r, a, an, b, bn);
  }
}

void sqr_basecase(word* r, const word* a, int n) {
  switch (kind_in_use()) {
#if NX_X86_64
    case product_loops::ifma:
      if (n >= kLimbSqrMin) {
        if (n <= kLimbPieceWords) return sqr_limbs(r, a, n);
        return mul_limbs_pieces(r, a, n, a, n);
      }
      [[fallthrough]];
    case product_loops::mulx:
      return sqr_rows_mulx(r, a, n);
#endif
    default:
      return sqr_rows_portable(r, a, n);
  }
}

}  // namespace mpw
