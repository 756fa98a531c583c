/*
 * Keeps the values of one coefficients file in a cache the caller owns, and answers calculations
 * and text views from it. Both go through cached_load(), which compares the file's stat() stamp,
 * its name and the precision text with what the cache holds and reloads on a mismatch. A failure
 * comes back beside a null pointer, so it is tested before the loaded data is touched.
 * read_coefficient_texts() stands apart: it parses the file itself and leaves the cache alone.
 */
#include "coeff_cache.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "numtext.h"

namespace {

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The count line as the coefficients reader takes it: blank bytes (and line
// ends) first, then one word, then the rest of the line.
std::optional<std::int32_t> read_count_word(std::FILE* f) {
  // An int, so that EOF stays distinct from the byte 0xFF.
  int c;
  do c = std::getc(f);
  while (c != EOF && c <= ' ');
  // A file that is empty or all blanks has zero coefficients; a read error gives nothing.
  if (c == EOF) return std::ferror(f) ? std::nullopt : std::optional<std::int32_t>(0);
  std::string word;
  // The cap bounds the memory a file without blanks can take; the loop below skips what is left of
  // the line.
  while (c != EOF && c > ' ' && word.size() < 64) {
    word += static_cast<char>(c);
    c = std::getc(f);
  }
  while (c != EOF && c != '\n') c = std::getc(f);
  const auto count = parse_int32(word);
  if (!count || *count < 0) return std::nullopt;
  return count;
}

bool read_line(std::FILE* f, std::string& line) {
  line.clear();
  int c;
  while ((c = std::getc(f)) != EOF && c != '\n') line += static_cast<char>(c);
  if (c == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
  // A last line without a line end still counts, and so does an empty one that has its line end.
  return c != EOF || !line.empty();
}

// Without a stamp nothing matches, so a file that stat() cannot reach is loaded anew.
bool holds(const CoefficientCache& cache, const std::string& precision_text,
           const std::string& file_name, const std::optional<FileStamp>& stamp) {
  return cache.loaded && stamp && cache.file_name == file_name &&
         cache.precision_text == precision_text && cache.stamp == *stamp;
}

}  // namespace

std::optional<FileStamp> stamp_of(const std::string& file_name) {
  struct stat st {};
  if (::stat(file_name.c_str(), &st) != 0) return std::nullopt;
  FileStamp s;
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::int64_t>(st.st_size);
  // Widened before the product: 2 s and 5 ns give 2000000005.
  s.modified_ns = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  s.changed_ns = std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  return s;
}

std::optional<std::vector<std::string>> read_coefficient_texts(const std::string& file_name) {
  const std::unique_ptr<std::FILE, file_closer> f(std::fopen(file_name.c_str(), "rb"));
  if (!f) return std::nullopt;
  const auto count = read_count_word(f.get());
  if (!count) return std::nullopt;
  std::vector<std::string> texts;
  std::string line;
  for (std::int32_t i = 0; i < *count; ++i) {
    // Fewer lines than the count fail the whole read; lines beyond it are ignored.
    if (!read_line(f.get(), line)) return std::nullopt;
    texts.push_back(line);
  }
  // read_line() also returns true for a line cut short by a read error, so the flag is checked
  // here.
  if (std::ferror(f.get())) return std::nullopt;
  return texts;
}

void cache_clear(CoefficientCache& cache) {
  cache.loaded.reset();
  cache.file_name.clear();
  cache.precision_text.clear();
  cache.stamp = {};
}

CachedLoad cached_load(CoefficientCache& cache, const std::string& precision_text,
                       const std::string& file_name) {
  const std::optional<FileStamp> before = stamp_of(file_name);
  if (holds(cache, precision_text, file_name, before)) return {std::nullopt, cache.loaded.get()};

  // From here on, pointers handed out by earlier calls are no longer valid, even if the load
  // fails.
  cache_clear(cache);
  LoadResult result = load_coefficients(precision_text, file_name, KeepTexts::yes);
  if (result.failure) return {result.failure, nullptr};
  cache.loaded = std::move(result.coefficients);
  // A file that changed while it was read is not worth keeping: its stamp
  // would vouch for values it may not hold.
  const std::optional<FileStamp> after = stamp_of(file_name);
  // Otherwise this caller still gets the values, but the name stays empty and the next call
  // reloads.
  if (before && after && *before == *after) {
    cache.file_name = file_name;
    cache.precision_text = precision_text;
    cache.stamp = *after;
  }
  return {std::nullopt, cache.loaded.get()};
}

CachedCalculation calculate_cached(CoefficientCache& cache, const CalculateRequest& request) {
  const CachedLoad load = cached_load(cache, request.precision_text, request.file_name);
  if (load.failure) {
    CachedCalculation failed;
    failed.result.failure = load.failure;
    return failed;
  }
  EvaluateOptions options;
  options.decimal_separator = request.decimal_separator;
  options.certify = true;
  return {evaluate_loaded(*load.loaded, request.x_text, options), coefficient_count(*load.loaded)};
}

CoefficientTexts coefficient_texts_cached(CoefficientCache& cache,
                                          const std::string& precision_text,
                                          const std::string& file_name) {
  // The lines come from the same read as the values.
  const CachedLoad load = cached_load(cache, precision_text, file_name);
  if (load.failure) return {load.failure, {}};
  const std::vector<std::string>* lines = coefficient_lines(*load.loaded);
  if (lines == nullptr || lines->size() != coefficient_count(*load.loaded))
    return {FlowFailure{FlowStage::file_read, kMsgReadError}, {}};
  // Copied, so the texts outlive the next reload.
  return {std::nullopt, *lines};
}
