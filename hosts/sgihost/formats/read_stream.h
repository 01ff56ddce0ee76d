// A file read through a stdio stream, as libpng and libjpeg read it: opened
// with a buffer of kStreamBufferBytes (system_files.h), and closed, its
// buffer after it, with the object.
#ifndef SGIHOST_FORMATS_READ_STREAM_H
#define SGIHOST_FORMATS_READ_STREAM_H

#include <stdio.h>

#include <memory>
#include <string>

#include "hosts/common/files/io_result.h"
#include "hosts/common/files/system_files.h"

namespace sgihost {

class ReadStream {
public:
    ReadStream() = default;
    ~ReadStream() {
        if (file_) fclose(file_);
    }
    ReadStream(const ReadStream&) = delete;
    ReadStream& operator=(const ReadStream&) = delete;

    // Fails with the system's reason.
    IoResult open(const std::string& path) {
        file_ = openFile(path, "rb");
        if (!file_) return systemFailure("cannot open file");
        giveStreamBuffer(file_, kStreamBufferBytes, &buffer_);
        return IoResult();
    }
    FILE* get() const { return file_; }

private:
    FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_;  // file_'s, which it outlives
};

}  // namespace sgihost

#endif
