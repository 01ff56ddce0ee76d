// info: what an SGI file is, from the module's probe and the host's own
// reading of the header, one line per file (more with -v), or JSON.
#include <stdio.h>

#include <string>

#include "hosts/sgihost/commands/command.h"
#include "hosts/common/files/text_output.h"
#include "hosts/common/files/inputs.h"
#include "hosts/sgihost/jobs/open_picture.h"
#include "hosts/sgihost/commands/json_text.h"
#include "hosts/common/module/result_words.h"
#include "hosts/common/module/sgi_header.h"

namespace sgihost {

namespace {

struct InfoSettings {
    bool json = false, verbose = false;
};

// Both flags are set through pointers into *s, which must outlive the parse.
std::vector<OptionRule> infoOptions(HostContext& host, InfoSettings* s) {
    return withCommonOptions(
        host, {flagOption("verbose", 'v', &s->verbose,
                          "every header field too (dimension, pixmin and pixmax, colour map, the image name) and "
                          "what the probe reports"),
               flagOption("json", 0, &s->json,
                          "one JSON object per file and line instead, with the keys file, ok, storage (\"verbatim\" "
                          "or \"rle\"), width, height, channels, bytes_per_sample, file_size, dimension, pixmin, "
                          "pixmax, colormap, name, and probe: {result, format, width, height, bits_per_pixel, "
                          "data_size, compression, orientation, channel_order}; for a file that is not a readable "
                          "SGI file: file, ok (false), error and probe: {result}. Bytes of a name that are not "
                          "UTF-8 are written as \\udcXX (XX the byte), as Python's surrogateescape does")});
}

std::string infoHelp() {
    HostContext host;
    InfoSettings settings;
    return commandHelp("info FILE...",
                       "Describes each SGI file on one line: storage (verbatim or RLE), width x height, channels, "
                       "bytes per sample and the file's size. The module's probe (fltInfo) decides whether the "
                       "file is one it reads; the other fields come from the header. FILE '-' reads standard "
                       "input (as far as its header says the file goes).",
                       infoOptions(host, &settings), "Exits with 1 when any file is not a readable SGI file.");
}

// Only exactly 1 takes the singular, so 0 gives "0 bytes".
std::string plural(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What describe() found out about one file. When ok is false, only name, error and result are to
// be used: the steps that fill probe, header and size may not have been reached.
struct Described {
    std::string name;
    bool ok = false;
    std::string error;
    int32_t result = 0;
    FileInfo probe{};
    SgiHeaderFields header;
    uint64_t size = 0;
};

// Works in four steps, each of which can end it: open the input, let the module probe it, read the
// header, check the size. ok starts as false and is set only at the end, so an early return always
// hands back a failure with its message in error.
Described describe(const FilterModule& module, const std::string& name, uint64_t maxPixels) {
    Described d;
    d.name = name;
    // Of a stream, what its SGI header says the file takes; nothing past
    // the head of one that is no SGI file.
    InputFile input;
    IoResult opened = openInput(&input, name, maxPixels, true);
    if (!opened.ok) {
        // The probe has not run, so the result is set by hand; json() prints it whatever went
        // wrong.
        d.result = RESULT_OPEN_FAILED;
        d.error = opened.message;
        return d;
    }
    d.size = input.size();
    ModuleOutcome probed = module.probe(input.path(), &d.probe);
    d.result = probed.result;
    if (!probed.ok) {
        d.error = probed.message;
        return d;
    }
    IoResult header = readSgiHeader(input.path(), &d.header);
    if (!header.ok) {
        // The probe accepted the file and the host's own reading of the header failed. The result
        // goes out as 0 and the error carries the host's message.
        d.result = 0;
        d.error = header.message;
        return d;
    }
    // The module takes a size past 32767 as negative: such a file is no
    // picture that it, or any reader, can load.
    d.error = unreadableSgiSize(d.header);
    // An empty message means that the size can be loaded. The probe's result is kept either way,
    // so the JSON of a file that is too large has ok false next to the result of a probe that
    // passed.
    d.ok = d.error.empty();
    return d;
}

// For a file for which ok is true. After the quoted name comes, for example, "RLE, 640 x 480, 3
// channels, 1 byte per sample, 51234 bytes". A storage of 1 is RLE and any other value is shown as
// verbatim, the same test as in json().
std::string line(const Described& d) {
    const SgiHeaderFields& h = d.header;
    return quotedName(d.name) + ": " + (h.storage == 1 ? "RLE" : "verbatim") + ", " + std::to_string(h.width) + " x " +
           std::to_string(h.height) + ", " + plural(h.planes, "channel", "channels") + ", " +
           plural(h.bytesPerSample, "byte", "bytes") + " per sample, " + plural(static_cast<int64_t>(d.size), "byte", "bytes");
}

std::string details(const Described& d) {
    const SgiHeaderFields& h = d.header;
    const FileInfo& p = d.probe;
    char text[600];
    // snprintf writes at most 599 characters and the final zero, so a text that is too long would
    // lose its end and not overrun the buffer. The casts make the arguments fit %lld whatever
    // integer types the header's fields have.
    snprintf(text, sizeof text,
             "  dimension %d, pixmin %lld, pixmax %lld, colour map %lld (%s)\n"
             "  image name \"%s\"\n"
             "  probe: format %d, %d x %d, %d bits per pixel, bitmap of %u bytes, compression \"%s\", "
             "orientation %u, channel order %u\n",
             h.dimension, static_cast<long long>(h.pixmin), static_cast<long long>(h.pixmax),
             static_cast<long long>(h.colormap), colourMapMeaning(h.colormap), printableName(h.name).c_str(),
             p.Format, p.Width, p.Height, p.BitsPerPixel, p.DataSize, p.Compression, p.Orientation, p.ChannelOrder);
    // The return type makes a std::string of the array, so the caller gets a copy and not a
    // pointer into this frame.
    return text;
}

std::string json(const Described& d) {
    // The object is left open here; each of the two returns below closes it.
    std::string out = "{\"file\":" + jsonString(d.name) + ",\"ok\":" + (d.ok ? "true" : "false");
    // A failed file ends here, with the result as the only key of its probe, so nothing below
    // reads a header or probe that was not filled.
    if (!d.ok)
        return out + ",\"error\":" + jsonString(d.error) + ",\"probe\":{\"result\":" + std::to_string(d.result) + "}}";
    const SgiHeaderFields& h = d.header;
    const FileInfo& p = d.probe;
    // Appends to `out` by reference. The comma can come first because "file" and "ok" are already
    // there. The value goes in as it is, so text must arrive quoted: the storage words carry their
    // own quotes and the name goes through jsonString.
    auto field = [&out](const char* key, const std::string& value) { out += std::string(",\"") + key + "\":" + value; };
    field("storage", h.storage == 1 ? "\"rle\"" : "\"verbatim\"");
    field("width", std::to_string(h.width));
    field("height", std::to_string(h.height));
    field("channels", std::to_string(h.planes));
    field("bytes_per_sample", std::to_string(h.bytesPerSample));
    field("file_size", std::to_string(d.size));
    field("dimension", std::to_string(h.dimension));
    field("pixmin", std::to_string(h.pixmin));
    field("pixmax", std::to_string(h.pixmax));
    field("colormap", std::to_string(h.colormap));
    field("name", jsonString(h.name));
    // The nested object is built by hand because its first key must have no comma before it, which
    // field() would add.
    out += ",\"probe\":{\"result\":" + std::to_string(d.result) + ",\"format\":" + std::to_string(p.Format) +
           ",\"width\":" + std::to_string(p.Width) + ",\"height\":" + std::to_string(p.Height) +
           ",\"bits_per_pixel\":" + std::to_string(p.BitsPerPixel) + ",\"data_size\":" + std::to_string(p.DataSize) +
           ",\"compression\":" + jsonString(p.Compression) + ",\"orientation\":" + std::to_string(p.Orientation) +
           ",\"channel_order\":" + std::to_string(p.ChannelOrder) + "}";
    return out + "}";
}

int runInfo(HostContext& host, const CommandArgs& args) {
    InfoSettings settings;
    ParsedCommand parsed = parseCommand(args, infoOptions(host, &settings));
    if (parsed.help) return printHelp(infoHelp());
    if (!parsed.error.empty()) return usageError("info", parsed.error);
    if (parsed.operands.empty()) return usageError("info", "info needs at least one FILE");
    // Called after the parse, which may have set the module's path, and after the usage checks, so
    // --help and a wrong command line need no module.
    const FilterModule* module = host.module();
    if (!module) return EXIT_FAILED;
    int status = EXIT_DONE;
    for (const std::string& name : parsed.operands) {
        Described d = describe(*module, name, host.maxPixels);
        // A bad file does not end the run: the files after it are still described, and the status
        // stays EXIT_FAILED whatever they give. In text mode such a file has no line on standard
        // output; with --json it has an object there as well as the report.
        if (!d.ok) {
            reportFailure(name == "-" ? "standard input" : name, d.error);
            status = EXIT_FAILED;
        }
        if (settings.json)
            printOut(json(d) + "\n");
        else if (d.ok)
            printOut(line(d) + "\n" + (settings.verbose ? details(d) : std::string()));
        // Nothing more can be told once standard output is gone (main says so).
        if (ferror(stdout)) break;
    }
    return status;
}

}  // namespace

const Command kInfoCommand = {"info", "info FILE...            describe SGI files", infoHelp, true, runInfo};

}  // namespace sgihost
