/*
 * Turns results and certificates into text, CSV or JSON. write_result sends text and CSV lines to
 * standard output at once but only collects JSON results in the ResultWriter, so finish_results
 * must follow the last write_result or no JSON appears. The writer's format and certify settings
 * have to stay the same from first to last call, since they fix the columns. certificate_lines
 * stands apart: it writes nothing and returns its lines to the caller without line ends.
 */
#include "results.h"

#include <nlohmann/json.hpp>

#include "std_output.h"

namespace {

// A CSV field, quoted when it holds a comma, a quote or a line end.
std::string csv_field(std::string_view text) {
  // Plain numbers take this way out unchanged. Otherwise quotes are doubled inside an outer pair:
  // a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// The certain digits as a field; a result the certificate could not
// judge has none.
std::string certain_field(const ResultLine& line) {
  return line.certain ? std::to_string(*line.certain) : std::string();
}

}  // namespace

// The match is exact and case-sensitive, so "CSV" or an empty text gives nullopt.
std::optional<ResultFormat> parse_result_format(std::string_view text) {
  if (text == "text") return ResultFormat::text;
  if (text == "csv") return ResultFormat::csv;
  if (text == "json") return ResultFormat::json;
  return std::nullopt;
}

bool write_result(ResultWriter& out, const ResultLine& line) {
  switch (out.format) {
    case ResultFormat::text: {
      std::string text = out.with_x ? line.x + '\t' + line.y : line.y;
      // The tab is added even when the count is absent, so each certified line has the same number
      // of fields.
      if (out.certify) text += '\t' + certain_field(line);
      return write_output(text + '\n');
    }
    case ResultFormat::csv:
      // The header goes out just before the first result, so a run without results writes no
      // header either.
      if (!out.started) {
        out.started = true;
        if (!write_output(out.certify ? "x,y,certain\n" : "x,y\n")) return false;
      }
      return write_output(csv_field(line.x) + ',' + csv_field(line.y) +
                          (out.certify ? ',' + certain_field(line) : std::string()) + '\n');
    case ResultFormat::json:
      // Nothing is written yet; a lost output can only show in finish_results.
      out.held.push_back(line);
      return true;
  }
  return false;
}

bool finish_results(ResultWriter& out) {
  if (out.format != ResultFormat::json) return true;
  nlohmann::ordered_json results = nlohmann::ordered_json::array();
  for (const ResultLine& line : out.held) {
    nlohmann::ordered_json result = {{"x", line.x}, {"y", line.y}};
    // An unjudged result gets null rather than no key, unlike "precision" below, which is left out
    // when 0.
    if (out.certify) result["certain"] = line.certain ? nlohmann::ordered_json(*line.certain) : nullptr;
    if (line.precision != 0) result["precision"] = line.precision;
    results.push_back(std::move(result));
  }
  // ordered_json keeps keys in insertion order, so "precision" precedes "results" in the output.
  const nlohmann::ordered_json document = {{"precision", out.precision}, {"results", std::move(results)}};
  // Texts that are no UTF-8 cannot be results (they are no numbers), but
  // the dump must not throw on them either.
  return write_output(document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + '\n');
}

std::vector<std::string> certificate_lines(const build_certificate& c, ResultFormat format) {
  switch (format) {
    case ResultFormat::text:
      return certificate_file_lines(c);
    case ResultFormat::csv: {
      // The header is there even without coefficients: three coefficients give four lines, indexed
      // 0 to 2.
      std::vector<std::string> lines{"index,bound,digits"};
      for (std::size_t k = 0; k < c.coefficients.size(); ++k)
        lines.push_back(std::to_string(k) + ',' + radius_text(c.coefficients[k].radius) + ',' +
                        std::to_string(c.coefficients[k].digits));
      return lines;
    }
    case ResultFormat::json: {
      nlohmann::ordered_json coefficients = nlohmann::ordered_json::array();
      for (std::size_t k = 0; k < c.coefficients.size(); ++k)
        coefficients.push_back(
            {{"index", k}, {"bound", radius_text(c.coefficients[k].radius)}, {"digits", c.coefficients[k].digits}});
      const nlohmann::ordered_json document = {{"precision", c.digits},
                                               {"certified", c.weakest_digits},
                                               {"weakest", c.weakest_index},
                                               {"coefficients", std::move(coefficients)}};
      return {document.dump()};
    }
  }
  return {};
}
