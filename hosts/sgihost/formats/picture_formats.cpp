#include "hosts/sgihost/formats/picture_formats.h"

#include <ctype.h>
#include <string.h>

#include <vector>

#include "hosts/sgihost/formats/codecs.h"
#include "hosts/common/files/system_files.h"

namespace sgihost {

namespace {

// What each format's files begin with. Known here whether or not this build
// reads the format, so that a file is told for what it is.
bool isSgiHead(const uint8_t* head, size_t size) { return size >= 2 && head[0] == 0x01 && head[1] == 0xDA; }  // 474

bool isPngHead(const uint8_t* head, size_t size) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return size >= 8 && memcmp(head, kSignature, 8) == 0;
}

bool isPnmHead(const uint8_t* head, size_t size) { return size >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7'; }

bool isTiffHead(const uint8_t* head, size_t size) {
    return size >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)));
}

bool isJpegHead(const uint8_t* head, size_t size) { return size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF; }

// "BM" and the size of one of the bitmap headers that follow the file's
// own: two letters alone begin too many files that are no picture.
bool isBmpHead(const uint8_t* head, size_t size) {
    if (size < 18 || head[0] != 'B' || head[1] != 'M') return false;
    const uint32_t header = head[14] | (head[15] << 8) | (head[16] << 16) | (static_cast<uint32_t>(head[17]) << 24);
    return header == 12 || header == 40 || header == 52 || header == 56 || header == 64 || header == 108 ||
           header == 124;
}

bool isGifHead(const uint8_t* head, size_t size) {
    return size >= 6 && (memcmp(head, "GIF87a", 6) == 0 || memcmp(head, "GIF89a", 6) == 0);
}

bool everyExtension(const std::string&) { return true; }

int32_t keepChannels(int32_t channels, const std::string&) { return channels; }
int32_t greyOrRgb(int32_t channels, const std::string&) { return channels <= 2 ? 1 : 3; }

// SGI files have 1, 3 or 4 planes; nor has any of Windows' codecs grey with alpha.
int32_t noGreyAlpha(int32_t channels, const std::string&) { return channels == 2 ? 4 : channels; }

const char* const kSgiExtensions[] = {".sgi", ".rgb", ".rgba", ".bw", ".int", ".inta", nullptr};
const char* const kPngExtensions[] = {".png", nullptr};
const char* const kPnmExtensions[] = {".pam", ".pnm", ".ppm", ".pgm", ".pbm", nullptr};
const char* const kTiffExtensions[] = {".tif", ".tiff", nullptr};
const char* const kJpegExtensions[] = {".jpg", ".jpeg", nullptr};
const char* const kBmpExtensions[] = {".bmp", nullptr};
const char* const kGifExtensions[] = {".gif", nullptr};

// A format whose codec this build lacks keeps its row, without reader and
// writer (SGI's go through the module). Each codec's row also says which
// extensions it writes, what its files keep and whether its writer
// positions its file: the native build's are libpng, libtiff and libjpeg
// (opened when their first reader or writer is made, where the build says
// so, the row then telling why they cannot be had); the Windows build's are
// Windows' own (SGIHOST_HAVE_WIC, formats/wic/*.cpp), whose encoders may
// position their stream, with BMP and GIF besides.
#define NO_CODEC nullptr, nullptr, nullptr, keepChannels, false, nullptr
#if defined(SGIHOST_HAVE_WIC)
// Windows' BMP encoder writes alpha that few readers take.
int32_t rgbOnly(int32_t, const std::string&) { return 3; }
#define PNG_CODEC makePngReader, makePngWriter, everyExtension, noGreyAlpha, true, nullptr
#define TIFF_CODEC makeTiffReader, makeTiffWriter, everyExtension, noGreyAlpha, true, nullptr
#define JPEG_CODEC makeJpegReader, makeJpegWriter, everyExtension, greyOrRgb, true, nullptr
#define BMP_CODEC makeBmpReader, makeBmpWriter, everyExtension, rgbOnly, true, nullptr
#define GIF_CODEC makeGifReader, nullptr, nullptr, keepChannels, false, nullptr
#else
#if defined(SGIHOST_LATE_PNG)
#define PNG_CODEC latePngReader, latePngWriter, everyExtension, keepChannels, false, latePngProblem
#elif defined(SGIHOST_HAVE_PNG)
#define PNG_CODEC makePngReader, makePngWriter, everyExtension, keepChannels, false, nullptr
#else
#define PNG_CODEC NO_CODEC
#endif
#if defined(SGIHOST_LATE_TIFF)
#define TIFF_CODEC lateTiffReader, lateTiffWriter, everyExtension, keepChannels, true, lateTiffProblem
#elif defined(SGIHOST_HAVE_TIFF)
#define TIFF_CODEC makeTiffReader, makeTiffWriter, everyExtension, keepChannels, true, nullptr
#else
#define TIFF_CODEC NO_CODEC
#endif
#if defined(SGIHOST_LATE_JPEG)
#define JPEG_CODEC lateJpegReader, lateJpegWriter, everyExtension, greyOrRgb, false, lateJpegProblem
#elif defined(SGIHOST_HAVE_JPEG)
#define JPEG_CODEC makeJpegReader, makeJpegWriter, everyExtension, greyOrRgb, false, nullptr
#else
#define JPEG_CODEC NO_CODEC
#endif
#define BMP_CODEC NO_CODEC
#define GIF_CODEC NO_CODEC
#endif

const PictureFormat kFormats[] = {
    {FormatId::Sgi, "SGI", kSgiExtensions, 2, isSgiHead, nullptr, nullptr, nullptr, noGreyAlpha, true, nullptr},
    {FormatId::Png, "PNG", kPngExtensions, 8, isPngHead, PNG_CODEC},
    {FormatId::Pnm, "PAM/PNM", kPnmExtensions, 2, isPnmHead, makePnmReader, makePnmWriter, pnmWrites, pnmChannels,
     false, nullptr},
    {FormatId::Tiff, "TIFF", kTiffExtensions, 4, isTiffHead, TIFF_CODEC},
    {FormatId::Jpeg, "JPEG", kJpegExtensions, 3, isJpegHead, JPEG_CODEC},
    {FormatId::Bmp, "BMP", kBmpExtensions, 18, isBmpHead, BMP_CODEC},
    {FormatId::Gif, "GIF", kGifExtensions, 6, isGifHead, GIF_CODEC},
    {FormatId::Sgi, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, false, nullptr},
};

// As many as any header above asks for.
constexpr size_t kHeadBytes = 18;

}  // namespace

const PictureFormat* pictureFormats() { return kFormats; }

std::string extensionOf(const std::string& path) {
    std::string base = baseNameOf(path);
    size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::string();
    std::string extension = base.substr(dot);
    for (char& c : extension) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return extension;
}

const PictureFormat* formatForExtension(const std::string& extension) {
    for (const PictureFormat* f = kFormats; f->title; ++f)
        for (const char* const* e = f->extensions; *e; ++e)
            if (extension == *e) return f;
    return nullptr;
}

const PictureFormat* formatOfHead(const uint8_t* head, size_t size) {
    for (const PictureFormat* f = kFormats; f->title; ++f)
        if (f->matches(head, size)) return f;
    return nullptr;
}

IoResult sniffFile(const std::string& path, const PictureFormat** format) {
    *format = nullptr;
    uint8_t head[kHeadBytes] = {};
    size_t n = 0;
    IoResult read = readHead(path, head, sizeof head, &n);
    if (read.ok) *format = formatOfHead(head, n);
    return read;
}

namespace {

// "a, b or c"
std::string listed(const std::vector<std::string>& items, const char* last = " or ") {
    std::string list;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) list += i + 1 == items.size() ? last : ", ";
        list += items[i];
    }
    return list;
}

// What a file of this extension keeps of the pictures the host reads, where
// that is less than every kind: "(grey)", "(RGB)", "(grey or RGB)".
std::string keptNote(const PictureFormat& f, const char* extension) {
    const int32_t ofRgba = f.channelsFor(4, extension), ofGrey = f.channelsFor(1, extension);
    if (ofRgba == 4 && ofGrey == 1) return std::string();
    if (ofRgba == 1) return " (grey)";
    if (ofGrey == 3) return " (RGB)";
    return " (grey or RGB)";
}

}  // namespace

bool writesExtension(const PictureFormat& format, const std::string& extension) {
    return format.id != FormatId::Sgi && format.writes && format.writes(extension);
}

std::string codecProblem(const PictureFormat& format) {
    return format.libraryProblem ? format.libraryProblem() : std::string();
}

std::string writableExtensions(bool withSgi) {
    std::vector<std::string> names;
    for (const PictureFormat* f = kFormats; f->title; ++f)
        for (const char* const* e = f->extensions; *e; ++e)
            if ((withSgi && f->id == FormatId::Sgi) || writesExtension(*f, *e)) names.push_back(*e);
    return listed(names);
}

std::string writableExtensionsDescribed() {
    std::vector<std::string> groups;
    for (const PictureFormat* f = kFormats; f->title; ++f) {
        // The extensions of one format that keep the same, as one group:
        // ".tif or .tiff"; those that keep less, each with its note.
        std::vector<std::string> alike, apart;
        std::string shared;
        bool first = true;
        for (const char* const* e = f->extensions; *e; ++e) {
            if (!writesExtension(*f, *e)) continue;
            const std::string note = keptNote(*f, *e);
            if (first || note == shared) {
                alike.push_back(*e);
                shared = note;
                first = false;
            } else {
                apart.push_back(*e + note);
            }
        }
        if (alike.empty()) continue;
        if (apart.empty()) {
            groups.push_back(listed(alike) + shared);
        } else {
            for (const std::string& e : alike) groups.push_back(e + shared);
            groups.insert(groups.end(), apart.begin(), apart.end());
        }
    }
    return listed(groups, ", ");
}

std::string readableFormats(bool withSgi) {
    // SGI first in the table, last in the sentence: the other formats are
    // what a save reads, and SGI files are read too.
    std::vector<std::string> titles;
    for (const PictureFormat* f = kFormats; f->title; ++f)
        if (f->makeReader) titles.push_back(f->title);
    if (withSgi) titles.push_back(kFormats[0].title);
    return listed(titles);
}

std::string extensionsOf(FormatId id) {
    std::vector<std::string> names;
    for (const PictureFormat* f = kFormats; f->title; ++f)
        if (f->id == id)
            for (const char* const* e = f->extensions; *e; ++e) names.push_back(*e);
    return listed(names, ", ");
}

}  // namespace sgihost
