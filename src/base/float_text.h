#pragma once

#include <string>

namespace vrk {

// The general text of a double, independent of the locale: up to 15
// significant digits without trailing zeros and "." as decimal separator;
// fixed notation for magnitudes from 1E-4 up to below 1E15, otherwise
// exponent notation such as 1E-5, 1E15 or 1.15292150460685E18. NaN gives
// "NAN", the infinities "INF" and "-INF".
std::string GeneralFloatText(double AValue);

// Appends GeneralFloatText(AValue) to AOut.
void AppendGeneralFloatText(std::string& AOut, double AValue);

}  // namespace vrk
