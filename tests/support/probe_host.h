// A host's probe through the module's exported info routine, as both module
// hosts make it (the native one through dlopen, the Windows one through
// LoadLibrary under Wine): the probe itself, what it must report of a file,
// and the files that are no picture, with the answer each must get.
#ifndef TESTS_SUPPORT_PROBE_HOST_H
#define TESTS_SUPPORT_PROBE_HOST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_abi.h"
#include "host/results.h"
#include "hostkernel/hostkernel.h"
#include "support/sgi_builder.h"

namespace sgitest {

// What probeThrough answers when the host cannot open the file.
constexpr int32_t kProbeNotOpened = -1000;

// The host opens the file, the module probes it through the handle, the
// host closes it.
inline int32_t probeThrough(FltInfoRoutine info, const std::string& path, FileInfo* out) {
    const int32_t handle = hostOpen(path.c_str(), HOST_OPEN_RAW, HOST_MODE_READ, 0);
    if (handle < 0) return kProbeNotOpened;
    InfoRequest request{};
    request.FileHandle = handle;
    request.Info = out;
    const int32_t result = info(&request);
    hostClose(handle, 0);
    return result;
}

// What a probe reports of a picture.
struct ProbedAs {
    int32_t format, width, height, bits;
    const char* compression;
};

inline void expectProbedAs(const FileInfo& info, const ProbedAs& want, const std::string& file) {
    EXPECT_EQ(info.Format, want.format) << file;
    EXPECT_EQ(info.Width, want.width) << file;
    EXPECT_EQ(info.Height, want.height) << file;
    EXPECT_EQ(info.BitsPerPixel, want.bits) << file;
    EXPECT_STREQ(info.Compression, want.compression) << file;
}

// Files that are no picture, and the probe's answer to each.
struct NotAPicture {
    const char* name;
    Bytes bytes;
    int32_t result;
};

inline std::vector<NotAPicture> notPictures() {
    const std::string text = "not an image at all";
    return {
        {"text.sgi", Bytes(text.begin(), text.end()), RESULT_SHORT_HEADER},
        {"zero.sgi", Bytes(600, 0), RESULT_BAD_FORMAT},
    };
}

}  // namespace sgitest

#endif
