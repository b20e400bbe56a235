#include "round_trip_files.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "bmp.h"
#include "errors.h"
#include "file_io.h"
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
        // Only the texture is worked on. Its pixels are shared with the
        // output until then: asked for while shared, they would be copied.
        loaded.output.clear();
        if (loaded.texture.bitmap() == nullptr) throw NotABitmap();
        return loaded;
    });
}

// Two pictures as load_bitmap loads them, read side by side. What the
// readers warn of is told once both are read, the first picture's first,
// and the first one's failure comes before the second one's, as when they
// are read one after the other.
std::pair<LoadedTexture, LoadedTexture> load_both(const RoundTripSettings& settings, const std::string& first,
                                                  const std::string& second) {
    struct Loading {
        std::optional<LoadedTexture> picture;
        std::vector<std::string> warnings;
        std::exception_ptr error;
    };
    const auto load = [&settings](const std::string& file, Loading& into) {
        RoundTripSettings held = settings;
        if (settings.warn) held.warn = [&into](const std::string& text) { into.warnings.push_back(text); };
        try {
            into.picture.emplace(load_bitmap(held, file));
        } catch (...) {
            into.error = std::current_exception();
        }
    };
    Loading a, b;
    std::thread reader([&] { load(first, a); });
    load(second, b);
    reader.join();
    for (const Loading* loading : {&a, &b}) {
        for (const std::string& text : loading->warnings) settings.warn(text);
        if (loading->error) std::rethrow_exception(loading->error);
    }
    return {std::move(*a.picture), std::move(*b.picture)};
}

void save(const RoundTripSettings& settings, const LoadedTexture& loaded, const std::string& file,
          const projection::RunControl& control) {
    about(file, [&] {
        control.throw_if_stopped();
        save_picture(loaded.texture, file, loaded.metadata, settings.save);
    });
}

// A merged texture saved as save_picture saves it, begun while the merge
// finishes when the file is a BMP file of the texture's own pixels: the rows
// the merge cannot change go to the disk from a thread of their own as soon
// as the merge knows them, the others once it is done, so that the disk
// writes meanwhile. The same bytes as a save after the merge.
class MergedSave {
public:
    MergedSave(const LoadedTexture& loaded, const std::string& file_name, const RoundTripSettings& settings)
        : loaded_(loaded), file_name_(file_name), settings_(settings) {
        const Bitmap& bitmap = *loaded.texture.bitmap();
        early_ = formats::format_of_name(file_name).value_or(formats::FileFormat::Bmp) == formats::FileFormat::Bmp &&
                 !formats::conversion_for(formats::FileFormat::Bmp, bitmap);
    }

    MergedSave(const MergedSave&) = delete;
    MergedSave& operator=(const MergedSave&) = delete;

    // Not finished: the file, if begun, is left unnamed and removed.
    ~MergedSave() {
        if (writer_.joinable()) writer_.join();
    }

    // For MergeOptions::changing_rows: writes every row but [first, end).
    void begin(std::int32_t first, std::int32_t end) {
        if (!early_ || writer_.joinable()) return;
        first_ = first;
        end_ = end;
        writer_ = std::thread([this] {
            try {
                const Bitmap& bitmap = *loaded_.texture.bitmap();
                file_.emplace(file_name_);
                headers_ = bmp::bmp_headers(bitmap);
                file_->write_at(0, headers_);
                write_rows(0, first_);
                write_rows(end_, bitmap.height());
                file_->flush_written();
            } catch (...) {
                error_ = std::current_exception();
            }
        });
    }

    // After the merge: the rest of the file, or the whole of it when none was begun.
    void finish(const projection::RunControl& control) {
        if (writer_.joinable()) writer_.join();
        about(file_name_, [&] {
            control.throw_if_stopped();
            if (!file_ && !error_) return save_picture(loaded_.texture, file_name_, loaded_.metadata, settings_.save);
            if (error_) std::rethrow_exception(error_);
            write_rows(first_, end_);
            file_->commit();
        });
    }

private:
    // Rows [first, end) of the texture to their place in the file.
    void write_rows(std::int32_t first, std::int32_t end) {
        if (first >= end) return;
        const Bitmap& bitmap = *loaded_.texture.bitmap();
        const std::size_t stride = bitmap.stride();
        const std::int32_t stored_first = bitmap.format().top_down ? first : bitmap.height() - end;
        const std::size_t at = static_cast<std::size_t>(stored_first) * stride;
        file_->write_at(headers_.size() + at,
                        bitmap.stored_rows().subspan(at, static_cast<std::size_t>(end - first) * stride));
    }

    const LoadedTexture& loaded_;
    const std::string& file_name_;
    const RoundTripSettings& settings_;
    bool early_ = false;  // a BMP file of the texture's pixels as they are
    std::int32_t first_ = 0;
    std::int32_t end_ = 0;
    std::thread writer_;
    std::optional<FileReplacement> file_;
    std::vector<std::uint8_t> headers_;
    std::exception_ptr error_;
};

// Sets the texts a merge or an unprojection goes with: the record's where
// one was found and an angle was not given, else those given. Throws a
// Message `refusal` naming both where a given angle differs from the
// record's, unless `force`. Angles are compared as the values their texts
// convert to: "45" and "45.0" agree.
void take_angles(RecordedAngles& recorded, const MergeAngles& given, bool force, const char* refusal) {
    MergeAngles used = given;
    if (const std::optional<FoundRecord>& found = recorded.record) {
        const ProjectionRecord& r = found->record;
        const Angles a = angles_of(given.latitude.text, given.longitude.text, given.scroll.text);
        const Angles b = angles_of(r.latitude, r.longitude, r.scroll);
        std::string shown_given, shown_recorded;  // "--latitude 30 --scroll 0"
        const auto compare = [&](const char* option, AngleText& angle, const std::string& text, bool same) {
            if (!angle.given) {
                angle.text = text;
            } else if (!same) {
                const auto add = [option](std::string& shown, const std::string& value) {
                    if (!shown.empty()) shown.push_back(' ');
                    shown.append(option).append(" ").append(value);
                };
                add(shown_given, angle.text);
                add(shown_recorded, text);
            }
        };
        compare("--latitude", used.latitude, r.latitude, a.phi0_deg == b.phi0_deg);
        compare("--longitude", used.longitude, r.longitude, a.lambda0_deg == b.lambda0_deg);
        compare("--scroll", used.scroll, r.scroll, a.sigma_deg == b.sigma_deg);
        if (!force && !shown_given.empty()) throw Message{found->source, refusal, {shown_given, shown_recorded}, {}};
    }
    recorded.latitude = used.latitude.text;
    recorded.longitude = used.longitude.text;
    recorded.scroll = used.scroll.text;
}

// Refuses a record of a texture of another size or checksum than `texture`'s, unless `force`.
void check_texture(const std::string& edited_name, const std::string& texture_name, const Bitmap& texture,
                   const std::optional<FoundRecord>& found, bool force) {
    if (!found || force) return;
    const ProjectionRecord& r = found->record;
    const std::uint32_t checksum = pixel_checksum(texture);
    if (r.texture_width == texture.width() && r.texture_height == texture.height() && r.texture_checksum == checksum)
        return;
    const auto described = [](std::int32_t w, std::int32_t h, std::uint32_t sum) {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(sum));
        return std::to_string(w) + " x " + std::to_string(h) + ", " + hex;
    };
    throw Message{edited_name,
                  english("was projected from %s (%s), but %s has changed since (%s): nothing merged (--force "
                          "merges all the same)"),
                  {r.texture, described(r.texture_width, r.texture_height, r.texture_checksum), texture_name,
                   described(texture.width(), texture.height(), checksum)},
                  {}};
}

}  // namespace

std::string free_name_beside(const std::string& file, const std::string& suffix) {
    const auto taken = [](const std::string& name) {
        std::error_code error;
        return std::filesystem::symlink_status(name, error).type() != std::filesystem::file_type::not_found;
    };
    std::string name = name_beside(file, suffix);
    for (int n = 2; taken(name); ++n) name = name_beside(file, suffix + "-" + std::to_string(n));
    return name;
}

std::string name_beside(const std::string& file, const std::string& suffix) {
    std::filesystem::path path(file);
    const std::string extension = path.extension().string();
    path.replace_filename(path.stem().string() + suffix + extension);
    return path.string();
}

MergeOutcome merge_files(const std::string& texture_name, const std::string& edited_name, const MergeAngles& given,
                         const std::string& output_name, const RoundTripSettings& settings,
                         const projection::RunControl& control) {
    auto [texture, edited] = load_both(settings, texture_name, edited_name);
    MergeOutcome outcome;
    outcome.record = find_record(edited_name, edited.metadata, settings.warn);
    check_texture(edited_name, texture_name, *texture.texture.bitmap(), outcome.record, settings.force);
    take_angles(outcome, given, settings.force,
                english("the angles given (%s) differ from those recorded (%s): nothing merged (--force merges "
                        "with the angles given)"));
    const Angles angles = angles_of(outcome.latitude, outcome.longitude, outcome.scroll);
    // The width given, else the one the painted picture was projected onto.
    const std::int32_t width =
        settings.width > 0 ? settings.width : (outcome.record ? outcome.record->record.width : 0);
    std::optional<LoadedTexture> mask;
    if (!settings.mask.empty()) mask = load_bitmap(settings, settings.mask);
    projection::MergeOptions options;
    options.force = settings.force;
    options.tuning = settings.tuning;
    options.control = control;
    if (mask) options.mask = &mask->texture;
    options.resample = settings.resample;
    MergedSave saving(texture, output_name, settings);
    options.changing_rows = [&saving](std::int32_t first, std::int32_t end) { saving.begin(first, end); };
    projection::MergeReport report;
    try {
        require_resamplable(settings.resample, texture.texture.bitmap()->format());
        report =
            projection::merge(settings_for(angles, texture.texture, width), texture.texture, edited.texture, options);
    } catch (const projection::MaskSizeMismatch& e) {
        throw message_of(settings.mask, e);
    } catch (const projection::MergeSizeMismatch& e) {
        throw message_of(edited_name, e);
    } catch (const projection::MergeTooDifferent&) {
        throw;
    } catch (const std::exception& e) {
        throw message_of(texture_name, e);
    }
    saving.finish(control);
    outcome.report = report;
    return outcome;
}

RecordedAngles unproject_file(const std::string& projection_name, const MergeAngles& given,
                              const std::string& output_name, const RoundTripSettings& settings,
                              const projection::RunControl& control) {
    LoadedTexture projected = load_bitmap(settings, projection_name);
    RecordedAngles outcome;
    outcome.record = find_record(projection_name, projected.metadata, settings.warn);
    take_angles(outcome, given, settings.force,
                english("the angles given (%s) differ from those recorded (%s): nothing unprojected (--force "
                        "unprojects with the angles given)"));
    const ProjectionRecord* const recorded = outcome.record ? &outcome.record->record : nullptr;
    // The widths given, else those of the run that made the projection.
    const std::int32_t width = settings.width > 0 ? settings.width : (recorded ? recorded->width : 0);
    const std::int32_t texture_width =
        settings.texture_width > 0 ? settings.texture_width : (recorded ? recorded->texture_width : 0);
    Bitmap rebuilt = about(projection_name, [&] {
        control.throw_if_stopped();
        const Bitmap& projection = *std::as_const(projected.texture).bitmap();
        if (width > 0 && projection.width() != width)
            throw projection::MergeSizeMismatch(projection.width(), projection.height(), width, width / 2);
        projection::MappingSettings s =
            settings_for(angles_of(outcome.latitude, outcome.longitude, outcome.scroll), projected.texture);
        if (texture_width > 0) s.b = texture_width;
        if (settings.resample == projection::Resample::Nearest)
            return projection::unproject(s, projection, settings.tuning);
        require_resamplable(settings.resample, projection.format());
        return projection::unproject_resampled(s, settings.resample, projection, settings.tuning);
    });
    projected.texture.set_bitmap(std::move(rebuilt));
    // A rebuilt texture is no projection: it keeps no record of one.
    if (record_in(projected.metadata.xmp, projection_name, {})) projected.metadata.xmp.clear();
    save(settings, projected, output_name, control);
    return outcome;
}

}  // namespace orbenza::workflow
