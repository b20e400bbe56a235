#include "window_run.h"

#include "captions.h"
#include "convert.h"
#include "fpu.h"
#include "output_names.h"

namespace orbenza::workflow {

namespace {

// The settings known before the first column; the scroll comes at the first pixel.
struct FieldSettings {
    double phi0_deg;
    double lambda0_deg;
    std::int32_t b;
    std::int32_t c;
};

// Converts in the field order, each angle held as a double straight away, so
// the first field that fails is the one reported. Inside an fpu::Scope.
FieldSettings read_settings(const RunFields& fields, char decimal_separator) {
    FieldSettings s{};
    s.phi0_deg = fpu::store(text_to_float(fields.latitude, decimal_separator));
    s.lambda0_deg = fpu::store(text_to_float(fields.longitude, decimal_separator));
    s.b = text_to_int(fields.texture_width);
    s.c = text_to_int(fields.output_width);
    return s;
}

}  // namespace

projection::MappingSettings mapping_settings(const RunFields& fields, char decimal_separator) {
    fpu::Scope scope;
    const FieldSettings s = read_settings(fields, decimal_separator);
    return {s.b, s.c, s.phi0_deg, s.lambda0_deg, text_to_float(fields.scroll, decimal_separator)};
}

void project_fields(const RunFields& fields, Picture& texture, Picture& output, const RunContext& context,
                    const projection::RunTuning& tuning) {
    fpu::Scope scope;
    const FieldSettings s = read_settings(fields, context.decimal_separator);
    Captions captions(context.set_caption);
    if (s.c >= 1) captions.column(0, s.c);
    // The scroll field is read after the first column's caption, and only
    // when the grid has a pixel to map with it.
    fpu::ext sigma = 0;
    if (s.c / 2 >= 1) sigma = text_to_float(fields.scroll, context.decimal_separator);
    projection::project_in_memory({s.b, s.c, s.phi0_deg, s.lambda0_deg, sigma}, texture, output,
                                  {.progress = captions.progress(), .stop = nullptr}, tuning);
}

std::string project_fields_and_save(const RunFields& fields, Picture& texture, Picture& output,
                                    const std::string& dialog_file_name, const RunContext& context,
                                    const std::optional<std::string>& save_as, const projection::RunTuning& tuning) {
    project_fields(fields, texture, output, context, tuning);
    const std::string name = save_as ? *save_as : output_file_name(dialog_file_name, fields.latitude, fields.longitude);
    output.save_to_file(name);
    return name;
}

}  // namespace orbenza::workflow
