// demo-picture: the demo's test picture, a smooth gradient with sharp shapes
// and a half-transparent region, RGBA, drawn a row at a time.
#include <string>
#include <vector>

#include "hosts/sgihost/commands/command.h"
#include "hosts/sgihost/jobs/load_to_picture.h"
#include "hosts/common/files/output_file.h"
#include "hosts/common/pictures/samples.h"

namespace sgihost {

namespace {

// The fields are int64_t because parseInteger stores through pointers of that type. The option's
// limit of 32767 is what makes the later casts to int32_t lossless.
struct DemoSize {
    int64_t width = 640, height = 480;
};

// The rule's callback holds the pointer `size`, so *size must live until the parse is over.
std::vector<OptionRule> demoPictureOptions(HostContext& host, DemoSize* size) {
    return withCommonOptions(host, {described({"size", 0, true,
                                               [size](const std::string& v, std::string* why) {
                                                   size_t x = v.find('x');
                                                   if (x == std::string::npos ||
                                                       !parseInteger(v.substr(0, x), 1, 32767, &size->width) ||
                                                       !parseInteger(v.substr(x + 1), 1, 32767, &size->height)) {
                                                       *why = "WxH, each 1 to 32767";
                                                       return false;
                                                   }
                                                   return true;
                                               }},
                                              "WxH", "its size, 1x1 to 32767x32767; default 640x480")});
}

std::string demoPictureHelp() {
    HostContext host;
    DemoSize size;
    return commandHelp("demo-picture OUT",
                       "Draws an RGBA test picture, a smooth gradient with sharp shapes and a half-transparent "
                       "region, as OUT (.png, .pam, .tif, or '-' for PAM on standard output). It takes the "
                       "options every command takes; a size of more pixels than --max-pixels is refused, and "
                       "the module is not loaded.",
                       demoPictureOptions(host, &size));
}

// Scales 0..span to 0..255, rounded to the nearest by the half span added: v 320 of span 639 is
// (81600 + 319) / 639 = 128. A picture one pixel wide or high has span 0 and gets 0 instead of a
// division by zero.
inline uint8_t ramp(int64_t v, int64_t span) { return static_cast<uint8_t>(span > 0 ? (v * 255 + span / 2) / span : 0); }

void drawRow(int32_t width, int32_t height, int32_t y, uint8_t* p) {
    const int64_t w = width, h = height;
    // In 640x480 the disc has its centre at (426, 160) and a radius of 480 / 5 = 96; the shorter
    // side sets the radius.
    const int64_t cx = w * 2 / 3, cy = h / 3, radius = (w < h ? w : h) / 5;
    for (int32_t x = 0; x < width; ++x, p += 4) {
        // Smooth: red across, green down, blue along the other diagonal.
        p[0] = ramp(x, w - 1);
        p[1] = ramp(y, h - 1);
        // The sum is 0 at the top right corner and w + h - 2 at the bottom left, which is why that
        // is the span.
        p[2] = ramp((w - 1 - x) + y, w + h - 2);
        p[3] = 255;
        const int64_t dx = x - cx, dy = y - cy;
        // The shapes are tested in order and the first that holds a pixel colours it, so the disc
        // lies over all the others. A pixel in none of them keeps the gradient.
        if (dx * dx + dy * dy <= radius * radius) {  // a yellow disc
            p[0] = 255, p[1] = 220, p[2] = 0;
        } else if (x >= w / 8 && x < w / 3 && y >= h / 6 && y < h / 2) {  // a black square
            // In 640x480: columns 80 to 212, rows 80 to 239.
            p[0] = p[1] = p[2] = 0;
        } else if (y > h * 3 / 5 && x - w / 10 > (h - y) && x - w / 10 < (h - y) + w / 12) {  // a white stripe
            // The stripe's left edge moves left by one pixel with each row down. In 640x480, row
            // 400 has h - y = 80 and w / 12 = 53, so it is white from x = 145 to 196.
            p[0] = p[1] = p[2] = 255;
        } else if (y >= h * 5 / 8 && y < h * 7 / 8 && x >= w / 2 && x < w * 7 / 8) {
            // Half transparent, over a checkerboard so that runs and literals mix.
            bool dark = ((x / 8) + (y / 8)) % 2 == 0;
            // The squares of the checkerboard are 8 pixels wide and high, counted from the
            // picture's corner and not the region's.
            p[0] = dark ? 40 : 200, p[1] = dark ? 40 : 200, p[2] = dark ? 120 : 240;
            p[3] = 128;
        }
    }
}

int runDemoPicture(HostContext& host, const CommandArgs& args) {
    DemoSize size;
    ParsedCommand parsed = parseCommand(args, demoPictureOptions(host, &size));
    if (parsed.help) return printHelp(demoPictureHelp());
    if (!parsed.error.empty()) return usageError("demo-picture", parsed.error);
    if (parsed.operands.size() != 1) return usageError("demo-picture", "demo-picture needs OUT");
    const std::string& outName = parsed.operands[0];
    LoadOutputKind kind;
    // drawRow makes four bytes per pixel, so a format that would not write four channels for this
    // extension is refused here, before any output is opened.
    if (!chooseLoadOutput(outName, std::string(), &kind).ok || kind.format->channelsFor(4, kind.extension) != 4)
        return usageError("demo-picture", "name OUT .png, .pam or .tif, or '-'");
    const int32_t w = static_cast<int32_t>(size.width), h = static_cast<int32_t>(size.height);
    IoResult r = checkPictureSize(static_cast<uint64_t>(w), static_cast<uint64_t>(h), host.maxPixels);
    if (!r.ok) {
        reportFailure(outName == "-" ? "standard output" : outName, r.message);
        return EXIT_FAILED;
    }
    OutputFile out;
    // The command reads no file, so the set of inputs is empty.
    r = out.open(outName, kind.format->writerSeeks, InputSet());
    FILE* stream = nullptr;
    // From here each step runs only while r.ok holds, so the first failure skips the rest and
    // reaches the single report below.
    if (r.ok) r = out.stream(&stream);
    std::unique_ptr<PictureWriter> writer = kind.format->makeWriter(kind.extension, WriteOptions());
    if (r.ok) r = writer->begin(stream, w, h, 4);
    std::vector<uint8_t> row(static_cast<size_t>(w) * 4);
    // One buffer serves every row: drawRow sets all four bytes of each pixel, so nothing of the
    // row before is left in it.
    for (int32_t y = 0; r.ok && y < h; ++y) {
        drawRow(w, h, y, row.data());
        r = writer->writeRow(row.data());
    }
    // The writer ends its file before commit() is called, and a failure in either is reported like
    // one in a row.
    if (r.ok) r = writer->finish();
    if (r.ok) r = out.commit();
    if (!r.ok) {
        r = out.failed(r);
        reportFailure(out.shownName(), r.message);
        return EXIT_FAILED;
    }
    return EXIT_DONE;
}

}  // namespace

const Command kDemoPictureCommand = {"demo-picture", "demo-picture OUT        draw the demo's test picture",
                                     demoPictureHelp, false, runDemoPicture};

}  // namespace sgihost
