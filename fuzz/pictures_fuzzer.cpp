// Any bytes as a picture file of a format the command-line host reads itself
// (PNG, PAM/PNM, TIFF, JPEG): the reader its first bytes choose opens it and
// reads every row, in order and again out of order; then each writer writes
// those rows in the channels it keeps, and what the lossless ones wrote
// reads back to the same samples. Every failure must be a clean one: no
// crash, no leak, no file left open (ASan and the count of descriptors).
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "hosts/common/pictures/channels.h"
#include "hosts/sgihost/formats/picture_formats.h"

using namespace sgihost;

namespace {

// Pictures this large are refused as the host refuses any above its limit;
// a few kilobytes of PNG or TIFF can describe gigapixels, and the time-out
// would look like a finding.
constexpr uint64_t kMaxPixels = 1u << 18;

[[noreturn]] void fail(const char* what, const std::string& detail = std::string()) {
    fprintf(stderr, "pictures fuzzer: %s %s\n", what, detail.c_str());
    abort();
}

int openDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// A file in memory with a name the readers can open.
struct MemoryFile {
    int fd = -1;
    MemoryFile() {
        fd = memfd_create("picture", 0);
        if (fd < 0) fail("memfd_create failed");
    }
    ~MemoryFile() { close(fd); }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd); }
};

std::vector<std::vector<uint8_t>> readAll(PictureReader& reader) {
    const PictureInfo& info = reader.info();
    if (info.width < 1 || info.height < 1 || info.channels < 1 || info.channels > 4 ||
        static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height) > kMaxPixels)
        fail("the reader accepted a picture it should have refused");
    std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(info.height),
                                           std::vector<uint8_t>(static_cast<size_t>(info.width) * info.channels));
    for (int32_t y = 0; y < info.height; ++y)
        if (!reader.readRow(y, rows[y].data()).ok) return {};
    return rows;
}

void writeAndReadBack(const PictureFormat& format, const char* extension, const PictureInfo& info,
                      const std::vector<std::vector<uint8_t>>& rows) {
    std::unique_ptr<PictureWriter> writer = format.makeWriter(extension, WriteOptions());
    if (!writer) return;
    const int32_t channels = format.channelsFor(info.channels, extension);
    RowConverter convert = rowConverter(info.channels, channels);
    std::vector<std::vector<uint8_t>> expected(rows.size(),
                                               std::vector<uint8_t>(static_cast<size_t>(info.width) * channels));
    for (size_t y = 0; y < rows.size(); ++y) convert(rows[y].data(), expected[y].data(), static_cast<size_t>(info.width));

    MemoryFile out;
    FILE* stream = fdopen(dup(out.fd), "w+b");
    if (!stream) fail("fdopen failed");
    // A writer may refuse a shape its format cannot hold (JPEG's 65500
    // pixels each way), but only before its first row.
    if (!writer->begin(stream, info.width, info.height, channels).ok) {
        writer.reset();
        fclose(stream);
        return;
    }
    bool written = true;
    for (size_t y = 0; written && y < expected.size(); ++y) written = writer->writeRow(expected[y].data()).ok;
    if (written) written = writer->finish().ok;
    writer.reset();
    if (fclose(stream) != 0) written = false;
    if (!written) fail("a writer failed on a file in memory", extension);
    if (format.id == FormatId::Jpeg) return;  // lossy

    std::unique_ptr<PictureReader> again = format.makeReader();
    if (!again->open(out.path(), kMaxPixels).ok) fail("what a writer wrote does not read back", extension);
    const PictureInfo& back = again->info();
    if (back.width != info.width || back.height != info.height || back.channels != channels)
        fail("what a writer wrote reads back in another shape", extension);
    std::vector<uint8_t> row(static_cast<size_t>(info.width) * channels);
    for (size_t y = 0; y < expected.size(); ++y) {
        if (!again->readRow(static_cast<int32_t>(y), row.data()).ok) fail("a row written does not read back", extension);
        if (row != expected[y]) fail("a row written reads back changed", extension);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int descriptors = openDescriptors();
    const PictureFormat* format = formatOfHead(data, size);
    if (format && format->makeReader) {
        MemoryFile in;
        if (size && write(in.fd, data, size) != static_cast<ssize_t>(size)) fail("write to memory failed");
        std::unique_ptr<PictureReader> reader = format->makeReader();
        if (reader->open(in.path(), kMaxPixels).ok) {
            std::vector<std::vector<uint8_t>> rows = readAll(*reader);
            if (!rows.empty()) {
                // Rows asked for again, last first, are the same rows.
                std::vector<uint8_t> row(rows[0].size());
                for (size_t y = rows.size(); y-- > 0;) {
                    if (!reader->readRow(static_cast<int32_t>(y), row.data()).ok || row != rows[y])
                        fail("a row read again is not the same");
                }
                // Each writer once for each set of channels it keeps.
                const PictureInfo info = reader->info();
                for (const PictureFormat* f = pictureFormats(); f->title; ++f) {
                    if (!f->makeWriter) continue;
                    bool done[5] = {};
                    for (const char* const* e = f->extensions; *e; ++e) {
                        const int32_t kept = f->channelsFor(info.channels, *e);
                        if (done[kept]) continue;
                        done[kept] = true;
                        writeAndReadBack(*f, *e, info, rows);
                    }
                }
            }
        }
    }
    if (openDescriptors() != descriptors) fail("a file was left open");
    return 0;
}
