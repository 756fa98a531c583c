// Calculate's results on standard output: one Y a line ("X<TAB>Y" with
// the X), CSV with a header row, or one JSON document. JSON is written whole
// at the end, so a failure part way leaves no half document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class ResultFormat { text, csv, json };

std::optional<ResultFormat> parse_result_format(std::string_view text);

struct ResultWriter {
  ResultFormat format = ResultFormat::text;
  bool with_x = false;          // text: "X<TAB>Y" instead of Y
  std::uint16_t precision = 0;  // the digits the results were computed at
  std::vector<std::pair<std::string, std::string>> held;  // JSON results so far
  bool started = false;
};

// False once standard output lost what was written to it.
bool write_result(ResultWriter& out, std::string_view x, std::string_view y);
bool finish_results(ResultWriter& out);
