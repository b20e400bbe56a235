// Conversions between text and numbers, with the platform's error texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fpu.h"

namespace orbenza {

// Text to floating point at full extended precision. Accepted: spaces before
// and after; an optional "+" or "-"; decimal digits with at most one
// `decimal_separator`; an optional exponent ("e" or "E", optional sign,
// digits). Anything else, or a value beyond the extended range, throws
// InvalidFloatText naming the whole text.
fpu::ext text_to_float(std::string_view text, char decimal_separator);

// Text to a 32-bit integer: leading spaces, an optional sign, decimal digits
// within range, nothing after. Anything else throws InvalidIntegerText.
std::int32_t text_to_int(std::string_view text);

// Plain decimal: "-" for negatives, no separators, no leading zeros.
std::string int_to_text(std::int64_t value);

// The decimal separator of the user's locale, from LC_ALL, LC_NUMERIC or LANG
// (the first one set); "." when none is set or the locale is unknown here.
char locale_decimal_separator();

}  // namespace orbenza
