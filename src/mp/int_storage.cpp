// Records and their digit storage: initialising, growing, assigning,
// swapping, zeroing, trimming and releasing; the allocator seam; the scratch
// stack that products and divisions use for their work areas.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "int_internal.h"

namespace {

// Atomic: the word kernels ask for blocks on the row operations' second
// thread too.
std::atomic<std::int64_t> g_requests{0};
std::atomic<std::int64_t> g_fail_at{0};

// Capacities are multiples of the granule (a power of two).
std::int64_t round_up_granule(std::int64_t n) {
  const std::int64_t g = mp_alloc_granule;
  return (n + g - 1) & ~(g - 1);
}

}  // namespace

namespace mpk {

std::uint64_t route_counts[MP_ROUTE_COUNT] = {};

bool storage_request_allowed() {
  const std::int64_t n = g_requests.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::int64_t fail_at = g_fail_at.load(std::memory_order_relaxed);
  return fail_at == 0 || n != fail_at;
}

bool overlaps(const mp_int& c, const mp_int& a) {
  if (c.pdigits == nullptr || a.pdigits == nullptr || a.used == 0) return false;
  const mp_digit* c0 = c.pdigits;
  const mp_digit* c1 = c.pdigits + c.capacity;
  const mp_digit* a0 = a.pdigits;
  const mp_digit* a1 = a.pdigits + a.used;
  return a0 < c1 && c0 < a1;
}

void store(mp_int& c, const mp_digit* p, int n, std::uint16_t sign) {
  n = norm(p, n);
  if (c.capacity < n) mp_grow(c, n);
  copy(c.pdigits, p, n);
  if (c.used > n) zero(c.pdigits + n, c.used - n);
  c.used = n;
  c.sign = n > 0 ? sign : 0;
}

// ---- Scratch stacks -------------------------------------------------------------
// One stack of digits and one of 62-bit words (the word kernels of the
// schoolbook products), each a list of blocks that never move.

namespace {

template <class T>
struct scratch_stack {
  struct block {
    T* p;
    std::size_t size;
  };
  std::vector<block> blocks;
  std::size_t current = 0;  // the block in use
  std::size_t offset = 0;   // elements taken from it

  ~scratch_stack() { release(); }
  void release() {
    for (block& b : blocks) std::free(b.p);
    blocks.clear();
    current = offset = 0;
  }

  T* take(std::size_t n) {
    n = (n + 3) & ~std::size_t{3};  // keeps every piece 16-byte aligned
    while (current < blocks.size()) {
      block& b = blocks[current];
      if (b.size - offset >= n) {
        T* p = b.p + offset;
        offset += n;
        return p;
      }
      ++current;
      offset = 0;
    }
    T* p = add_block(n);
    current = blocks.size() - 1;
    offset = n;
    return p;
  }

  T* add_block(std::size_t n) {
    std::size_t last = blocks.empty() ? 0 : blocks.back().size;
    std::size_t size = std::max<std::size_t>({n, 2 * last, 4096});
    if (!storage_request_allowed()) throw MPXMemory("mp_init_prim: alloc");
    T* p = static_cast<T*>(std::malloc(size * sizeof(T)));
    if (p == nullptr) throw MPXMemory("mp_init_prim: alloc");
    try {
      blocks.push_back({p, size});
    } catch (const std::bad_alloc&) {
      std::free(p);
      throw MPXMemory("mp_init_prim: alloc");
    }
    return p;
  }
};

thread_local scratch_stack<mp_digit> t_digits;
thread_local scratch_stack<std::uint64_t> t_words;
thread_local int t_frames = 0;

}  // namespace

scratch_frame::scratch_frame()
    : digit_block_(t_digits.current),
      digit_offset_(t_digits.offset),
      word_block_(t_words.current),
      word_offset_(t_words.offset) {
  ++t_frames;
}

scratch_frame::~scratch_frame() {
  t_digits.current = digit_block_;
  t_digits.offset = digit_offset_;
  t_words.current = word_block_;
  t_words.offset = word_offset_;
  --t_frames;
}

mp_digit* scratch_frame::take(std::size_t n) { return t_digits.take(n); }

mp_digit* scratch_frame::take_zero(std::size_t n) {
  mp_digit* p = take(n);
  zero(p, static_cast<int>(n));
  return p;
}

std::uint64_t* scratch_frame::take_words(std::size_t n) { return t_words.take(n); }

// ---- Work records ----------------------------------------------------------------
// A stack of records per thread, handed out and taken back in order. A record
// keeps its digit block when it is given back, so a division that runs again
// at the same size asks the heap for nothing.

namespace {

struct record_stack {
  std::vector<mp_int*> records;  // each owned here, released at thread exit
  std::size_t in_use = 0;

  ~record_stack() { release(); }
  void release() {
    for (mp_int* r : records) {
      mp_release(*r);
      delete r;
    }
    records.clear();
    in_use = 0;
  }
  mp_int& take() {
    if (in_use == records.size()) {
      records.reserve(records.size() + 1);  // so that push_back cannot lose the record
      auto* r = new mp_int{};
      try {
        mp_init_default(*r);
      } catch (...) {
        delete r;
        throw;
      }
      records.push_back(r);
    }
    return *records[in_use++];
  }
  // Records come back in the reverse order of taking, as scopes end.
  void give_back(mp_int& r) {
    MP_ASSERT(in_use > 0 && records[in_use - 1] == &r, "work records given back out of order");
    mpk::zero(r.pdigits, r.used);
    r.used = 0;
    r.sign = 0;
    --in_use;
  }
};

thread_local record_stack t_records;

}  // namespace

work_int::work_int() : v(t_records.take()) {}

work_int::~work_int() { t_records.give_back(v); }

}  // namespace mpk

void mp_scratch_release() {
  if (mpk::t_frames != 0 || mpk::t_records.in_use != 0) return;
  mpk::t_digits.release();
  mpk::t_words.release();
  mpk::t_records.release();
}

void mp_storage_reset(std::int64_t fail_at) {
  g_requests.store(0, std::memory_order_relaxed);
  g_fail_at.store(fail_at, std::memory_order_relaxed);
}

std::int64_t mp_storage_requests() { return g_requests.load(std::memory_order_relaxed); }

std::uint64_t mp_route_taken(mp_route r) { return mpk::route_counts[r]; }

void mp_route_reset() {
  for (std::uint64_t& n : mpk::route_counts) n = 0;
}

// ---- Initialising and releasing --------------------------------------------------

void mp_init_prim(mp_int& a, std::int32_t n) {
  std::int32_t c = n <= 0 ? mp_alloc_granule : 0;
  if (n > 0) {
    std::int64_t rounded = round_up_granule(n);
    if (rounded > MP_DIGIT_LIMIT) throw MPXMaxDigits("mp_init_prim");
    c = static_cast<std::int32_t>(rounded);
  }
  if (!mpk::storage_request_allowed()) throw MPXMemory("mp_init_prim: alloc");
  void* p = std::calloc(static_cast<std::size_t>(c), sizeof(mp_digit));
  if (p == nullptr) throw MPXMemory("mp_init_prim: alloc");
  a.pdigits = static_cast<mp_digit*>(p);
  a.used = 0;
  a.capacity = c;
  a.sign = 0;
  a.marker = MP_MARKER;
}

void mp_init_default(mp_int& a) { mp_init_prim(a, 0); }

void mp_init_size(mp_int& a, std::int32_t n) {
  if (n > MP_DIGIT_LIMIT) throw MPXMaxDigits("mp_init_size");
  mp_init_prim(a, n);
}

void mp_init_size2(mp_int& a, mp_int& b, std::int32_t n) {
  if (n > MP_DIGIT_LIMIT) throw MPXMaxDigits("mp_init_size2");
  mp_init_prim(a, n);
  try {
    mp_init_prim(b, n);
  } catch (...) {
    mp_release(a);
    throw;
  }
}

void mp_init_list(std::initializer_list<mp_int*> list) {
  auto it = list.begin();
  try {
    for (; it != list.end(); ++it) mp_init_default(**it);
  } catch (...) {
    for (auto done = list.begin(); done != it; ++done) mp_release(**done);
    throw;
  }
}

void mp_init_pair(mp_int& a, mp_int& b) { mp_init_list({&a, &b}); }
void mp_init_four(mp_int& a, mp_int& b, mp_int& c, mp_int& d) { mp_init_list({&a, &b, &c, &d}); }
void mp_init_five(mp_int& a, mp_int& b, mp_int& c, mp_int& d, mp_int& e) {
  mp_init_list({&a, &b, &c, &d, &e});
}

void mp_init_from(mp_int& a, const mp_int& src) {
  mp_init_size(a, src.used);
  mp_assign(src, a);
}

void mp_release(mp_int& a) {
  if (a.pdigits == nullptr) return;
  std::free(a.pdigits);
  a = mp_int{};
}

void mp_release_pair(mp_int& a, mp_int& b) {
  mp_release(a);
  mp_release(b);
}
void mp_release_four(mp_int& a, mp_int& b, mp_int& c, mp_int& d) {
  mp_release_pair(a, b);
  mp_release_pair(c, d);
}
void mp_release_five(mp_int& a, mp_int& b, mp_int& c, mp_int& d, mp_int& e) {
  mp_release_four(a, b, c, d);
  mp_release(e);
}

// ---- Record-level operations ----------------------------------------------------

void mp_grow(mp_int& a, std::int32_t n) {
  if (a.capacity >= n) return;
  if (n > MP_DIGIT_LIMIT) throw MPXMaxDigits("mp_grow");
  // Headroom of one to two granules, so that a value growing by a digit at a
  // time is not resized again at once.
  std::int32_t c = n - n % mp_alloc_granule + 2 * mp_alloc_granule;
  if (!mpk::storage_request_allowed()) throw MPXMemory("mp_grow: realloc");
  void* p = std::realloc(a.pdigits, static_cast<std::size_t>(c) * sizeof(mp_digit));
  if (p == nullptr) throw MPXMemory("mp_grow: realloc");
  a.pdigits = static_cast<mp_digit*>(p);
  mpk::zero(a.pdigits + a.capacity, c - a.capacity);
  a.capacity = c;
}

void mp_assign(const mp_int& src, mp_int& dst) {
  if (&src == &dst) return;
  if (dst.capacity < src.used) mp_grow(dst, src.used);
  mpk::copy(dst.pdigits, src.pdigits, src.used);
  if (dst.used > src.used) mpk::zero(dst.pdigits + src.used, dst.used - src.used);
  dst.used = src.used;
  dst.sign = src.sign;
}

void mp_swap(mp_int& a, mp_int& b) { std::swap(a, b); }

void mp_make_zero(mp_int& a) {
  a.sign = 0;
  a.used = 0;
  if (a.capacity > 0 && a.pdigits != nullptr) mpk::zero(a.pdigits, a.capacity);
}

void mp_trim(mp_int& a) {
  if (a.pdigits != nullptr) a.used = mpk::norm(a.pdigits, a.used);
  if (a.used == 0) a.sign = 0;
}
