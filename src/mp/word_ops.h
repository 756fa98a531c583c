// Loops over spans of 64-bit words, the innermost steps of the word kernel:
// products by one word, sums and differences with a carry. Internal to the
// multi-precision code.
//
// This is the one place that knows the processor. On x86-64 the products run
// on mulx (with adcx/adox carry chains where the processor has ADX), the sums
// on an unrolled adc/sbb loop and the moves by a bit count on the AVX-512
// funnel shifts or else on AVX2 registers where there are some, chosen once
// at run time from cpuid; elsewhere, or when the portable loops are forced,
// plain C++ loops on 128-bit intermediates run. Both give the same words.
// Building with NODALIX_PORTABLE_WORDS defined leaves the x86-64 loops out
// altogether.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpw {

using word = std::uint64_t;

// r[0..n) = a[0..n) * c; returns the word above. r may be a.
word mul_1(word* r, const word* a, int n, word c);
// r[0..n) += a[0..n) * c; returns the word carried out of r[n-1].
word addmul_1(word* r, const word* a, int n, word c);
// How a product by one word meets the operand it is summed with: the sum,
// or, for a difference, which side enters as its ones' complement (with the
// carry in set, x + ~y + 1 is x - y).
enum class fuse { add, minus_product, minus_other };

// What one span of a combine loop hands to the next.
struct combine_carry {
  word hi = 0;       // the product's high word, still to be added one word up
  unsigned sum = 0;  // the sum's carry
};

// The product a * c carried into a sum in the same pass: for j in [0, n),
// the product word p = low(a[j] * c + hi), hi = its high word, and
// r[j] = b[j] + p + carry with the side named by the form complemented. r
// may be a or lie below it (r[j] is written after a[j] is read), but may
// not overlap b. A caller that runs it on every element of a row fetches
// the loop for its form once; valid until use_portable_loops is next
// switched.
using combine_loop = void (*)(word* r, const word* a, const word* b, int n, word c, combine_carry& st);
combine_loop combine_loop_for(fuse form);
// r[0..n) = a[0..n) moved up by sh bits (0 < sh < 64), the bits that leave
// the top dropped. r may not overlap a.
void shift_up(word* r, const word* a, int n, int sh);
// The loop shift_up runs, fetched once by a caller that runs it on the
// elements of a row. Valid until use_portable_loops is next switched.
using shift_loop = void (*)(word* r, const word* a, int n, int sh);
shift_loop shift_loop_for();
// r[0..n) = a[0..n) + b[0..n) + carry (carry 0 or 1); returns the carry out.
// r may be a or b.
unsigned add_n(word* r, const word* a, const word* b, int n, unsigned carry);
// r[0..n) = a[0..n) - b[0..n) - borrow; returns the borrow out.
unsigned sub_n(word* r, const word* a, const word* b, int n, unsigned borrow);
// r[0..n) = a[0..n) + carry (or - borrow): the rest of a sum after its
// shorter operand; returns the carry (borrow) out.
unsigned add_1(word* r, const word* a, int n, unsigned carry);
unsigned sub_1(word* r, const word* a, int n, unsigned borrow);

// On forces the portable loops, so that both kinds can be checked on one
// machine. Not to be switched while another thread computes.
void use_portable_loops(bool on);
bool portable_loops();

// A short wait inside a spin loop between two threads.
void spin_pause();

// Asks for the cache lines of p[0..bytes) to be written soon: lines that
// the other thread's cache holds are then taken over before the stores that
// would wait for them. Only a hint; nothing is read or written.
void prefetch_for_write(const void* p, std::size_t bytes);

// ---- Schoolbook products, the division's row step, digit packing --------------
// The quadratic products that the splitting methods stop at, as whole loops
// so that no row pays a call of its own. Three kinds, the same words from
// each: the portable loops; mulx rows, two words of the shorter operand a
// pass (x86-64 with BMI2); and 52-bit multiply-adds on eight lanes
// (AVX-512 IFMA), which sum the columns of the product in 52-bit pieces and
// carry once at the end.

// r[0..an+bn) = a[0..an) * b[0..bn) for an >= bn >= 1; r overlaps neither.
void mul_basecase(word* r, const word* a, int an, const word* b, int bn);
// r[0..2n) = a[0..n)^2 for n >= 1; r does not overlap a.
void sqr_basecase(word* r, const word* a, int n);

// r[0..n) -= a[0..n) * c; returns the word borrowed out. The step of the
// schoolbook division.
word submul_1(word* r, const word* a, int n, word c);

// Digit spans of 31 bits a digit (in 32-bit words) and 64-bit words, both
// ways, eight lanes a step where the processor has AVX-512. Digits must be
// below 2^31. w[0..ceil(31 dn / 64)) = the value of d[0..dn), and
// d[0..dn) = the low dn digits of w[0..wn) (digits beyond the words are 0).
void pack_digits31(word* w, const std::uint32_t* d, int dn);
void unpack_digits31(std::uint32_t* d, int dn, const word* w, int wn);

enum class product_loops { portable, mulx, ifma };
// The best kind this processor runs.
product_loops best_product_loops();
// Uses no kind above `most` (tests and benchmarks compare them); the
// portable loops forced by use_portable_loops win over this. Not to be
// switched while another thread computes.
void cap_product_loops(product_loops most);
product_loops product_loops_in_use();

}  // namespace mpw
