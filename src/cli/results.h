// Calculate's results on standard output: one Y a line ("X<TAB>Y" with
// the X), CSV with a header row, or one JSON document. JSON is written whole
// at the end, so a failure part way leaves no half document. With the
// certificate, each Y carries the count of its certain digits: a third
// field after a tab, a "certain" column, a "certain" key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certificate.h"

enum class ResultFormat { text, csv, json };

std::optional<ResultFormat> parse_result_format(std::string_view text);

// One result as the writer takes it.
struct ResultLine {
  std::string x, y;
  std::optional<int> certain;  // shown when the writer certifies
  // The precision Y was evaluated at, when it was raised above the
  // document's (JSON only; 0 otherwise).
  std::uint16_t precision = 0;
};

struct ResultWriter {
  ResultFormat format = ResultFormat::text;
  bool with_x = false;          // text: "X<TAB>Y" instead of Y
  bool certify = false;         // each Y with its certain digits
  std::uint16_t precision = 0;  // the digits the results were computed at
  std::vector<ResultLine> held;  // JSON results so far
  bool started = false;
};

// False once standard output lost what was written to it.
bool write_result(ResultWriter& out, const ResultLine& line);
bool finish_results(ResultWriter& out);

// A build's certificate as its file holds it: "K<TAB>bound" lines, CSV with
// the header "index,bound,digits", or one JSON document with the summary's
// figures and every coefficient's bound and certified digits. The bounds
// are strings (6 digits, rounded up), as the results' values are.
std::vector<std::string> certificate_lines(const build_certificate& c, ResultFormat format);
