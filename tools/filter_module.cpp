/*
 * Calls a filter module's info, load and save routines and turns their results into outcomes with
 * readable messages. Load and save pass the module a request holding callbacks and the address of
 * a state record on the stack; the callbacks cast that address back to reach the image. A callback
 * that refuses leaves its reason in the record, and that text is preferred to the meaning of the
 * result code. The routine pointers come from open, which must succeed before anything else is
 * called.
 */
#include "tools/filter_module.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <new>

#include "hostkernel/hostkernel.h"

namespace sgihost {

namespace {

Outcome success() { return Outcome(); }

Outcome failure(int32_t result, std::string message) { return Outcome{false, result, std::move(message)}; }

// Keeps the number beside the words: -9 becomes "not an SGI file (result -9)".
Outcome moduleFailure(int32_t result, bool fromProbe) {
    return failure(result, std::string(resultMeaning(result, fromProbe)) + " (result " + std::to_string(result) + ")");
}

// ---- load -----------------------------------------------------------------

// The host routines run inside the module, which is built without
// exceptions: nothing may leave them by a throw.
int32_t refuse(std::string* failure, const char* what, int32_t a, const char* then) noexcept {
    // Building the text can itself run out of memory. The 0 that stops the module is returned all
    // the same, just without the reason.
    try {
        *failure = what + std::to_string(a) + then;
    } catch (...) {
    }
    return 0;
}

// The state of one load, reached by receiveRow through the callback context. planes is the asked
// bits per pixel divided by 8.
struct LoadTarget {
    const BitmapDesc* desc;
    int32_t planes;
    Image* image;
    std::vector<uint8_t> delivered;  // one flag per picture row
    // Counts different rows, not calls, so that load can tell whether the picture is complete.
    int32_t rowsDelivered = 0;
    std::string failure;
};

// The module reports rows by their SGI row number, 0 at the bottom; the
// image is kept top row first.
int32_t HOST_API receiveRow(HostValue callbackContext, BitmapDesc* bitmap, uint8_t* row, int32_t, int32_t y,
                            int32_t rowCount, HostValue) {
    auto* target = reinterpret_cast<LoadTarget*>(callbackContext);
    Image& image = *target->image;
    try {
        // Checked before anything is read through bitmap, whose fields size the image below.
        if (bitmap != target->desc || !row) {
            target->failure = "the module passed a row without its bitmap";
            return 0;
        }
        // The descriptor was rewritten from the header before the first row;
        // the bitmap is sized from it then, and must stay that size.
        if (image.pixels.empty()) {
            if (bitmap->Width <= 0 || bitmap->Height <= 0) {
                target->failure = "the module delivered a row of an image without pixels";
                return 0;
            }
            // Sized by the planes asked for, not by those in the file. An allocation that fails
            // throws and is caught at the end of this function.
            image.allocate(bitmap->Width, bitmap->Height, target->planes);
            target->delivered.assign(static_cast<size_t>(bitmap->Height), 0);
        } else if (bitmap->Width != image.width || bitmap->Height != image.height) {
            target->failure = "the module changed the bitmap's size during the load";
            return 0;
        }
        // y is used as an index below, so it must lie in 0 to height - 1, and one call may bring
        // only one row.
        if (rowCount != 1 || y < 0 || y >= image.height) {
            target->failure = "the module delivered row " + std::to_string(y) + " (" + std::to_string(rowCount) +
                              " rows) of an image of " + std::to_string(image.height) + " rows";
            return 0;
        }
        // In an image of 100 rows, SGI row 0 goes to row 99 and SGI row 99 to row 0.
        int32_t top = image.height - 1 - y;
        memcpy(image.row(top), row, image.rowBytes());
        // A row that comes twice overwrites its pixels but is counted once.
        if (!target->delivered[top]) {
            target->delivered[top] = 1;
            target->rowsDelivered++;
        }
        return 1;
    } catch (...) {
        return refuse(&target->failure, "out of memory for a bitmap of ", bitmap->Height, " rows");
    }
}

// ---- save -----------------------------------------------------------------

struct SaveSource {
    // The state of one save. The row buffer belongs to this record from beginRows to endRows, and
    // save frees what is left.
    const Image* image = nullptr;
    RowConverter convert = nullptr;
    uint8_t* row = nullptr;
    // Compared with endCalls after the save, to find a module that did not pair the two.
    int32_t beginCalls = 0;
    int32_t endCalls = 0;
    // Set only when beginRows has fully succeeded; save decides by it whether a partial file may
    // be removed.
    bool begun = false;
    std::string failure;
};

// Gives the module the one row buffer that getRow fills again for each row. The context comes as a
// pointer to the value here and in endRows, but as the value itself in getRow, hence the different
// casts.
int32_t HOST_API beginRows(BitmapDesc*, HostValue* saveState1, int32_t bitsPerPixel, HostValue* rowContext,
                           uint8_t** hostRow, int32_t rowsPerDelivery, HostValue, HostValue, HostValue* saveState2) {
    auto* source = reinterpret_cast<SaveSource*>(*rowContext);
    source->beginCalls++;
    if (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32)
        return refuse(&source->failure, "the module asked for rows of ", bitsPerPixel, " bits per pixel");
    if (rowsPerDelivery != 1)
        return refuse(&source->failure, "the module asked for ", rowsPerDelivery, " rows per delivery");
    const Image& image = *source->image;
    int32_t planes = bitsPerPixel / 8;
    // Chosen once per save, so getRow need not look at the formats for every row.
    source->convert = rowConverter(image.channels, planes);
    // The nothrow form, because no exception may pass through the module; a null result becomes a
    // result code below.
    source->row = new (std::nothrow) uint8_t[static_cast<size_t>(image.width) * static_cast<size_t>(planes)];
    if (!source->row) {
        refuse(&source->failure, "out of memory for a row of ", image.width, " pixels");
        return MODULE_RESULT_NO_MEMORY;
    }
    *hostRow = source->row;
    *saveState1 = 0;
    *saveState2 = 0;
    source->begun = true;
    return 1;
}

// Rows are taken in the order the image stores them, without the flip that receiveRow makes; the
// descriptor's Orientation tells the module which way up they are.
int32_t HOST_API getRow(BitmapDesc*, HostValue, uint8_t* hostRow, int32_t row, int32_t rowCount,
                        HostValue rowContext, HostValue, HostValue, HostValue) {
    auto* source = reinterpret_cast<SaveSource*>(rowContext);
    const Image& image = *source->image;
    // The buffer holds exactly one row, so only that buffer and a single row are accepted. This
    // also catches a call before beginRows, when row is still null.
    if (!source->row || hostRow != source->row || rowCount != 1)
        return refuse(&source->failure, "the module asked for ", rowCount, " rows at once, or into another buffer");
    if (row < 0 || row >= image.height) return refuse(&source->failure, "the module asked for row ", row, " of the bitmap");
    source->convert(image.row(row), hostRow, static_cast<size_t>(image.width));
    return 1;
}

// Clears the module's pointer if it is still the host's buffer, so that nothing keeps the freed
// address. With row set to null, a second call deletes nothing.
int32_t HOST_API endRows(BitmapDesc*, HostValue*, HostValue* rowContext, uint8_t** hostRow, HostValue*) {
    auto* source = reinterpret_cast<SaveSource*>(*rowContext);
    source->endCalls++;
    if (*hostRow == source->row) *hostRow = nullptr;
    delete[] source->row;
    source->row = nullptr;
    return 1;
}

// stat follows links, so a link to a folder counts as one. A path that cannot be examined gives
// false, and opening it then reports the error.
bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Only 0 depends on the routine: from a probe it means a short file, from a load or save a
// callback that said stop.
const char* resultMeaning(int32_t result, bool fromProbe) {
    switch (result) {
        case 1: return "done";
        case 0: return fromProbe ? "file is shorter than an SGI header" : "stopped by the host";
        case -1: return "out of memory";
        case -5: return "write failed";
        case -7: return "file is truncated";
        case -8: return "no file name";
        case -9: return "not an SGI file";
        case -10: return "cannot open file";
        case -14: return "cannot create file";
        case -27: return "unsupported bits per pixel";
        default: return "unexpected result";
    }
}

// Maps a file's depth to one that load can ask for: 8 gives 8, 16 gives 32, 24 gives 24, 40 gives
// 32. Below 8 there is no whole plane and the answer is 0.
int32_t loadBitsFor(int32_t reported) {
    int32_t planes = reported / 8;
    if (planes <= 0) return 0;
    if (planes == 1) return 8;
    if (planes == 3) return 24;
    return 32;  // grey+alpha and anything with more planes than RGBA
}

// The routine pointers are valid only while library_ stays open. A library lacking one of the
// three is closed again, with the reason in error.
bool FilterModule::open(const std::string& path, std::string* error) {
    if (!library_.open(path, error)) return false;
    info_ = reinterpret_cast<FltInfoRoutine>(library_.symbol("fltInfo"));
    load_ = reinterpret_cast<FltLoadRoutine>(library_.symbol("fltLoad"));
    save_ = reinterpret_cast<FltSaveRoutine>(library_.symbol("fltSave"));
    if (!info_ || !load_ || !save_) {
        *error = "it does not export fltInfo, fltLoad and fltSave";
        library_.close();
        return false;
    }
    return true;
}

Outcome FilterModule::probe(const std::string& file, FileInfo* info) const {
    // The host kernel would open a folder and then fail to read it.
    if (isDirectory(file)) return failure(MODULE_RESULT_OPEN_FAILED, "cannot open file (result -10): it is a folder");
    // Cleared so that an error left by an earlier call is not reported as the reason when hostOpen
    // fails without setting one.
    errno = 0;
    int32_t handle = hostOpen(file.c_str(), HOST_OPEN_RAW | HOST_OPEN_READ_ONLY, HOST_MODE_READ, 0);
    if (handle < 0) {
        std::string why = errno ? std::string(": ") + strerror(errno) : std::string();
        return failure(MODULE_RESULT_OPEN_FAILED, "cannot open file (result -10)" + why);
    }
    *info = FileInfo{};
    // Set after the record is zeroed, which would otherwise wipe the size again.
    info->StructSize = sizeof *info;
    InfoRequest request{};
    request.StructSize = sizeof request;
    request.FileHandle = handle;
    request.Info = info;
    // The result is looked at only after the handle is closed, so success and failure both release
    // it.
    int32_t result = info_(&request);
    hostClose(handle, 0);
    // The module copies the name with its terminator, but the record is the
    // host's and is printed as text.
    info->Compression[sizeof info->Compression - 1] = 0;
    return result == 1 ? success() : moduleFailure(result, true);
}

// On every failure the image is left empty, so a caller never sees a half-filled picture.
Outcome FilterModule::load(const std::string& file, int32_t bitsPerPixel, Image* image) const {
    *image = Image();
    BitmapDesc desc{};
    desc.StructSize = sizeof desc;
    desc.BitsPerPixel = bitsPerPixel;
    LoadTarget target{&desc, bitsPerPixel / 8, image, {}, 0, {}};
    LoadRequest request{};
    request.FileName = file.c_str();
    request.Bitmap = &desc;
    request.Callback = receiveRow;
    // The address of a local, valid because the module calls back only while load_ runs.
    request.CallbackContext = reinterpret_cast<HostValue>(&target);
    int32_t result = load_(&request);
    if (result != 1) {
        *image = Image();
        // The callback's own text says more than the bare code its refusal led to.
        if (!target.failure.empty()) return failure(result, target.failure);
        return moduleFailure(result, false);
    }
    // A module may report success without delivering a row; receiveRow, which checks the size too,
    // has then never run.
    if (desc.Width <= 0 || desc.Height <= 0) {
        *image = Image();
        return failure(result, "the image has no pixels (" + std::to_string(desc.Width) + " x " +
                                   std::to_string(desc.Height) + ")");
    }
    // Because repeats are not counted, a row sent twice cannot hide a missing one: 100 rows with
    // one doubled and one absent give 99.
    if (target.rowsDelivered != desc.Height) {
        *image = Image();
        return failure(result, "the module delivered " + std::to_string(target.rowsDelivered) + " of " +
                                   std::to_string(desc.Height) + " rows");
    }
    return success();
}

Outcome FilterModule::save(const Image& image, const std::string& file, int32_t format, int32_t bitsPerPixel) const {
    // The header holds 16-bit sizes that readers take as signed.
    if (image.width < 1 || image.height < 1 || image.width > 32767 || image.height > 32767)
        return failure(0, "an SGI file holds 1 to 32767 pixels each way, not " + std::to_string(image.width) +
                              " x " + std::to_string(image.height));
    BitmapDesc desc{};
    desc.StructSize = sizeof desc;
    desc.Width = image.width;
    desc.Height = image.height;
    desc.BitsPerPixel = image.channels * 8;
    desc.BytesPerLine = static_cast<int32_t>(image.rowBytes());
    desc.Orientation = image.bottomUp ? 4 : 0;
    desc.ChannelOrder = 0;
    // Multiplied in 64 bits. Four channels at the largest size give 4,294,705,156 bytes, just
    // below the 32-bit ceiling; anything larger is capped on the next line instead of wrapping
    // round.
    uint64_t bytes = static_cast<uint64_t>(image.rowBytes()) * static_cast<uint64_t>(image.height);
    desc.DataSize = bytes > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(bytes);
    // The descriptor's pointer is not const, but the callbacks here only read the image.
    desc.Pixels = const_cast<uint8_t*>(image.pixels.data());

    SaveSource source;
    source.image = &image;
    SaveRequest request{};
    request.FileName = file.c_str();
    request.Bitmap = &desc;
    request.BitsPerPixel = bitsPerPixel;
    request.Format = format;
    request.RowContext = reinterpret_cast<HostValue>(&source);
    request.BeginRows = beginRows;
    request.GetRow = getRow;
    request.EndRows = endRows;
    int32_t result = save_(&request);

    // Frees the buffer when the module returned without calling endRows, as it may after a
    // failure.
    if (source.row) {
        delete[] source.row;
        source.row = nullptr;
    }
    // Turned into a failure before the checks below, so the file written so far is removed as
    // well.
    if (result == 1 && source.endCalls != source.beginCalls) {
        source.failure = "the module called BeginRows " + std::to_string(source.beginCalls) + " and EndRows " +
                         std::to_string(source.endCalls) + " times";
        result = 0;
    }
    if (result == 1) return success();
    // A file the module created is incomplete; one it could not create, or a
    // save refused before BeginRows succeeded, left any old file alone.
    if (source.begun && result != MODULE_RESULT_CREATE_FAILED) {
        // Only a regular file is removed, so a device named as the output, such as /dev/null,
        // stays.
        struct stat st;
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) remove(file.c_str());
    }
    if (!source.failure.empty()) return failure(result, source.failure);
    return moduleFailure(result, false);
}

}  // namespace sgihost
