// A row multiplied by linear factors (X - x): the N^3 part of an
// interpolation. On words, each factor is one pass over the row from the top
// down; long rows split each pass between two threads.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "int_internal.h"
#include "mp_rows.h"
#include "mp_words.h"

namespace {

using namespace mpw;

// The sum and the product of one element: p[i] := p[i-1] + p[i] * f, with
// below standing for p[i-1]. False when a value left the exponent band.
bool element_step(wval& pi, const wval& below, const factor& f, const layout& L, word* t) {
  return mul_add(pi, below, f, L, t);
}

bool last_step(wval& p0, const factor& f, const layout& L, word* t) {
  copy_value(product(p0, f, L, t, p0.e0), L, p0);
  return in_band(p0, L);
}

// One factor on one thread: the new top is a copy of the old top, then from
// the top down p[i] := p[i-1] + p[i] * f, and p[0] := p[0] * f.
bool factor_pass(wval* row, int m, const factor& f, const layout& L, word* t) {
  bool ok = true;
  copy_value(row[m], L, row[m + 1]);
  for (int i = m; i >= 1; --i) ok = element_step(row[i], row[i - 1], f, L, t) && ok;
  return last_step(row[0], f, L, t) && ok;
}

// On two threads each factor is split at an element h: the low thread takes
// elements h-1 down to 0, the high thread the new top down to h, and each
// keeps its elements in its own cache. The one value that crosses is the old
// p[h-1], which the high thread needs last and the low thread overwrites
// first: the low thread copies it aside, one slot per factor, so neither
// thread waits for the other within a factor. h moves up once an epoch of
// factors, to keep the halves even as the row grows; the elements that change
// hands then are taken only after the high thread has finished with them.
// A move costs a wait on the other thread, so narrow values, where a
// factor is quick, move h less often; wide ones keep the halves closer.
int epoch_length(const layout& L) { return std::clamp(2048 / L.w, 2, 32); }

struct alignas(64) mark {
  std::atomic<int> factor{-1};
};

struct split_state {
  mark high_done;   // the last factor the high thread has finished
  mark edge_ready;  // the last factor whose old p[h-1] is in its slot
  std::vector<wval> edge_values;  // one slot per factor
  int epoch = 32;
  std::atomic<bool> in_range{true};
};

void wait_for(const mark& m, int factor) {
  for (int spins = 0; m.factor.load(std::memory_order_acquire) < factor; ++spins) {
    if (spins < 4000) {
      spin_pause();
    } else {
      std::this_thread::yield();  // the other thread may not be running at all
    }
  }
}

// Elements 0..m+1 after factor m; the same h for a whole epoch, the middle of
// the epoch's row, so that neither half runs ahead on average.
int split_point(int m, int epoch) {
  const int first = m / epoch * epoch;
  return std::min((first + epoch / 2 + 2) / 2, first + 1);
}

void low_half(wval* row, int m, const factor& f, const layout& L, word* t, split_state& st) {
  const int h = split_point(m, st.epoch);
  if (m > 0 && h != split_point(m - 1, st.epoch)) wait_for(st.high_done, m - 1);
  copy_value(row[h - 1], L, st.edge_values[m]);
  st.edge_ready.factor.store(m, std::memory_order_release);
  bool ok = true;
  for (int i = h - 1; i >= 1; --i) ok = element_step(row[i], row[i - 1], f, L, t) && ok;
  ok = last_step(row[0], f, L, t) && ok;
  if (!ok) st.in_range.store(false, std::memory_order_relaxed);
}

void high_half(wval* row, int m, const factor& f, const layout& L, word* t, split_state& st) {
  const int h = split_point(m, st.epoch);
  auto old = [&](int i) -> const wval& {
    if (i >= h) return row[i];
    wait_for(st.edge_ready, m);
    return st.edge_values[m];
  };
  copy_value(old(m), L, row[m + 1]);
  bool ok = true;
  for (int i = m; i >= h; --i) ok = element_step(row[i], old(i - 1), f, L, t) && ok;
  if (!ok) st.in_range.store(false, std::memory_order_relaxed);
  st.high_done.factor.store(m, std::memory_order_release);
}

// Joined on every way out of its scope.
struct joined_thread {
  std::thread t;
  joined_thread() = default;
  joined_thread(const joined_thread&) = delete;
  joined_thread& operator=(const joined_thread&) = delete;
  ~joined_thread() {
    if (t.joinable()) t.join();
  }
};

int g_row_threads = std::thread::hardware_concurrency() >= 2 ? 2 : 1;

// A small term costs more in starting a thread and handing values over than
// the second core gives back.
bool worth_two_threads(int k, const layout& L) {
  return g_row_threads >= 2 && k >= 8 && std::int64_t{k} * k * L.w >= 20000;
}

// Runs all k factors, on two threads when that pays; false when a value
// left the exponent band. t1 and edges are the second thread's words.
bool run_passes(wval* row, const std::vector<factor>& fs, const layout& L, word* t0, word* t1,
                word* edges) {
  const int k = static_cast<int>(fs.size());
  if (worth_two_threads(k, L)) {
    split_state st;
    st.epoch = epoch_length(L);
    st.edge_values.resize(static_cast<std::size_t>(k));
    for (int m = 0; m < k; ++m) st.edge_values[m].d = edges + static_cast<std::size_t>(m) * L.w;
    joined_thread helper;
    try {
      helper.t = std::thread([&] {
        for (int m = 0; m < k; ++m) high_half(row, m, fs[m], L, t1, st);
      });
    } catch (const std::system_error&) {
      // no thread to be had: every factor runs here
    }
    if (helper.t.joinable()) {
      for (int m = 0; m < k; ++m) low_half(row, m, fs[m], L, t0, st);
      helper.t.join();
      return st.in_range.load();
    }
  }
  bool ok = true;
  for (int m = 0; m < k; ++m) ok = factor_pass(row, m, fs[m], L, t0) && ok;
  return ok;
}

// The factors -x as the written steps form them (0 - x at the row's
// precision); false when one is longer than a word or outside the band.
bool load_factors(const mp_float* xs, int k, const layout& L, std::vector<factor>& fs) {
  fs.resize(static_cast<std::size_t>(k));
  mpf_temp neg_xm(L.P);
  for (int m = 0; m < k; ++m) {
    mpf_set_zero(neg_xm);
    mpf_sub(neg_xm, xs[m], neg_xm);
    if (!load_factor(neg_xm, L, fs[m])) return false;
  }
  return true;
}

bool same_precision(const mp_float* row, int count, int bits) {
  for (int i = 0; i < count; ++i)
    if (row[i].bitprec != bits) return false;
  return true;
}

// The whole product on words; false, with the row untouched, when the words
// do not apply.
bool mul_linear_in_words(const mp_float* xs, int k, mp_float* row) {
  const layout L(row[0].bitprec);
  const std::size_t count = static_cast<std::size_t>(k) + 1;
  std::vector<factor> fs;
  if (!same_precision(row, k + 1, L.P) || !load_factors(xs, k, L, fs)) return false;
  // A cache line at least between the rows and each thread's work words,
  // so that the two threads never write to one line.
  const std::size_t span = (static_cast<std::size_t>(L.work_words()) + 7) / 8 * 8 + 8;
  const std::size_t row_words = (count * L.w + 7) / 8 * 8 + 8;
  const bool two = worth_two_threads(k, L);
  const word_block block(row_words + 2 * span + (two ? static_cast<std::size_t>(k) * L.w : 0));
  word* store = block.get();
  word* t0 = store + row_words;
  word* t1 = t0 + span;
  word* edges = t1 + span;
  std::vector<wval> values(count);
  // The passes run from the top element down: stored top first, they walk
  // up through memory, as the hardware prefetchers expect.
  for (std::size_t i = 0; i < count; ++i) values[i].d = store + (count - 1 - i) * L.w;
  if (!load_value(row[0], L, values[0])) return false;
  if (!run_passes(values.data(), fs, L, t0, t1, edges)) return false;
  for (std::size_t i = 0; i < count; ++i) store_value(values[i], L, row[i]);
  return true;
}

// The written steps on mp_float, factor by factor from the top element down:
// the old row[i-1] and row[i] are still there for the two steps of row[i].
void mul_linear_in_steps(const mp_float* xs, int k, mp_float* row) {
  const std::int32_t bits = row[0].bitprec;
  mpf_temp neg_xm(bits), t(bits);
  for (int m = 0; m < k; ++m) {
    mpf_set_zero(neg_xm);
    mpf_sub(neg_xm, xs[m], neg_xm);
    mpf_copy(row[m], row[m + 1]);
    for (int i = m; i >= 1; --i) {
      mpf_mul(row[i], neg_xm, t);
      mpf_add(row[i - 1], t, row[i]);
    }
    mpf_mul(row[0], neg_xm, row[0]);
  }
}

}  // namespace

void mpf_set_row_threads(int n) { g_row_threads = n >= 2 ? 2 : 1; }

int mpf_row_threads() { return g_row_threads; }

void mpf_row_mul_linear(const mp_float* xs, int k, mp_float* row) {
  if (k <= 0) return;
  if (mul_linear_in_words(xs, k, row)) return mpk::route_hit(MP_ROUTE_ROW_WORDS);
  mpk::route_hit(MP_ROUTE_ROW_STEPS);
  mul_linear_in_steps(xs, k, row);
}
