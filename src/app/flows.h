// The Approximate and Calculate commands, free of any toolkit: the window and
// the command line both sit on them and only display what they return.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificate.h"

inline constexpr const char* kMsgPrecisionInteger = "Precision must be integer!";
inline constexpr const char* kMsgPrecisionRange = "Precision must be from 1 to 65260!";
inline constexpr const char* kMsgXNumber = "X must be number!";
inline constexpr const char* kMsgYNumber = "Y must be number!";
inline constexpr const char* kMsgMemoryApprox = "Not enought memory to approximation!";
inline constexpr const char* kMsgWriteError = "Coefficients file write error!";
inline constexpr const char* kMsgReadError = "Coefficients file read error!";
inline constexpr const char* kMsgMemoryCalc = "Not enought memory to calculation!";

enum class FlowStage {
  precision,   // the precision text (focus to the precision box)
  x_cell,      // the X of point `row` (grid cell row, column 0)
  y_cell,      // the Y of point `row` (grid cell row, column 1)
  conversion,  // points to multi-precision values
  build,       // the interpolation
  file_write,  // (focus to Browse)
  file_read,   // (focus to Browse)
  x_text,      // the X to evaluate at (focus to the X box)
  evaluation,
  cancelled,   // the user stopped the build; nothing was written
  // The certificate after a good write (out of memory; a cancelled one has
  // the stage `cancelled`): the file stays as written.
  certificate,
};

struct FlowFailure {
  FlowStage stage;
  std::string message;  // the stage's fixed message
  int row = 0;          // 1-based point row for x_cell / y_cell
  int column = 0;       // 0 for X, 1 for Y
  // What and where, for a front end that can say more than the message:
  // for the file stages "NAME: reason" ("coeff.nxc: No such file or
  // directory"), for the others the failure's own text when there is one.
  std::string detail{};
};

struct PointText {
  std::string x, y;
};

struct ApproximateRequest {
  std::string precision_text;
  std::vector<PointText> points;
  std::string file_name;
  std::string decimal_separator = ".";
  // Reads X and Y as the coefficients file's number text ("." always)
  // straight into the working precision, instead of through the 80-bit
  // extended type.
  bool exact_input = false;
  // When set, the file's text goes to this open stream instead of to
  // file_name, and messages call it stream_name.
  std::FILE* stream = nullptr;
  std::string stream_name;
  // Called with N once the points are converted, before the build starts.
  std::function<void(int n)> on_start;
  // Called after each level of the build (N times in all).
  std::function<void()> on_level;
  // Read after each level; once it is set the build stops, nothing is
  // written and the failure's stage is `cancelled` (with an empty message).
  // Read by the certificate too: set after the write, it stops the
  // certificate and leaves the file as written.
  const std::atomic<bool>* cancel = nullptr;

  // Writes each coefficient correctly rounded to P digits from an enclosure
  // of the exact coefficient, raised until every rounding is decided, instead
  // of the build's own rounding: every written digit is right, proven. The
  // result carries the certificate of those texts.
  bool correct_digits = false;
  // After the write, certifies the coefficients as written (the result's
  // certificate). Nothing written changes.
  bool certify = false;
  // Hands the build out (the result's `build`) for a certificate made later
  // with certify_written_build(), as the window does once the file is written.
  bool keep_build = false;
  // Called from the certificate, or from the enclosure of the correct digits,
  // after each step of a pass over the points; `done` starts again at 1 on
  // each pass (usually two).
  std::function<void(int done, int total)> on_certify_step;
};

// The points and coefficients of a build as it left them, with the texts
// written: what its certificate needs after the write.
struct WrittenBuild;

struct ApproximateResult {
  std::optional<FlowFailure> failure;  // as approximate() returns it
  // With `certify` after a good write, or with `correct_digits`: the
  // certificate of every written coefficient.
  std::optional<build_certificate> certificate;
  // The certificate after a good write did not complete (stage `cancelled`
  // or `certificate`); the file stays as written.
  std::optional<FlowFailure> certificate_failure;
  // With `correct_digits`: false when some rounding could not be decided (an
  // exact coefficient on a rounding boundary, or an exact zero the enclosure
  // cannot pin down); those lines are their best enclosure's centre rounded,
  // and the certificate says how many of their digits are proven.
  bool rounding_decided = true;
  std::int32_t working_bits = 0;  // the enclosure's working precision, in bits
  std::shared_ptr<const WrittenBuild> build;  // with keep_build, after a good write
};

struct CalculateRequest {
  std::string precision_text;
  std::string file_name;
  std::string x_text;
  std::string decimal_separator = ".";
};

struct CalculateResult {
  std::optional<FlowFailure> failure;
  std::string text;  // the result as shown, when there is no failure
  // When certified: the count of the shown text's significant digits that
  // are certain (0 .. shown_digits), against the polynomial of the file's
  // lines taken exactly at the X as evaluated.
  std::optional<int> certain;
  int shown_digits = 0;        // 15 for the shown form, D with --digits D
  std::uint16_t precision = 0;  // the precision the result was evaluated at
};

// Returns the failure, or nothing when the file was written.
std::optional<FlowFailure> approximate(const ApproximateRequest& request);
// The same with what the request asks beyond the file: the certificate, the
// correct digits, the build kept.
ApproximateResult approximate_certified(const ApproximateRequest& request);

// The certificate of a written build, made at any time after the write (on
// a thread of its own, when no other multi-precision work runs). Progress
// and cancelling as in ApproximateRequest; the file is never touched.
struct CertificateResult {
  std::optional<FlowFailure> failure;  // stage `cancelled` or `certificate`
  std::optional<build_certificate> certificate;
};
CertificateResult certify_written_build(const WrittenBuild& build,
                                        const std::function<void(int done, int total)>& on_step = {},
                                        const std::atomic<bool>* cancel = nullptr);
// The precision check approximate() makes first: its failure, or nothing.
std::optional<FlowFailure> check_approximate_precision(const std::string& precision_text);
CalculateResult calculate(const CalculateRequest& request);

// A Newton term of k points costs about k^2 element steps, so a bar that
// moves once per level is far ahead of the work early on. The work of the
// first `levels` levels of an n-point build, in the same units as
// build_work(n); the file write counts as one level's worth more.
std::int64_t build_work_done(int levels, int n);
std::int64_t build_work(int n);

// The coefficients of a file read once at one precision, for evaluating at
// many X: the values are exactly those calculate() reads, so every text is
// the same as calling calculate() once for each X.
struct LoadedCoefficients;
struct LoadedCoefficientsDeleter {
  void operator()(LoadedCoefficients* p) const;
};
using LoadedCoefficientsPtr = std::unique_ptr<LoadedCoefficients, LoadedCoefficientsDeleter>;

struct LoadResult {
  std::optional<FlowFailure> failure;  // precision text or file read
  LoadedCoefficientsPtr coefficients;  // set when there is no failure
};
// Whether a load keeps the coefficient lines as read, which a certificate of
// the results needs (and the precision raising, which reads them again).
enum class KeepTexts { no, yes };
LoadResult load_coefficients(const std::string& precision_text, const std::string& file_name,
                             KeepTexts keep = KeepTexts::no);
// Without a precision text: the file is read at the larger of `at_least`
// digits and the digits its first coefficient line holds. For a file written
// at no more than `at_least` digits this is load_coefficients at `at_least`.
LoadResult load_coefficients_at_file_precision(const std::string& file_name, std::uint16_t at_least = 1000,
                                               KeepTexts keep = KeepTexts::no);
// The coefficient lines as read (kept with KeepTexts::yes), or nullptr.
const std::vector<std::string>* coefficient_lines(const LoadedCoefficients& loaded);
std::size_t coefficient_count(const LoadedCoefficients& loaded);
// The precision P, in decimal digits, the coefficients were read at and are
// evaluated at.
std::uint16_t loaded_precision(const LoadedCoefficients& loaded);
// Calculate's steps after the read: the X text, the evaluation, the shown text.
CalculateResult evaluate_loaded(const LoadedCoefficients& loaded, const std::string& x_text,
                                const std::string& decimal_separator = ".");

struct EvaluateOptions {
  std::string decimal_separator = ".";
  // X read as the coefficients file's number text straight into the
  // working precision ("." always), instead of through the extended type.
  bool exact_input = false;
  // 0: the result as shown (15 significant digits at most). Otherwise Y
  // with this many significant digits in the coefficients file's number
  // syntax, straight from the multi-precision value (as the file writer
  // rounds: on the first dropped digit).
  std::uint16_t digits = 0;
  // Also the certain digits of the shown text (CalculateResult::certain),
  // from a certificate kept with the loaded file for every later X. Needs
  // the lines kept (KeepTexts::yes); without them nothing is certified.
  bool certify = false;
};
CalculateResult evaluate_loaded(const LoadedCoefficients& loaded, const std::string& x_text,
                                const EvaluateOptions& options);

// The largest precision the raising goes to: the largest a file is written at.
inline constexpr std::uint16_t kTopDigits = 65260;

// Why evaluate_until_certain() stopped.
enum class Certainty {
  all,        // every shown digit is certain
  top,        // not every digit is certain even at the top precision
  text,       // the bound is far below the last shown digit, so the shown
              // text itself (rounded through the extended type, an exact
              // zero no bound reaches, INF) keeps digits uncertain: no
              // precision would certify more
  unknown,    // no certificate (the lines were not kept, or a failure)
};

// Evaluates as evaluate_loaded() with a certificate at the loaded precision,
// and while not every shown digit is certain doubles the precision, up to
// `top`, reading the kept lines again (the file itself is not read again);
// the values at the highest precision reached are kept for later X. The
// result's `precision` is the one it was evaluated at.
struct CertainResult {
  CalculateResult result;
  Certainty certainty = Certainty::unknown;
};
CertainResult evaluate_until_certain(LoadedCoefficients& loaded, const std::string& x_text,
                                     const EvaluateOptions& options, std::uint16_t top = kTopDigits);
