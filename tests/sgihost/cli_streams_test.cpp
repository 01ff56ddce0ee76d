// Streams, signals and limits leave nothing behind: a reader that goes away
// (SIGPIPE ignored: "standard output closed"), a file size limit (SIGXFSZ
// ignored: "File too large"), endless or huge stream inputs (kept only as
// far as their picture can go), an output folder replaced while a batch
// runs, and names as long as a folder takes. Each row runs in a shell with
// its own $TMPDIR, which must be empty afterwards, as must the test's folder
// of everything but what the row leaves on purpose.
#include <signal.h>

#include "support/cli_fixture.h"

namespace {

using namespace cli;

struct StreamCase {
    const char* name;
    std::string script;      // run by sh in the test's folder, H for sgihost
    int status;              // of sgihost, written to the file "status" by the script
    std::string said;        // on standard error, when not empty
    const char* made;        // a file that must hold the picture, when not empty
};

TEST_F(Cli, StreamsSignalsAndLimitsLeaveNothingBehind) {
    Picture picture = pattern(700, 500, 4, 12);
    writePam("big.pam", picture);
    write("big.sgi", sgiFile(picture, false));
    writePng("big.png", picture);
    fs::remove(path("big.png.raw"));
    fs::create_directory(path("tmp"));
    // Runs a program whose standard output is a pipe without a reader.
    write("closed.py", std::string("import os, subprocess, sys\n"
                                   "r, w = os.pipe()\n"
                                   "os.close(r)\n"
                                   "ran = subprocess.run(sys.argv[1:], stdout=w)\n"
                                   "open('status', 'w').write('%d\\n' % ran.returncode)\n"));
    const std::string longName(240, 'n');  // with its temporary's 16 bytes, past the 255 a name can have

    const StreamCase cases[] = {
        // Once killed by SIGPIPE (141), the temporary left in $TMPDIR.
        {"save to a pipe read in part", "H save big.png - | head -c 100 > /dev/null; echo ${PIPESTATUS[0]} > status", 1,
         "sgihost: standard output closed\n", ""},
        {"load from a pipe to a pipe read in part",
         "cat big.sgi | H load - - | head -c 100 > /dev/null; echo ${PIPESTATUS[1]} > status", 1,
         "sgihost: standard output closed\n", ""},
        // A pipe whose reader has gone before the first line.
        {"info to a pipe that is gone", "/usr/bin/python3 closed.py H info big.sgi big.sgi", 1,
         "sgihost: standard output closed\n", ""},
        // SIGPIPE from outside is ignored too: the held save goes on and ends well.
        {"SIGPIPE sent to a held save",
         "mkfifo slow; (sleep 0.5; cat big.sgi) > slow & H save slow copy.sgi & host=$!; sleep 0.2; "
         "kill -PIPE $host; wait $host; echo $? > status; rm slow",
         0, "", "copy.sgi"},
        // Once killed by SIGXFSZ, the temporary left beside the output.
        {"a file size limit", "(ulimit -f 100; H save big.png out.sgi; echo $? > status)", 1,
         "sgihost: out.sgi: write failed: File too large\n", ""},
        {"a file size limit in a load", "(ulimit -f 100; H load big.sgi out.png; echo $? > status)", 1,
         "sgihost: out.png: write failed: File too large\n", ""},
        // Once copied to $TMPDIR until the disk was full.
        {"info of an endless device", "timeout 20 H info /dev/zero; echo $? > status", 1,
         "sgihost: /dev/zero: not an SGI file (result -9)\n", ""},
        {"save of an endless stream of no picture", "yes | timeout 20 H save - out.sgi; echo ${PIPESTATUS[1]} > status", 1,
         "sgihost: standard input: not an SGI file (result -9), nor a PNG, PAM/PNM, TIFF, JPEG, BMP or GIF file\n", ""},
        {"an SGI file that goes on for ever", "cat big.sgi /dev/zero | timeout 20 H save - copy.sgi; echo ${PIPESTATUS[1]} > status",
         0,
         "sgihost: standard input: warning: the stream went on past " +
             std::to_string(512 + 700 * 500 * 4 + (1 << 20)) +
             " bytes, more than its picture can take; the rest was not read\n",
         "copy.sgi"},
        {"a PNG that goes on for ever",
         "cat big.png /dev/zero | timeout 20 H save - copy.sgi --max-pixels 400000; echo ${PIPESTATUS[1]} > status", 0,
         "sgihost: standard input: warning: the stream went on past " + std::to_string(400000 * 8 + (1 << 20)) +
             " bytes, more than its picture can take; the rest was not read\n",
         "copy.sgi"},
        // Once "File name too long".
        {"a name of 240 bytes", "H save big.png " + longName + ".sgi; echo $? > status", 0, "", ""},
        {"a FIFO timeout that is no number", "SGIHOST_FIFO_TIMEOUT=soon H info big.sgi; echo $? > status", 2,
         "sgihost: SGIHOST_FIFO_TIMEOUT is 'soon', not a whole number of seconds from 0 to 86400\n", ""},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string script = c.script;
        for (size_t at; (at = script.find("H ")) != std::string::npos;)
            script.replace(at, 2, "env -u SGIHOST_MODULE " + kHost + " ");
        fs::remove(path("status"));
        Ran r = shell("TMPDIR=" + path("tmp") + " bash -c '" + script + "'");
        EXPECT_EQ(slurp(path("status")), std::to_string(c.status) + "\n") << r.err;
        if (!c.said.empty()) {
            EXPECT_EQ(r.err.substr(0, c.said.size()), c.said) << r.err;
        }
        if (c.made[0]) {
            EXPECT_EQ(host(std::string("compare big.pam ") + c.made).status, 0) << c.made;
            fs::remove(path(c.made));
        }
        EXPECT_EQ(leftovers(dir), std::vector<std::string>());
        EXPECT_EQ(leftovers(path("tmp")), std::vector<std::string>());
        EXPECT_FALSE(exists("out.sgi") || exists("out.png"));
    }
    EXPECT_EQ(host("compare big.pam " + longName + ".sgi").status, 0);
}

// A batch whose output folder is moved aside and made again while a file
// is written: that file is made and finished in the folder it began in,
// and none is left half-made in either (once a hidden temporary stayed in
// the old folder). The run is held by stopping it once its temporary is
// open, as /proc shows its descriptors: a file in the folder, named or
// not (O_TMPFILE). Looked for without pauses: the first file takes some
// tens of milliseconds.
TEST_F(Cli, ABatchWhoseOutputFolderIsReplacedFinishesEachFileWhereItBegan) {
    writePam("first.pam", pattern(3000, 2000, 4, 2));
    writePam("second.pam", pattern(30, 20, 3, 3));
    Ran r = shell(kHost + " convert -j 1 -o out first.pam second.pam > summary & host=$!; "
                  "for i in $(seq 5000); do ls -l /proc/$host/fd 2>/dev/null | grep -q '/out/' && break; done; "
                  "kill -STOP $host; mv out out.old; mkdir out; kill -CONT $host; wait $host; echo $? > status");
    ASSERT_EQ(slurp(path("status")), "0\n") << r.err;
    EXPECT_TRUE(exists("out.old/first.sgi")) << "finished where it began";
    EXPECT_EQ(host("compare first.pam out.old/first.sgi").status, 0);
    EXPECT_TRUE(exists("out/second.sgi")) << "the next file goes to the folder that has the name";
    EXPECT_EQ(leftovers(path("out")), std::vector<std::string>());
    EXPECT_EQ(leftovers(path("out.old")), std::vector<std::string>());
}

}  // namespace
