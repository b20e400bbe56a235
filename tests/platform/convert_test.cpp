/*
 * Tests conversion between text and numbers, and how the decimal separator is read from the user's
 * locale variables. Float parsing takes the separator as an argument, so its tests need no locale.
 * Every rejection must throw the matching error type, whose message is its text filled in with the
 * input exactly as given. The locale fixture clears LC_ALL, LC_NUMERIC and LANG before each test
 * and puts them back after it. The French checks run only when the locale exists or can be built
 * with localedef, and are skipped otherwise.
 */
#include "convert.h"

#include <locale.h>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "errors.h"
#include "texts.h"

namespace orbenza {
namespace {

// Names a row: the text as typed and, for numbers with a fraction, the separator.
std::string describe(const char* text, char separator = '\0') {
    std::string row = std::string("text \"") + text + '"';
    // The default '\0' means the row has no separator, as for the integer cases.
    if (separator != '\0') row += std::string(" separator ") + separator;
    return row;
}

TEST(TextToFloat, AcceptsTheNumberShapes) {
    struct Case {
        const char* text;
        char separator;
        fpu::ext value;
    };
    // Values are compared with EXPECT_EQ, so each parse must give exactly the extended-precision
    // value of the literal.
    const Case kCases[] = {
        {"45", '.', 45},
        {"  -12.5  ", '.', -12.5L},
        {"+7", '.', 7},
        {"360.5", '.', 360.5L},
        {"0.1", '.', 0.1L},  // full extended precision, not a double widened
        {".5", '.', 0.5L},
        {"5.", '.', 5},
        {"1e3", '.', 1000},
        {"2.5E-2", '.', 0.025L},
        {"1e+2", '.', 100},
        {"1e400", '.', 1e400L},  // beyond a double, within extended
        {"1e-5000", '.', 0},     // underflow passes silently
        // the locale's separator
        {"45,5", ',', 45.5L},
        {"-0,25e1", ',', -2.5L},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(describe(c.text, c.separator));
        EXPECT_EQ(text_to_float(c.text, c.separator), c.value);
    }
}

TEST(TextToFloat, RejectsEverythingElseNamingTheText) {
    struct Case {
        const char* text;
        char separator;
    };
    // With ',' as the separator a dot is just a stray character, so "45.5" fails; "1e5000"
    // overflows extended and fails, while underflow is accepted as 0.
    const Case kCases[] = {
        {"", '.'},    {"   ", '.'},   {".", '.'},     {"-", '.'},    {"abc", '.'},  {"45°", '.'},
        {"4 5", '.'}, {"1.2.3", '.'}, {"1e", '.'},    {"1e+", '.'},  {"\t45", '.'}, {"0x10", '.'},
        {"inf", '.'}, {"nan", '.'},   {"1,000", '.'}, {"45.5", ','}, {"--1", '.'},  {"1e5000", '.'},  // beyond extended
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(describe(c.text, c.separator));
        try {
            text_to_float(c.text, c.separator);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidFloatText& e) {
            // The message repeats the input untrimmed, so "   " and "\t45" appear with their
            // whitespace.
            EXPECT_EQ(e.what(), texts::fill_in(texts::kInvalidFloatText, c.text));
        }
    }
}

TEST(TextToInt, AcceptsPlainDecimalWithin32Bits) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;  // nullopt: rejected
    };
    // Leading spaces and '+' are accepted but trailing spaces are not. The lowest value is written
    // as an expression because 2147483648 does not fit in an int literal.
    const Case kCases[] = {
        {"4096", 4096},
        {"  12", 12},
        {"+5", 5},
        {"-7", -7},
        {"0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"12 ", std::nullopt},
        {"1.0", std::nullopt},
        {"0x10", std::nullopt},
        {"4096a", std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(describe(c.text));
        if (c.value) {
            EXPECT_EQ(text_to_int(c.text), *c.value);
        } else {
            try {
                text_to_int(c.text);
                ADD_FAILURE() << "accepted";
            } catch (const InvalidIntegerText& e) {
                EXPECT_EQ(e.what(), texts::fill_in(texts::kInvalidIntegerText, c.text));
            }
        }
    }
}

TEST(IntToText, PlainDecimal) {
    EXPECT_EQ(int_to_text(0), "0");
    EXPECT_EQ(int_to_text(4096), "4096");
    EXPECT_EQ(int_to_text(-12), "-12");
}

// A French locale (decimal comma): the system's, or one built for the test
// run from the system's locale sources and found through LOCPATH.
bool french_locale_available() {
    // newlocale only tests whether the locale loads and leaves the process locale unchanged; the
    // handle is freed at once.
    auto probe = [] {
        locale_t french = newlocale(LC_NUMERIC_MASK, "fr_FR.UTF-8", static_cast<locale_t>(nullptr));
        if (french) freelocale(french);
        return french != nullptr;
    };
    if (probe()) return true;
    // Unlike french_locale_path in languages.h, this builds under gtest's TempDir and skips the
    // build when no LOCPATH is set but the locale loads anyway.
    const std::string dir = ::testing::TempDir() + "orbenza-locales";
    const std::string build =
        "mkdir -p '" + dir + "' && localedef -i fr_FR -f UTF-8 '" + dir + "/fr_FR.UTF-8' >/dev/null 2>&1";
    if (std::system(build.c_str()) != 0) return false;
    // LOCPATH is not in kVars, so it stays set for the rest of the process and later lookups find
    // the built locale.
    setenv("LOCPATH", dir.c_str(), 1);
    return probe();
}

// Sets the locale variables for one test and puts them back afterwards.
class LocaleEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* var : kVars) {
            const char* v = std::getenv(var);
            // saved_ is filled in step with kVars, one entry per name, and TearDown indexes it by
            // the same position.
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(var);
        }
    }
    void TearDown() override {
        for (std::size_t n = 0; n < std::size(kVars); ++n) {
            // A variable that was unset before the test is unset again rather than left holding a
            // test value.
            if (saved_[n])
                setenv(kVars[n], saved_[n]->c_str(), 1);
            else
                unsetenv(kVars[n]);
        }
    }
    static constexpr const char* kVars[] = {"LC_ALL", "LC_NUMERIC", "LANG"};
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(LocaleEnvironment, DecimalSeparatorFollowsTheUsersLocale) {
    EXPECT_EQ(locale_decimal_separator(), '.');  // nothing set
    setenv("LANG", "no_such_locale", 1);
    EXPECT_EQ(locale_decimal_separator(), '.');  // unknown here

    // The skip comes after the '.' checks, so those still run on systems without a French locale.
    if (!french_locale_available()) GTEST_SKIP() << "no fr_FR.UTF-8 locale could be found or built";
    setenv("LANG", "fr_FR.UTF-8", 1);
    EXPECT_EQ(locale_decimal_separator(), ',');
    setenv("LC_NUMERIC", "C", 1);  // LC_NUMERIC overrides LANG
    EXPECT_EQ(locale_decimal_separator(), '.');
    setenv("LC_ALL", "fr_FR.UTF-8", 1);  // and LC_ALL overrides both
    EXPECT_EQ(locale_decimal_separator(), ',');
}

}  // namespace
}  // namespace orbenza
