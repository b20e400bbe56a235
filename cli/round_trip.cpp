#include "round_trip.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>

#include "command_line.h"
#include "convert.h"
#include "error_line.h"
#include "errors.h"
#include "merge.h"
#include "picture.h"
#include "run.h"
#include "unproject.h"

namespace orbenza::cli {

namespace {

// Angles on the command line always use the full stop.
constexpr char kDecimalSeparator = '.';

// Runs one step; a failure in it is reported against `file`.
template <typename Step>
auto about(const std::string& file, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const ErrorReport&) {
        throw;
    } catch (const std::exception& e) {
        throw report_of(file, e);
    }
}

int report(const ErrorReport& failure) {
    std::cerr << error_line(failure) << std::endl;
    return kSomeFailed;
}

// A picture that is a bitmap, read from `file`.
void load_bitmap(Picture& picture, const std::string& file) {
    about(file, [&] {
        picture.load_from_file(file);
        if (picture.bitmap() == nullptr) throw NotABitmap();
    });
}

projection::RunFields fields_for(const RoundTripOptions& options, const Picture& picture) {
    const std::string width = int_to_text(picture.width());
    return {options.latitude, options.longitude, width, width, options.scroll};
}

void save(const Picture& picture, const std::string& file) {
    about(file, [&] { picture.save_to_file(file); });
    std::cout << file << std::endl;
}

void print_report(const projection::MergeReport& r, const std::string& texture, const std::string& edited) {
    std::cerr << "merged " << edited << " into " << texture << "\n"
              << "  edited projection pixels:    " << r.edited << " of " << r.projection_pixels << "\n"
              << "  texture pixels changed:      " << r.changed << "\n"
              << "  conflicts:                   " << r.conflicts
              << " (texture pixels read by edited pixels of different colours; the one nearest the pixel's centre "
                 "won)\n"
              << "  colours not matched exactly: " << r.inexact
              << " (the texture's pixel format took the nearest colour it holds)\n"
              << "  round trip:                  " << r.round_trip_differences
              << " pixels of the merged texture's projection differ from " << edited << std::endl;
}

}  // namespace

std::string name_beside(const std::string& file, const std::string& suffix) {
    std::filesystem::path path(file);
    const std::string extension = path.extension().string();
    path.replace_filename(path.stem().string() + suffix + extension);
    return path.string();
}

int merge_command(const RoundTripOptions& options, const std::string& texture_name, const std::string& edited_name) {
    try {
        Picture texture;
        Picture edited;
        about(texture_name, [&] { texture.load_from_file(texture_name); });
        load_bitmap(edited, edited_name);
        projection::MergeOptions merge_options;
        merge_options.force = options.force;
        merge_options.decimal_separator = kDecimalSeparator;
        projection::MergeReport result;
        try {
            result = projection::merge(fields_for(options, texture), texture, edited, merge_options);
        } catch (const projection::MergeSizeMismatch& e) {
            throw report_of(edited_name, e);
        } catch (const projection::MergeTooDifferent& e) {
            ErrorReport failure = report_of(edited_name, e);
            failure.message += " (--force merges all the same)";
            throw failure;
        } catch (const std::exception& e) {
            throw report_of(texture_name, e);
        }
        save(texture, options.output ? *options.output : name_beside(texture_name, "-merged"));
        if (!options.quiet) print_report(result, texture_name, edited_name);
        return kAllSucceeded;
    } catch (const ErrorReport& failure) {
        return report(failure);
    }
}

int unproject_command(const RoundTripOptions& options, const std::string& projection_name) {
    try {
        Picture projected;
        load_bitmap(projected, projection_name);
        const projection::MappingSettings settings = about(projection_name, [&] {
            return projection::mapping_settings(fields_for(options, projected), kDecimalSeparator);
        });
        Picture rebuilt;
        rebuilt.set_bitmap(projection::unproject(settings, *projected.bitmap()));
        save(rebuilt, options.output ? *options.output : name_beside(projection_name, "-unprojected"));
        return kAllSucceeded;
    } catch (const ErrorReport& failure) {
        return report(failure);
    }
}

}  // namespace orbenza::cli
