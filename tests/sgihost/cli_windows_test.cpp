// sgihost.exe and Windows' own rules: an output that another program holds
// open, names that Windows keeps for devices or cuts, paths past MAX_PATH,
// text on a console, Ctrl-C in the middle of a run, and a TIFF file past
// 2 GiB. (The tests of every build, tests/cli_*.cpp, run here too.)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "support/cli_fixture.h"

namespace {

using namespace cli;

std::wstring wide(const std::string& utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
    return w;
}

// cli_helper hold FILE, running while the test goes on: the file is held
// from the constructor's return until release().
class HeldFile {
public:
    explicit HeldFile(const std::string& path) {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE childIn, childOut;
        if (!CreatePipe(&childIn, &input_, &inherit, 0) || !CreatePipe(&output_, &childOut, &inherit, 0)) return;
        SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childIn;
        startup.hStdOutput = childOut;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        const std::wstring helper = wide(besideTests("cli_helper.exe"));
        std::wstring commandLine = L"\"" + helper + L"\" hold \"" + wide(path) + L"\"";
        started_ = CreateProcessW(helper.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                  &process_) != 0;
        CloseHandle(childIn);
        CloseHandle(childOut);
        char said[16] = {};
        DWORD n = 0;
        held_ = started_ && ReadFile(output_, said, sizeof said - 1, &n, nullptr) && std::string(said, n) == "held\n";
    }
    ~HeldFile() { release(); }
    bool held() const { return held_; }
    void release() {
        if (input_) CloseHandle(input_);
        input_ = nullptr;
        if (started_) {
            WaitForSingleObject(process_.hProcess, 20000);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
            started_ = false;
        }
        if (output_) CloseHandle(output_);
        output_ = nullptr;
    }

private:
    HANDLE input_ = nullptr, output_ = nullptr;
    PROCESS_INFORMATION process_ = {};
    bool started_ = false, held_ = false;
};

// An output that another program holds open without sharing it can be
// neither written nor replaced: the run says so before it reads anything,
// fails, and the file keeps what it had.
TEST_F(Cli, AnOutputAnotherProgramHoldsOpenIsRefusedAndKept) {
    Picture picture = pattern(20, 10, 3, 4);
    writePam("in.pam", picture);
    write("in.sgi", sgiFile(picture, false));
    write("held.sgi", sgiFile(pattern(5, 5, 1), false));
    write("held.png", std::string("not touched"));
    fs::create_directory(fs::u8path(path("out")));
    write("out/in.png", std::string("not touched either"));
    const Bytes sgi = read("held.sgi"), png = read("held.png"), converted = read("out/in.png");
    HeldFile heldSgi(path("held.sgi")), heldPng(path("held.png")), heldResult(path("out/in.png"));
    ASSERT_TRUE(heldSgi.held() && heldPng.held() && heldResult.held());
    struct Case {
        const char* command;
        const char* said;
    } const cases[] = {
        {"save in.pam held.sgi", "sgihost: held.sgi: cannot create file: the file is in use by another program"},
        {"load in.sgi held.png", "sgihost: held.png: cannot create file: the file is in use by another program"},
        {"convert -o out in.sgi", "sgihost: out/in.png: cannot create file: the file is in use by another program"},
    };
    for (const Case& c : cases) {
        Ran r = host(c.command);
        EXPECT_EQ(r.status, 1) << c.command;
        EXPECT_TRUE(contains(r.err, c.said)) << c.command << "\n" << r.err;
        EXPECT_EQ(leftovers(dir), std::vector<std::string>()) << c.command;
        EXPECT_EQ(leftovers(path("out")), std::vector<std::string>()) << c.command;
    }
    heldSgi.release();
    heldPng.release();
    heldResult.release();
    EXPECT_EQ(read("held.sgi"), sgi);
    EXPECT_EQ(read("held.png"), png);
    EXPECT_EQ(read("out/in.png"), converted);
    // Let go of, the same files are written.
    EXPECT_EQ(host("save in.pam held.sgi").status, 0);
    EXPECT_EQ(host("compare in.pam held.sgi").status, 0);
}

// Names Windows keeps for devices, with any extension and in any case, and
// names that end in a dot or a space (which Windows would cut) are refused
// with the reason, and nothing is made.
TEST_F(Cli, DeviceNamesAndNamesEndingInADotOrSpaceAreRefused) {
    writePam("in.pam", pattern(4, 4, 3, 1));
    write("in.sgi", sgiFile(pattern(4, 4, 3, 1), false));
    struct Case {
        const char* command;
        const char* said;
    } const cases[] = {
        {"save in.pam NUL", "sgihost: NUL: cannot create file: NUL is the name of a device on Windows, not of a file"},
        {"save in.pam con.sgi", "sgihost: con.sgi: cannot create file: con is the name of a device on Windows"},
        {"save in.pam Aux.rgb", "sgihost: Aux.rgb: cannot create file: Aux is the name of a device on Windows"},
        {"save in.pam COM1", "COM1 is the name of a device on Windows"},
        {"load in.sgi lpt9.png", "lpt9 is the name of a device on Windows"},
        {"load in.sgi prn.tar.png", "prn is the name of a device on Windows"},
        {"save in.pam \"dotted.\"", "sgihost: dotted.: cannot create file: Windows takes no file name that ends in a dot or a space"},
        {"save in.pam \"spaced \"", "sgihost: spaced : cannot create file: Windows takes no file name that ends in a dot"},
        {"load in.sgi \"spaced.png \" --to png", "Windows takes no file name that ends in a dot or a space"},
    };
    for (const Case& c : cases) {
        Ran r = host(c.command);
        EXPECT_EQ(r.status, 1) << c.command << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, c.said)) << c.command << "\n" << r.err;
        EXPECT_EQ(leftovers(dir), std::vector<std::string>()) << c.command;
    }
    // A name that only holds a device's name is an ordinary file.
    EXPECT_EQ(host("save in.pam console.sgi").status, 0);
    EXPECT_EQ(host("save in.pam com10.sgi").status, 0);
}

// Names that differ only in case are one name on Windows: two results of
// such names are refused as two results of one name are, and the first
// keeps its own picture.
TEST_F(Cli, ResultsWhoseNamesDifferOnlyInCaseAreOneName) {
    fs::create_directories(fs::u8path(path("x")));
    fs::create_directories(fs::u8path(path("y")));
    writePng("x/A.png", pattern(6, 5, 3, 1));
    writePng("y/a.png", pattern(7, 3, 3, 2));
    writePng("x/B.png", pattern(6, 5, 3, 3));
    writePng("y/b.png", pattern(7, 3, 3, 4));
    Ran r = host("convert --jobs 4 -o out x/A.png y/a.png x/B.png y\\b.png");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "converted 2 of 4 files, 2 failed")) << r.out;
    EXPECT_TRUE(contains(r.err, "sgihost: y/a.png: its result out/a.sgi is already the result of x/A.png")) << r.err;
    EXPECT_TRUE(contains(r.err, "sgihost: y\\b.png: its result out/b.sgi is already the result of x/B.png")) << r.err;
    EXPECT_EQ(host("compare x/A.png out/A.sgi").status, 0);
    EXPECT_EQ(host("compare x/B.png out/B.sgi").status, 0);
    EXPECT_EQ(leftovers(path("out")), std::vector<std::string>());
}

// Files and folders hidden by their attribute are passed over in a folder,
// as names that begin with a dot are, and as Explorer passes them over.
TEST_F(Cli, HiddenFilesInAFolderArePassedOver) {
    fs::create_directories(fs::u8path(path("pics/secret")));
    writePng("pics/shown.png", pattern(4, 3, 3, 1));
    writePng("pics/hidden.png", pattern(4, 3, 3, 2));
    writePng("pics/.dotted.png", pattern(4, 3, 3, 3));
    writePng("pics/secret/inside.png", pattern(4, 3, 3, 4));
    ASSERT_TRUE(SetFileAttributesW(wide(path("pics/hidden.png")).c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesW(wide(path("pics/secret")).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY));
    Ran r = host("convert -r -o out pics");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "converted 1 of 1 files, 0 failed")) << r.out;
    EXPECT_TRUE(exists("out/shown.sgi"));
    EXPECT_FALSE(exists("out/hidden.sgi") || exists("out/secret/inside.sgi") || exists("out/.dotted.sgi"));
    // Named, a hidden file is converted as any other.
    EXPECT_EQ(host("convert -o named pics/hidden.png").status, 0);
    EXPECT_TRUE(exists("named/hidden.sgi"));
}

// Names as Windows programs take them: relative to a drive's current
// folder ("C:in.pam": the test's folder is its drive's), and in the
// verbatim form (\\?\C:\...), as inputs, outputs and folders of a batch.
TEST_F(Cli, DriveRelativeAndVerbatimNamesWork) {
    Picture picture = pattern(9, 7, 3, 5);
    writePam("in.pam", picture);
    fs::create_directories(fs::u8path(path("pics")));
    writePam("pics/p.pam", picture);
    const std::string drive = dir.substr(0, 2);
    std::string verbatim = "\\\\?\\" + dir;
    for (char& c : verbatim)
        if (c == '/') c = '\\';
    struct Case {
        std::string command;
        const char* made;
    } const cases[] = {
        // Not a file named "C:o.sgi" (an alternate data stream of the folder, on NTFS) that no listing shows.
        {"save " + drive + "in.pam " + drive + "o.sgi", "o.sgi"},
        {"load " + drive + "o.sgi " + drive + "o.png", "o.png"},
        {"convert -o " + drive + "out " + drive + "in.pam", "out/in.sgi"},
        // Names the host joins with '/', which the form does not translate.
        {"save " + verbatim + "\\in.pam " + verbatim + "\\v.sgi", "v.sgi"},
        {"load " + verbatim + "\\v.sgi " + verbatim + "\\v.png", "v.png"},
        {"convert -r -o " + verbatim + "\\vout\\deep " + verbatim + "\\pics", "vout/deep/p.sgi"},
    };
    for (const Case& c : cases) {
        Ran r = host(c.command);
        EXPECT_EQ(r.status, 0) << c.command << "\n" << r.err;
        EXPECT_EQ(host(std::string("compare in.pam ") + c.made).status, 0) << c.command;
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::u8path(dir))) names.push_back(entry.path().filename().u8string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".err", ".out", "in.pam", "o.png", "o.sgi", "out", "pics", "v.png",
                                                "v.sgi", "vout"}));
}

// The files of a folder whose path is past MAX_PATH, through its \\?\ form
// (the C++ library's own calls cut such paths).
std::vector<std::string> namesInLongFolder(const std::string& folder) {
    std::wstring name = L"\\\\?\\" + wide(folder) + L"\\*";
    for (wchar_t& c : name)
        if (c == L'/') c = L'\\';
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(name.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring entry = found.cFileName;
        if (entry != L"." && entry != L"..") names.push_back(std::string(entry.begin(), entry.end()));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// A path of 300 characters and more, past MAX_PATH, in every command.
TEST_F(Cli, PathsLongerThanMaxPathWork) {
    std::string deep = std::string(60, 'a');
    for (int i = 0; i < 4; ++i) deep += "/" + std::string(60, static_cast<char>('b' + i));
    ASSERT_GT(path(deep).size(), 300u);
    ASSERT_TRUE(fs::create_directories(fs::u8path(path(deep))));
    Picture picture = pattern(13, 9, 4, 2);
    writePam("in.pam", picture);
    Ran r = host("save in.pam " + path(deep) + "/long.sgi --rle");
    ASSERT_EQ(r.status, 0) << r.err;
    r = host("info " + path(deep) + "/long.sgi");
    EXPECT_EQ(r.out.rfind(path(deep) + "/long.sgi: RLE, 13 x 9, 4 channels, 1 byte per sample, ", 0), 0u)
        << r.out << r.err;
    r = host("load " + path(deep) + "/long.sgi " + path(deep) + "/back.png");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(host("compare in.pam " + path(deep) + "/back.png").status, 0);
    r = host("convert -r -o " + path(deep) + "/out " + path(deep));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "converted 2 of 2 files, 0 failed")) << r.out;
    EXPECT_EQ(host("compare in.pam " + path(deep) + "/out/long.png").status, 0);
    EXPECT_EQ(host("compare in.pam " + path(deep) + "/out/back.sgi").status, 0);
    EXPECT_EQ(namesInLongFolder(path(deep)), (std::vector<std::string>{"back.png", "long.sgi", "out"}))
        << "no temporary left";
}

// On a console, text of every script shows as it was typed (the console
// takes characters, not bytes of a code page).
TEST_F(Cli, AConsoleShowsNamesOfEveryScript) {
    const std::string japanese = "\xe6\x97\xa5\xe6\x9c\xac", accented = "caf\xc3\xa9", emoji = "\xf0\x9f\x98\x80";
    const Bytes file = sgiFile(pattern(3, 2, 1), false);
    write(japanese + ".sgi", file);
    write(accented + ".sgi", file);
    Ran r = runProgram(dir, besideTests("cli_helper.exe"),
                       "console \"" + kHost + "\" info " + japanese + ".sgi " + accented + ".sgi " + emoji + ".sgi");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string line = ": verbatim, 3 x 2, 1 channel, 1 byte per sample, 518 bytes\n";
    EXPECT_EQ(r.out, japanese + ".sgi" + line + accented + ".sgi" + line + "sgihost: " + emoji +
                         ".sgi: cannot open file: No such file or directory\n\n");
}

// Where Windows' codecs do otherwise than the native build's libraries,
// the run says so, as far as sgihost can tell: a colour sampling asked for
// that the JPEG encoder does not keep (Wine's writes 4:2:0 whatever it is
// asked; once without a word), and an old-style JPEG in TIFF that the
// decoder does not read (Wine's reads none; once "file is damaged").
TEST_F(Cli, WhatWindowsCodecsDoOtherwiseIsTold) {
    write("in.sgi", sgiFile(pattern(32, 16, 3, 6), false));
    for (const char* asked : {"444", "422", "420"}) {
        SCOPED_TRACE(asked);
        Ran r = host(std::string("load in.sgi out.jpg --sampling ") + asked);
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes jpeg = read("out.jpg");
        std::string written;
        for (size_t at = 2; at + 12 < jpeg.size() && jpeg[at] == 0xff;
             at += 2 + ((size_t(jpeg[at + 2]) << 8) | jpeg[at + 3]))
            if (jpeg[at + 1] == 0xc0) {
                const uint8_t luma = jpeg[at + 11];
                written = luma == 0x11 ? "444" : luma == 0x21 ? "422" : luma == 0x22 ? "420" : "?";
                break;
            }
        auto named = [](const std::string& s) { return s.substr(0, 1) + ":" + s.substr(1, 1) + ":" + s.substr(2, 1); };
        EXPECT_EQ(r.err, written == asked ? std::string()
                                          : "sgihost: out.jpg: warning: colour sampled " + named(written) +
                                                ", not the " + named(asked) +
                                                " asked: Windows' JPEG encoder keeps its own\n");
    }
    ASSERT_EQ(host("load in.sgi in.jpg").status, 0);
    write("old.tif", oldStyleJpegTiff(read("in.jpg"), 32, 16));
    Ran r = host("save old.tif old.sgi");
    if (r.status == 0) {
        EXPECT_EQ(r.err, "sgihost: old.tif: warning: old-style JPEG compression (6), deprecated, read as Windows' "
                         "decoder reads it\n");
    } else {
        EXPECT_EQ(r.err, "sgihost: old.tif: unsupported TIFF layout: Windows' decoder does not read old-style JPEG "
                         "compression (6)\n");
        EXPECT_FALSE(exists("old.sgi"));
    }
}

// A classic TIFF's offsets are of 32 bits, up to 4 GiB: a file whose first
// directory lies past 2 GiB (sparse, its 8 x 2 RGB pixels after it) is read
// as that directory says, not from where an offset cut to a long's 31 bits
// would land (zeros, which would make the picture grey).
TEST_F(Cli, ATiffDirectoryPastTwoGibIsReadWhereItLies) {
    const uint32_t at = 0x80000010u;
    const uint16_t w = 8, h = 2;
    Bytes pixels(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 + 11);
    const uint16_t entries[][2] = {{256, w}, {257, h}, {258, 8}, {259, 1}, {262, 2}, {273, 0},
                                   {277, 3}, {278, h}, {279, static_cast<uint16_t>(pixels.size())}};
    const uint16_t count = sizeof entries / sizeof entries[0];
    const uint32_t strip = at + 2 + 12 * count + 4;
    Bytes directory;
    auto put = [&directory](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) directory.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(count, 2);
    for (const auto& e : entries) {
        const bool offset = e[0] == 273;
        put(e[0], 2), put(offset ? 4 : 3, 2), put(1, 4), put(offset ? strip : e[1], 4);
    }
    put(0, 4);
    directory.insert(directory.end(), pixels.begin(), pixels.end());
    const uint8_t head[8] = {'I', 'I', 42, 0, static_cast<uint8_t>(at), static_cast<uint8_t>(at >> 8),
                             static_cast<uint8_t>(at >> 16), static_cast<uint8_t>(at >> 24)};
    FILE* file = _wfopen(wide(path("big.tif")).c_str(), L"wb");
    ASSERT_TRUE(file);
    const bool written = fwrite(head, 1, 8, file) == 8 && _fseeki64(file, at, SEEK_SET) == 0 &&
                         fwrite(directory.data(), 1, directory.size(), file) == directory.size();
    ASSERT_EQ(fclose(file), 0);
    ASSERT_TRUE(written);
    Ran r = host("save big.tif big.sgi");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(host("info big.sgi").out, "8 x 2, 3 channels")) << host("info big.sgi").out;
    fs::remove(fs::u8path(path("big.tif")));
}

// Ctrl-C while a save waits for its input, its temporary made: the
// temporary goes, the old file stays as it was, and the run ends as
// interrupted. (Ctrl-Break and closing the console go through the same
// handler; Wine sends neither event from one program to another.)
TEST_F(Cli, CtrlCLeavesTheOldFileAndNoTemporary) {
    write("old.sgi", sgiFile(pattern(5, 5, 1), false));
    const Bytes old = read("old.sgi");
    Ran r = runProgram(dir, besideTests("cli_helper.exe"),
                       "interrupt \"" + dir + "\" .old.sgi.sgihost- 0 \"" + kHost + "\" save - old.sgi");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "seen 1\n")) << "the temporary was there while the save waited\n" << r.out;
    EXPECT_TRUE(contains(r.out, "exit ") && !contains(r.out, "exit 0\n") && !contains(r.out, "exit 255\n"))
        << "ended by the event, not by the helper\n" << r.out;
    EXPECT_EQ(read("old.sgi"), old);
    EXPECT_EQ(leftovers(dir), std::vector<std::string>());
}

// Ctrl-C at any moment of a load to PNG, inside Windows' PNG encoder or
// out of it, ends the run within moments, and leaves no temporary and the
// old file or the whole new one: the handler removes the temporaries and
// ends the process itself, where the system's way out would wait for
// locks (the C runtime's streams, the heap, the loader's) that the
// threads it stops may hold.
TEST_F(Cli, CtrlCAtAnyMomentOfAPngOutputEndsTheRun) {
    write("big.sgi", sgiFile(pattern(1500, 1000, 4, 3), true));
    writePng("old.png", pattern(5, 5, 1));
    const Bytes old = read("old.png");
    for (int attempt = 0; attempt < 40; ++attempt) {
        const std::string delay = std::to_string((attempt * 37) % 400);
        SCOPED_TRACE("Ctrl-C " + delay + " ms after the temporary was made");
        Ran r = runProgram(dir, besideTests("cli_helper.exe"),
                           "interrupt \"" + dir + "\" .old.png.sgihost- " + delay + " \"" + kHost + "\" load big.sgi old.png");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "seen 1\n")) << r.out;
        EXPECT_FALSE(contains(r.out, "exit hung")) << r.out;
        // The old picture, or the whole new one where the event came after
        // it was put in place; never part of it.
        if (read("old.png") != old) {
            EXPECT_EQ(host("compare big.sgi old.png").status, 0);
            write("old.png", old);
        }
        EXPECT_EQ(leftovers(dir), std::vector<std::string>());
    }
}

// A disk that fills up while an output is written fails the run in the
// system's words, whichever writer wrote it, and leaves nothing on it. The
// disk is a small tmpfs the suite mounts where it can, seen through Wine's
// drive Z: ($SGI_TEST_FULL_DISK); Wine's C runtime says "Invalid argument"
// of the write that fills it.
TEST_F(Cli, AFullDiskIsToldInTheSystemsWords) {
    const char* mounted = getenv("SGI_TEST_FULL_DISK");
    std::string full = mounted ? std::string("Z:") + mounted : std::string();
    for (char& c : full)
        if (c == '/') c = '\\';
    ULARGE_INTEGER room = {};
    if (full.empty() || !GetDiskFreeSpaceExW(wide(full + "\\").c_str(), &room, nullptr, nullptr) ||
        room.QuadPart > (1u << 20))
        GTEST_SKIP() << "no small disk mounted for the test (full_disk.sh mounts one as root)";
    Picture picture = pattern(400, 300, 4, 7);  // a third of it noise: no encoding makes it fit
    writePam("big.pam", picture);
    write("big.sgi", sgiFile(picture, false));
    for (const char* command : {"save big.pam F\\o.sgi", "load big.sgi F\\o.pam", "load big.sgi F\\o.tif",
                                "load big.sgi F\\o.png", "load big.sgi F\\o.bmp"}) {
        std::string line = command;
        line.replace(line.find('F'), 1, full);
        Ran r = host(line);
        EXPECT_EQ(r.status, 1) << line;
        EXPECT_TRUE(contains(r.err, ": write failed: No space left on device\n")) << line << "\n" << r.err;
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(fs::u8path(full))) left.push_back(entry.path().filename().u8string());
        EXPECT_EQ(left, std::vector<std::string>()) << line;
    }
}

}  // namespace
