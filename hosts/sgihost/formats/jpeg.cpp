// JPEG through libjpeg(-turbo). Grey files come as grey, every other kind
// as RGB (CMYK and YCCK through the inverted CMYK that their writers
// store, with a warning), their rows as stored whatever their EXIF
// orientation says (told, as TIFF's orientation tag is). A file libjpeg
// found damaged, even where it decoded on past the damage, is refused:
// "file is truncated" when its data ended early, "file is damaged: ..." in
// libjpeg's words otherwise. The picture costs what the file holds, not
// what its frame names: a file too short for its blocks is refused before
// anything is decoded, and decoding stops at the first sign of damage
// rather than making up the rest of a picture that is then refused. Stray
// bytes between two markers before the first scan, which libjpeg skips with
// the same kind of warning, are no damage to the pixels: they are told as a
// warning. Once a scan has begun the same warning may mean bytes inserted in
// the scan's data, which decode as other pixels, and it is damage.
// Written
// files are baseline JPEG of grey or RGB at the quality asked, the colour
// sampled as below. libjpeg reports errors by longjmp, so, as for PNG, each
// setjmp sits in a function of plain locals.
#include <errno.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

// jpeglib.h needs FILE declared first.
#include <jpeglib.h>
// The message codes, for the warnings told apart below.
#include <jerror.h>

#include <memory>
#include <string>
#include <vector>

#include "hosts/sgihost/formats/codecs.h"
#include "hosts/sgihost/formats/jpeg_header.h"
#include "hosts/sgihost/formats/read_stream.h"
#include "hosts/common/pictures/samples.h"
#include "hosts/common/pictures/pixel_buffer.h"
#include "hosts/common/files/system_files.h"

namespace sgihost {

namespace {

struct JpegErrors {
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    // libjpeg goes on past damage where it can, making up what it could
    // not decode, and says so only in warnings: the first about the data,
    // and whether the data ended early (it then decodes grey to the end).
    char damage[JMSG_LENGTH_MAX];
    bool endedEarly;
    uint64_t strayBytes;  // skipped between markers
};

void jpegError(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    longjmp(errors->jump, 1);
}

// Level -1 is a warning; the others are traces, which are off.
void jpegMessage(j_common_ptr info, int level) {
    if (level >= 0) return;
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    ++info->err->num_warnings;
    switch (info->err->msg_code) {
        case JWRN_JPEG_EOF: errors->endedEarly = true; break;
        // About the file's description, not its pixels, which decode.
        case JWRN_ADOBE_XFORM:
        case JWRN_JFIF_MAJOR:
        case JWRN_BOGUS_ICC: break;
        case JWRN_EXTRANEOUS_DATA:
            // Only ever given while decompressing.
            if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number == 0) {
                errors->strayBytes += static_cast<unsigned>(info->err->msg_parm.i[0]);
                break;
            }
            [[fallthrough]];
        default:
            if (!errors->damage[0]) (*info->err->format_message)(info, errors->damage);
    }
}

void jpegSilence(j_common_ptr) {}

void setUpErrors(JpegErrors* errors) {
    jpeg_std_error(&errors->manager);
    errors->manager.error_exit = jpegError;
    errors->manager.emit_message = jpegMessage;
    errors->manager.output_message = jpegSilence;
    snprintf(errors->message, sizeof errors->message, "damaged JPEG data");
    errors->damage[0] = 0;
    errors->strayBytes = 0;
    errors->endedEarly = false;
}

// libjpeg's own set-up can fail too (its memory, or a library of another
// version), by the same longjmp: it needs a setjmp of its own, and the
// object zeroed before, so that destroying it after a failure is safe.
bool jpegCreate(jpeg_decompress_struct* d, JpegErrors* errors) {
    if (setjmp(errors->jump)) return false;
    jpeg_create_decompress(d);
    return true;
}

bool jpegCreate(jpeg_compress_struct* c, JpegErrors* errors) {
    if (setjmp(errors->jump)) return false;
    jpeg_create_compress(c);
    return true;
}

// ---- reading ----------------------------------------------------------------

bool jpegReadHeader(jpeg_decompress_struct* d, JpegErrors* errors, FILE* file) {
    if (setjmp(errors->jump)) return false;
    jpeg_stdio_src(d, file);
    // APP1 holds the EXIF, and with it the orientation.
    jpeg_save_markers(d, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(d, TRUE);
    if (d->jpeg_color_space == JCS_CMYK || d->jpeg_color_space == JCS_YCCK)
        d->out_color_space = JCS_CMYK;
    else if (d->num_components == 1)
        d->out_color_space = JCS_GRAYSCALE;
    else
        d->out_color_space = JCS_RGB;
    return true;
}

bool jpegStart(jpeg_decompress_struct* d, JpegErrors* errors) {
    if (setjmp(errors->jump)) return false;
    jpeg_start_decompress(d);
    return true;
}

bool jpegReadLine(jpeg_decompress_struct* d, JpegErrors* errors, JSAMPROW line) {
    if (setjmp(errors->jump)) return false;
    return jpeg_read_scanlines(d, &line, 1) == 1;
}

bool jpegFinish(jpeg_decompress_struct* d, JpegErrors* errors) {
    if (setjmp(errors->jump)) return false;
    jpeg_finish_decompress(d);
    return true;
}

class JpegReader : public PictureReader {
public:
    JpegReader() {
        setUpErrors(&errors_);
        decoder_.err = &errors_.manager;
        created_ = jpegCreate(&decoder_, &errors_);
    }
    ~JpegReader() override {
        jpeg_destroy_decompress(&decoder_);
    }

    IoResult open(const std::string& path, uint64_t maxPixels) override {
        if (!created_) return IoResult::failure(errors_.message);
        IoResult opened = file_.open(path);
        if (!opened.ok) return opened;
        if (!jpegReadHeader(&decoder_, &errors_, file_.get())) return failed();
        IoResult fits = checkPictureSize(decoder_.image_width, decoder_.image_height, maxPixels);
        if (!fits.ok) return fits;
        if (!decoder_.arith_code && tooShortForItsBlocks(blocks(), factsOf(path).size)) return IoResult::truncated();
        // A file of several scans is read whole here, into libjpeg's
        // coefficients.
        if (!jpegStart(&decoder_, &errors_) || errors_.endedEarly) return failed();
        const bool cmyk = decoder_.out_color_space == JCS_CMYK;
        info_.width = static_cast<int32_t>(decoder_.output_width);
        info_.height = static_cast<int32_t>(decoder_.output_height);
        info_.channels = decoder_.out_color_space == JCS_GRAYSCALE ? 1 : 3;
        if (cmyk) info_.losses.push_back("CMYK converted to RGB");
        for (jpeg_saved_marker_ptr m = decoder_.marker_list; m; m = m->next) {
            const int orientation = m->marker == JPEG_APP0 + 1 ? exifOrientation(m->data, m->data_length) : 0;
            if (orientation) {
                const std::string loss = exifOrientationLoss(orientation);
                if (!loss.empty()) info_.losses.push_back(loss);
                break;
            }
        }
        // The picture's block is not touched until its rows come.
        if (!pixels_.allocate(info_.width, info_.height, info_.channels)) return IoResult::failure("out of memory");
        std::vector<uint8_t> line(static_cast<size_t>(info_.width) * static_cast<size_t>(decoder_.output_components));
        for (int32_t y = 0; y < info_.height; ++y) {
            uint8_t* target = cmyk ? line.data() : pixels_.row(y);
            // What libjpeg makes up past damage is not decoded only to be
            // refused.
            if (!jpegReadLine(&decoder_, &errors_, target) || errors_.endedEarly || errors_.damage[0]) {
                if (errors_.endedEarly) return IoResult::truncated();
                if (errors_.damage[0]) return IoResult::damage(errors_.damage);
                return failed();
            }
            if (cmyk) {
                // Adobe's writers store CMYK inverted: each sample is 255 - ink.
                uint8_t* d = pixels_.row(y);
                for (int32_t x = 0; x < info_.width; ++x) {
                    const uint8_t* s = line.data() + 4 * x;
                    for (int c = 0; c < 3; ++c) d[3 * x + c] = static_cast<uint8_t>((s[c] * s[3] + 127) / 255);
                }
            }
        }
        if (!jpegFinish(&decoder_, &errors_)) return failed();
        // A picture libjpeg had to make up any part of is refused: what
        // it holds past the damage is not the file's.
        if (errors_.endedEarly) return IoResult::truncated();
        if (errors_.damage[0]) return IoResult::damage(errors_.damage);
        if (errors_.strayBytes)
            info_.losses.push_back(std::to_string(errors_.strayBytes) + " stray bytes between its markers skipped");
        return IoResult();
    }

    const PictureInfo& info() const override { return info_; }

    IoResult readRow(int32_t y, uint8_t* row) override {
        memcpy(row, pixels_.row(y), pixels_.rowBytes());
        return IoResult();
    }

private:
    // The 8 x 8 blocks of every component, as libjpeg lays them out.
    uint64_t blocks() const {
        uint64_t total = 0;
        for (int c = 0; c < decoder_.num_components; ++c)
            total += static_cast<uint64_t>(decoder_.comp_info[c].width_in_blocks) *
                     decoder_.comp_info[c].height_in_blocks;
        return total;
    }

    // libjpeg stopped: at data that ended early (it says so first), or at
    // damage it could not pass.
    IoResult failed() const {
        if (errors_.endedEarly) return IoResult::truncated();
        return IoResult::damage(errors_.message);
    }

    JpegErrors errors_;
    jpeg_decompress_struct decoder_{};
    bool created_ = false;
    ReadStream file_;  // closed after libjpeg's decoder is destroyed
    PictureInfo info_;
    PixelBuffer pixels_;
};

// ---- writing ----------------------------------------------------------------

// The chroma's sampling (jpeg_header.h), as factors of the luma's: 4:4:4
// keeps every colour sample, 4:2:2 halves them across, 4:2:0 both ways.
struct Sampling {
    int across, down;
};
Sampling samplingFor(int quality, int asked) {
    const int sampling = jpegSampling(quality, asked);
    if (sampling == 444) return {1, 1};
    if (sampling == 422) return {2, 1};
    return {2, 2};
}

bool jpegBegin(jpeg_compress_struct* c, JpegErrors* errors, FILE* out, int32_t width, int32_t height,
               int32_t channels, int quality, Sampling sampling) {
    if (setjmp(errors->jump)) return false;
    jpeg_stdio_dest(c, out);
    c->image_width = static_cast<JDIMENSION>(width);
    c->image_height = static_cast<JDIMENSION>(height);
    c->input_components = channels;
    c->in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(c);
    jpeg_set_quality(c, quality, TRUE);
    if (channels != 1) {
        // The luma's factors; Cb and Cr stay at 1 x 1.
        c->comp_info[0].h_samp_factor = sampling.across;
        c->comp_info[0].v_samp_factor = sampling.down;
    }
    jpeg_start_compress(c, TRUE);
    return true;
}

bool jpegWriteLine(jpeg_compress_struct* c, JpegErrors* errors, JSAMPROW line) {
    if (setjmp(errors->jump)) return false;
    return jpeg_write_scanlines(c, &line, 1) == 1;
}

bool jpegEnd(jpeg_compress_struct* c, JpegErrors* errors) {
    if (setjmp(errors->jump)) return false;
    jpeg_finish_compress(c);
    return true;
}

class JpegWriter : public PictureWriter {
public:
    explicit JpegWriter(const WriteOptions& options)
        : quality_(options.jpegQuality), sampling_(samplingFor(options.jpegQuality, options.jpegSampling)) {
        setUpErrors(&errors_);
        encoder_.err = &errors_.manager;
        created_ = jpegCreate(&encoder_, &errors_);
    }
    ~JpegWriter() override { jpeg_destroy_compress(&encoder_); }

    IoResult begin(FILE* out, int32_t width, int32_t height, int32_t channels) override {
        if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
            return IoResult::failure("too large for a JPEG file (at most " + std::to_string(JPEG_MAX_DIMENSION) +
                                     " pixels each way)");
        if (!created_) return IoResult::failure(errors_.message);
        errno = 0;
        return fails(jpegBegin(&encoder_, &errors_, out, width, height, channels, quality_, sampling_));
    }

    IoResult writeRow(const uint8_t* row) override {
        errno = 0;
        // libjpeg reads the row and never writes it; its type just says not.
        return fails(jpegWriteLine(&encoder_, &errors_, const_cast<JSAMPROW>(row)));
    }

    IoResult finish() override {
        errno = 0;
        return fails(jpegEnd(&encoder_, &errors_));
    }

private:
    IoResult fails(bool done) {
        if (done) return IoResult();
        return errno ? systemFailure("write failed") : IoResult::failure(errors_.message);
    }

    int quality_;
    Sampling sampling_;
    JpegErrors errors_;
    jpeg_compress_struct encoder_{};
    bool created_ = false;
};

}  // namespace

std::unique_ptr<PictureReader> makeJpegReader() { return std::make_unique<JpegReader>(); }

std::unique_ptr<PictureWriter> makeJpegWriter(const std::string&, const WriteOptions& options) {
    return std::make_unique<JpegWriter>(options);
}

}  // namespace sgihost
