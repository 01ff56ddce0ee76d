// A file of the codec's own in the temporary folder, for the module, which
// reaches pictures by name only: what a client hands over as a stream is
// copied into one for a decode, and a save is written into one before it
// is copied out to the client's stream.
//
// It is made with FILE_FLAG_DELETE_ON_CLOSE and shared for reading,
// writing and deletion (the host kernel opens names so shared), so the
// system removes it once the last handle on it closes: when the codec
// closes its own, or when the process ends, however it ends. Its name
// starts with "sgiwic-" and ends in ".tmp".
#ifndef HOSTS_WIC_TEMPORARY_FILE_H
#define HOSTS_WIC_TEMPORARY_FILE_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <objidl.h>
#include <stdint.h>

#include <string>

namespace sgiwic {

class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile() { close(); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    HRESULT create();
    bool open() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Its full name in UTF-8, as the host side passes names to the module.
    const std::string& name() const { return name_; }
    // Appends through the codec's own handle.
    HRESULT write(const void* data, size_t count);
    // Copies up to `most` bytes of `stream`, from where it stands, to the
    // end of the file; *copied gets the count.
    HRESULT copyFrom(IStream* stream, uint64_t most, uint64_t* copied);
    // Copies the whole file, as the module left it, to `stream` where it stands.
    HRESULT copyTo(IStream* stream);
    // Closes the codec's handle: the file goes once no one else holds it.
    void close();

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::string name_;
};

}  // namespace sgiwic

#endif
