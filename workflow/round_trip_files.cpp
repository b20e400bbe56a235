#include "round_trip_files.h"

#include <exception>
#include <filesystem>
#include <utility>

#include "errors.h"
#include "messages.h"
#include "resample.h"
#include "unproject.h"

namespace orbenza::workflow {

namespace {

// Runs one step; a failure in it is reported against `file`.
template <typename Step>
auto about(const std::string& file, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const Message&) {
        throw;
    } catch (const std::exception& e) {
        throw message_of(file, e);
    }
}

// A picture that is a bitmap, read from `file` in any format we know.
LoadedTexture load_bitmap(const RoundTripSettings& settings, const std::string& file) {
    return about(file, [&] {
        LoadedTexture loaded = load_texture(file, settings.warn);
        if (loaded.texture.bitmap() == nullptr) throw NotABitmap();
        loaded.output.clear();  // only the texture is worked on
        return loaded;
    });
}

void save(const RoundTripSettings& settings, const LoadedTexture& loaded, const std::string& file,
          const projection::RunControl& control) {
    about(file, [&] {
        control.throw_if_stopped();
        save_picture(loaded.texture, file, loaded.metadata, settings.save);
    });
}

}  // namespace

std::string name_beside(const std::string& file, const std::string& suffix) {
    std::filesystem::path path(file);
    const std::string extension = path.extension().string();
    path.replace_filename(path.stem().string() + suffix + extension);
    return path.string();
}

projection::MergeReport merge_files(const std::string& texture_name, const std::string& edited_name,
                                    const Angles& angles, const std::string& output_name,
                                    const RoundTripSettings& settings, const projection::RunControl& control) {
    LoadedTexture texture = load_bitmap(settings, texture_name);
    const LoadedTexture edited = load_bitmap(settings, edited_name);
    projection::MergeOptions options;
    options.force = settings.force;
    options.tuning = settings.tuning;
    options.control = control;
    projection::MergeReport report;
    try {
        report = projection::merge(settings_for(angles, texture.texture), texture.texture, edited.texture, options);
    } catch (const projection::MergeSizeMismatch& e) {
        throw message_of(edited_name, e);
    } catch (const projection::MergeTooDifferent&) {
        throw;
    } catch (const std::exception& e) {
        throw message_of(texture_name, e);
    }
    save(settings, texture, output_name, control);
    return report;
}

void unproject_file(const std::string& projection_name, const Angles& angles, const std::string& output_name,
                    const RoundTripSettings& settings, const projection::RunControl& control) {
    LoadedTexture projected = load_bitmap(settings, projection_name);
    Bitmap rebuilt = about(projection_name, [&] {
        control.throw_if_stopped();
        const projection::MappingSettings s = settings_for(angles, projected.texture);
        const Bitmap& projection = *projected.texture.bitmap();
        if (settings.resample == projection::Resample::Nearest)
            return projection::unproject(s, projection, settings.tuning);
        require_resamplable(settings.resample, projection.format());
        return projection::unproject_resampled(s, settings.resample, projection, settings.tuning);
    });
    projected.texture.set_bitmap(std::move(rebuilt));
    save(settings, projected, output_name, control);
}

}  // namespace orbenza::workflow
