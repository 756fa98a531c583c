// nodalix-cli: the Approximate and Calculate commands for scripts.
//
//   nodalix-cli approximate [-p DIGITS] [-o FILE] [POINTS]
//   nodalix-cli calculate [-p DIGITS] [-f FILE] X...
//
// Failures print the window's fixed messages on standard error and exit with
// status 1; a malformed command line exits with status 2.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "coeff_file.h"
#include "flows.h"
#include "std_output.h"
#include "text_input.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// One point a line: X and Y separated by blanks, or by a comma or semicolon
// with optional blanks around it. Returns false for a line to skip.
bool split_point(std::string_view line, PointText& point) {
  std::size_t i = 0;
  while (i < line.size() && is_blank(line[i])) ++i;
  if (i == line.size() || line[i] == '#') return false;
  const std::size_t x_start = i;
  while (i < line.size() && !is_blank(line[i]) && line[i] != ',' && line[i] != ';') ++i;
  point.x = line.substr(x_start, i - x_start);
  while (i < line.size() && is_blank(line[i])) ++i;
  if (i < line.size() && (line[i] == ',' || line[i] == ';')) ++i;
  while (i < line.size() && is_blank(line[i])) ++i;
  std::size_t end = line.size();
  while (end > i && is_blank(line[end - 1])) --end;
  point.y = line.substr(i, end - i);
  return true;
}

struct PointTable {
  std::vector<PointText> points;
  std::vector<int> line_of;  // input line number of each point
};

void read_points(TextInput& in, PointTable& table) {
  std::string_view line;
  while (read_text_line(in, line)) {
    PointText point;
    if (!split_point(line, point)) continue;
    table.points.push_back(std::move(point));
    table.line_of.push_back(static_cast<int>(in.line));
  }
}

// Points done / N and the elapsed time, redrawn in place on a terminal.
struct ProgressBar {
  int total = 0;
  int done = 0;
  std::chrono::steady_clock::time_point started;
};

void bar_draw(const ProgressBar& bar) {
  constexpr int width = 30;
  const int filled = bar.total > 0 ? bar.done * width / bar.total : 0;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - bar.started).count();
  std::fprintf(stderr, "\r[%.*s%*s] %d/%d %.1fs", filled, "##############################",
               width - filled, "", bar.done, bar.total, seconds);
  std::fflush(stderr);
}

void bar_start(ProgressBar& bar, int total) {
  bar.total = total;
  bar.done = 0;
  bar.started = std::chrono::steady_clock::now();
  bar_draw(bar);
}

void bar_step(ProgressBar& bar) {
  ++bar.done;
  bar_draw(bar);
}

// Leaves the last drawing in place; nothing was drawn when the build never began.
void bar_finish(const ProgressBar& bar) {
  if (bar.total > 0) std::fputc('\n', stderr);
}

void report(const FlowFailure& f, const PointTable* table = nullptr) {
  const bool cell = f.stage == FlowStage::x_cell || f.stage == FlowStage::y_cell;
  if (cell && table) {
    const std::size_t index = static_cast<std::size_t>(f.row - 1);
    if (index < table->line_of.size()) {
      error_line("line " + std::to_string(table->line_of[index]) + ": " + f.message);
      return;
    }
  }
  error_line(f.message);
}

int run_approximate(const std::string& precision, const std::string& output,
                    const std::string& input) {
  PointTable table;
  try {
    TextInput in;
    open_text_input(input.empty() ? "-" : input, in);
    read_points(in, table);
  } catch (const InputError& e) {
    error_line(std::string("nodalix-cli: ") + e.what());
    return kExitFailure;
  }

  ApproximateRequest request;
  request.precision_text = precision;
  request.points = table.points;
  request.file_name = output;
  ProgressBar bar;
  const bool show_progress = isatty(STDERR_FILENO) != 0;
  if (show_progress) {
    request.on_start = [&](int n) { bar_start(bar, n); };
    request.on_level = [&] { bar_step(bar); };
  }
  const auto failure = approximate(request);
  if (show_progress) bar_finish(bar);
  if (failure) {
    report(*failure, &table);
    return kExitFailure;
  }
  return 0;
}

int run_calculate(const std::string& precision, const std::string& file,
                  const std::vector<std::string>& xs) {
  for (const std::string& x : xs) {
    CalculateRequest request;
    request.precision_text = precision;
    request.file_name = file;
    request.x_text = x;
    const CalculateResult result = calculate(request);
    if (result.failure) {
      report(*result.failure);
      return kExitFailure;
    }
    // Nothing more is worth computing once the results are lost.
    if (!write_output(result.text + '\n')) return kExitFailure;
  }
  return 0;
}

// The argument parser takes "-1.5" for a value but "-.5" for an unknown
// option; the number syntax makes "-0.5" the same value, so the leading zero
// is supplied before parsing.
bool is_negative_fraction(const std::string& a) {
  if (a.size() < 2 || a[0] != '-' || a[1] != '.') return false;
  return std::all_of(a.begin() + 2, a.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == 'e' || c == 'E' || c == '+' || c == '-' || c == ' ';
  });
}

std::vector<std::string> with_negative_fractions(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::string& a : args)
    if (is_negative_fraction(a)) a.insert(1, "0");
  std::reverse(args.begin(), args.end());  // CLI11 takes its vector last first
  return args;
}

int run(int argc, char** argv) {
  CLI::App app{"Interpolating polynomials at high precision"};
  app.name("nodalix-cli");
  app.set_version_flag("--version", "Nodalix 1.00");
  app.require_subcommand(1);

  std::string precision = "1000";
  std::string output = "coeff.nxc";
  std::string input;
  CLI::App* approx = app.add_subcommand(
      "approximate", "Write the coefficients file of the polynomial through the points");
  approx->add_option("-p,--precision", precision, "Significant decimal digits")
      ->capture_default_str();
  approx->add_option("-o,--output", output, "Coefficients file to write")->capture_default_str();
  approx->add_option("POINTS", input,
                     "File of points, one \"X Y\" a line (standard input when absent or -)");

  std::string coeff_file = "coeff.nxc";
  std::vector<std::string> xs;
  CLI::App* calc =
      app.add_subcommand("calculate", "Evaluate the polynomial of a coefficients file");
  calc->add_option("-p,--precision", precision, "Significant decimal digits")
      ->capture_default_str();
  calc->add_option("-f,--file", coeff_file, "Coefficients file to read")->capture_default_str();
  calc->add_option("X", xs, "Values to evaluate at")->required();

  try {
    std::vector<std::string> args = with_negative_fractions(argc, argv);
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    // Help and version text go out through the checked standard output.
    std::ostringstream out, err;
    const int code = app.exit(e, out, err);
    write_output(out.str());
    std::string usage = err.str();
    while (!usage.empty() && usage.back() == '\n') usage.pop_back();
    if (!usage.empty()) error_line(usage);
    return code == 0 ? 0 : kExitUsage;
  }

  try {
    if (approx->parsed()) return run_approximate(precision, output, input);
    return run_calculate(precision, coeff_file, xs);
  } catch (const std::exception& e) {
    // The flows catch their own failures; this is only for the front end's
    // own resources (streams, strings) running out.
    error_line(e.what());
    return kExitFailure;
  }
}

}  // namespace

int main(int argc, char** argv) {
  guard_standard_descriptors();
  // Past a file size limit a write must fail with an error the command
  // reports, not kill the program halfway through the file.
  std::signal(SIGXFSZ, SIG_IGN);
  install_write_interrupt_cleanup();
  const int status = run(argc, argv);
  const int output_status = finish_output();
  return status != 0 ? status : output_status;
}
