// Loops over spans of 64-bit words, the innermost steps of the word kernel:
// products by one word, sums and differences with a carry. Internal to the
// multi-precision code.
//
// This is the one place that knows the processor. On x86-64 the products run
// on mulx (with adcx/adox carry chains where the processor has ADX), the sums
// on an unrolled adc/sbb loop and the moves by a bit count on AVX2 registers
// where there are some, chosen once at run time from cpuid; elsewhere, or
// when the portable loops are forced, plain C++ loops on 128-bit
// intermediates run. Both give the same words. Building with
// NODALIX_PORTABLE_WORDS defined leaves the x86-64 loops out altogether.
#pragma once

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

// What one span of mul_1_combine hands to the next.
struct combine_carry {
  word hi = 0;       // the product's high word, still to be added one word up
  unsigned sum = 0;  // the sum's carry
};

// The product a * c carried into a sum in the same pass: for j in [0, n),
// the product word p = low(a[j] * c + hi), hi = its high word, and
// r[j] = b[j] + p + carry with the side named by `form` complemented. r may
// be a or lie below it (r[j] is written after a[j] is read), but may not
// overlap b.
void mul_1_combine(word* r, const word* a, const word* b, int n, word c, fuse form, combine_carry& st);
// r[0..n) = a[0..n) moved up by sh bits (0 < sh < 64), the bits that leave
// the top dropped. r may not overlap a.
void shift_up(word* r, const word* a, int n, int sh);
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

}  // namespace mpw
