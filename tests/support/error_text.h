// The message of an expected error, for tests that compare it with the
// system's fixed texts.
#pragma once

#include <string>

namespace nxtest {

// The message of the error of class E that f raises, or "<no error>".
template <class E, class F>
std::string error_text(F f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace nxtest
