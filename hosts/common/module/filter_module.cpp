/*
 * Drives a picture module through the three routines it exports, to probe, load and save a file,
 * and turns each result into a ModuleOutcome. open must have succeeded before the others are
 * called. load and save each keep a state struct on their own stack and pass its address as the
 * context; the module hands it back to receiveRow, or to beginRows, getRow and endRows, which move
 * one row at a time to the sink or from the source. A routine that refuses leaves its words in
 * that struct, and they take precedence over the module's result code.
 */
#include "hosts/common/module/filter_module.h"

#include <errno.h>
#include <string.h>

#include <memory>
#include <new>
#include <vector>

#include "hostkernel/hostkernel.h"
#include "hosts/common/pictures/channels.h"
#include "hosts/common/module/result_words.h"
#include "hosts/common/files/system_files.h"

namespace sgihost {

namespace {

ModuleOutcome success() { return ModuleOutcome(); }

ModuleOutcome moduleFailure(ModuleStep step, int32_t result) {
    ModuleOutcome failed = ModuleOutcome::of(result, resultMessage(step, result), false);
    // A load stops there at data that ends before the picture does.
    failed.damaged = step == ModuleStep::Load && result == RESULT_READ_FAILED;
    return failed;
}

// A failure of the module's to open its file: the open routine is the host
// kernel's, which leaves the system's reason (memory, among others) in
// errno, given beside the module's words.
ModuleOutcome withOpenReason(ModuleOutcome failed) {
    // The callers set errno to 0 before they call the module, so a value here was left during that
    // call.
    if (errno) {
        failed.error = errno;
        failed.message += ": " + systemReason(errno);
    }
    return failed;
}

// For failures the host itself found or can word better than the module's code. ENOMEM in error
// lets outOfMemory() recognise a memory failure whatever result the module returned.
ModuleOutcome hostFailure(int32_t result, std::string message, bool outOfMemory = false) {
    ModuleOutcome failed = ModuleOutcome::of(result, std::move(message), true);
    if (outOfMemory) failed.error = ENOMEM;
    return failed;
}

// The host routines run inside the module, which is built without
// exceptions: nothing may leave them by a throw. Each keeps the first
// failure's words and answers 0, which stops the module.
int32_t refuse(std::string* failure, const std::string& why) noexcept {
    // Copying the words may itself throw for want of memory. They are then lost, but the 0 still
    // stops the module, and load or save falls back to the words for its result code.
    try {
        if (failure->empty()) *failure = why;
    } catch (...) {
    }
    return 0;
}

// ---- load -----------------------------------------------------------------

struct LoadTarget {
    // The descriptor load() handed to the module; a row that comes with any other is refused.
    const BitmapDesc* desc = nullptr;
    int32_t planes = 0;
    RowSink* sink = nullptr;
    // The size is known only once the module has read the header, so the sink is begun at the
    // first row, not by load().
    bool begun = false;
    int32_t width = 0, height = 0;
    int32_t nextY = 0;  // the SGI row number the module must deliver next
    // Compared with the height after the load, since a module may report success after too few
    // rows.
    int32_t rowsDelivered = 0;
    std::string failure;
    bool outOfMemory = false;
};

// The module reports rows by their SGI row number, 0 at the bottom, and
// delivers them from the top down: each row goes to the sink as it comes,
// so nothing but one row is held, whatever the picture's size.
int32_t HOST_API receiveRow(HostValue callbackContext, BitmapDesc* bitmap, uint8_t* row, int32_t, int32_t y,
                            int32_t rowCount, HostValue) {
    // The context is the address of load()'s local target, so it is good only while load_ runs.
    auto* target = reinterpret_cast<LoadTarget*>(callbackContext);
    try {
        if (bitmap != target->desc || !row) return refuse(&target->failure, "the module passed a row without its bitmap");
        // The descriptor was rewritten from the header before the first row.
        if (!target->begun) {
            if (bitmap->Width <= 0 || bitmap->Height <= 0)
                return refuse(&target->failure, "the module delivered a row of an image without pixels");
            target->width = bitmap->Width;
            target->height = bitmap->Height;
            // For a height of 3 the rows due are 2, 1 and 0, in that order.
            target->nextY = bitmap->Height - 1;
            target->begun = true;
            IoResult begun = target->sink->begin(target->width, target->height, target->planes);
            if (!begun.ok) return refuse(&target->failure, begun.message);
        } else if (bitmap->Width != target->width || bitmap->Height != target->height) {
            // The sink was begun with the first row's size and takes every later row to be as
            // wide.
            return refuse(&target->failure, "the module changed the bitmap's size during the load");
        }
        if (rowCount != 1 || y != target->nextY)
            return refuse(&target->failure, "the module delivered row " + std::to_string(y) + " (" +
                                                std::to_string(rowCount) + " rows) where row " +
                                                std::to_string(target->nextY) + " was due");
        IoResult taken = target->sink->row(row);
        if (!taken.ok) return refuse(&target->failure, taken.message);
        // Moved on only after the sink has taken the row, so that rowsDelivered counts no row that
        // failed.
        target->nextY--;
        target->rowsDelivered++;
        return 1;
    } catch (const std::bad_alloc&) {
        // Set apart from the words, so that load() can report ENOMEM and not just a text.
        target->outOfMemory = true;
        return refuse(&target->failure, "out of memory");
    } catch (...) {
        return refuse(&target->failure, "the row could not be written");
    }
}

// ---- save -----------------------------------------------------------------

struct SaveSource {
    RowSource* source = nullptr;
    SaveShape shape;
    RowConverter convert = nullptr;  // null when the source's rows are the file's pixels already
    // Holds a row as the source gives it, before conversion; stays empty when convert is null.
    std::vector<uint8_t> sourceRow;
    // The buffer lent to the module, from beginRows until endRows frees it.
    std::unique_ptr<uint8_t[]> row;
    // save() holds the two counts against each other once the module reports success.
    int32_t beginCalls = 0;
    int32_t endCalls = 0;
    std::string failure;
    bool outOfMemory = false;
};

// Each routine's words are made inside its try: building them can fail for
// memory too.
int32_t HOST_API beginRows(BitmapDesc*, HostValue* saveState1, int32_t bitsPerPixel, HostValue* rowContext,
                           uint8_t** hostRow, int32_t rowsPerDelivery, HostValue, HostValue, HostValue* saveState2) {
    auto* s = reinterpret_cast<SaveSource*>(*rowContext);
    s->beginCalls++;
    try {
        if (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32)
            return refuse(&s->failure, "the module asked for rows of " + std::to_string(bitsPerPixel) + " bits per pixel");
        if (rowsPerDelivery != 1)
            return refuse(&s->failure, "the module asked for " + std::to_string(rowsPerDelivery) + " rows per delivery");
        const int32_t planes = bitsPerPixel / 8;
        const size_t width = static_cast<size_t>(s->shape.width);
        // The module chooses the depth of the rows it wants, which may differ from the source's. A
        // source of 4 channels and 100 pixels a row, asked for 24 bits, gets a sourceRow of 400
        // bytes and a row of 300.
        if (planes != s->shape.channels) {
            s->convert = rowConverter(s->shape.channels, planes);
            s->sourceRow.resize(width * static_cast<size_t>(s->shape.channels));
        }
        s->row.reset(new uint8_t[width * static_cast<size_t>(planes)]);
    } catch (const std::bad_alloc&) {
        s->outOfMemory = true;
        refuse(&s->failure, "out of memory");
        // Unlike the other refusals this hands the module a code that names the cause, not 0.
        return RESULT_NO_MEMORY;
    } catch (...) {
        return refuse(&s->failure, "the row could not be made");
    }
    *hostRow = s->row.get();
    *saveState1 = 0;
    *saveState2 = 0;
    return 1;
}

int32_t HOST_API getRow(BitmapDesc*, HostValue, uint8_t* hostRow, int32_t row, int32_t rowCount,
                        HostValue rowContext, HostValue, HostValue, HostValue) {
    auto* s = reinterpret_cast<SaveSource*>(rowContext);
    try {
        // row is null before beginRows and after endRows, so a call out of turn is refused too.
        // The source or the converter writes a whole row to hostRow, which must therefore be the
        // buffer sized for it.
        if (!s->row || hostRow != s->row.get() || rowCount != 1)
            return refuse(&s->failure,
                          "the module asked for " + std::to_string(rowCount) + " rows at once, or into another buffer");
        // Rows count from 0 as they would lie in memory. With bottomUp and a height of 10, row 0
        // is picture row 9 and row 9 is picture row 0.
        if (row < 0 || row >= s->shape.height)
            return refuse(&s->failure, "the module asked for row " + std::to_string(row) + " of the bitmap");
        // Memory row `row` of the bitmap the module sees is this picture row.
        const int32_t y = s->shape.bottomUp ? s->shape.height - 1 - row : row;
        // Without a converter the source writes straight into the module's buffer, which saves a
        // copy.
        IoResult read = s->source->row(y, s->convert ? s->sourceRow.data() : hostRow);
        if (!read.ok) return refuse(&s->failure, read.message);
        if (s->convert) s->convert(s->sourceRow.data(), hostRow, static_cast<size_t>(s->shape.width));
        return 1;
    } catch (const std::bad_alloc&) {
        s->outOfMemory = true;
        return refuse(&s->failure, "out of memory");
    } catch (...) {
        return refuse(&s->failure, "the row could not be read");
    }
}

int32_t HOST_API endRows(BitmapDesc*, HostValue*, HostValue* rowContext, uint8_t** hostRow, HostValue*) {
    auto* s = reinterpret_cast<SaveSource*>(*rowContext);
    s->endCalls++;
    // Compared before the reset, while the address still belongs to the buffer; cleared so that
    // the module keeps no pointer to freed memory.
    if (*hostRow == s->row.get()) *hostRow = nullptr;
    s->row.reset();
    return 1;
}

}  // namespace

// Turns the bits per pixel a file reports into a depth to load at. The division drops a remainder:
// 7 gives 0, no usable depth, 16 gives two planes and so 32, and 40 gives 32 as well.
int32_t loadBitsFor(int32_t reported) {
    int32_t planes = reported / 8;
    if (planes <= 0) return 0;
    if (planes == 1) return 8;
    if (planes == 3) return 24;
    return 32;  // grey+alpha and anything with more planes than RGBA
}

// Two channels are saved as 32 bits, like four. When the module then asks for rows of that depth,
// beginRows finds 4 planes against 2 channels and sets a converter.
int32_t saveBitsFor(int32_t channels) { return channels == 1 ? 8 : channels == 3 ? 24 : 32; }

IoResult FilterModule::open(const std::string& path) {
    IoResult opened = library_.open(path);
    if (!opened.ok) return opened;
    info_ = reinterpret_cast<FltInfoRoutine>(library_.symbol("fltInfo"));
    load_ = reinterpret_cast<FltLoadRoutine>(library_.symbol("fltLoad"));
    save_ = reinterpret_cast<FltSaveRoutine>(library_.symbol("fltSave"));
    // probe, load and save call these pointers without a check of their own, so a module that
    // lacks one is turned away here.
    if (!info_ || !load_ || !save_) {
        library_.close();
        return IoResult::failure("it does not export fltInfo, fltLoad and fltSave");
    }
    return IoResult();
}

ModuleOutcome FilterModule::probe(const std::string& file, FileInfo* info) const {
    // The host kernel would open a folder and then fail to read it.
    if (factsOf(file).kind == PathKind::Folder)
        return hostFailure(RESULT_OPEN_FAILED, resultMessage(ModuleStep::Probe, RESULT_OPEN_FAILED) +
                                                          ": it is a folder");
    errno = 0;
    int32_t handle = hostOpen(file.c_str(), HOST_OPEN_RAW | HOST_OPEN_READ_ONLY, HOST_MODE_READ, 0);
    if (handle < 0) {
        // Kept at once, since building the message below may change errno.
        const int error = errno;
        std::string why = error ? ": " + systemReason(error) : std::string();
        ModuleOutcome failed = hostFailure(RESULT_OPEN_FAILED, resultMessage(ModuleStep::Probe, RESULT_OPEN_FAILED) + why);
        failed.error = error;
        return failed;
    }
    *info = FileInfo{};
    info->StructSize = sizeof *info;
    InfoRequest request{};
    request.StructSize = sizeof request;
    request.FileHandle = handle;
    request.Info = info;
    // Cleared again, so that an ENOMEM found after the call cannot be left over from opening the
    // file.
    errno = 0;
    int32_t result = info_(&request);
    // Without memory for the thread's settings the module has no read
    // routine, and its probe can only call the header short.
    const bool outOfMemory = result == RESULT_SHORT_HEADER && errno == ENOMEM;
    // Closed only after errno has been looked at, as closing may change it, and before any return,
    // so that the handle is freed whatever the result.
    hostClose(handle, 0);
    // The module copies the name with its terminator, but the record is the
    // host's and is printed as text.
    info->Compression[sizeof info->Compression - 1] = 0;
    if (outOfMemory) return hostFailure(result, "out of memory", true);
    return result == 1 ? success() : moduleFailure(ModuleStep::Probe, result);
}

ModuleOutcome FilterModule::load(const std::string& file, int32_t bitsPerPixel, RowSink& sink) const {
    // Only the struct's size and the wanted depth are filled in; width and height stay 0 until the
    // module writes them.
    BitmapDesc desc{};
    desc.StructSize = sizeof desc;
    desc.BitsPerPixel = bitsPerPixel;
    LoadTarget target;
    target.desc = &desc;
    target.planes = bitsPerPixel / 8;
    target.sink = &sink;
    LoadRequest request{};
    request.FileName = file.c_str();
    request.Bitmap = &desc;
    request.Callback = receiveRow;
    request.CallbackContext = reinterpret_cast<HostValue>(&target);
    errno = 0;
    int32_t result = load_(&request);
    if (result != 1) {
        // When receiveRow refused a row, the module's result is only the consequence; the cause is
        // in failure.
        if (!target.failure.empty()) return hostFailure(result, target.failure, target.outOfMemory);
        ModuleOutcome failed = moduleFailure(ModuleStep::Load, result);
        // Only a failed open has errno added: after other failures it may hold something
        // unrelated.
        return result == RESULT_OPEN_FAILED ? withOpenReason(failed) : failed;
    }
    // The module may report success without delivering a row, in which case receiveRow never
    // checked the size.
    if (desc.Width <= 0 || desc.Height <= 0)
        return hostFailure(result, "the image has no pixels (" + std::to_string(desc.Width) + " x " +
                                       std::to_string(desc.Height) + ")");
    if (target.rowsDelivered != desc.Height)
        return hostFailure(result, "the module delivered " + std::to_string(target.rowsDelivered) + " of " +
                                       std::to_string(desc.Height) + " rows");
    return success();
}

ModuleOutcome FilterModule::save(RowSource& source, const SaveShape& shape, const std::string& file, int32_t format,
                           int32_t bitsPerPixel) const {
    const size_t rowBytes = static_cast<size_t>(shape.width) * static_cast<size_t>(shape.channels);
    BitmapDesc desc{};
    desc.StructSize = sizeof desc;
    desc.Width = shape.width;
    desc.Height = shape.height;
    desc.BitsPerPixel = shape.channels * 8;
    // Rows are counted without padding: 5 pixels of 3 channels make 15 bytes.
    desc.BytesPerLine = static_cast<int32_t>(rowBytes);
    desc.Orientation = shape.bottomUp ? 4 : 0;
    desc.ChannelOrder = 0;
    uint64_t bytes = static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(shape.height);
    // The field has 32 bits, so a larger size is capped, not wrapped: 40000 x 30000 pixels of 4
    // channels are 4,800,000,000 bytes and give 4,294,967,295. The pixels themselves come through
    // getRow.
    desc.DataSize = bytes > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(bytes);

    SaveSource s;
    s.source = &source;
    s.shape = shape;
    SaveRequest request{};
    request.FileName = file.c_str();
    request.Bitmap = &desc;
    request.BitsPerPixel = bitsPerPixel;
    request.Format = format;
    request.RowContext = reinterpret_cast<HostValue>(&s);
    request.BeginRows = beginRows;
    request.GetRow = getRow;
    request.EndRows = endRows;
    errno = 0;
    int32_t result = save_(&request);
    // Checked only on success, since a failed save may stop between the two calls. The result
    // becomes 0 so that the mismatch is reported as a failure below.
    if (result == 1 && s.endCalls != s.beginCalls) {
        s.failure = "the module called BeginRows " + std::to_string(s.beginCalls) + " and EndRows " +
                    std::to_string(s.endCalls) + " times";
        result = 0;
    }
    if (result == 1) return success();
    if (!s.failure.empty()) return hostFailure(result, s.failure, s.outOfMemory);
    ModuleOutcome failed = moduleFailure(ModuleStep::Save, result);
    return result == RESULT_CREATE_FAILED ? withOpenReason(failed) : failed;
}

bool outOfMemory(const IoResult& failure) { return !failure.ok && failure.error == ENOMEM; }

bool outOfMemory(const ModuleOutcome& outcome) {
    // Lack of memory shows in two ways: as the module's own result code, or as ENOMEM that the
    // host recorded while the module returned some other code.
    return !outcome.ok && (outcome.result == RESULT_NO_MEMORY || outcome.error == ENOMEM);
}

}  // namespace sgihost
