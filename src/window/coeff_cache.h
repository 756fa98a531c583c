// The coefficients of the current file, read once and kept while neither the
// file nor the precision text changes, for Calculate, the coefficient view and
// the plot. Everything here does multi-precision work: call it on the job
// thread only (the default precision is one process-wide value).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flows.h"

// What tells one version of a file from another: a rewrite replaces the file
// (a new inode), an edit in place changes its times or its size.
struct FileStamp {
  std::uint64_t device = 0, inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> stamp_of(const std::string& file_name);

// The coefficient lines of a coefficients file as they are written, constant
// term first: the count is the first word after any blank bytes, as the
// reader takes it, and each line loses its line end. Nothing when the file
// cannot be read or its count is not a count.
std::optional<std::vector<std::string>> read_coefficient_texts(const std::string& file_name);

// The values are loaded with their lines kept: Calculate's certificate takes
// the lines exactly, and keeps what it makes of them with the values for
// every later X; the coefficient view shows the same lines.
struct CoefficientCache {
  std::string file_name, precision_text;
  FileStamp stamp;
  LoadedCoefficientsPtr loaded;
};

void cache_clear(CoefficientCache& cache);

// The loaded coefficients, from the cache when the file and the precision text
// are those it holds, else read now (and kept, unless the file changed while
// it was read). On failure: the failure that load_coefficients() reports.
struct CachedLoad {
  std::optional<FlowFailure> failure;
  const LoadedCoefficients* loaded = nullptr;  // owned by the cache
};
CachedLoad cached_load(CoefficientCache& cache, const std::string& precision_text,
                       const std::string& file_name);

// calculate() through the cache: the same result and text, with the count of
// the shown text's certain digits (CalculateResult::certain) at the same
// precision.
struct CachedCalculation {
  CalculateResult result;
  std::size_t coefficients = 0;
};
CachedCalculation calculate_cached(CoefficientCache& cache, const CalculateRequest& request);

// The coefficients as the file writes them, once the file reads as a whole.
struct CoefficientTexts {
  std::optional<FlowFailure> failure;
  std::vector<std::string> texts;
};
CoefficientTexts coefficient_texts_cached(CoefficientCache& cache,
                                          const std::string& precision_text,
                                          const std::string& file_name);
