#include "round_trip.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>

#include "command_line.h"
#include "convert.h"
#include "errors.h"
#include "image.h"
#include "merge.h"
#include "messages.h"
#include "picture.h"
#include "picture_files.h"
#include "run.h"
#include "unproject.h"

namespace orbenza::cli {

namespace {

using workflow::english;
using workflow::Message;
using workflow::translated;

// Angles on the command line always use the full stop.
constexpr char kDecimalSeparator = '.';

// Runs one step; a failure in it is reported against `file`.
template <typename Step>
auto about(const std::string& file, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const Message&) {
        throw;
    } catch (const std::exception& e) {
        throw workflow::message_of(file, e);
    }
}

int report(const Message& failure) {
    std::cerr << workflow::line(failure) << std::endl;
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
    const auto number = [](std::int64_t n) { return std::to_string(n); };
    std::cerr << translated("merged %s into %s", {edited, texture}) << "\n"
              << translated("  edited projection pixels:    %s of %s", {number(r.edited), number(r.projection_pixels)})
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
            throw workflow::message_of(edited_name, e);
        } catch (const projection::MergeTooDifferent& e) {
            Message failure = workflow::message_of(edited_name, e);
            // The same values, with what to do about it.
            if (failure.values.size() == 2)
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
            throw failure;
        } catch (const std::exception& e) {
            throw workflow::message_of(texture_name, e);
        }
        save(options, texture, options.output ? *options.output : name_beside(texture_name, "-merged"));
        if (!options.quiet) print_report(result, texture_name, edited_name);
        return kAllSucceeded;
    } catch (const Message& failure) {
        return report(failure);
    }
}

int unproject_command(const RoundTripOptions& options, const std::string& projection_name) {
    try {
        LoadedTexture projected = load_bitmap(options, projection_name);
        const projection::MappingSettings settings = about(projection_name, [&] {
            return projection::mapping_settings(fields_for(options, projected.texture), kDecimalSeparator);
        });
        Bitmap rebuilt = about(projection_name, [&] {
            return projection::unproject(settings, *projected.texture.bitmap(), {options.threads, 0});
        });
        projected.texture.set_bitmap(std::move(rebuilt));
        save(options, projected, options.output ? *options.output : name_beside(projection_name, "-unprojected"));
        return kAllSucceeded;
    } catch (const Message& failure) {
        return report(failure);
    }
}

}  // namespace orbenza::cli
