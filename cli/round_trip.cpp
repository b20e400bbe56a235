/*
 * Carries out --merge and --unproject for run(). Each turns RoundTripOptions into workflow
 * settings, calls the workflow and prints the saved path on standard output. Unless --quiet, it
 * then writes to standard error where the angles came from and, for a merge, a report of pixel
 * counts. Failures arrive as Message exceptions and become one line on standard error with
 * kSomeFailed; success returns kAllSucceeded.
 */
#include "round_trip.h"

#include <exception>
#include <iostream>
#include <string>
#include <utility>

#include "command_line.h"
#include "image.h"
#include "merge.h"
#include "messages.h"
#include "picture_files.h"
#include "round_trip_files.h"

namespace orbenza::cli {

namespace {

using workflow::english;
using workflow::Message;
using workflow::translated;

// Returns kSomeFailed so that each catch can return its result directly.
int report(const Message& failure) {
    std::cerr << workflow::line(failure) << std::endl;
    return kSomeFailed;
}

workflow::RoundTripSettings settings_of(const RoundTripOptions& options) {
    workflow::RoundTripSettings settings;
    settings.force = options.force;
    settings.tuning = {options.threads, 0, 0};
    settings.save = options.save;
    settings.warn = options.warn;
    settings.width = options.width;
    // An absent --mask becomes an empty name.
    settings.mask = options.mask.value_or("");
    settings.resample = options.resample;
    return settings;
}

void print_report(const projection::MergeReport& r, const std::string& texture, const std::string& edited) {
    // Counts are printed as plain decimal; each line of the report is translated on its own.
    const auto number = [](std::int64_t n) { return std::to_string(n); };
    std::cerr << translated("merged %s into %s", {edited, texture}) << "\n"
              << translated("  edited projection pixels:    %s of %s", {number(r.edited), number(r.projection_pixels)})
              << "\n"
              << translated(
                     "  painted region:              %s projection pixels (the edited ones, those between them and "
                     "those they enclose, or a layer's covered ones)",
                     {number(r.region)})
              << "\n"
              << translated("  texture pixels changed:      %s", {number(r.changed)}) << "\n"
              << translated(
                     "  conflicts:                   %s (texture pixels read by edited pixels of different "
                     "colours; the one nearest the pixel's centre won)",
                     {number(r.conflicts)})
              << "\n"
              << translated(
                     "  colours not matched exactly: %s (the texture's pixel format took the nearest colour "
                     "it holds)",
                     {number(r.inexact)})
              << "\n"
              << translated(
                     "  round trip:                  %s pixels of the merged texture's projection differ "
                     "from %s",
                     {number(r.round_trip_differences), edited})
              << std::endl;
}

// The angles of a merge: the options' texts, and which were given.
workflow::MergeAngles merge_angles(const RoundTripOptions& options) {
    // given[0], [1] and [2] are latitude, longitude and scroll, in the order run() fills them.
    return {{options.latitude, options.given[0]},
            {options.longitude, options.given[1]},
            {options.scroll, options.given[2]}};
}

// Where the angles of a merge or an unprojection came from, or that no
// record was found in `file` (then `unrecorded` says what was done with them).
void print_angles(const workflow::RecordedAngles& outcome, const std::string& file, const char* unrecorded) {
    // Written as options, so the angles actually used can be typed again as they stand.
    const std::string angles =
        "--latitude " + outcome.latitude + " --longitude " + outcome.longitude + " --scroll " + outcome.scroll;
    if (outcome.record)
        std::cerr << translated("angles %s, as recorded in %s", {angles, outcome.record->source}) << std::endl;
    else
        std::cerr << translated(unrecorded, {file, workflow::sidecar_name(file), angles}) << std::endl;
}

}  // namespace

int merge_command(const RoundTripOptions& options, const std::string& texture_name, const std::string& edited_name) {
    try {
        // A merge keeps earlier ones: the first free -merged-N name, unless told which.
        const std::string usual = workflow::name_beside(texture_name, "-merged");
        // Order: --output wins; with --force the usual -merged name is written over; otherwise the
        // first free -merged-N name keeps earlier merges.
        const std::string output = options.output  ? *options.output
                                   : options.force ? usual
                                                   : workflow::free_name_beside(texture_name, "-merged");
        workflow::MergeOutcome outcome;
        try {
            outcome =
                workflow::merge_files(texture_name, edited_name, merge_angles(options), output, settings_of(options));
        } catch (const projection::MergeTooDifferent& e) {
            Message failure = workflow::message_of(edited_name, e);
            // The same values, with what to do about it.
            failure.text = formats::format_of_name(edited_name) == formats::FileFormat::Jpeg
                               ? english(
                                     "%s of its %s projection pixels differ from the texture's projection: the "
                                     "angles or the texture are probably not the ones it was projected with; "
                                     "nothing merged (JPEG is lossy: its compression changed pixels all over; "
                                     "paint in PNG or TIFF, or --force merges them all the same)")
                               : english(
                                     "%s of its %s projection pixels differ from the texture's projection: the "
                                     "angles or the texture are probably not the ones it was projected with; "
                                     "nothing merged (--force merges all the same)");
            // Caught by the outer catch below and reported like every other failure.
            throw failure;
        }
        // Printed even under --quiet, since it is the command's result.
        std::cout << output << std::endl;
        if (!options.quiet) {
            // Said only when a free name replaced the usual one; a name given with --output is
            // never reported this way.
            if (output != usual && !options.output)
                std::cerr << translated("%s exists: saved as %s (--force writes over it)", {usual, output})
                          << std::endl;
            print_angles(outcome, edited_name,
                         english("%s: no record of the angles found in it or in %s: merged with %s"));
            print_report(outcome.report, texture_name, edited_name);
        }
        return kAllSucceeded;
    } catch (const Message& failure) {
        return report(failure);
    }
}

int unproject_command(const RoundTripOptions& options, const std::string& projection_name) {
    try {
        // No free-name search here: the usual -unprojected name is used unless --output names
        // another.
        const std::string output =
            options.output ? *options.output : workflow::name_beside(projection_name, "-unprojected");
        const workflow::RecordedAngles outcome =
            workflow::unproject_file(projection_name, merge_angles(options), output, settings_of(options));
        std::cout << output << std::endl;
        // The angle note is skipped under --quiet; the output path above is printed regardless.
        if (!options.quiet)
            print_angles(outcome, projection_name,
                         english("%s: no record of the angles found in it or in %s: unprojected with %s"));
        return kAllSucceeded;
    } catch (const Message& failure) {
        return report(failure);
    }
}

}  // namespace orbenza::cli
