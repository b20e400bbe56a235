/*
 * Parses the command line into an Options record with CLI11, then either hands the one texture to
 * the merge or unprojection command or projects every named texture in turn. Each value is checked
 * by a validator that throws UsageError in the program's own message form. Those errors, CLI11's
 * refusals and the checks on option combinations all end in one line on standard error and
 * kUsageError before any texture is loaded. After that, signal handling is installed and one
 * SaveSettings is built and shared by every texture. In the projection loop each texture gets its
 * own ProgressLine, and a failed texture is reported and skipped, so the exit status becomes
 * kSomeFailed while the others still run.
 */
#include "command_line.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "captions.h"
#include "convert.h"
#include "errors.h"
#include "image.h"
#include "interruption.h"
#include "messages.h"
#include "output_names.h"
#include "picture.h"
#include "picture_files.h"
#include "resample.h"
#include "round_trip.h"
#include "run.h"
#include "worker_team.h"

namespace orbenza::cli {

namespace {

using workflow::english;
using workflow::Message;

// Angles on the command line always use the full stop, whatever the locale.
constexpr char kDecimalSeparator = '.';
// Most threads --threads accepts: far beyond what copying can use.
constexpr int kMaxThreadsOption = 1024;
// Widths --width accepts: a grid needs 4 columns for a latitude; the widest
// keeps the grid's pixels countable in 32 bits.
constexpr int kMinGridWidth = 4;
// With the widest grid, 65536 columns by 32768 rows, the grid holds exactly 2^31 pixels.
constexpr int kMaxGridWidth = 65536;

// Shown at the top of --help.
const char* const kDescription =
    "Re-projects equirectangular planet textures (BMP, PNG, TIFF or JPEG files): turns each sphere so\n"
    "that the chosen latitude becomes the north pole, shifts it by the longitude and turns it about\n"
    "the new pole by the scroll angle, then saves the result beside it in the same format.";

// Shown after the option list in --help; it describes what the workflow calls below do with each
// texture.
const char* const kFooter =
    "Each TEXTURE is handled as the window handles a texture chosen with \"Texture\" and then\n"
    "\"Project\": it is loaded as the texture and as the output picture, both widths are taken from\n"
    "it, and the result is saved beside it as <TEXTURE without its last four characters><LATITUDE>-\n"
    "<LONGITUDE>-FE.bmp, with the angle texts exactly as typed (earth.bmp with the defaults gives\n"
    "earth45-180-FE.bmp), or as FILE with --output. A PNG, TIFF or JPEG texture (.png, .tif,\n"
    ".tiff, .jpg, .jpeg) keeps its own extension: moon.png gives moon45-180-FE.png. A scroll other\n"
    "than 90 follows the longitude in the name, as typed: --scroll 0 gives moon45-180-0-FE.png,\n"
    "--scroll -12.5 gives moon45-180--12.5-FE.png (a scroll text worth exactly 90, such as 90.0,\n"
    "is left out). Angles are decimal degrees with \".\" as the decimal separator; any other\n"
    "angle text is a usage error.\n"
    "\n"
    "Each projection records how it was made: the angle texts, the output width, and the texture's\n"
    "file name, size and a checksum of its pixels (CRC-32 of the decoded pixels, not of the file).\n"
    "The record goes in the file's XMP metadata (PNG, TIFF, JPEG) and in an XMP sidecar beside it,\n"
    "<output>.xmp, which editors that drop metadata leave alone; a BMP file has only the sidecar.\n"
    "--no-sidecar leaves the sidecar out.\n"
    "\n"
    "Pixels travel whole: 8 or 16 bits per sample, grey, grey and alpha, RGB, RGBA or a palette\n"
    "stay as they are, and so do the colour profile, the resolution and the texts of the file. The\n"
    "output's format is its name's extension (BMP for any other name); when it cannot hold the\n"
    "texture's pixels they are converted once: to BMP, a palette picture keeps its palette and every\n"
    "other becomes 24-bit colour (the top 8 bits of each sample, alpha dropped); to JPEG, grey\n"
    "pictures become 8-bit grey and all others 8-bit RGB (alpha dropped); to PNG or TIFF, a BMP\n"
    "picture becomes an 8-bit palette, RGBA (with an alpha mask, its alpha kept) or RGB picture,\n"
    "and to TIFF a palette with transparency becomes RGBA. JPEG output is lossy: the projection is\n"
    "then no longer exact.\n"
    "\n"
    "Sampling: by default each output pixel is the one texture pixel the mapping names (--resample\n"
    "nearest), which keeps categorical maps exact. --resample bilinear, bicubic or lanczos filters the\n"
    "texture around the same point instead, for photographs: the filter wraps around the texture's left\n"
    "and right edges and across its poles, and widens where the output is coarser than the texture (its\n"
    "polar rows), so no seam and no aliasing shows. 16-bit samples are filtered at 16 bits, grey stays\n"
    "grey and alpha is premultiplied while filtering; palette pictures take nearest only. The same\n"
    "applies to --unproject and --merge.\n"
    "\n"
    "The path of each saved file is printed on standard output, one line per texture. While a\n"
    "texture is projected and standard error is a terminal, its progress is shown there in per cent\n"
    "(not with --quiet). A texture that fails is reported on standard error and skipped; the others\n"
    "are still projected.\n"
    "\n"
    "Painting the poles: with --merge EDITED, TEXTURE is the texture that was projected with these\n"
    "angles and EDITED that projection after painting. Only the painted region goes back, each pixel\n"
    "to the texture pixels it was taken from; every other texture pixel keeps its bytes. The region is\n"
    "the changed pixels, the unchanged ones between two changed pixels of a row or column with at most\n"
    "two pixels between them, and the unchanged ones those enclose (what touches the top or bottom row\n"
    "or goes all the way round is not enclosed; the left and right edges meet). When EDITED has alpha\n"
    "below opaque and TEXTURE has none, or --mask FILE is given, the region is exactly the pixels of\n"
    "alpha (or, in a mask without alpha, grey) above zero, and their colour is laid over the texture\n"
    "with that alpha. With a smooth --resample the projection painted is the filtered one: the region\n"
    "is found against it, and each texture pixel whose filter reaches the region takes the painted\n"
    "picture filtered where it lands, as --unproject filters it; the others keep their bytes.\n"
    "With --width C the projection is C pixels wide and C/2 high (an even number from 4 to 65536);\n"
    "--merge and --unproject then take the same C. The angles and the width of a merge are those\n"
    "recorded in EDITED, else in its sidecar EDITED.xmp; an angle given that differs from the\n"
    "record's is refused, naming both, and so is a record of a texture whose pixels have changed\n"
    "since. Without a record the angles given (or the defaults) are used, and the merge says so. The\n"
    "result is saved as <TEXTURE without its extension>-merged<extension>, or -merged-2 and so on\n"
    "where that file exists (said on standard error), or as FILE with --output, and a report goes\n"
    "to standard error (not with --quiet). A picture that differs from the projection in more than\n"
    "half its pixels is refused. --force merges all the same in each of these cases, with the angles\n"
    "given, and writes over an existing -merged file. With --unproject, the one file named\n"
    "is a projection, and a texture is rebuilt from it alone and saved as\n"
    "<name without its extension>-unprojected<extension>: with the angles and the widths recorded\n"
    "in it or its sidecar, taken and checked as a merge takes them (the texture as wide as the one\n"
    "it was projected from), else with the angles given, at the projection's own size.\n"
    "\n"
    "Both read and write the formats above. A texture and a painted picture of the same format of\n"
    "whole samples (a 16-bit PNG saved again as a 16-bit PNG) are compared byte for byte: any change to\n"
    "a sample, to alpha alone or to a palette index is painted and goes back whole. Across formats a\n"
    "pixel is unchanged when both agree as the coarser format holds colours (an 8-bit copy of a 16-bit\n"
    "texture where it has the top 8 bits). A JPEG painted picture is lossy: every pixel may differ a\n"
    "little from the projection and then counts as painted, so it is usually refused as too different,\n"
    "and --force merges the compression's noise with the painting.\n"
    "\n"
    "Each failure is one line on standard error: \"FILE: message: reason\", the file named once and the\n"
    "reason where there is one; a usage error names the option instead. Messages are in French where the\n"
    "locale's messages are French (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), in English otherwise; the image\n"
    "libraries' own reasons stay in English, and this help is in English only.\n"
    "\n"
    "Exit status: 0 when every texture was projected and saved, 1 when any failed, 2 for a usage error.";

// Filled by CLI11 during app.parse in run(). The angles stay as the texts typed, because they go
// unchanged into output names and records; they are converted to numbers only when a texture is
// projected.
struct Options {
    std::string latitude = "45";
    std::string longitude = "180";
    std::string scroll = "90";
    // Set only by -o/--output; run() refuses it unless exactly one TEXTURE is named.
    std::optional<std::string> output;
    bool quiet = false;
    std::optional<std::string> merge;
    bool force = false;
    bool unproject = false;
    bool no_sidecar = false;
    bool verbose = false;
    int threads = 0;  // 0: the run chooses, up to every processor the process may use
    int width = 0;    // the output grid's width; 0: the texture's
    std::optional<std::string> mask;
    // Set by resample_check's validator while parsing, not by CLI11's own conversion; the option
    // itself binds only a text.
    projection::Resample resample = projection::Resample::Nearest;
    // --compression and --quality write straight into this, and run() copies it into the
    // SaveSettings shared by every texture.
    formats::WriteOptions write;
    // Every positional word, in command-line order; TEXTURE is required, so after a successful
    // parse it holds at least one name.
    std::vector<std::string> textures;
};

// Shows the run's captions as one progress line on standard error.
class ProgressLine {
public:
    // One ProgressLine per texture, so the texture's name prefixes every caption shown for it.
    ProgressLine(bool enabled, std::string texture) : enabled_(enabled), texture_(std::move(texture)) {}
    // Closes the line even when the texture's projection throws past the explicit finish() calls.
    ~ProgressLine() { finish(); }

    // The run's caption callback, or none when the line is off.
    std::function<void(const std::string&)> callback() {
        // With the line off, an empty function is handed to the run, so captions are never written
        // for this texture.
        if (!enabled_) return {};
        // Captures this, so the ProgressLine must outlive the projection that calls it; run()
        // keeps it alive for the whole loop iteration. The leading "\r" returns to the start of
        // the terminal line, so each caption overwrites the previous one instead of adding a line.
        return [this](const std::string& caption) {
            std::fprintf(stderr, "\r%s: %s", texture_.c_str(), caption.c_str());
            std::fflush(stderr);
            shown_ = true;
        };
    }

    // Ends the line, so that what follows starts on a line of its own.
    void finish() {
        // A newline is written only if a caption was shown, so a disabled or silent line adds no
        // empty line. Clearing shown_ makes a second call, such as the destructor after an
        // explicit finish(), do nothing.
        if (shown_) std::fputc('\n', stderr);
        shown_ = false;
    }

private:
    bool enabled_;
    std::string texture_;
    bool shown_ = false;
};

// A command line that cannot run: one line, the option concerned first.
struct UsageError {
    Message message;
};

// An angle text the run could not convert is a usage error, found before any
// texture is loaded: the same conversion as the run's, so both agree.
CLI::Validator angle_check(const std::string& option) {
    // CLI11 treats an empty returned string as "accepted". The converted number is thrown away:
    // only whether text_to_float throws matters, and the text stays exactly as typed. The
    // conversion error is rewrapped with the option's name first, so "--latitude abc" is reported
    // against --latitude.
    return CLI::Validator(
        [option](std::string& text) {
            try {
                text_to_float(text, kDecimalSeparator);
                return std::string();
            } catch (const Error& e) {
                throw UsageError{workflow::message_of(option, e)};
            }
        },
        "");
}

// Refuses only an empty name such as --output ""; whether the file exists is left to the command
// that uses it.
CLI::Validator file_name_check(const std::string& option) {
    return CLI::Validator(
        [option](std::string& name) {
            if (name.empty()) throw UsageError{{option, english("needs a file name"), {}, {}}};
            return std::string();
        },
        "");
}

// Decimal digits only, written back without leading zeros: CLI11 would read
// "010" as octal and "0x10" as hexadecimal.
CLI::Validator whole_number_check(const std::string& option, int low, int high) {
    // Shown in --help beside the option, for example "INT in [1 - 1024]" for --threads.
    const std::string description = "INT in [" + std::to_string(low) + " - " + std::to_string(high) + "]";
    return CLI::Validator(
        [option, low, high](std::string& text) {
            int value = 0;
            // from_chars reads base 10 only, without a leading '+', spaces or prefixes. "0x10"
            // stops at 'x', so end falls short of the text's end and the word is refused. A value
            // too big for int gives result_out_of_range and is refused too. "010" parses as 10.
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high)
                throw UsageError{{option,
                                  english("'%s' is not a whole number from %s to %s"),
                                  {text, std::to_string(low), std::to_string(high)},
                                  {}}};
            // The value is written back as plain decimal ("010" becomes "10"), so CLI11's own
            // integer conversion, which would read a leading zero as octal, sees no leading zeros.
            text = std::to_string(value);
            return std::string();
        },
        description);
}

// An output grid's width: even (the grid is half as high), and within the
// limits, in decimal digits as whole_number_check reads them.
CLI::Validator grid_width_check(const std::string& option) {
    // Shown in --help beside --width.
    const std::string description =
        "INT in [" + std::to_string(kMinGridWidth) + " - " + std::to_string(kMaxGridWidth) + "], even";
    return CLI::Validator(
        [option](std::string& text) {
            int value = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            // Same reading as whole_number_check, plus evenness, because the grid is C/2 rows
            // high. For example 1000 passes, 1001 is refused as odd, and 2 and 70000 are out of
            // range.
            if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < kMinGridWidth ||
                value > kMaxGridWidth || value % 2 != 0)
                throw UsageError{{option,
                                  english("'%s' is not an even whole number from %s to %s"),
                                  {text, std::to_string(kMinGridWidth), std::to_string(kMaxGridWidth)},
                                  {}}};
            // Normalised for the same reason as in whole_number_check.
            text = std::to_string(value);
            return std::string();
        },
        description);
}

// A sampling mode's name; any other word is a usage error.
CLI::Validator resample_check(projection::Resample& mode) {
    // Captures mode by reference and writes it while validating, so the Resample it refers to
    // (options.resample in run) must outlive app.parse.
    return CLI::Validator(
        [&mode](std::string& text) {
            // Unknown words, including a different spelling, give no mode and are refused naming
            // the four accepted modes.
            const std::optional<projection::Resample> named = projection::resample_of(text);
            if (!named)
                throw UsageError{
                    {"--resample", english("'%s' is not one of nearest, bilinear, bicubic, lanczos"), {text}, {}}};
            mode = *named;
            return std::string();
        },
        "");
}

// "--latitude=" with nothing after it: CLI11 would take the next word as its
// value ("--latitude= 30 earth.bmp" as latitude 30), so it is refused first.
// Words after "--" are all textures.
void refuse_empty_values(int argc, char** argv) {
    // The scan starts at 1, past the program's name, and must run before app.parse, which would
    // otherwise take the next word as the value.
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        // Stops at "--", so a file name ending in '=' can still be given after it.
        if (word == "--") return;
        // Needs at least one character between the '-' and the '=', so "-=" is not matched. The
        // option name is the word without its '=', for example "--latitude=" is reported against
        // "--latitude".
        if (word.size() > 2 && word.front() == '-' && word.back() == '=')
            throw UsageError{
                {std::string(word.substr(0, word.size() - 1)), english("needs a value after \"=\""), {}, {}}};
    }
}

// CLI11's own refusals, in our words: it gives them in English text only,
// each naming its option first ("--latitude: 1 required DEG missing").
Message usage_message(const CLI::ParseError& error) {
    // Depends on the layout of CLI11's English texts; any text the branches below do not recognise
    // falls through to the generic message, which keeps the original text as its reason.
    const std::string_view what = error.what();
    const auto colon = what.find(": ");
    // The option is whatever comes before the first ": ", or empty when there is none.
    const std::string option(what.substr(0, colon == std::string_view::npos ? 0 : colon));
    if (dynamic_cast<const CLI::RequiredError*>(&error)) {
        // The name is the text before " is required", reported with the program's name in front
        // instead of an option's.
        const auto end = what.find(" is required");
        if (end != std::string_view::npos)
            return {"orbenza-cli", english("%s is required"), {std::string(what.substr(0, end))}, {}};
    } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) && !option.empty()) {
        // An ArgumentMismatch that does not end in " missing" is taken to be an option given more
        // than once.
        if (what.ends_with(" missing")) return {option, english("needs a value"), {}, {}};
        return {option, english("may be given only once"), {}, {}};
    } else if (dynamic_cast<const CLI::ConversionError*>(&error) && what.starts_with("Could not convert: ")) {
        // colon is the ": " right after "Could not convert", so rest reads "NAME = VALUE" and is
        // split at " = " into option and value.
        const std::string_view rest = what.substr(colon + 2);
        const auto equals = rest.find(" = ");
        if (equals != std::string_view::npos)
            return {std::string(rest.substr(0, equals)),
                    english("'%s' is not a valid value"),
                    {std::string(rest.substr(equals + 3))},
                    {}};
    }
    return {"orbenza-cli", english("invalid command line"), {}, std::string(what)};
}

// Where the image libraries' warnings go: standard error with --verbose.
std::function<void(const std::string&)> library_warnings(const Options& options) {
    // Without --verbose the empty function leaves the libraries' warnings unshown.
    if (!options.verbose) return {};
    // Each warning is its own line, translated around the library's own English text.
    return [](const std::string& text) { std::cerr << workflow::translated("warning: %s", {text}) << std::endl; };
}

// What the window does after a texture was confirmed in the picture dialog
// and "Project" was pressed. Returns the name saved under.
std::string project_texture(const Options& options, const std::string& texture_name, ProgressLine& progress,
                            const workflow::SaveSettings& save) {
    // Returns the name saved under; any failure of loading, converting or saving is thrown to the
    // loop in run(), which reports it and goes on to the next texture.
    workflow::LoadedTexture loaded = workflow::load_texture(texture_name, library_warnings(options));
    const workflow::Angles angles = workflow::angles_of(options.latitude, options.longitude, options.scroll);
    // --output wins; otherwise the name is built from the texture's name and the angle texts
    // exactly as typed.
    const std::string name = options.output.value_or(
        workflow::default_output_name(texture_name, options.latitude, options.longitude, options.scroll));
    workflow::Captions captions(progress.callback());
    // A copy, because the record is per texture while save is shared by every texture of the run.
    workflow::SaveSettings recorded = save;
    recorded.record =
        workflow::Recording{texture_name, options.latitude, options.longitude, options.scroll, !options.no_sidecar};
    // With stop set to nullptr the projection runs to its end. A zero thread count lets the run
    // choose, and a zero width keeps the texture's own width.
    workflow::project_to_file(loaded, angles, name, recorded, {.progress = captions.progress(), .stop = nullptr},
                              {options.threads, 0, 0}, options.width, options.resample);
    return name;
}

}  // namespace

// Returns kUsageError for a refused command line, the merge or unprojection command's status for
// those modes, and otherwise kAllSucceeded or kSomeFailed over all textures.
int run(int argc, char** argv) {
    // Chosen before any message can be printed, so usage errors are already in the user's
    // language.
    workflow::use_the_users_language();
    Options options;
    CLI::App app(kDescription, "orbenza-cli");
    app.footer(kFooter);
    app.allow_extras();  // unknown options are refused below, in our words
    // capture_default_str shows the default ("45", "180", "90") in --help.
    app.add_option("--latitude", options.latitude, "Texture latitude brought to the north pole, degrees")
        ->type_name("DEG")
        ->check(angle_check("--latitude"))
        ->capture_default_str();
    app.add_option("--longitude", options.longitude, "Longitude shift, degrees")
        ->type_name("DEG")
        ->check(angle_check("--longitude"))
        ->capture_default_str();
    app.add_option("--scroll", options.scroll, "Turn about the new pole, degrees")
        ->type_name("DEG")
        ->check(angle_check("--scroll"))
        ->capture_default_str();
    // Without -o each texture gets its own default name; with it, run() insists on one texture.
    app.add_option("-o,--output", options.output, "Save the result as FILE (only with one TEXTURE)")
        ->type_name("FILE")
        ->check(file_name_check("--output"));
    // Zero, "let the run choose", is not accepted here; it is reached only by leaving the option
    // out.
    app.add_option("--threads", options.threads, "Threads to use (default: every processor the process may use)")
        ->type_name("N")
        ->check(whole_number_check("--threads", 1, kMaxThreadsOption));
    // Holds only the typed text; resample_check turns it into options.resample while validating.
    std::string resample_name = "nearest";
    app.add_option("--resample", resample_name,
                   "Sampling: nearest (the exact mapping), or filtered: bilinear, bicubic, lanczos")
        ->type_name("MODE")
        ->check(resample_check(options.resample))
        ->capture_default_str();
    // Binds into options.write, so the level reaches every save through the shared SaveSettings.
    app.add_option("--compression", options.write.compression,
                   "Deflate level of PNG and TIFF outputs, 0 (fastest) to 9 (smallest)")
        ->type_name("LEVEL")
        ->check(whole_number_check("--compression", 0, 9))
        ->capture_default_str();
    app.add_option("--quality", options.write.quality, "Quality of JPEG outputs, 1 to 100")
        ->type_name("Q")
        ->check(whole_number_check("--quality", 1, 100))
        ->capture_default_str();
    app.add_flag("-q,--quiet", options.quiet, "Show no progress and no notes");
    app.add_flag("--verbose", options.verbose,
                 "Also show the image libraries' warnings (damaged files, metadata left out)");
    // The version line also lists the image libraries' versions from formats::library_versions.
    app.set_version_flag("--version",
                         std::string("orbenza-cli " ORBENZA_VERSION " (") + formats::library_versions() + ")");
    app.add_option("--merge", options.merge, "Merge EDITED, the painted projection of TEXTURE, back into it")
        ->type_name("EDITED")
        ->check(file_name_check("--merge"));
    app.add_flag("--force", options.force,
                 "With --merge: merge despite every refusal below, and write over an existing -merged file");
    app.add_flag("--no-sidecar", options.no_sidecar, "Leave out the XMP sidecar <output>.xmp of each projection");
    app.add_flag("--unproject", options.unproject, "Rebuild a texture from the projection named as TEXTURE");
    app.add_option("--width", options.width, "Width of the projection's grid, C/2 high (default: the texture's)")
        ->type_name("C")
        ->check(grid_width_check("--width"));
    app.add_option("--mask", options.mask, "With --merge: FILE's alpha (or grey) is the painted region")
        ->type_name("FILE")
        ->check(file_name_check("--mask"));
    // type_name("") keeps a type word off the TEXTURE line in --help.
    app.add_option("TEXTURE", options.textures, "Texture files to project (BMP, PNG, TIFF, JPEG)")
        ->required()
        ->type_name("");

    try {
        // Runs before app.parse, so "--latitude= 30" is refused before CLI11 can read 30 as its
        // value.
        refuse_empty_values(argc, argv);
        app.parse(argc, argv);
        // With allow_extras, unknown options end up in remaining() instead of failing the parse;
        // the first one found is reported.
        for (const std::string& word : app.remaining())  // CLI11 keeps the "--" it saw
            if (word != "--") throw UsageError{{word, english("unknown option"), {}, {}}};
        // One output name cannot serve several textures.
        if (options.output && options.textures.size() != 1)
            throw UsageError{{"--output", english("needs exactly one TEXTURE"), {}, {}}};
        if (options.merge && options.unproject)
            throw UsageError{{"--merge", english("cannot be used with --unproject"), {}, {}}};
        // Both commands work on a single file, so more than one TEXTURE is refused, naming
        // whichever of the two options was given.
        if ((options.merge || options.unproject) && options.textures.size() != 1)
            throw UsageError{{options.merge ? "--merge" : "--unproject", english("needs exactly one TEXTURE"), {}, {}}};
        if (options.force && !options.merge) throw UsageError{{"--force", english("needs --merge"), {}, {}}};
        if (options.mask && !options.merge) throw UsageError{{"--mask", english("needs --merge"), {}, {}}};
    } catch (const CLI::CallForHelp& e) {
        // CallForHelp and CallForVersion derive from ParseError, so they must be caught before it;
        // app.exit prints the help or version text and returns its status.
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // CLI11's own refusals, reworded by usage_message.
        std::cerr << workflow::line(usage_message(e)) << std::endl;
        return kUsageError;
    } catch (const UsageError& e) {
        std::cerr << workflow::line(e.message) << std::endl;
        return kUsageError;
    }

    // Installed only once the command line has been accepted, and before any file is saved.
    remove_temporaries_on_interruption();
    workflow::SaveSettings save{options.write, {}, {}};
    // Saving never receives zero threads: without --threads it gets the default team size.
    save.write.threads = options.threads > 0 ? options.threads : projection::default_team_size();
    save.write.warn = library_warnings(options);
    // Starting at true under --quiet means the lossy note is never printed. Otherwise
    // std::exchange lets it print only once per run, however many JPEG files are saved.
    bool lossy_said = options.quiet;
    // Captures lossy_said by reference, so the callback is valid only while run() is executing;
    // every save happens inside it.
    save.before_lossy = [&lossy_said] {
        if (!std::exchange(lossy_said, true))
            std::cerr << "orbenza-cli: "
                      << workflow::translated("JPEG output is lossy: the projection is no longer exact") << std::endl;
    };
    if (options.merge || options.unproject) {
        // given records whether each angle was typed, from app.count, so a recorded angle can
        // stand in for a default while a typed one that differs can be refused.
        RoundTripOptions round_trip{
            options.latitude,
            options.longitude,
            options.scroll,
            options.output,
            options.quiet,
            options.force,
            options.threads,
            save,
            library_warnings(options),
            {app.count("--latitude") > 0, app.count("--longitude") > 0, app.count("--scroll") > 0},
            options.width,
            options.mask};
        // Set after the braced initialisation, which fills only the leading fields.
        round_trip.resample = options.resample;
        // The command's status is returned as it is, and the projection loop below does not run.
        return options.merge ? merge_command(round_trip, options.textures.front(), *options.merge)
                             : unproject_command(round_trip, options.textures.front());
    }

    // Progress shows only when standard error is a terminal and --quiet is off; in a log file the
    // "\r" overwrites would pile up on one line.
    const bool show_progress = !options.quiet && ::isatty(STDERR_FILENO);
    int status = kAllSucceeded;
    for (const std::string& texture_name : options.textures) {
        ProgressLine progress(show_progress, texture_name);
        try {
            const std::string saved = project_texture(options, texture_name, progress, save);
            // Ends the progress line before the path is printed, so the path is on a line of its
            // own when both streams share a terminal.
            progress.finish();
            std::cout << saved << std::endl;
        } catch (const std::exception& e) {
            progress.finish();
            std::cerr << workflow::line(workflow::message_of(texture_name, e)) << std::endl;
            status = kSomeFailed;
        }
    }
    // kSomeFailed if even one texture failed, kAllSucceeded only when all were saved.
    return status;
}

}  // namespace orbenza::cli
