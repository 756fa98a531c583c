// nodalix-cli: the Approximate and Calculate commands for scripts.
//
//   nodalix-cli approximate [-p DIGITS] [-o FILE|-] [--exact-input] [--columns X,Y]
//                           [--certify] [--certificate FILE|-] [--correct-digits] [POINTS|-]
//   nodalix-cli calculate [-p DIGITS] [-f FILE] [--exact-input] [--digits D|all] [--certify]
//                         [--x-file FILE] [--with-x] [--format text|csv|json] [X|-]... [-- X...]
//
// Every error line starts with "nodalix-cli: " and keeps the window's
// message, with what and where in parentheses. Failures exit with status 1,
// a malformed command line with status 2.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "coeff_file.h"
#include "flows.h"
#include "numtext.h"
#include "point_table.h"
#include "results.h"
#include "std_output.h"
#include "text_input.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr const char* kProgram = "nodalix-cli";
// Without -p, calculate reads a file at no fewer digits than this (the
// window's default precision).
constexpr std::uint16_t kLeastDigits = 1000;

const char* const kCommands[] = {"approximate", "calculate"};

void fail_line(const std::string& text) { error_line(std::string(kProgram) + ": " + text); }

// "MESSAGE (where)" or "MESSAGE" alone.
void report(const std::string& message, const std::string& where) {
  fail_line(where.empty() ? message : message + " (" + where + ")");
}

// ---- Progress ----------------------------------------------------------------

// Steps done / N and the elapsed time, redrawn in place on a terminal. The
// bar fills by work when the steps' costs differ (a build's k-th point costs
// about k^2 element steps), by steps otherwise.
struct ProgressBar {
  int total = 0;
  int done = 0;
  std::int64_t work_total = 0;  // 0: every step costs the same
  std::int64_t work_done = 0;
  std::chrono::steady_clock::time_point started;
  std::string label;  // before the bar, as "certificate, pass 2 "
};

int bar_filled(const ProgressBar& bar, int width) {
  if (bar.work_total > 0) return static_cast<int>(bar.work_done * width / bar.work_total);
  return bar.total > 0 ? bar.done * width / bar.total : 0;
}

void bar_draw(const ProgressBar& bar) {
  constexpr int width = 30;
  const int filled = bar_filled(bar, width);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - bar.started).count();
  std::fprintf(stderr, "\r%s[%.*s%*s] %d/%d %.1fs", bar.label.c_str(), filled, "##############################",
               width - filled, "", bar.done, bar.total, seconds);
  std::fflush(stderr);
}

void bar_start(ProgressBar& bar, int total) {
  bar.total = total;
  bar.done = 0;
  bar.work_total = 0;
  bar.work_done = 0;
  bar.started = std::chrono::steady_clock::now();
  bar_draw(bar);
}

void bar_step(ProgressBar& bar) {
  ++bar.done;
  bar_draw(bar);
}

// The whole bar, once the last step (the file's write) is done.
void bar_complete(ProgressBar& bar) {
  bar.work_done = bar.work_total;
  bar_draw(bar);
}

// Leaves the last drawing in place; nothing was drawn when the build never began.
void bar_finish(const ProgressBar& bar) {
  if (bar.total > 0) std::fputc('\n', stderr);
}

// The certificate's passes, each on a line of its own.
struct PassBars {
  ProgressBar bar;
  int pass = 0;
};

void pass_step(PassBars& bars, int done, int total) {
  if (done == 1 || bars.pass == 0) {
    if (bars.pass > 0) bar_finish(bars.bar);
    ++bars.pass;
    bars.bar.label = "certificate, pass " + std::to_string(bars.pass) + " ";
    bar_start(bars.bar, total);
  }
  bars.bar.done = done;
  bar_draw(bars.bar);
}

// ---- Approximate ---------------------------------------------------------------

struct ApproximateOptions {
  std::string precision = "1000";
  std::string output = "coeff.nxc";
  std::string input;  // empty or "-": standard input
  bool exact_input = false;
  std::string columns;
  bool certify = false;     // the summary line after the write
  std::string certificate;  // the file of every coefficient's bound ("-": standard output)
  bool correct_digits = false;
};

std::string point_where(const PointTable& table, const std::string& input_name, int row) {
  const std::size_t index = static_cast<std::size_t>(row - 1);
  if (index >= table.line_of.size()) return input_name;
  std::string where = input_name + ": line " + std::to_string(table.line_of[index]);
  if (!table.note[index].empty()) where += ": " + table.note[index];
  return where;
}

void report_approximate(const FlowFailure& f, const PointTable& table, const std::string& input_name,
                        const std::string& precision) {
  switch (f.stage) {
    case FlowStage::precision:
      report(f.message, "-p '" + precision + "'");
      return;
    case FlowStage::x_cell:
    case FlowStage::y_cell:
      report(f.message, point_where(table, input_name, f.row));
      return;
    default:
      report(f.message, f.detail);
  }
}

// "-" and /dev/stdout are standard output: the file's text goes there as
// it is, with no file to replace.
bool is_standard_output(const std::string& name) { return name == "-" || name == "/dev/stdout"; }

// What the certificate says once the file is written: the summary line
// (on standard output, or on standard error when the coefficients went
// there) and the certificate's own file. False after a message.
bool report_certificate(const ApproximateOptions& options, const build_certificate& certificate,
                        bool coefficients_on_stdout) {
  if (options.certify) {
    const std::string summary = build_summary(certificate);
    if (coefficients_on_stdout) {
      error_line(summary);
    } else if (!write_output(summary + "\n")) {
      return false;
    }
  }
  if (options.certificate.empty()) return true;
  const std::vector<std::string> lines = certificate_file_lines(certificate);
  if (is_standard_output(options.certificate)) {
    for (const std::string& line : lines)
      if (!write_output(line + "\n")) return false;
    return true;
  }
  try {
    write_text_lines(options.certificate, lines);
  } catch (const CoeffFileError& e) {
    fail_line(e.what());
    return false;
  }
  return true;
}

int run_approximate(const ApproximateOptions& options) {
  if (!options.certificate.empty() && is_standard_output(options.certificate) &&
      is_standard_output(options.output)) {
    fail_line("the coefficients and the certificate cannot both go to standard output");
    return kExitUsage;
  }
  PointColumns columns;
  if (!options.columns.empty()) {
    const auto chosen = parse_columns(options.columns);
    if (!chosen) {
      fail_line("--columns needs two column numbers from 1, as in --columns 2,3");
      return kExitUsage;
    }
    columns = *chosen;
  }

  PointTable table;
  std::string input_name;
  try {
    TextInput in;
    open_text_input(options.input.empty() ? "-" : options.input, in);
    input_name = in.name;
    read_point_table(in, columns, table);
  } catch (const InputError& e) {
    fail_line(e.what());
    return kExitFailure;
  }

  // The precision is reported first, as the window does.
  if (table.points.size() < 2) {
    if (const auto bad = check_approximate_precision(options.precision)) {
      report_approximate(*bad, table, input_name, options.precision);
    } else if (table.points.empty()) {
      report("no points", input_name);
    } else {
      report("at least 2 points are needed", input_name + ": 1 point");
    }
    return kExitFailure;
  }

  ApproximateRequest request;
  request.precision_text = options.precision;
  request.points = table.points;
  request.exact_input = options.exact_input;
  if (is_standard_output(options.output)) {
    request.stream = stdout;
    request.stream_name = "standard output";
  } else {
    request.file_name = options.output;
  }
  request.correct_digits = options.correct_digits;
  request.certify = options.certify || !options.certificate.empty();
  ProgressBar bar;
  PassBars passes;
  const bool show_progress = isatty(STDERR_FILENO) != 0;
  if (show_progress) {
    // The file's write is the last step, as long as a level of n^2.
    request.on_start = [&](int n) {
      bar_start(bar, n);
      bar.work_total = build_work(n);
    };
    request.on_level = [&] {
      bar.work_done = build_work_done(bar.done + 1, bar.total);
      bar_step(bar);
    };
    request.on_certify_step = [&](int done, int total) {
      if (passes.pass == 0) {
        // A certificate starts once the file is written; correct digits
        // are enclosed before the write.
        if (!request.correct_digits) bar_complete(bar);
        bar_finish(bar);
        bar.total = 0;
      }
      pass_step(passes, done, total);
    };
  }
  const ApproximateResult result = approximate_certified(request);
  if (show_progress) {
    if (!result.failure && bar.total > 0) bar_complete(bar);
    bar_finish(bar);
    bar_finish(passes.bar);
  }
  if (result.failure) {
    report_approximate(*result.failure, table, input_name, options.precision);
    return kExitFailure;
  }
  const std::string written = request.stream != nullptr ? request.stream_name : options.output;
  if (result.certificate_failure) {
    report(result.certificate_failure->message, "the certificate; " + written + " was written");
    return kExitFailure;
  }
  if (result.certificate && !report_certificate(options, *result.certificate, request.stream != nullptr))
    return kExitFailure;
  if (!result.rounding_decided) {
    fail_line("not every coefficient could be proven correctly rounded; " + written +
              " holds the nearest texts to their best enclosures (--certificate shows their bounds)");
    return kExitFailure;
  }
  return 0;
}

// ---- Calculate -----------------------------------------------------------------

struct CalculateOptions {
  std::optional<std::string> precision;  // none: chosen from the file
  std::string file = "coeff.nxc";
  std::vector<std::string> xs;  // "-" reads X values from standard input
  std::string x_file;
  bool exact_input = false;
  std::string digits;  // "", "all" or a count
  bool with_x = false;
  std::string format = "text";
  bool certify = false;  // each Y with the count of its certain digits
};

// An X and where it came from, for the message when it is no number.
struct XSource {
  std::string name;  // empty for a command-line argument
  long line = 0;
};

struct Evaluation {
  LoadedCoefficients& loaded;
  EvaluateOptions options;
  ResultWriter& out;
  // Without -p: the precision rises until every printed digit is certain.
  bool raise = false;
};

std::string where_of(const std::string& x, const XSource& source) {
  return source.name.empty() ? "argument '" + x + "'" : source.name + ": line " + std::to_string(source.line);
}

// Says that not every printed digit could be made certain, and why.
void report_uncertain(const CalculateResult& r, Certainty why, const std::string& where) {
  const int certain = r.certain.value_or(0);
  std::string text = certain == 0 ? "none of the " + std::to_string(r.shown_digits) + " digits of Y is certain"
                                  : "only " + std::to_string(certain) + " of the " +
                                        std::to_string(r.shown_digits) + " digits of Y are certain";
  if (why == Certainty::top) {
    text += " at the top precision, " + std::to_string(r.precision) + " digits";
  } else if (why == Certainty::text) {
    text += "; more precision would not certify more of this text";
  } else {
    text += ": the file's lines are no number text the certificate reads";
  }
  report(text, where);
}

// Evaluates at x; false (after the message) when the command must stop.
bool evaluate_one(Evaluation& e, const std::string& x, const XSource& source) {
  CalculateResult result;
  if (e.raise) {
    CertainResult raised = evaluate_until_certain(e.loaded, x, e.options);
    result = std::move(raised.result);
    if (!result.failure && raised.certainty != Certainty::all)
      report_uncertain(result, raised.certainty, where_of(x, source));
  } else {
    result = evaluate_loaded(e.loaded, x, e.options);
  }
  if (result.failure) {
    report(result.failure->message,
           result.failure->stage == FlowStage::x_text ? where_of(x, source) : result.failure->detail);
    return false;
  }
  ResultLine line;
  line.x = x;
  line.y = result.text;
  if (e.options.certify) line.certain = result.certain;
  if (result.precision != e.out.precision) line.precision = result.precision;
  return write_result(e.out, line);
}

// X values one a line; blank lines and comments are skipped, blanks around
// a value dropped.
bool evaluate_lines(Evaluation& e, const std::string& path) {
  TextInput in;
  open_text_input(path, in);
  std::string_view line;
  while (read_text_line(in, line)) {
    if (in.line == 1) line = without_byte_order_mark(line);
    const std::vector<std::string> fields = split_fields(line);
    if (fields.empty()) continue;
    // A line is one X: with more fields it is no number.
    const std::string x = fields.size() == 1 ? fields[0] : std::string(line);
    if (!evaluate_one(e, x, XSource{in.name, in.line})) return false;
  }
  return true;
}

// The --digits count: "all" is the precision; otherwise 1 to the precision.
// 0 for the shown form; nullopt when malformed.
std::optional<std::uint16_t> digits_count(const std::string& text) {
  if (text.empty()) return 0;
  if (text == "all") return 0xFFFF;  // resolved once the precision is known
  const auto value = parse_int32(text);
  if (!value || *value < 1 || *value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// The lines are kept for a certificate, and without -p for reading them
// again at a higher precision.
LoadResult load_for(const CalculateOptions& options, std::uint16_t digits_asked) {
  if (options.precision)
    return load_coefficients(*options.precision, options.file, options.certify ? KeepTexts::yes : KeepTexts::no);
  // Without -p: the file's own digits, at least the window's default and the
  // digits asked for; from there the precision rises as each Y needs.
  const std::uint16_t at_least = digits_asked == 0xFFFF ? kLeastDigits : std::max(kLeastDigits, digits_asked);
  return load_coefficients_at_file_precision(options.file, at_least, KeepTexts::yes);
}

int run_calculate(const CalculateOptions& options) {
  const auto format = parse_result_format(options.format);
  if (!format) {
    fail_line("--format is text, csv or json, not '" + options.format + "'");
    return kExitUsage;
  }
  auto digits = digits_count(options.digits);
  if (!digits) {
    fail_line("--digits is a count of digits from 1, or all, not '" + options.digits + "'");
    return kExitUsage;
  }
  if (options.xs.empty() && options.x_file.empty()) {
    fail_line("no X to evaluate at (give X values, - for standard input, or --x-file)");
    return kExitUsage;
  }

  const LoadResult loaded = load_for(options, *digits);
  if (loaded.failure) {
    report(loaded.failure->message, loaded.failure->stage == FlowStage::precision
                                        ? "-p '" + *options.precision + "'"
                                        : loaded.failure->detail);
    return kExitFailure;
  }
  const std::uint16_t precision = loaded_precision(*loaded.coefficients);
  if (*digits == 0xFFFF) digits = precision;
  if (*digits > precision) {
    fail_line("--digits " + options.digits + " is more than the precision, " + std::to_string(precision));
    return kExitUsage;
  }

  ResultWriter out;
  out.format = *format;
  out.with_x = options.with_x;
  out.certify = options.certify;
  out.precision = precision;
  EvaluateOptions evaluate;
  evaluate.exact_input = options.exact_input;
  evaluate.digits = *digits;
  evaluate.certify = options.certify;
  Evaluation e{*loaded.coefficients, evaluate, out, !options.precision.has_value()};
  try {
    for (const std::string& x : options.xs) {
      if (!(x == "-" ? evaluate_lines(e, "-") : evaluate_one(e, x, XSource{}))) return kExitFailure;
    }
    if (!options.x_file.empty() && !evaluate_lines(e, options.x_file)) return kExitFailure;
  } catch (const InputError& err) {
    fail_line(err.what());
    return kExitFailure;
  }
  return finish_results(out) ? 0 : kExitFailure;
}

// ---- The command line ----------------------------------------------------------

// Edits (insertions, deletions, substitutions) from a to b.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The message for a first word that is no command, with the command it is
// most likely a slip for.
std::string unknown_command(const std::string& word) {
  for (const char* command : kCommands) {
    const std::string_view c = command;
    if (edit_distance(word, c) <= 2 || (word.size() >= 3 && c.substr(0, word.size()) == word))
      return "unknown command '" + word + "'; did you mean '" + std::string(c) + "'?";
  }
  return "unknown command '" + word + "'; the commands are 'approximate' and 'calculate'";
}

bool looks_like_number(const std::string& a) {
  return a.size() >= 2 && a[0] == '-' && ((a[1] >= '0' && a[1] <= '9') || a[1] == '.');
}

constexpr const char* kFooter = R"(Points: one point a line, X and Y separated by blanks, a comma, a semicolon or
a tab; fields may be quoted; "#" starts a comment anywhere; a UTF-8 byte-order
mark is skipped, and so is a header row (a first line where no field starts
like a number); numbers use "." as the decimal separator. --columns X,Y picks
two columns out of more.

More than 300 points are taken (the window's grid stops at 300); the build
costs about N^3 multi-precision steps, so 3000 points take about 1000 times
as long as 300. Fewer than 2 points is an error.

Certificates: every bound is proven, counting every rounding. approximate
--certify prints the digits certified in every coefficient after the write
(the file is the same as without it), --certificate FILE writes each
coefficient's bound, and --correct-digits writes every coefficient correctly
rounded. calculate --certify prints after each Y the count of its certain
digits; without -p the precision is doubled (up to 65260 digits) until every
printed digit is certain, with a message on standard error where it cannot be.

Files: "-" is standard input for POINTS and for X values (one a line), and
standard output for -o. Errors start with "nodalix-cli: ". Exit status: 0 on
success, 1 on a failure, 2 on a malformed command line.)";

int run(int argc, char** argv) {
  // Every value after "--" is a value (X values, or the points file).
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> after_dashes;
  const auto dashes = std::find(args.begin(), args.end(), "--");
  if (dashes != args.end()) {
    after_dashes.assign(dashes + 1, args.end());
    args.erase(dashes, args.end());
  }
  if (args.empty() && after_dashes.empty()) {
    fail_line("a command is needed, 'approximate' or 'calculate' (see nodalix-cli --help)");
    return kExitUsage;
  }
  const auto first_word = std::find_if(args.begin(), args.end(), [](const std::string& a) {
    return a.empty() || a[0] != '-';
  });
  if (first_word != args.end() &&
      std::find(std::begin(kCommands), std::end(kCommands), *first_word) == std::end(kCommands)) {
    fail_line(unknown_command(*first_word));
    return kExitUsage;
  }

  CLI::App app{"Interpolating polynomials at high precision"};
  app.name(kProgram);
  app.set_version_flag("--version", "Nodalix 1.00");
  app.require_subcommand(1);
  app.footer(kFooter);
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return std::string(kProgram) + ": " + e.what() + " (see nodalix-cli --help)\n";
  });

  ApproximateOptions approx_options;
  CLI::App* approx = app.add_subcommand(
      "approximate", "Write the coefficients file of the polynomial through the points");
  approx->add_option("-p,--precision", approx_options.precision, "Significant decimal digits, 1 to 65260")
      ->capture_default_str();
  approx->add_option("-o,--output", approx_options.output, "Coefficients file to write (- for standard output)")
      ->capture_default_str();
  approx->add_flag("--exact-input", approx_options.exact_input,
                   "Read X and Y as the coefficients file's number text straight into the working "
                   "precision, not through the 80-bit extended type (19 digits)");
  approx->add_option("--columns", approx_options.columns, "The columns of X and Y, as 2,3");
  approx->add_flag("--certify", approx_options.certify,
                   "After the write, print \"certified: at least D of P digits in every coefficient "
                   "(weakest: coefficient K)\" (on standard error when -o is standard output)");
  approx->add_option("--certificate", approx_options.certificate,
                     "Write the proven bound of each coefficient, \"K<TAB>bound\" a line, to a file "
                     "(- for standard output)");
  approx->add_flag("--correct-digits", approx_options.correct_digits,
                   "Write each coefficient correctly rounded to the precision: every digit right, proven");
  approx->add_option("POINTS", approx_options.input,
                     "File of points, one \"X Y\" a line (standard input when absent or -)");

  CalculateOptions calc_options;
  std::string calc_precision;
  CLI::App* calc = app.add_subcommand("calculate", "Evaluate the polynomial of a coefficients file");
  CLI::Option* precision_option = calc->add_option(
      "-p,--precision", calc_precision,
      "Significant decimal digits (default: the file's own, at least 1000, raised until every "
      "printed digit is certain)");
  calc->add_option("-f,--file", calc_options.file, "Coefficients file to read")->capture_default_str();
  calc->add_flag("--exact-input", calc_options.exact_input,
                 "Read X as the coefficients file's number text straight into the working precision");
  calc->add_option("--digits", calc_options.digits,
                   "Print Y with D significant digits (1 to the precision, or all) in the coefficients "
                   "file's number syntax, instead of at most 15");
  calc->add_option("--x-file", calc_options.x_file, "Read X values from a file, one a line");
  calc->add_flag("--with-x", calc_options.with_x, "Print \"X<TAB>Y\" lines");
  calc->add_flag("--certify", calc_options.certify,
                 "Print after each Y a tab and the count of its certain significant digits");
  calc->add_option("--format", calc_options.format, "text, csv or json")->capture_default_str();
  // X values are collected from what no option takes, so that "-.5" and "-"
  // are values and keep their place among the others.
  calc->allow_extras();
  calc->footer("X: values to evaluate at, in order; - reads X values from standard input, one a line.");

  try {
    std::reverse(args.begin(), args.end());  // CLI11 takes its vector last first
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
    if (approx->parsed()) {
      if (!after_dashes.empty()) {
        if (after_dashes.size() > 1 || !approx_options.input.empty()) {
          fail_line("approximate takes one points file (see nodalix-cli --help)");
          return kExitUsage;
        }
        approx_options.input = after_dashes.front();
      }
      return run_approximate(approx_options);
    }
    for (const std::string& extra : calc->remaining()) {
      if (!extra.empty() && extra != "-" && extra[0] == '-' && !looks_like_number(extra)) {
        fail_line("unknown option '" + extra + "' (see nodalix-cli calculate --help)");
        return kExitUsage;
      }
      calc_options.xs.push_back(extra);
    }
    calc_options.xs.insert(calc_options.xs.end(), after_dashes.begin(), after_dashes.end());
    if (precision_option->count() > 0) calc_options.precision = calc_precision;
    return run_calculate(calc_options);
  } catch (const std::exception& e) {
    // The flows catch their own failures; this is only for the front end's
    // own resources (streams, strings) running out.
    fail_line(e.what());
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
  const int output_status = finish_output(status != 0);
  return status != 0 ? status : output_status;
}
