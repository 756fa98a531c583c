// Any file content either reads into a coefficient vector or fails with
// CoeffFileError or an MPX error, leaving the vector empty. A third of the
// inputs are read with a line bound small enough for the fuzzer to cross.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "coeff_file.h"

namespace {

// One scratch name for the whole run. The file is removed after each input:
// libFuzzer ends a timed run without the exit handlers.
const std::string& scratch_path() {
  static const std::string path = [] {
    std::string p = "/tmp/nodalix-fuzz-XXXXXX";
    const int fd = ::mkstemp(p.data());
    if (fd < 0) std::abort();
    ::close(fd);
    return p;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(scratch_path().c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  mpf_set_default_digits(static_cast<std::uint16_t>(1 + size % 60));
  const std::size_t max_line = size % 3 == 0 ? 24 + size % 40 : kMaxCoeffLineBytes;
  tarr cs;
  try {
    read_coeff_file(scratch_path(), cs, max_line);
  } catch (const CoeffFileError&) {
    if (cs.size() != 0) std::abort();
  } catch (const MPXError&) {
    if (cs.size() != 0) std::abort();
  }
  ::unlink(scratch_path().c_str());
  return 0;
}
