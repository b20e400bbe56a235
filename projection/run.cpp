#include "run.h"

#include <cstdint>
#include <exception>
#include <vector>

#include "column_mapper.h"
#include "convert.h"
#include "fpu.h"
#include "mapping.h"

namespace orbenza::projection {

namespace {

// Characters dropped from the end of the texture's name: its extension and dot.
constexpr std::size_t kDroppedNameCharacters = 4;

// The settings known before the first column; sigma comes at the first pixel.
struct RunSettings {
    double phi0_deg;
    double lambda0_deg;
    std::int32_t b;
    std::int32_t c;
};

// Converts in the field order, each angle held as a double straight away, so
// the first field that fails is the one reported.
RunSettings read_settings(const RunFields& fields, char decimal_separator) {
    RunSettings s{};
    s.phi0_deg = fpu::store(text_to_float(fields.latitude, decimal_separator));
    s.lambda0_deg = fpu::store(text_to_float(fields.longitude, decimal_separator));
    s.b = text_to_int(fields.texture_width);
    s.c = text_to_int(fields.output_width);
    return s;
}

// round(x * 100 / c) with halves to even, as a percentage.
std::string progress_caption(std::int32_t x, std::int32_t c) {
    const fpu::ext share = static_cast<fpu::ext>(static_cast<std::int64_t>(x) * 100) / c;
    return int_to_text(fpu::round64(share)) + "%";
}

// The one place colours move from texture to output: the sources of output
// column x, rows 0 .. count - 1.
void copy_column(const Bitmap& texture, Bitmap& output, std::int32_t x, const SourcePixel* sources,
                 std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) output.set_pixel(x, i, texture.pixel(sources[i].x, sources[i].y));
}

bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::string output_file_name(std::string_view dialog_file_name, std::string_view latitude_text,
                             std::string_view longitude_text) {
    std::size_t characters = 0;
    for (const char byte : dialog_file_name)
        if (!is_utf8_continuation(byte)) ++characters;
    std::size_t kept = 0;  // bytes of the first characters - 4 characters
    if (characters > kDroppedNameCharacters) {
        std::size_t remaining = characters - kDroppedNameCharacters;
        while (kept < dialog_file_name.size()) {
            if (!is_utf8_continuation(dialog_file_name[kept]) && remaining-- == 0) break;
            ++kept;
        }
    }
    std::string name(dialog_file_name.substr(0, kept));
    name.append(latitude_text).append("-").append(longitude_text).append("-FE.bmp");
    return name;
}

std::string project(const RunFields& fields, Picture& texture, Picture& output, const std::string& dialog_file_name,
                    const RunContext& context, const std::optional<std::string>& save_as) {
    fpu::Scope scope;
    const RunSettings s = read_settings(fields, context.decimal_separator);
    const std::int32_t rows = s.c / 2;

    std::optional<std::string> caption;  // the last caption this run set
    std::optional<ColumnMapper> mapper;  // made at the first pixel, once the scroll is read
    std::vector<SourcePixel> sources;
    const Bitmap* texture_surface = nullptr;
    Bitmap* output_surface = nullptr;

    for (std::int32_t x = 0; x < s.c; ++x) {
        std::string text = progress_caption(x, s.c);
        if (text != caption) {
            caption = std::move(text);
            if (context.set_caption) context.set_caption(*caption);
        }
        if (rows == 0) continue;

        if (!mapper) {
            // The first pixel: the scroll field is read after its column's
            // caption, the pixel is mapped, then the texture's surface and the
            // output's are taken. It goes first on its own, so that a picture
            // without a surface fails before a column is mapped.
            const fpu::ext sigma = text_to_float(fields.scroll, context.decimal_separator);
            const MappingSettings settings{s.b, s.c, s.phi0_deg, s.lambda0_deg, sigma};
            map_pixel(settings, 0, 0);
            texture_surface = &texture.canvas();
            output_surface = &output.canvas();
            mapper.emplace(settings);
            sources.resize(static_cast<std::size_t>(rows));
        }
        std::exception_ptr error;
        const std::int32_t mapped = mapper->map_column(x, sources.data(), error);
        copy_column(*texture_surface, *output_surface, x, sources.data(), mapped);
        if (mapped < rows) std::rethrow_exception(error);
    }

    const std::string name = save_as ? *save_as : output_file_name(dialog_file_name, fields.latitude, fields.longitude);
    output.save_to_file(name);
    return name;
}

}  // namespace orbenza::projection
