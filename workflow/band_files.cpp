#include "band_files.h"

#include <optional>
#include <span>
#include <vector>

#include "bmp.h"
#include "file_io.h"

namespace orbenza::workflow {

namespace {

// Each band straight to its place in the file: the file stores rows
// bottom-up unless its format says top-down.
class BmpBandFile final : public BandFile {
public:
    BmpBandFile(const Bitmap& like, const std::string& file_name)
        : file_name_(file_name),
          headers_(bmp::bmp_headers(like)),
          height_(like.height()),
          stride_(like.stride()),
          top_down_(like.format().top_down) {}

    void add_band(const projection::OutputBand& band) override {
        start();
        file_->write_at(offset_of(band.first, band.count), band.rows.stored_rows());
        // On the sink's thread while the next band is made: the commit's
        // flush would otherwise wait for every band's data at the end.
        file_->flush_written();
    }

    // A run that gave no band still saves the headers: a picture without rows.
    void commit() override {
        start();
        file_->commit();
    }

    // The band's rows lie in memory as they will on the disk, for direct writes.
    projection::BandPlacement placement() const override {
        return [this](std::int32_t first, std::int32_t count) {
            return static_cast<std::size_t>(offset_of(first, count));
        };
    }

private:
    // Where the rows [first, first + count) start in the file.
    std::uint64_t offset_of(std::int32_t first, std::int32_t count) const {
        const std::int64_t stored_first = top_down_ ? first : height_ - first - count;
        return headers_.size() + static_cast<std::uint64_t>(stored_first) * stride_;
    }

    void start() {
        if (file_) return;
        file_ = std::make_unique<FileReplacement>(file_name_);
        file_->write_at(0, headers_);
    }

    std::string file_name_;
    std::vector<std::uint8_t> headers_;
    std::int64_t height_;
    std::uint64_t stride_;
    bool top_down_;
    std::unique_ptr<FileReplacement> file_;  // made with the first band
};

// PNG and TIFF: the rows go through the format's encoder, and the file is
// written whole from its bytes at the commit.
class EncodedBandFile final : public BandFile {
public:
    EncodedBandFile(formats::FileFormat format, const Bitmap& like, const std::string& file_name,
                    const formats::Metadata& metadata, const formats::WriteOptions& options)
        : format_(format),
          width_(like.width()),
          height_(like.height()),
          pixel_format_(like.format()),
          file_name_(file_name),
          metadata_(metadata),
          options_(options) {}

    void add_band(const projection::OutputBand& band) override {
        start();
        encoder_->add_rows(band.rows, 0, band.count);
    }

    void commit() override {
        start();
        const std::vector<std::uint8_t> bytes = encoder_->finish();
        const std::span<const std::uint8_t> pieces[] = {bytes};
        replace_file(file_name_, pieces);
    }

private:
    void start() {
        if (!encoder_) encoder_.emplace(format_, width_, height_, pixel_format_, metadata_, options_);
    }

    formats::FileFormat format_;
    std::int32_t width_;
    std::int32_t height_;
    PixelFormat pixel_format_;
    std::string file_name_;
    formats::Metadata metadata_;
    formats::WriteOptions options_;
    std::optional<formats::ImageEncoder> encoder_;  // started with the first band
};

}  // namespace

std::unique_ptr<BandFile> open_band_file(formats::FileFormat format, const Bitmap& like, const std::string& file_name,
                                         const formats::Metadata& metadata, const formats::WriteOptions& options) {
    if (formats::format_for(format, like.format()) != like.format()) return nullptr;
    if (format == formats::FileFormat::Bmp) return std::make_unique<BmpBandFile>(like, file_name);
    if (!formats::ImageEncoder::streams(format)) return nullptr;
    return std::make_unique<EncodedBandFile>(format, like, file_name, metadata, options);
}

}  // namespace orbenza::workflow
