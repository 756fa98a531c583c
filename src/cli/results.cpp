#include "results.h"

#include <nlohmann/json.hpp>

#include "std_output.h"

namespace {

// A CSV field, quoted when it holds a comma, a quote or a line end.
std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace

std::optional<ResultFormat> parse_result_format(std::string_view text) {
  if (text == "text") return ResultFormat::text;
  if (text == "csv") return ResultFormat::csv;
  if (text == "json") return ResultFormat::json;
  return std::nullopt;
}

bool write_result(ResultWriter& out, std::string_view x, std::string_view y) {
  switch (out.format) {
    case ResultFormat::text:
      return write_output(out.with_x ? std::string(x) + '\t' + std::string(y) + '\n' : std::string(y) + '\n');
    case ResultFormat::csv:
      if (!out.started) {
        out.started = true;
        if (!write_output("x,y\n")) return false;
      }
      return write_output(csv_field(x) + ',' + csv_field(y) + '\n');
    case ResultFormat::json:
      out.held.emplace_back(x, y);
      return true;
  }
  return false;
}

bool finish_results(ResultWriter& out) {
  if (out.format != ResultFormat::json) return true;
  nlohmann::ordered_json results = nlohmann::ordered_json::array();
  for (const auto& [x, y] : out.held) results.push_back({{"x", x}, {"y", y}});
  const nlohmann::ordered_json document = {{"precision", out.precision}, {"results", std::move(results)}};
  // Texts that are no UTF-8 cannot be results (they are no numbers), but
  // the dump must not throw on them either.
  return write_output(document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + '\n');
}
