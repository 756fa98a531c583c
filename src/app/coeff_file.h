// The coefficients file: a count line, then one coefficient per line in
// decimal scientific notation, constant term first, every line ended by CR LF.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "approx.h"

class CoeffFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes cs with `digits` significant decimal digits per coefficient. The file
// is replaced as a whole: on any failure the previous file is left as it was
// and CoeffFileError is raised.
void write_coeff_file(const std::string& name, const tarr& cs, std::uint16_t digits);

// Reads the file into cs, each element at the current default precision.
// Any failure raises CoeffFileError (or the MPX error of a bad number) and
// leaves cs empty.
void read_coeff_file(const std::string& name, tarr& cs);
