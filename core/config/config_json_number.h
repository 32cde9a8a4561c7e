// How the configuration's JSON text spells a floating-point number: the
// digits of the Grisu2 method with 64-bit significands (shortest in nearly
// every case; where it is not, it keeps a last digit a shortest method would
// drop or change), laid out as "d.ddd" up to 15 digits before the point,
// "0.000ddd" down to three zeros after it, else "d.ddde+XX" with at least two
// exponent digits; whole values end in ".0", zero is "0.0" or "-0.0". The
// text has always been written so, and written configurations are compared
// byte for byte, so this spelling may not change. Pure function; safe from
// any thread.
#pragma once

#include <string>

namespace thandrosil::config_text {

// Appends the finite `value`.
void write_config_json_float(std::string& out, double value);

}  // namespace thandrosil::config_text
