// A file of one format written a band of rows at a time, as a run in bands
// makes them: BMP files straight to their place in the file, PNG and TIFF
// files through their encoders. Nothing of the file is left unless it is
// committed.
#pragma once

#include <memory>
#include <string>

#include "bitmap.h"
#include "image.h"
#include "run.h"

namespace orbenza::workflow {

class BandFile {
public:
    virtual ~BandFile() = default;  // not committed: the target is left as it was, and no temporary stays

    // The picture's next band, top to bottom, each row once. Throws what
    // writing the file throws (naming it) or the encoder's errors (naming no
    // file).
    virtual void add_band(const projection::OutputBand& band) = 0;

    // After the last band: the file takes the target's name. Once. Throws as
    // add_band does.
    virtual void commit() = 0;

    // Where the file wants a band's rows to lie in memory (see
    // projection::BandPlacement); empty when it does not care.
    virtual projection::BandPlacement placement() const { return {}; }
};

// The file `file_name` of `format` for a picture of `like`'s size and pixel
// format, written when its first band comes (nothing is made before). Null
// when `format` cannot be written in bands (JPEG) or cannot hold `like`'s
// pixels as they are. `metadata` and `options` go to the encoded formats.
std::unique_ptr<BandFile> open_band_file(formats::FileFormat format, const Bitmap& like, const std::string& file_name,
                                         const formats::Metadata& metadata, const formats::WriteOptions& options);

}  // namespace orbenza::workflow
