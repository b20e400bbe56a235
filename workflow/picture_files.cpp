#include "picture_files.h"

#include <memory>
#include <optional>
#include <utility>

#include "band_files.h"
#include "convert.h"
#include "file_io.h"
#include "messages.h"
#include "resample.h"
#include "run.h"

namespace orbenza::workflow {

namespace {

// Largest PNG, TIFF or JPEG file read: the largest picture, stored as it is, with room for the rest.
constexpr std::uint64_t kMaxImageFileBytes = formats::kMaxPixelBytes + (std::uint64_t{64} << 20);

bool through_formats(const std::optional<formats::FileFormat>& format) {
    return format && *format != formats::FileFormat::Bmp;
}

bool has_pixels(const Bitmap& bitmap) {
    return bitmap.width() > 0 && bitmap.height() > 0;
}

// PNG, TIFF and JPEG files have at least one row and one column; only a BMP
// file holds a picture without pixels (the window saves one as it is).
class NoPixelsToWrite : public Error {
public:
    explicit NoPixelsToWrite(formats::FileFormat format)
        : Error(ErrorKind::NoPixelsToWrite,
                "a " + std::string(formats::format_label(format)) + " file cannot hold a picture without pixels",
                {.format = std::string(formats::format_label(format))}) {}
};

// Runs `step`; an error it throws comes out naming `file_name`, unless it
// names a file already.
template <class Step>
auto naming(const std::string& file_name, Step&& step) {
    try {
        return step();
    } catch (Error& e) {
        if (e.file().empty()) e.set_source(file_name, e.reason());
        throw;
    }
}

// The write options of `file_name`: its warnings name it.
formats::WriteOptions write_options(const SaveSettings& settings, const std::string& file_name) {
    formats::WriteOptions options = settings.write;
    if (options.warn)
        options.warn = [warn = settings.write.warn, file_name](const std::string& text) {
            warn(file_name + ": " + text);
        };
    return options;
}

}  // namespace

LoadedTexture load_texture(const std::string& file_name, const std::function<void(const std::string&)>& warn) {
    LoadedTexture loaded;
    const auto format = formats::format_of_name(file_name);
    if (!through_formats(format)) {
        loaded.texture.load_from_file(file_name);
        loaded.output.assign(loaded.texture);  // the same file, read once
        return loaded;
    }
    formats::Image image = naming(file_name, [&] {
        const std::optional<FileBytes> file = read_whole_file(file_name, kMaxImageFileBytes);
        if (!file) throw UnsupportedImage(formats::format_label(*format), "larger than 4 GiB of pixels");
        formats::ReadOptions options;
        if (warn) options.warn = [&](const std::string& text) { warn(file_name + ": " + text); };
        return formats::read_image(*format, file->bytes(), options);
    });
    loaded.texture.set_bitmap(std::move(image.bitmap));
    loaded.output.assign(loaded.texture);
    loaded.metadata = std::move(image.metadata);
    return loaded;
}

void save_picture(const Picture& picture, const std::string& file_name, const formats::Metadata& metadata,
                  const SaveSettings& settings) {
    const Bitmap* bitmap = picture.bitmap();
    const formats::FileFormat format = formats::format_of_name(file_name).value_or(formats::FileFormat::Bmp);
    if (!bitmap || format == formats::FileFormat::Bmp) {
        std::optional<Bitmap> converted = bitmap ? formats::conversion_for(format, *bitmap) : std::nullopt;
        if (!converted) return picture.save_to_file(file_name);
        Picture bmp;
        bmp.set_bitmap(std::move(*converted));
        return bmp.save_to_file(file_name);
    }
    naming(file_name, [&] {
        if (!has_pixels(*bitmap)) throw NoPixelsToWrite(format);
    });
    if (format == formats::FileFormat::Jpeg && settings.before_lossy) settings.before_lossy();
    naming(file_name, [&] {
        const std::optional<Bitmap> converted = formats::conversion_for(format, *bitmap);
        const std::vector<std::uint8_t> bytes = formats::write_image(format, converted ? *converted : *bitmap, metadata,
                                                                     write_options(settings, file_name));
        const std::span<const std::uint8_t> pieces[] = {bytes};
        replace_file(file_name, pieces);
    });
}

bool project_and_save_in_bands(const LoadedTexture& loaded, const projection::MappingSettings& s,
                               const projection::RunControl& control, const projection::RunTuning& tuning,
                               const std::string& file_name, const SaveSettings& settings) {
    const Bitmap* const texture = loaded.texture.bitmap();
    // A picture without pixels has no band to stream: the usual save knows
    // which formats hold it.
    if (!texture || !has_pixels(*texture)) return false;
    const formats::FileFormat format = formats::format_of_name(file_name).value_or(formats::FileFormat::Bmp);
    const std::unique_ptr<BandFile> file =
        open_band_file(format, *texture, file_name, loaded.metadata, write_options(settings, file_name));
    if (!file) return false;
    const projection::BandSink sink = [&](const projection::OutputBand& band) {
        naming(file_name, [&] { file->add_band(band); });
    };
    if (!projection::project_in_bands(s, loaded.texture, sink, control, tuning, file->placement())) return false;
    control.throw_if_stopped();  // a stop asked for after the run's last check still saves nothing
    naming(file_name, [&] { file->commit(); });
    return true;
}

}  // namespace orbenza::workflow

namespace orbenza::workflow {

Angles angles_of(const std::string& latitude, const std::string& longitude, const std::string& scroll,
                 char decimal_separator) {
    fpu::Scope scope;
    Angles angles{};
    angles.phi0_deg = fpu::store(text_to_float(latitude, decimal_separator));
    angles.lambda0_deg = fpu::store(text_to_float(longitude, decimal_separator));
    angles.sigma_deg = text_to_float(scroll, decimal_separator);
    return angles;
}

projection::MappingSettings settings_for(const Angles& angles, const Picture& texture, std::int32_t output_width) {
    const std::int32_t width = texture.width();
    return {width, output_width > 0 ? output_width : width, angles.phi0_deg, angles.lambda0_deg, angles.sigma_deg};
}

void require_resamplable(projection::Resample resample, const PixelFormat& format) {
    if (resample != projection::Resample::Nearest && !projection::can_filter(format))
        throw Error(english("a palette picture has no colours between its entries: it takes nearest resampling"));
}

namespace {

// The smooth run of `loaded`, saved: in bands where the file's format takes
// them, otherwise made whole, then saved. False for a texture without
// pixels, which the exact run takes.
bool resample_to_file(LoadedTexture& loaded, const projection::MappingSettings& s, projection::Resample resample,
                      const std::string& file_name, const SaveSettings& settings, const projection::RunControl& control,
                      const projection::RunTuning& tuning) {
    // Read through the const pictures: the output shares the texture's pixels
    // until it is drawn on, and the writable access would copy them first.
    const Bitmap* const texture = std::as_const(loaded.texture).bitmap();
    if (!texture) throw NotABitmap();
    if (!has_pixels(*texture)) return false;
    require_resamplable(resample, texture->format());
    const Bitmap* const grid = std::as_const(loaded.output).bitmap();
    const Bitmap& output = grid ? *grid : *texture;
    const formats::FileFormat format = formats::format_of_name(file_name).value_or(formats::FileFormat::Bmp);
    if (const std::unique_ptr<BandFile> file =
            open_band_file(format, output, file_name, loaded.metadata, write_options(settings, file_name))) {
        projection::resample_in_bands(
            s, resample, *texture, output,
            [&](const projection::OutputBand& band) { naming(file_name, [&] { file->add_band(band); }); }, control,
            tuning, file->placement());
        control.throw_if_stopped();
        naming(file_name, [&] { file->commit(); });
        return true;
    }
    loaded.output.set_bitmap(projection::resample_projection(s, resample, *texture, output, control, tuning));
    control.throw_if_stopped();
    save_picture(loaded.output, file_name, loaded.metadata, settings);
    return true;
}

}  // namespace

void project_to_file(LoadedTexture& loaded, const Angles& angles, const std::string& file_name,
                     const SaveSettings& settings, const projection::RunControl& control,
                     const projection::RunTuning& tuning, std::int32_t output_width, projection::Resample resample) {
    const projection::MappingSettings s = settings_for(angles, loaded.texture, output_width);
    // Read only: the writable access would copy the pixels the output shares.
    const Bitmap* const texture = std::as_const(loaded.texture).bitmap();
    std::optional<ProjectionRecord> record;
    if (settings.record && texture) {
        record = record_of(*settings.record, s.c, *texture);
        loaded.metadata.xmp = xmp_of(*record);
        // A run stopped or failed between the picture and its sidecar must not
        // leave an older run's record beside the new picture.
        remove_stale_sidecar(file_name);
    }
    // A grid of another width than the texture's is a picture of its own.
    const auto own_grid = [&] {
        if (s.c != loaded.texture.width() && texture != nullptr)
            loaded.output.set_bitmap(Bitmap(s.c, s.c / 2, texture->format()));
    };
    bool saved = false;
    if (resample != projection::Resample::Nearest) {
        own_grid();
        saved = resample_to_file(loaded, s, resample, file_name, settings, control, tuning);
    }
    if (!saved && !project_and_save_in_bands(loaded, s, control, tuning, file_name, settings)) {
        own_grid();
        projection::project_in_memory(s, loaded.texture, loaded.output, control, tuning);
        control.throw_if_stopped();
        save_picture(loaded.output, file_name, loaded.metadata, settings);
    }
    if (record && settings.record->sidecar) write_sidecar(file_name, *record);
}

}  // namespace orbenza::workflow
