/*
 * Converts between decimal text and numbers, and reads the radix character of the user's locale.
 * text_to_float checks the text by hand against a fixed grammar and rebuilds it with "." as the
 * separator. It then parses the result with strtold_l under a cached C locale, so the process
 * locale never changes the result. locale_decimal_separator yields a separator of the kind
 * text_to_float takes. Every rejected text throws the conversion error that names the whole input.
 */
#include "convert.h"

#include <langinfo.h>
#include <locale.h>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include "errors.h"

namespace orbenza {

namespace {

bool is_digit(char ch) {
    return ch >= '0' && ch <= '9';
}

// The C locale, for strtold after the text has been checked and normalised.
locale_t c_locale() {
    // Made once on first call and kept for the process, so repeated parses create no new locale.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

fpu::ext text_to_float(std::string_view text, char decimal_separator) {
    // Check the shape by hand and rebuild it with "." for strtold, which on
    // its own would also take hexadecimal, "inf", "nan" and locale groups.
    std::string plain;
    std::size_t pos = 0;
    const std::size_t n = text.size();
    while (pos < n && text[pos] == ' ') ++pos;
    if (pos < n && (text[pos] == '+' || text[pos] == '-')) plain += text[pos++];
    bool digits = false;
    while (pos < n && is_digit(text[pos])) {
        plain += text[pos++];
        digits = true;
    }
    // Only one separator is taken: in "1,5,2" with ',' the second comma stops the scan, and the
    // end check then rejects the text.
    if (pos < n && text[pos] == decimal_separator) {
        plain += '.';
        ++pos;
        while (pos < n && is_digit(text[pos])) {
            plain += text[pos++];
            digits = true;
        }
    }
    // Digits on either side suffice, so ".5" and "5." pass while "." or "-" alone fail.
    if (!digits) throw InvalidFloatText(text);
    if (pos < n && (text[pos] == 'e' || text[pos] == 'E')) {
        plain += 'e';
        ++pos;
        if (pos < n && (text[pos] == '+' || text[pos] == '-')) plain += text[pos++];
        bool exponent_digits = false;
        while (pos < n && is_digit(text[pos])) {
            plain += text[pos++];
            exponent_digits = true;
        }
        if (!exponent_digits) throw InvalidFloatText(text);
    }
    while (pos < n && text[pos] == ' ') ++pos;
    if (pos != n) throw InvalidFloatText(text);

    errno = 0;
    char* end = nullptr;
    const fpu::ext value = strtold_l(plain.c_str(), &end, c_locale());
    // Beyond the extended range is not a number the unit can hold; below it
    // (underflow to a denormal or zero) passes silently.
    if (errno == ERANGE && (value == HUGE_VALL || value == -HUGE_VALL)) throw InvalidFloatText(text);
    return value;
}

std::int32_t text_to_int(std::string_view text) {
    std::size_t pos = 0;
    const std::size_t n = text.size();
    while (pos < n && text[pos] == ' ') ++pos;
    bool negative = false;
    if (pos < n && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    // Rejects empty text, spaces only, or a lone sign; trailing spaces fall to the digit check.
    if (pos == n) throw InvalidIntegerText(text);
    std::int64_t magnitude = 0;
    for (; pos < n; ++pos) {
        if (!is_digit(text[pos])) throw InvalidIntegerText(text);
        magnitude = magnitude * 10 + (text[pos] - '0');
        // Checking at every digit keeps the value far inside int64 and still allows 2147483648 for
        // "-2147483648". That bound passes here, so "2147483648" is rejected only by the positive
        // limit below.
        if (magnitude > 2147483648LL) throw InvalidIntegerText(text);
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > 2147483647LL) throw InvalidIntegerText(text);
    return static_cast<std::int32_t>(value);
}

std::string int_to_text(std::int64_t value) {
    return std::to_string(value);
}

char locale_decimal_separator() {
    const char* name = nullptr;
    // The first variable set to a non-empty value wins, even if the later ones are set too.
    for (const char* var : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            name = v;
            break;
        }
    }
    if (!name) return '.';
    locale_t loc = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr));
    if (!loc) return '.';
    const char* radix = nl_langinfo_l(RADIXCHAR, loc);
    // A radix of more than one byte falls back to '.', because the result must be a single char.
    const char sep = (radix && radix[0] && !radix[1]) ? radix[0] : '.';
    // The separator is copied into sep before this call, since radix points into the locale being
    // freed.
    freelocale(loc);
    return sep;
}

}  // namespace orbenza
