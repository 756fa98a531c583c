// A row multiplied by linear factors (X - x): the N^3 part of an
// interpolation. On words, each factor is one pass over the row from the top
// down; long rows split each pass between two threads where two are
// measured to be faster than one.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "int_internal.h"
#include "mp_rows.h"
#include "mp_words.h"
#include "row_threads.h"

// The sums a build keeps on the words: element i of a set lies i strides
// from its start; held[i] says sum i is in values[reading][i]. A call reads
// the one set and writes the other; wide values keep one set, each new sum
// formed in a thread's work words and copied over the old one.
struct mpf_kept_sums_state {
  int P = 0;
  std::size_t count = 0;  // sums 0..count-1 may be held
  std::size_t stride = 0;
  int sets = 2;
  mpw::word_store words[2];
  std::vector<mpw::wval> values[2];
  std::vector<char> held;
  int reading = 0;
  // The factors -xs[m] formed so far, for those xs at factors_P bits.
  std::vector<mpw::factor> factors;
  const mp_float* factors_xs = nullptr;
  int factors_P = 0;
};

namespace {

using namespace mpw;

bool last_step(wval& p0, const factor& f, const layout& L, word* t) {
  copy_value(product(p0, f, L, t, p0.e0), L, p0);
  return in_band(p0, L);
}

// One factor on one thread: the new top is a copy of the old top, then from
// the top down p[i] := p[i-1] + p[i] * f, and p[0] := p[0] * f.
bool factor_pass(wval* row, int m, const factor& f, const layout& L, word* t) {
  copy_value(row[m], L, row[m + 1]);
  const bool ok = mul_add_down(row, m, 1, f, L, t);
  return last_step(row[0], f, L, t) && ok;
}

// On two threads each factor is split at an element h: the low thread takes
// elements h-1 down to 0, the high thread the new top down to h, and each
// keeps its elements in its own cache. The factors go in blocks of a few,
// with h fixed within a block. The high thread's element h needs element
// h-1 as the factor before left it, which the low thread forms: rather
// than take it from the low thread every factor, the high thread takes
// the low thread's top elements once a block, as the block found them
// (its ghosts), and forms element h-1 of each factor of the block from
// them itself, one ghost fewer each factor: a few element steps more for
// one hand-over a block. As the row grows at the top, h moves up between
// blocks, to keep the halves in proportion: the elements that change hands
// are taken last in the low thread's first factor of the block, once the
// high thread has finished the block before, and the high thread copies
// them for its ghosts as it finishes that block. So either thread may run
// up to about a factor ahead of the other. Apart from the ghosts, the moved
// elements and the two marks, the threads share no cache line: each
// element starts a line of its own in the words of the thread that has it
// (those of the row for the low thread, a second set for the high one, so
// that the next term finds each thread's elements in its own cache), and
// each thread keeps its counts.

// What one thread did in a term: element steps, and the time it spent on
// them (its time from start to end, less its waits on the other).
struct thread_work {
  std::int64_t steps = 0;
  double seconds = 0;
  bool in_range = true;
};

// The split of a term, fixed before the threads start.
struct split_plan {
  int first = 0;            // the first factor on two threads
  int block = 2;            // factors a block
  int factors = 0;          // of the term
  double high_share = 0.5;  // of each block's middle row and its ghost steps
};

int block_of(int m, const split_plan& p) { return (m - p.first) / p.block; }
int block_start(int b, const split_plan& p) { return p.first + b * p.block; }
int block_length(int b, const split_plan& p) { return std::min(p.block, p.factors - block_start(b, p)); }

// The split of block b: the high thread's share of the middle row and of
// the ghost steps, so that neither runs ahead on average. At least element
// 0 stays low, and the old and new tops go high.
int block_split(int b, const split_plan& p) {
  const int m0 = block_start(b, p);
  const double work = m0 + p.block / 2 + 2 + (p.block - 1) / 2.0;
  return std::clamp(static_cast<int>(work * (1 - p.high_share) + 0.5), 1, m0);
}

// The ghosts of a block with split h: elements lowest_ghost(h) .. h-1.
int lowest_ghost(int h, const split_plan& p) { return std::max(0, h - p.block); }

// A longer block hands over less often (a hand-over costs the lines that
// cross between the cores, and perhaps a wait) but costs the high thread
// more ghost steps, about half a block's length of element steps a factor:
// long terms of narrow values, where a factor is quick, take longer ones.
constexpr int kLongestBlock = 8;
int block_length_for(int k, const layout& L) { return std::clamp(std::min(k / 12, 1200 / L.w), 2, kLongestBlock); }

// The ghosts handed over take a place a block; wide values go round a few
// places, the low thread waiting, when it comes round, for the high thread
// to have taken the ghosts the place held (a post a block, which narrow
// values, with a place for every block, do without).
constexpr int kWidePlaces = 16;
constexpr int kWidestWithoutRound = 1024;  // words of a value

struct split_state {
  mark high_done;    // the last block before a move of h that the high thread has finished
  mark ghost_ready;  // the last block whose ghosts the low thread has handed over
  mark ghosts_taken;  // with places to go round: the last block whose ghosts the high thread has copied
  split_plan plan;
  int places = 0;          // of ghosts handed over
  bool round = false;      // fewer places than blocks
  wval* handed = nullptr;  // block b's ghosts from the low thread, at place b mod places
  wval* ghosts[2] = {nullptr, nullptr};  // the high thread's, alternate blocks
  wval* saved = nullptr;   // the low thread's copy of its old top, at a move
  // Each thread's elements live in words of its own, which its cache keeps
  // from one term to the next: element i lies top_place - i strides above
  // homes[thread]. A moved element is copied into the low thread's words.
  word* homes[2] = {nullptr, nullptr};
  wval* high_row = nullptr;  // the high thread's value records, in its own words
  std::size_t stride = 0;
  int top_place = 0;  // elements are stored top first
  alignas(64) thread_work low;
  alignas(64) thread_work high;
};

// Waits inside a term spin for a millisecond before they sleep: a waiting
// thread that sleeps is woken late on a virtual machine, and the other one
// then waits on it in turn.
constexpr double kTermSpinSeconds = 1e-3;

wval* handed_ghosts(const split_state& st, int b) {
  return st.handed + static_cast<std::ptrdiff_t>(b % st.places) * st.plan.block;
}

word* home_of(const split_state& st, int thread, int i) {
  return st.homes[thread] + static_cast<std::size_t>(st.top_place - i) * st.stride;
}

double low_half(wval* row, int m, const factor& f, const layout& L, word* t, split_state& st) {
  const split_plan& p = st.plan;
  const int b = block_of(m, p), h = block_split(b, p);
  const bool starts = m == block_start(b, p);
  const int before = starts && b > 0 ? block_split(b - 1, p) : h;  // this thread's elements the factor before
  const bool moved = h != before;
  bool ok = true;
  double waited = 0;
  if (starts) {
    // the ghosts this thread holds, as the block finds them, once the high
    // thread has taken those the place held before
    if (st.round && b >= st.places) waited = wait_for(st.ghosts_taken, b - st.places, kTermSpinSeconds);
    const int lowest = lowest_ghost(h, p);
    wval* handed = handed_ghosts(st, b);
    for (int i = lowest; i < before; ++i) copy_value(row[i], L, handed[i - lowest]);
    post(st.ghost_ready, b);
  }
  if (moved) copy_value(row[before - 1], L, *st.saved);  // the left neighbour of the first moved element
  // The place the next block's ghosts go to was last read by the other
  // thread: its lines are asked for now, a factor before they are written.
  if (m + 1 == block_start(b + 1, p) && m + 1 < p.factors)
    prefetch_for_write(handed_ghosts(st, b + 1)[0].d, static_cast<std::size_t>(p.block) * st.stride * sizeof(word));
  ok = mul_add_down(row, before - 1, 1, f, L, t) && ok;
  ok = last_step(row[0], f, L, t) && ok;
  if (moved) {
    waited += wait_for(st.high_done, b - 1, kTermSpinSeconds);
    for (int i = h - 1; i >= before; --i) {  // each moved into this thread's words, then its step
      const wval& theirs = st.high_row[i];
      word* home = home_of(st, 0, i);
      std::memcpy(home, theirs.d, sizeof(word) * L.w);
      row[i] = theirs;
      row[i].d = home;
      ok = mul_add(row[i], i > before ? st.high_row[i - 1] : *st.saved, f, L, t) && ok;
    }
  }
  st.low.in_range = st.low.in_range && ok;
  st.low.steps += h;
  return waited;
}

// The ghosts of factor m, formed from those of the factor before: the
// same steps as the low thread's, so the same bits. The lowest one needs
// one below it that the block did not hand over, and drops out, unless it
// is element 0, which needs none.
void ghost_steps(wval* ghosts, int lowest, int from, int h, const factor& f, const layout& L, word* t,
                 std::int64_t& steps) {
  mul_add_down(ghosts, h - 1 - lowest, std::max(from, 1) - lowest, f, L, t);  // ghost j is element lowest + j
  if (from == 0) last_step(ghosts[0], f, L, t);
  steps += h - from;
}

double high_half(int m, const factor& f, const layout& L, word* t, split_state& st) {
  const split_plan& p = st.plan;
  const int b = block_of(m, p), h = block_split(b, p), j = m - block_start(b, p);
  const int lowest = lowest_ghost(h, p);
  wval* ghosts = st.ghosts[b & 1];
  wval* row = st.high_row;
  row[m + 1].d = home_of(st, 1, m + 1);
  copy_value(row[m], L, row[m + 1]);
  bool ok = mul_add_down(row, m, h + 1, f, L, t);
  double waited = 0;
  if (j == 0) {  // the ghosts the low thread held, into this thread's words
    const int before = b > 0 ? block_split(b - 1, p) : h;
    waited = wait_for(st.ghost_ready, b, kTermSpinSeconds);
    const wval* handed = handed_ghosts(st, b);
    for (int i = lowest; i < before; ++i) copy_value(handed[i - lowest], L, ghosts[i - lowest]);
    if (st.round) post(st.ghosts_taken, b);
  }
  ok = mul_add(row[h], ghosts[h - 1 - lowest], f, L, t) && ok;
  const int length = block_length(b, p);
  if (j + 1 < length) {
    const int from = std::max(0, h - p.block + j + 1);  // the ghosts left for the next factor
    ghost_steps(ghosts, lowest, from, h, f, L, t, st.high.steps);
  } else if (b + 1 <= block_of(p.factors - 1, p)) {
    // the block's last factor: the elements the next block moves are the
    // lowest of its ghosts that this thread holds
    const int next = block_split(b + 1, p);
    if (next != h) {
      const int next_lowest = lowest_ghost(next, p);
      wval* next_ghosts = st.ghosts[(b + 1) & 1];
      for (int i = std::max(h, next_lowest); i < next; ++i) copy_value(row[i], L, next_ghosts[i - next_lowest]);
      post(st.high_done, b);
    }
  }
  st.high.in_range = st.high.in_range && ok;
  st.high.steps += m + 2 - h;
  return waited;
}

int g_row_threads = processors_available() >= 2 ? 2 : 1;

// The high thread's share of the elements, carried from one term to the
// next: the two threads' speeds in the last term set it, so that a helper
// that a busy machine lets run less gets less (and a main thread that runs
// less gives more). Kept between a tenth and nine tenths.
std::atomic<double> g_high_share{0.5};

void update_share(const split_state& st) {
  if (st.low.seconds <= 0 || st.high.seconds <= 0 || st.low.steps == 0 || st.high.steps == 0) return;
  const double low_speed = st.low.steps / st.low.seconds, high_speed = st.high.steps / st.high.seconds;
  const double balanced = high_speed / (low_speed + high_speed);
  g_high_share.store(std::clamp(0.5 * st.plan.high_share + 0.5 * balanced, 0.1, 0.9), std::memory_order_relaxed);
}

// A small term costs more in handing values over than the second core
// gives back.
bool worth_two_threads(int k, const layout& L) {
  return g_row_threads >= 2 && k >= 8 && std::int64_t{k} * k * L.w >= 20000;
}

// Whether the second thread pays is measured, not assumed: on a machine
// whose processors are busy with other work, or share one core, two threads
// that wait on each other take longer than one. Each long term's rate
// (element steps a second) is kept for the way it ran, with the term's
// length, and the faster way runs. A way's rate is the better of its last
// two: other work only ever slows a term down, and the first term after a
// change of way finds its values in the other core's cache (and perhaps
// the second thread asleep), so one slow term must not send the next dozens
// the slow way. So each way runs two terms in a row whenever it is measured
// again: once the terms have grown by a third since it was (a rate taken on
// a much shorter term says little about a long one: a second thread pays
// more the longer the term), and after a wait in any case, so that a change
// in the load is seen. A load that slows the way that runs shows in its own
// rates at once; one that has passed shows only when the way it drove out
// runs again. So the wait starts at 4 terms whenever the way changes, and
// doubles, up to 64, each time the other way is measured and still loses:
// a passing load costs a few terms the slow way, not dozens, and a lasting
// one costs a measurement now and then. One thread is not measured again
// while two run more than half as fast again: a load that could change
// that slows the two threads' own rates first, and a long term on one
// thread then costs as much as a term more. The rates hold for one build:
// one word length, terms growing.
class thread_choice {
 public:
  bool two_threads(int words, int k) {
    const std::lock_guard<std::mutex> lock(m_);
    if (!measured_) return true;
    if (words != words_ || k < k_last_) {
      words_ = words;
      for (auto& r : rates_) r[0] = r[1] = 0;
      since_other_ = 0;
      wait_ = kFirstWait;
      again_ = -1;
      best_ = -1;
    }
    k_last_ = k;
    if (rates_[1][1] == 0) return true;
    if (rates_[0][1] == 0) return false;
    if (again_ >= 0) {
      const int way = again_;
      again_ = -1;
      return way == 1;
    }
    const int best = rate(1) > rate(0) ? 1 : 0, other = 1 - best;
    if (best == 1 && rate(1) > kClearLead * rate(0)) return true;
    if (best != best_) {
      best_ = best;
      wait_ = kFirstWait;
      since_other_ = 0;
    }
    if (4 * k_at_[other] >= 3 * k && ++since_other_ < wait_) return best == 1;
    since_other_ = 0;
    wait_ = std::min(2 * wait_, kLongestWait);
    again_ = other;
    return other == 1;
  }

  void record(int words, bool two, int k, std::int64_t steps, double seconds) {
    const std::lock_guard<std::mutex> lock(m_);
    if (words != words_ || seconds <= 0) return;
    double* r = rates_[two ? 1 : 0];
    r[1] = r[0];
    r[0] = steps / seconds;
    k_at_[two ? 1 : 0] = k;
  }

  void set_measured(bool on) {
    const std::lock_guard<std::mutex> lock(m_);
    measured_ = on;
  }

  bool measured() {
    const std::lock_guard<std::mutex> lock(m_);
    return measured_;
  }

 private:
  std::mutex m_;
  bool measured_ = true;
  int words_ = -1, k_last_ = 0;
  double rate(int way) const { return std::max(rates_[way][0], rates_[way][1]); }

  // the last two rates of one thread, of two threads; 0 until measured
  double rates_[2][2] = {{0, 0}, {0, 0}};
  int k_at_[2] = {0, 0};     // the term length each was measured on
  static constexpr int kFirstWait = 4, kLongestWait = 64;
  static constexpr double kClearLead = 1.5;
  int since_other_ = 0;
  int wait_ = kFirstWait;  // terms between measurements of the other way
  int best_ = -1;          // the way that was faster at the last choice
  int again_ = -1;  // the way measured again, for its second term
};

thread_choice g_choice;

struct passes {
  const std::vector<factor>* fs;
  const layout* L;
  word* t;
  split_state* st;
};

void run_high_halves(void* arg) {
  const passes& p = *static_cast<const passes*>(arg);
  const double start = seconds_now();
  double waited = 0;
  for (int m = p.st->plan.first; m < p.st->plan.factors; ++m) waited += high_half(m, (*p.fs)[m], *p.L, p.t, *p.st);
  p.st->high.seconds = seconds_now() - start - waited;
}

bool run_on_one_thread(wval* row, const std::vector<factor>& fs, const layout& L, word* t) {
  bool ok = true;
  for (int m = 0; m < static_cast<int>(fs.size()); ++m) ok = factor_pass(row, m, fs[m], L, t) && ok;
  return ok;
}

// The high thread's value records, each on a cache line of its own.
std::size_t high_records_words(std::size_t count) { return count * (sizeof(wval) / sizeof(word)); }

// The words of a row element or a slot: a whole number of cache lines.
std::size_t element_stride(const layout& L) { return (static_cast<std::size_t>(L.w) + 7) / 8 * 8; }

// The first two factors of a term, of one and two elements, run on the
// calling thread.
constexpr int kFirstOnTwoThreads = 2;

int blocks_of_term(int k, const layout& L) {
  const int block = block_length_for(k, L);
  return (k - kFirstOnTwoThreads + block - 1) / block;
}

// The places of ghosts handed over in a term of k factors at L's width: one
// a block, or kWidePlaces.
int handover_places(int k, const layout& L) {
  return L.w <= kWidestWithoutRound ? blocks_of_term(k, L) : std::min(blocks_of_term(k, L), kWidePlaces);
}

// How many elements of element_stride words the second thread's part of a
// term of k factors takes: the places of the ghosts handed over and two sets
// of the high thread's own ghosts, a block each, the low thread's saved top,
// then a home for each element of the row.
std::size_t handover_elements(int k, const layout& L) {
  return (static_cast<std::size_t>(handover_places(k, L)) + 2) * block_length_for(k, L) + 1;
}
std::size_t second_thread_elements(int k, const layout& L) {
  return handover_elements(k, L) + static_cast<std::size_t>(k) + 1;
}

// t1 and edges are the second thread's words: second_thread_elements(k) of
// element_stride (the homes last, as the row's own are placed), then a
// value record for each element (high_records_words). split is set to the
// last block's split, where the second thread's elements start, and
// high_row to its records, which hold those elements from split up.
bool run_on_two_threads(wval* row, const std::vector<factor>& fs, const layout& L, word* t0, word* t1,
                        word* edges, int& split, const wval*& high_row) {
  const int k = static_cast<int>(fs.size());
  split_state st;
  st.plan.first = kFirstOnTwoThreads;
  st.plan.block = block_length_for(k, L);
  st.plan.factors = k;
  st.plan.high_share = g_high_share.load(std::memory_order_relaxed);
  st.stride = element_stride(L);
  const int blocks = blocks_of_term(k, L);
  st.places = handover_places(k, L);
  st.round = st.places < blocks;
  const std::size_t handed = static_cast<std::size_t>(st.places) * st.plan.block;
  std::vector<wval> records(handed + 2 * static_cast<std::size_t>(st.plan.block) + 1);
  for (std::size_t i = 0; i < records.size(); ++i) records[i].d = edges + i * st.stride;
  st.handed = records.data();
  st.ghosts[0] = st.handed + handed;
  st.ghosts[1] = st.ghosts[0] + st.plan.block;
  st.saved = st.ghosts[1] + st.plan.block;
  st.top_place = k;
  st.homes[0] = row[k].d;
  st.homes[1] = edges + handover_elements(k, L) * st.stride;
  st.high_row = reinterpret_cast<wval*>(st.homes[1] + (static_cast<std::size_t>(k) + 1) * st.stride);
  bool ok = true;
  for (int m = 0; m < st.plan.first; ++m) ok = factor_pass(row, m, fs[m], L, t0) && ok;
  const int h = block_split(0, st.plan);
  for (int i = h; i <= st.plan.first; ++i) {  // the high thread's first elements, into its words
    st.high_row[i].d = home_of(st, 1, i);
    copy_value(row[i], L, st.high_row[i]);
  }
  passes high{&fs, &L, t1, &st};
  if (!helper_start(run_high_halves, &high)) {
    for (int m = st.plan.first; m < k; ++m) ok = factor_pass(row, m, fs[m], L, t0) && ok;
    return ok;
  }
  const double start = seconds_now();
  double waited = 0;
  for (int m = st.plan.first; m < k; ++m) waited += low_half(row, m, fs[m], L, t0, st);
  st.low.seconds = seconds_now() - start - waited;
  helper_finish();
  update_share(st);
  split = block_split(blocks - 1, st.plan);
  high_row = st.high_row;  // read there, not copied: each record's line is in the second thread's cache
  return ok && st.low.in_range && st.high.in_range;
}

// Runs all k factors, on two threads when that pays; false when a value
// left the exponent band. split is where the second thread's elements
// start, 0 when it took none, and high_row its records (null then).
bool run_passes(wval* row, const std::vector<factor>& fs, const layout& L, word* t0, word* t1,
                word* edges, int& split, const wval*& high_row) {
  const int k = static_cast<int>(fs.size());
  split = 0;
  high_row = nullptr;
  if (!worth_two_threads(k, L)) {
    // The terms of a build grow one factor a level: a second thread wanted
    // a few levels on is woken now, should it have slept since the last.
    if (worth_two_threads(k + 4, L)) helper_nudge();
    return run_on_one_thread(row, fs, L, t0);
  }
  const std::int64_t steps = std::int64_t{k} * (k + 3) / 2;
  const double start = seconds_now();
  const bool two = g_choice.two_threads(L.w, k);
  const bool ok =
      two ? run_on_two_threads(row, fs, L, t0, t1, edges, split, high_row) : run_on_one_thread(row, fs, L, t0);
  g_choice.record(L.w, two, k, steps, seconds_now() - start);
  return ok;
}


// The factors -x as the written steps form them (0 - x at the row's
// precision, which for an x at that precision is -x exactly); false when one
// is longer than a word or outside the band.
bool load_factors(const mp_float* xs, int first, int k, const layout& L, std::vector<factor>& fs) {
  fs.resize(static_cast<std::size_t>(k));
  mpf_temp neg_xm(L.P);
  for (int m = first; m < k; ++m) {
    if (xs[m].bitprec == L.P) {
      if (!load_factor(xs[m], L, fs[m])) return false;
      fs[m].neg = !fs[m].zero && !fs[m].neg;
      continue;
    }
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

// The value of the summed row at x (mpf_row_value's steps: the power
// carried up by rounded products by x, each term power * sum[i] rounded,
// the terms summed in order), formed as the sums come: each thread forms
// the terms of the elements it ends, from the sum's words still in hand,
// into a slot of its own. Any value the words cannot hold declines it.
struct value_in_ends {
  factor fx;
  wval* slots;
  std::atomic<bool> declined{false};
};

// What becomes of the row's values once the passes are done: each is
// stored into its row element, or, with a sum, added into the sum's element
// (sum[i] := row[i] + sum[i], rounded at the row's precision).
struct row_ends {
  const wval* values;
  // With two threads, the records of elements from high_from up are the
  // second thread's, in its words.
  const wval* high_values;
  std::size_t high_from;
  mp_float* row;
  mp_float* sum;  // null: the values are stored into the row
  const layout* L;
  value_in_ends* value;  // null: no value is formed
  mpf_kept_sums_state* kept;  // null: each sum is read from and stored into its element
  std::vector<char>* held;    // with kept: the sums left in the words
};

const wval& value_of(const row_ends& e, std::size_t i) { return i >= e.high_from ? e.high_values[i] : e.values[i]; }

// Element i's end on the words, with t's work words, the sum left in out
// (in t); false, with nothing written, for a sum element the words cannot
// hold (at another precision, or a sum outside the band), which is left to
// the steps.
bool end_in_words(const row_ends& e, std::size_t i, word* t, wval& out) {
  const layout& L = *e.L;
  if (e.sum == nullptr) {
    store_value(value_of(e, i), L, e.row[i]);
    return true;
  }
  mp_float& s = e.sum[i];
  mpf_kept_sums_state* kept = e.kept;
  const bool was_kept = kept != nullptr && i < kept->count && kept->held[i] != 0;
  wval other{t};
  if (was_kept) {
    other = kept->values[kept->reading][i];
  } else if (!load_value(s, L, other)) {
    return false;
  }
  // The new sum's words: the other set's for element i, or, with one set,
  // this thread's work words, copied over the old sum once it is formed.
  // Found from the set's start, not from its record: the record's line may
  // be in the other thread's cache.
  const int set = kept == nullptr || kept->sets == 1 ? 0 : 1 - kept->reading;
  word* kept_words = kept != nullptr ? kept->words[set].get() + i * kept->stride : nullptr;
  out.d = kept != nullptr && kept->sets == 2 ? kept_words : t + L.w;
  sum_into(value_of(e, i), other, L, t + 2 * L.w, out);
  if (!in_band(out, L)) {
    if (was_kept) store_value(other, L, s);  // the steps take the sum from its element
    return false;
  }
  if (kept == nullptr) {
    store_value(out, L, s);
    return true;
  }
  if (out.d != kept_words) {
    std::memcpy(kept_words, out.d, sizeof(word) * L.w);
    out.d = kept_words;
  }
  kept->values[set][i] = out;
  (*e.held)[i] = 1;
  return true;
}

// The sum step as the engine writes it: at the term's precision, which the
// sum element takes.
void add_in_steps(const mp_float& term, mp_float& s) {
  if (s.bitprec == term.bitprec) return mpf_add(term, s, s);
  mpf_temp t(term.bitprec);
  mpf_add(term, s, t);
  mpf_swap(t, s);
}

// Where the second thread's ends start when a value is formed. Its terms
// cost more (each is a full product with a power of x, which grows a word
// every 64 / bits(x) terms); each thread sums its own terms, the second one
// on from the calling thread's sum, once both have their terms. So the
// split moves down from the passes' to where the estimated time is least:
// an end about 12 products of a word by the value's words, a term the
// power's words times as many, a sum 2.
std::size_t value_split(std::size_t count, std::size_t split, const factor& fx, const layout& L) {
  std::vector<double> term(count + 1, 0);  // term[i]: the ends and terms of elements below i
  for (std::size_t i = 0; i < count; ++i) {
    const double power_words = std::min<double>(L.n + 1, 1 + static_cast<double>(i) * fx.bits / 64);
    term[i + 1] = term[i] + 12 + power_words;
  }
  constexpr double kSum = 2;
  auto time_for = [&](std::size_t s) {
    const double mine = term[s] + kSum * static_cast<double>(s), theirs = term[count] - term[s];
    return std::max(mine, theirs) + kSum * static_cast<double>(count - s);
  };
  std::size_t best = split;
  double best_time = time_for(split);
  for (std::size_t s = 1; s < split; ++s) {
    const double t = time_for(s);
    if (t < best_time) {
      best = s;
      best_time = t;
    }
  }
  return best;
}

// A thread's words for the value's terms: the power, then a product's.
std::size_t value_work_words(const layout& L) { return static_cast<std::size_t>(L.w) + L.product_words(); }

// The ends of elements first..last-1 on one thread, with the value's terms
// when one is formed; vt has value_work_words().
void end_range(const row_ends& e, std::size_t first, std::size_t last, word* t, word* vt, std::vector<char>& left) {
  const layout& L = *e.L;
  value_in_ends* v = e.value;
  wval power{vt};
  word* pt = vt + L.w;
  if (v != nullptr) {
    set_one(power, L);
    for (std::size_t i = 0; i < first && !v->declined.load(std::memory_order_relaxed); ++i)
      if (!next_power(power, v->fx, L, pt)) v->declined.store(true, std::memory_order_relaxed);
  }
  for (std::size_t i = first; i < last; ++i) {
    wval out;
    left[i] = !end_in_words(e, i, t, out);
    if (v == nullptr || v->declined.load(std::memory_order_relaxed)) continue;
    // A long full product takes scratch, which may be refused: that
    // declines the value (the steps then form it, and raise the refusal,
    // on the calling thread) and lets the ends run on, here on either
    // thread, with the other one still to be waited for.
    bool ok = false;
    try {
      ok = !left[i] && (i == first || next_power(power, v->fx, L, pt)) && value_term(power, out, L, pt, v->slots[i]);
    } catch (const MPXMemory&) {
      ok = false;
    }
    if (!ok) v->declined.store(true, std::memory_order_relaxed);
  }
}

// The value's running sum of terms first..last-1, from zero or from start,
// in the value words vt of a thread whose terms are formed (a product's
// words hold three values); false when the value was declined or the sum
// left the band.
bool sum_value_terms(const row_ends& e, std::size_t first, std::size_t last, const wval* start, word* vt,
                     wval& sum) {
  const layout& L = *e.L;
  value_in_ends* v = e.value;
  sum = wval{vt + L.w};  // zero
  wval next{sum.d + L.w};
  if (start != nullptr) copy_value(*start, L, sum);
  return !v->declined.load() && sum_in_order(v->slots, first, last, L, sum, next, next.d + L.w);
}

// The second thread's elements, from the split up, which its cache mostly
// holds. With a value, it sums its terms on from the calling thread's sum
// once that is posted, so that its terms never leave its cache: summed by
// the calling thread as they came, each crossed between the cores twice a
// level (there, and back when the next level wrote its slot).
struct helper_ends {
  const row_ends* ends;
  std::size_t first, count;
  word* t;
  word* vt;
  std::vector<char>* left;
  mark partial_ready;             // posted 0 once partial is set
  const wval* partial = nullptr;  // the calling thread's sum, or null when it was not formed
  wval sum;                       // the value, when formed
  bool formed = false;
};

void run_helper_ends(void* arg) {
  helper_ends& h = *static_cast<helper_ends*>(arg);
  end_range(*h.ends, h.first, h.count, h.t, h.vt, *h.left);
  if (h.ends->value == nullptr) return;
  wait_for(h.partial_ready, 0, kTermSpinSeconds);
  h.formed = h.partial != nullptr && sum_value_terms(*h.ends, h.first, h.count, h.partial, h.vt, h.sum);
}

// Every element's end; the second thread takes its own elements when it
// took part in the passes (split > 0). The mantissas were readied on this
// thread, so no end on the words asks for storage. With a value, y := the
// value when the words formed it; each thread sums its own terms, the
// second on from this thread's sum. Returns whether y was formed. vt0 and
// vt1 have value_work_words() each.
bool end_values(const row_ends& e, std::size_t count, int split, word* t0, word* t1, word* vt0, word* vt1,
                mp_float* y) {
  const layout& L = *e.L;
  value_in_ends* v = e.value;
  std::vector<char> left(count, 0);
  const std::size_t first = split > 0 && v != nullptr ? value_split(count, static_cast<std::size_t>(split), v->fx, L)
                                                      : static_cast<std::size_t>(split);
  helper_ends h{&e, first, count, t1, vt1, &left, {}, nullptr, {}, false};
  const bool shared = split > 0 && helper_start(run_helper_ends, &h);
  const std::size_t mine = shared ? h.first : count;
  end_range(e, 0, mine, t0, vt0, left);
  wval sum;
  bool formed = v != nullptr && sum_value_terms(e, 0, mine, nullptr, vt0, sum);
  if (shared) {
    if (v != nullptr) {
      h.partial = formed ? &sum : nullptr;
      post(h.partial_ready, 0);
    }
    helper_finish();
    formed = formed && h.formed;
    if (formed) sum = h.sum;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!left[i]) continue;
    store_value(value_of(e, i), L, e.row[i]);
    add_in_steps(e.row[i], e.sum[i]);
  }
  if (formed) store_value(sum, L, *y);
  return formed;
}

// Gives every mantissa the words of a value store its room beforehand.
void ready_mantissas(mp_float* v, std::size_t count, int bits) {
  const int digits = (bits + DIGIT_BIT - 1) / DIGIT_BIT;
  for (std::size_t i = 0; i < count; ++i)
    if (v[i].bitprec == bits) mp_grow(v[i].mantissa, digits + 1);
}

// The value asked of a summed row: y := the row value of the sum at x.
struct value_request {
  const mp_float* x;
  mp_float* y;
  bool formed = false;
};

// sum[0..n) := the sums the words keep for them; afterwards none are kept.
void store_kept(mpf_kept_sums_state& kept, mp_float* sum, std::size_t n) {
  if (kept.count == 0) return;
  const layout L(kept.P);
  for (std::size_t i = 0; i < std::min(n, kept.count); ++i)
    if (kept.held[i] != 0) store_value(kept.values[kept.reading][i], L, sum[i]);
  kept.count = 0;
  std::fill(kept.held.begin(), kept.held.end(), 0);
}

// Sets of sums wider than this keep one set, not two.
constexpr int kWidestTwoSets = 1024;

// Room in the sets for count sums at L's precision, the sums held kept;
// sums held at another precision are stored into their elements first.
void ready_kept(mpf_kept_sums_state& kept, mp_float* sum, std::size_t count, const layout& L) {
  if (kept.P != L.P) {
    store_kept(kept, sum, count);
    kept.reading = 0;
    for (auto& values : kept.values) values.clear();
  }
  kept.sets = L.w <= kWidestTwoSets ? 2 : 1;
  const std::size_t stride = element_stride(L);
  for (int set = 0; set < kept.sets; ++set) {
    // Records are given their words once, and again only when the words
    // move: each record's line stays with the thread that writes it.
    const word* before = kept.words[set].get();
    kept.words[set].reserve(count * stride);
    std::vector<wval>& values = kept.values[set];
    const std::size_t from = kept.words[set].get() == before ? std::min(values.size(), count) : 0;
    values.resize(std::max(values.size(), count));
    for (std::size_t i = from; i < count; ++i) values[i].d = kept.words[set].get() + i * stride;
  }
  kept.stride = stride;
  kept.P = L.P;
  if (kept.held.size() < count) kept.held.resize(count, 0);
}

// The whole product on words, its values then stored into the row or added
// into sum (with kept sums, taken from and left in their words), and with a
// value request, the value of the sum formed when the words can; false,
// with the row, sum and y untouched, when the words do not apply to the
// product.
bool mul_linear_in_words(const mp_float* xs, int k, mp_float* row, mp_float* sum, value_request* request,
                         mpf_kept_sums_state* kept) {
  const layout L(row[0].bitprec);
  const std::size_t count = static_cast<std::size_t>(k) + 1;
  if (!same_precision(row, k + 1, L.P)) return false;
  // A build's factors are those of the level before and one more.
  std::vector<factor> local;
  std::vector<factor>& fs = kept != nullptr ? kept->factors : local;
  int known = 0;
  if (kept != nullptr) {
    if (kept->factors_xs != xs || kept->factors_P != L.P) fs.clear();
    known = std::min(k, static_cast<int>(fs.size()));
    kept->factors_xs = xs;
    kept->factors_P = L.P;
  }
  if (!load_factors(xs, known, k, L, fs)) {
    fs.resize(static_cast<std::size_t>(known));
    return false;
  }
  value_in_ends value;
  const bool with_value = request != nullptr && request->y->bitprec == L.P && load_factor(*request->x, L, value.fx);
  // A cache line at least between the rows and each thread's work words,
  // so that the two threads never write to one line.
  auto lines = [](std::size_t n) { return (n + 7) / 8 * 8 + 8; };
  const std::size_t span = lines(L.work_words()), value_span = with_value ? lines(value_work_words(L)) : 0;
  const std::size_t stride = element_stride(L);
  const std::size_t row_words = lines(count * stride), slot_words = with_value ? lines(count * L.w) : 0;
  const bool two = worth_two_threads(k, L);
  const word_block block(row_words + slot_words + 2 * span + 2 * value_span +
                         (two ? second_thread_elements(k, L) * stride + high_records_words(count) : 0) + 8);
  word* store = line_start(block.get());
  word* t0 = store + row_words + slot_words;
  word* t1 = t0 + span;
  word* vt0 = t1 + span;
  word* vt1 = vt0 + value_span;
  word* edges = vt1 + value_span;
  std::vector<wval> values(count), slots(with_value ? count : 0);
  // The passes run from the top element down: stored top first, they walk
  // up through memory, as the hardware prefetchers expect.
  for (std::size_t i = 0; i < count; ++i) values[i].d = store + (count - 1 - i) * stride;
  for (std::size_t i = 0; i < slots.size(); ++i) slots[i].d = store + row_words + i * L.w;
  value.slots = slots.data();
  if (!load_value(row[0], L, values[0])) return false;
  ready_mantissas(sum != nullptr ? sum : row, count, L.P);
  if (kept != nullptr) ready_kept(*kept, sum, count, L);
  int split = 0;
  const wval* high_row = nullptr;
  if (!run_passes(values.data(), fs, L, t0, t1, edges, split, high_row)) return false;
  std::vector<char> held(kept != nullptr ? count : 0, 0);
  const std::size_t high_from = high_row != nullptr ? static_cast<std::size_t>(split) : count;
  const row_ends ends{values.data(), high_row, high_from, row, sum, &L, with_value ? &value : nullptr, kept, &held};
  const bool formed = end_values(ends, count, split, t0, t1, vt0, vt1, with_value ? request->y : nullptr);
  if (kept != nullptr) {  // the sums just written are the ones to read next
    kept->held.swap(held);
    kept->reading = kept->sets == 2 ? 1 - kept->reading : 0;
    kept->count = count;
  }
  if (request != nullptr) request->formed = formed;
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

namespace mpw {

void set_measured_row_threads(bool on) { g_choice.set_measured(on); }

bool measured_row_threads() { return g_choice.measured(); }

}  // namespace mpw

int mpf_row_threads() { return g_row_threads; }

void mpf_row_mul_linear(const mp_float* xs, int k, mp_float* row) {
  if (k <= 0) return;
  if (mul_linear_in_words(xs, k, row, nullptr, nullptr, nullptr)) return mpk::route_hit(MP_ROUTE_ROW_WORDS);
  mpk::route_hit(MP_ROUTE_ROW_STEPS);
  mul_linear_in_steps(xs, k, row);
}

namespace {

void mul_linear_add(const mp_float* xs, int k, mp_float* row, mp_float* sum, value_request* request,
                    mpf_kept_sums_state* kept) {
  if (k > 0 && mul_linear_in_words(xs, k, row, sum, request, kept)) return mpk::route_hit(MP_ROUTE_ROW_WORDS);
  mpk::route_hit(MP_ROUTE_ROW_STEPS);
  if (kept != nullptr) store_kept(*kept, sum, static_cast<std::size_t>(std::max(k, 0)) + 1);
  if (k > 0) mul_linear_in_steps(xs, k, row);
  for (int i = 0; i <= std::max(k, 0); ++i) add_in_steps(row[i], sum[i]);
}

}  // namespace

void mpf_row_mul_linear_add(const mp_float* xs, int k, mp_float* row, mp_float* sum, mpf_kept_sums* kept) {
  mul_linear_add(xs, k, row, sum, nullptr, kept != nullptr ? kept->state : nullptr);
}

bool mpf_row_mul_linear_add_value(const mp_float* xs, int k, mp_float* row, mp_float* sum, const mp_float& x,
                                  mp_float& y, mpf_kept_sums* kept) {
  value_request request{&x, &y};
  mul_linear_add(xs, k, row, sum, &request, kept != nullptr ? kept->state : nullptr);
  return request.formed;
}

mpf_kept_sums::mpf_kept_sums() : state(new mpf_kept_sums_state) {}

mpf_kept_sums::~mpf_kept_sums() { delete state; }

void mpf_kept_sums_store(mpf_kept_sums& kept, mp_float* sum, std::size_t n) {
  store_kept(*kept.state, sum, n);
  kept.state->factors.clear();
}
