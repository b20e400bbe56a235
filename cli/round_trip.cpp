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
#include "image.h"
#include "merge.h"
#include "picture.h"
#include "picture_files.h"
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

// A picture that is a bitmap, read from `file` in any format the command line knows.
LoadedTexture load_bitmap(const RoundTripOptions& options, const std::string& file) {
    return about(file, [&] {
        LoadedTexture loaded = load_texture(file, options.warn);
        if (loaded.texture.bitmap() == nullptr) throw NotABitmap();
        loaded.output.clear();  // only the texture is worked on
        return loaded;
    });
}

projection::RunFields fields_for(const RoundTripOptions& options, const Picture& picture) {
    const std::string width = int_to_text(picture.width());
    return {options.latitude, options.longitude, width, width, options.scroll};
}

void save(const RoundTripOptions& options, const LoadedTexture& loaded, const std::string& file) {
    about(file, [&] { save_picture(loaded.texture, file, loaded.metadata, options.save); });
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
        LoadedTexture texture = load_bitmap(options, texture_name);
        const LoadedTexture edited = load_bitmap(options, edited_name);
        projection::MergeOptions merge_options;
        merge_options.force = options.force;
        merge_options.decimal_separator = kDecimalSeparator;
        merge_options.tuning.threads = options.threads;
        projection::MergeReport result;
        try {
            result =
                projection::merge(fields_for(options, texture.texture), texture.texture, edited.texture, merge_options);
        } catch (const projection::MergeSizeMismatch& e) {
            throw report_of(edited_name, e);
        } catch (const projection::MergeTooDifferent& e) {
            ErrorReport failure = report_of(edited_name, e);
            failure.message += formats::format_of_name(edited_name) == formats::FileFormat::Jpeg
                                   ? " (JPEG is lossy: its compression changed pixels all over; paint in PNG or "
                                     "TIFF, or --force merges them all the same)"
                                   : " (--force merges all the same)";
            throw failure;
        } catch (const std::exception& e) {
            throw report_of(texture_name, e);
        }
        save(options, texture, options.output ? *options.output : name_beside(texture_name, "-merged"));
        if (!options.quiet) print_report(result, texture_name, edited_name);
        return kAllSucceeded;
    } catch (const ErrorReport& failure) {
        return report(failure);
    }
}

int unproject_command(const RoundTripOptions& options, const std::string& projection_name) {
    try {
        LoadedTexture projected = load_bitmap(options, projection_name);
        const projection::MappingSettings settings = about(projection_name, [&] {
            return projection::mapping_settings(fields_for(options, projected.texture), kDecimalSeparator);
        });
        Bitmap rebuilt = projection::unproject(settings, *projected.texture.bitmap(), {options.threads, 0});
        projected.texture.set_bitmap(std::move(rebuilt));
        save(options, projected, options.output ? *options.output : name_beside(projection_name, "-unprojected"));
        return kAllSucceeded;
    } catch (const ErrorReport& failure) {
        return report(failure);
    }
}

}  // namespace orbenza::cli
