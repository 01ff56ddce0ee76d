// The command-line host never loses, corrupts or hides a user's data: an
// output is never an input, never left half-written under its name, pipes
// and FIFOs work both ways, limits are told with their reason, and a run
// whose output cannot be written does not end as a success.
#include <signal.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <chrono>
#include <thread>

#include "support/cli_fixture.h"

namespace {

using namespace cli;

TEST_F(Cli, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
    Picture picture = pattern(40, 30, 3, 2);
    writePnm("s.ppm", picture);
    writePng("p.png", picture);
    write("a.sgi", sgiFile(picture, true));
    const Bytes ppm = read("s.ppm"), sgi = read("a.sgi");
    fs::create_hard_link(path("s.ppm"), path("hard.sgi"));
    struct Case {
        const char* command;
        const char* said;
        const char* input;  // standard input, or null
    };
    std::vector<Case> cases = {
        {"save s.ppm s.ppm --plain", "sgihost: s.ppm: output is the input", nullptr},
        {"save s.ppm s.ppm --rle", "sgihost: s.ppm: output is the input", nullptr},
        {"save s.ppm hard.sgi", "sgihost: hard.sgi: output is the input", nullptr},
        {"save - s.ppm", "sgihost: s.ppm: output is the input", "s.ppm"},
        {"load a.sgi a.sgi", "", nullptr},  // an SGI name is no output of load: a usage error
        {"convert -o . a.sgi a.png", "sgihost: a.sgi: its result a.png would overwrite a.png, an input of this run",
         nullptr},
        {"convert --jobs 2 -o . a.png a.sgi", "sgihost: a.png: its result a.sgi would overwrite a.sgi, an input", nullptr},
        {"convert --to sgi -o . hard.sgi", "sgihost: hard.sgi: its result hard.sgi would overwrite it", nullptr},
    };
#if CLI_POSIX_SHELL
    // (Symbolic links want privileges on Windows.)
    fs::create_symlink("s.ppm", path("soft.sgi"));
    cases.push_back({"save s.ppm soft.sgi --rle", "sgihost: soft.sgi: output is the input", nullptr});
#endif
    write("a.png", read("p.png"));
    write("p.sgi", read("a.sgi"));
    const Bytes png = read("a.png");
    for (const Case& c : cases) {
        RunOptions options;
        if (c.input) options.input = c.input;
        Ran r = host(c.command, options);
        EXPECT_NE(r.status, 0) << c.command;
        EXPECT_TRUE(contains(r.err, c.said)) << c.command << "\n" << r.err;
        EXPECT_EQ(read("s.ppm"), ppm) << c.command;
        EXPECT_EQ(read("a.sgi"), sgi) << c.command;
        EXPECT_EQ(read("a.png"), png) << c.command;
        EXPECT_EQ(read("p.sgi"), sgi) << c.command;
        EXPECT_EQ(leftovers(dir), std::vector<std::string>()) << c.command;
    }
    EXPECT_EQ(host("save s.ppm s.ppm --plain").status, 1) << "a refusal is a failure, not a usage error";
#if CLI_POSIX_SHELL
    EXPECT_TRUE(fs::is_symlink(path("soft.sgi")));
#endif
}

// Every name of a file is an input of its own: hard links (snapshots made
// with cp -al, deduplicated trees) and symbolic links each get their result,
// as cp gives each its copy; only a name given twice, or names of one file
// that give one result, are one job.
TEST_F(Cli, EveryNameOfAFileGetsItsResult) {
    writePng("a.png", pattern(12, 9, 3, 5));
    fs::create_directories(fs::u8path(path("snap/deep")));
    fs::create_hard_link(fs::u8path(path("a.png")), fs::u8path(path("snap/a.png")));
    fs::create_hard_link(fs::u8path(path("a.png")), fs::u8path(path("snap/b.png")));
    fs::create_hard_link(fs::u8path(path("a.png")), fs::u8path(path("snap/deep/c.png")));
    struct Case {
        const char* command;
        const char* summary;
        std::vector<std::string> results;
    };
    std::vector<Case> cases = {
        // Three names of one file, three results.
        {"convert -r -o out snap", "converted 3 of 3 files, 0 failed", {"out/a.sgi", "out/b.sgi", "out/deep/c.sgi"}},
        {"convert -o out2 snap/a.png snap/b.png snap/./a.png snap/deep/../a.png", "converted 2 of 2 files, 0 failed",
         {"out2/a.sgi", "out2/b.sgi"}},
    };
#if CLI_POSIX_SHELL
    fs::create_symlink("a.png", path("link.png"));
    fs::create_directory_symlink("snap", path("same"));
    cases.push_back({"convert -o out3 link.png snap/a.png same/a.png", "converted 2 of 2 files, 0 failed",
                     {"out3/link.sgi", "out3/a.sgi"}});
#endif
    for (const Case& c : cases) {
        Ran r = host(c.command);
        EXPECT_EQ(r.status, 0) << c.command << "\n" << r.err;
        EXPECT_TRUE(contains(r.out, c.summary)) << c.command << "\n" << r.out;
        for (const std::string& result : c.results)
            EXPECT_EQ(host("compare a.png " + result).status, 0) << c.command << ": " << result;
    }
}

// An output over a file that has other names (hard links) replaces the
// file, never writing it in place, and the other names, which keep the old
// picture, are warned of.
TEST_F(Cli, OtherNamesOfAReplacedFileAreWarnedOf) {
    Picture picture = pattern(20, 10, 3, 1);
    writePam("p.pam", picture);
    write("p.sgi", sgiFile(picture, true));
    struct Case {
        const char* command;
        const char* output;
        const char* said;
    } const cases[] = {
        {"save p.pam old.sgi", "old.sgi", "sgihost: old.sgi: warning: 1 other name keeps the old picture"},
        {"load p.sgi old.png", "old.png", "sgihost: old.png: warning: 2 other names keep the old picture"},
    };
    for (const Case& c : cases) {
        const std::string output = c.output;
        write(output, sgiFile(pattern(5, 5, 1), false));
        const Bytes old = read(output);
        fs::create_hard_link(fs::u8path(path(output)), fs::u8path(path(output + ".keep")));
        if (contains(c.said, "2 other")) fs::create_hard_link(fs::u8path(path(output)), fs::u8path(path(output + ".too")));
        Ran r = host(c.command);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err, c.said)) << c.command << "\n" << r.err;
        EXPECT_EQ(host("compare p.pam " + output).status, 0) << c.command;
        EXPECT_EQ(read(output + ".keep"), old) << c.command;
        EXPECT_EQ(leftovers(dir), std::vector<std::string>()) << c.command;
    }
    // A file of one name is replaced without a word.
    Ran r = host("save p.pam new.sgi");
    r = host("save p.pam new.sgi");
    EXPECT_EQ(r.err, "");
}

#if CLI_POSIX_SHELL

// An output that is a loop of symbolic links is refused with the system's
// reason, as cp does, and both links stay links.
TEST_F(Cli, AnOutputThatIsALoopOfLinksIsRefusedAndKept) {
    Picture picture = pattern(10, 6, 3, 2);
    writePng("p.png", picture);
    write("p.sgi", sgiFile(picture, false));
    fs::create_directory(path("out"));
    const std::vector<std::pair<std::string, std::string>> loops = {
        {"l1.sgi", "l2.sgi"}, {"l1.png", "l2.png"}, {"out/p.sgi", "out/q.sgi"}};
    for (const auto& loop : loops) {
        fs::create_symlink(fs::path(loop.second).filename(), path(loop.first));
        fs::create_symlink(fs::path(loop.first).filename(), path(loop.second));
    }
    struct Case {
        const char* command;
        const char* said;
    } const cases[] = {
        {"save p.png l1.sgi", "sgihost: l1.sgi: cannot create file: Too many levels of symbolic links"},
        {"load p.sgi l1.png", "sgihost: l1.png: cannot create file: Too many levels of symbolic links"},
        {"convert -o out p.png", "sgihost: out/p.sgi: cannot create file: Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        Ran r = host(c.command);
        EXPECT_EQ(r.status, 1) << c.command;
        EXPECT_TRUE(contains(r.err, c.said)) << c.command << "\n" << r.err;
        for (const auto& loop : loops) {
            EXPECT_TRUE(fs::is_symlink(path(loop.first))) << c.command << ": " << loop.first;
            EXPECT_EQ(fs::read_symlink(path(loop.first)), fs::path(loop.second).filename()) << c.command;
        }
        EXPECT_EQ(leftovers(dir), std::vector<std::string>()) << c.command;
        EXPECT_EQ(leftovers(path("out")), std::vector<std::string>()) << c.command;
    }
}

// An input whose name the system cannot look up is refused in the
// system's words, by every command alike.
TEST_F(Cli, InputsTheSystemCannotLookUpAreRefusedInItsWords) {
    writePng("p.png", pattern(4, 4, 3, 1));
    fs::create_symlink("loop2.sgi", path("loop1.sgi"));
    fs::create_symlink("loop1.sgi", path("loop2.sgi"));
    const std::pair<std::string, std::string> names[] = {
        {std::string(300, 'n') + ".sgi", "File name too long"},
        {"loop1.sgi", "Too many levels of symbolic links"},
        {"p.png/x.sgi", "Not a directory"},
    };
    for (const char* command : {"info N", "load N o.png", "save N o.sgi", "compare N p.png", "compare p.png N",
                                "convert -o out N"}) {
        for (const auto& name : names) {
            std::string line = command;
            line.replace(line.find('N'), 1, name.first);
            Ran r = host(line);
            EXPECT_NE(r.status, 0) << command;
            EXPECT_TRUE(contains(r.err, "sgihost: " + name.first + ": cannot open file: " + name.second))
                << command << "\n" << r.err;
        }
    }
}

// Names that hold control characters are quoted in plain text, as coreutils
// show them: a newline forges no line of its own, and no escape sequence
// reaches the terminal. (--json escapes them its own way.)
TEST_F(Cli, NamesWithControlCharactersAreQuotedInMessages) {
    Picture picture = pattern(3, 2, 1, 1);
    write("fake\nok.sgi", sgiFile(picture, false));
    write("bad\nx.sgi", std::string("not a picture"));
    write("tab\tq'uote.png", pngFile(picture));
    struct Case {
        const char* command;  // sh: fake*, bad* and tab* are the files above
        const char* out;      // the start of standard output, or empty
        const char* err;      // all of standard error, or empty
    } const cases[] = {
        // One line, not "fake" and a line "ok.sgi: verbatim, ..." of its own.
        {"info fake*", "$'fake\\nok.sgi': verbatim, 3 x 2, 1 channel", ""},
        {"info bad*", "", "sgihost: $'bad\\nx.sgi': "},
        {"compare fake* tab*", "$'fake\\nok.sgi' and $'tab\\tq\\'uote.png': same RGBA pixels", ""},
        {"convert -o out tab* tab*", "converted 1 of 1", ""},
        {"convert -o . --to sgi fake*", "", "sgihost: $'fake\\nok.sgi': its result $'fake\\nok.sgi' would overwrite it\n"},
        {"info \"$(printf 'x\\033[31mred.sgi')\"", "",
         "sgihost: $'x\\033[31mred.sgi': cannot open file: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        Ran r = shell("env -u SGIHOST_MODULE " + kHost + " " + c.command);
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << c.command << "\n" << r.out;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.command << "\n" << r.err;
        EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.command << "\n" << r.err;
    }
}

TEST_F(Cli, PipesAndFifosWorkBothWays) {
    Picture picture = pattern(33, 21, 4, 6);
    writePng("p.png", picture);
    write("v.sgi", sgiFile(picture, false));
    write("r.sgi", sgiFile(picture, true));
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    struct Case {
        const char* command;
        const char* result;  // a picture file that must hold the picture
    } const cases[] = {
        {"H save p.png /dev/stdout --plain | cat > a.sgi", "a.sgi"},
        {"H save p.png - --rle | cat > b.sgi", "b.sgi"},
        {"H save p.png fifo --rle & cat fifo > c.sgi; wait", "c.sgi"},
        {"cat v.sgi | H load /dev/stdin d.pam", "d.pam"},
        {"cat r.sgi | H load - e.png", "e.png"},
        {"H load r.sgi - --to png | cat > f.png", "f.png"},
        {"H load v.sgi /dev/stdout --to tiff | cat > g.tif", "g.tif"},
        {"cat p.png | H save - h.sgi", "h.sgi"},
        // A FIFO whose writer comes a little after sgihost opened it.
        {"(sleep 0.3; cat r.sgi > fifo) & H info fifo > i.txt; (sleep 0.3; cat r.sgi > fifo) & H load fifo i.png; wait",
         "i.png"},
        // FIFOs among convert's inputs: the plan reads a FIFO's first bytes
        // to choose its result, so the job must convert what the plan read.
        {"mkfifo cf.png; cat p.png > cf.png & H convert -q -o out cf.png v.sgi; wait", "out/cf.sgi"},
        {"mkfifo cs.sgi; cat r.sgi > cs.sgi & H convert -q -o out2 cs.sgi; wait", "out2/cs.png"},
    };
    for (const Case& c : cases) {
        std::string command = c.command;
        for (size_t at; (at = command.find("H ")) != std::string::npos;)
            command.replace(at, 2, "env -u SGIHOST_MODULE " + kHost + " ");
        Ran r = shell("timeout 20 sh -c '" + command + "'");
        EXPECT_EQ(r.status, 0) << c.command << "\n" << r.err;
        Ran same = host(std::string("compare p.png ") + c.result);
        EXPECT_EQ(same.status, 0) << c.command << "\n" << same.out << same.err;
    }
    EXPECT_EQ(slurp(path("i.txt")), "fifo: RLE, 33 x 21, 4 channels, 1 byte per sample, " +
                                         std::to_string(read("r.sgi").size()) + " bytes\n");
    // A FIFO nobody writes to is waited for a while, not for ever.
    Ran r = shell("SGIHOST_FIFO_TIMEOUT=1 timeout 10 " + kHost + " info fifo");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "sgihost: fifo: nothing was written to the FIFO")) << r.err;
    r = shell("timeout 10 " + kHost + " load - x.pam < /dev/tty");
    EXPECT_NE(r.status, 0);
}

// A save stopped by SIGTERM (or Ctrl-C) while it writes leaves the old file
// as it was and no temporary: neither its output's, which has no name
// until it is complete, nor the copy of its standard input in $TMPDIR,
// which the signal removes. The save is held, both made, by an input that
// comes through a FIFO and does not end.
TEST_F(Cli, AnInterruptedSaveLeavesTheOldFileAndNoTemporary) {
    writePng("p.png", pattern(20, 10, 3, 1));
    write("old.sgi", sgiFile(pattern(5, 5, 1), false));
    const Bytes old = read("old.sgi");
    ASSERT_EQ(mkfifo(path("slow").c_str(), 0600), 0);
    fs::create_directory(path("tmp"));
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // The writer keeps the FIFO open for 30 s; sgihost reads it to the
        // end. The output's temporary shows among the open files as the
        // folder's "#INODE (deleted)".
        std::string script = "sleep 30 > slow & writer=$!; TMPDIR=tmp " + kHost + " save - old.sgi < slow & host=$!; " +
                             "for i in $(seq 200); do ls -a tmp | grep -q sgihost- && break; sleep 0.05; done; " +
                             "ls -l /proc/$host/fd | grep -c \"$(pwd)/#\" > seen; ls -a tmp | grep -c sgihost- >> seen; " +
                             "kill -" + std::to_string(signal) + " $host; wait $host; echo $? > status; kill $writer";
        Ran r = shell(script);
        EXPECT_EQ(slurp(path("seen")), "1\n1\n") << "both temporaries were there while the save waited";
        EXPECT_EQ(slurp(path("status")), std::to_string(128 + signal) + "\n") << "ended by the signal";
        EXPECT_EQ(read("old.sgi"), old);
        EXPECT_EQ(leftovers(dir), std::vector<std::string>());
        EXPECT_EQ(leftovers(path("tmp")), std::vector<std::string>());
    }
}

// An output is put in place with the mode a file made there would get (0666
// less the umask), or, over a file, with that file's, whichever writer made
// it (the module, or the host's own); and a file that another program makes
// under the output's name while the output is written (nothing had it when
// the run began) is replaced whole, as any old file is, with nothing left
// beside it. The run is held on its input, a FIFO, whose writer comes once
// the output was opened (before any input is).
TEST_F(Cli, OutputsKeepModesAndReplaceAFileThatTookTheirNameMeanwhile) {
    Picture picture = pattern(20, 10, 3, 1);
    writePam("p.pam", picture);
    write("p.sgi", sgiFile(picture, true));
    write("old.sgi", sgiFile(pattern(5, 5, 1), false));
    writePng("old.png", pattern(5, 5, 1));
    fs::permissions(path("old.sgi"), fs::perms(0604));
    fs::permissions(path("old.png"), fs::perms(0604));
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    struct Case {
        const char* command;  // H: sgihost
        const char* input;    // fed to the FIFO
        const char* output;
        unsigned mode;
    } const cases[] = {
        {"H save p.pam new.sgi", nullptr, "new.sgi", 0640},
        {"H load p.sgi new.png", nullptr, "new.png", 0640},
        {"H save p.pam old.sgi", nullptr, "old.sgi", 0604},
        {"H load p.sgi old.png", nullptr, "old.png", 0604},
        {"H save fifo taken.sgi", "p.pam", "taken.sgi", 0640},
        {"H load fifo taken.png", "p.sgi", "taken.png", 0640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        std::string command = std::string("umask 027; ") + c.command + " & host=$!; ";
        if (c.input)
            command += std::string("exec 3> fifo; echo taken > ") + c.output + "; cat " + c.input + " >&3; exec 3>&-; ";
        command += "wait $host";
        for (size_t at; (at = command.find("H ")) != std::string::npos;)
            command.replace(at, 2, "env -u SGIHOST_MODULE " + kHost + " ");
        Ran r = shell("timeout 20 bash -c '" + command + "'");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(host(std::string("compare p.pam ") + c.output).status, 0);
        EXPECT_EQ(static_cast<unsigned>(fs::status(path(c.output)).permissions()), c.mode);
        EXPECT_EQ(leftovers(dir), std::vector<std::string>());
    }
}

// A file replaced by an output keeps what it had beside its bytes, as cp
// --preserve keeps it: its owner and group, its access list and its user.*
// attributes (its mode the test above shows). Root changes owners.
TEST_F(Cli, ReplacingAFileKeepsItsOwnerAccessListAndAttributes) {
    if (geteuid() != 0) GTEST_SKIP() << "only root gives files to other users";
    if (shell("command -v setfacl && command -v setfattr && getent passwd nobody && getent group nogroup").status != 0)
        GTEST_SKIP() << "needs setfacl, setfattr (Debian's acl and attr) and the user nobody";
    Picture picture = pattern(20, 10, 3, 1);
    writePam("p.pam", picture);
    write("p.sgi", sgiFile(picture, true));
    fs::create_directory(path("out"));
    struct Case {
        const char* command;
        const char* output;
    } const cases[] = {
        {"save p.pam old.sgi", "old.sgi"},
        {"load p.sgi old.png", "old.png"},
        {"convert -o out p.sgi", "out/p.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        write(c.output, sgiFile(pattern(5, 5, 1), false));
        const std::string output = c.output;
        Ran r = shell("chown nobody:nogroup " + output + " && chmod 0640 " + output + " && setfacl -m u:daemon:rw " +
                      output + " && setfattr -n user.origin -v scanner " + output);
        ASSERT_EQ(r.status, 0) << r.err;
        r = host(c.command);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(host("compare p.pam " + output).status, 0);
        r = shell("stat -c '%U:%G %a' " + output + "; getfacl -cp " + output + " | grep daemon; getfattr --only-values -n user.origin " +
                  output);
        EXPECT_EQ(r.out, "nobody:nogroup 660\nuser:daemon:rw-\nscanner") << r.err;
    }
    EXPECT_EQ(leftovers(dir), std::vector<std::string>());
    EXPECT_EQ(leftovers(path("out")), std::vector<std::string>());
}

// A run killed outright (SIGKILL: no handler runs) while it replaces old
// outputs leaves no temporary: each is written without a name and named
// only for its rename. A save and a load are held, their outputs opened,
// by an input that comes through a FIFO; a batch is killed at twelve
// moments, of which at most one or two may land in that instant (a batch
// of 96 files makes 96 of them).
TEST_F(Cli, AKilledRunLeavesNoTemporaryBesideOldOutputs) {
    Picture picture = pattern(20, 10, 3, 1);
    write("old.sgi", sgiFile(pattern(5, 5, 1), false));
    writePng("old.png", pattern(5, 5, 1));
    const Bytes oldSgi = read("old.sgi"), oldPng = read("old.png");
    ASSERT_EQ(mkfifo(path("slow").c_str(), 0600), 0);
    for (const char* command : {"save - old.sgi", "load - old.png"}) {
        SCOPED_TRACE(command);
        shell("sleep 30 > slow & writer=$!; " + kHost + " " + command + " < slow & host=$!; " +
              "for i in $(seq 200); do ls -l /proc/$host/fd | grep -q \"$(pwd)/\" && break; sleep 0.05; done; " +
              "sleep 0.2; kill -KILL $host; wait $host; kill $writer");
        EXPECT_EQ(leftovers(dir), std::vector<std::string>());
        EXPECT_EQ(read("old.sgi"), oldSgi);
        EXPECT_EQ(read("old.png"), oldPng);
    }
    fs::create_directory(path("in"));
    for (int i = 0; i < 96; ++i) writePam("in/p" + std::to_string(i) + ".pam", pattern(400, 300, 4, static_cast<unsigned>(i)));
    ASSERT_EQ(host("convert -q -o out in").status, 0);
    int leaving = 0;
    for (int kill = 0; kill < 12; ++kill) {
        const std::string delay = std::to_string(0.01 + 0.012 * kill);
        shell("env -u SGIHOST_MODULE " + kHost + " convert -q --rle -j 8 -o out in & host=$!; sleep " + delay +
              "; kill -KILL $host; wait $host");
        const std::vector<std::string> left = leftovers(path("out"));
        if (left.empty()) continue;
        ++leaving;
        for (const std::string& name : left) fs::remove(path("out/" + name));
    }
    EXPECT_LE(leaving, 2) << "of 12 kills left temporaries";
}

// Another program cuts an input short while sgihost reads it: that file
// fails with "file is truncated" (or was read whole before), never with a
// signal, and in a batch the other files convert and the summary comes.
// A fixed number of tries, the cut coming a little later each time.
TEST_F(Cli, AFileCutShortWhileItIsReadFailsAlone) {
    Picture picture = pattern(1500, 1500, 3, 11);
    write("master.sgi", sgiFile(picture, false));
    writePam("master.pam", picture);
    for (int i = 0; i < 4; ++i) write("other" + std::to_string(i) + ".sgi", sgiFile(pattern(300, 200, 3, i), true));
    struct Case {
        const char* copy;     // the file that is cut, from its master
        std::string command;  // what runs while it is cut
    } const cases[] = {
        {"cut.sgi", kHost + " load cut.sgi out.pam"},
        {"cut.pam", kHost + " save cut.pam out.sgi"},
        {"cut.sgi", kHost + " convert --jobs 4 -o batch other0.sgi cut.sgi other1.sgi other2.sgi other3.sgi"},
    };
    for (const Case& c : cases) {
        const std::string master = contains(c.copy, ".pam") ? "master.pam" : "master.sgi";
        for (int attempt = 0; attempt < 8; ++attempt) {
            SCOPED_TRACE(c.command + ", attempt " + std::to_string(attempt));
            fs::copy_file(path(master), path(c.copy), fs::copy_options::overwrite_existing);
            fs::remove_all(path("batch"));
            const std::string delay = std::to_string(attempt * 0.004);
            Ran r = shell("(sleep " + delay + "; truncate -s 4000 " + c.copy + ") & " + c.command +
                          "; echo $? > status; wait");
            const std::string status = slurp(path("status"));
            ASSERT_TRUE(status == "0\n" || status == "1\n") << "ended by a signal: " << status << r.err;
            if (status == "1\n") {
                EXPECT_TRUE(contains(r.err, c.copy + std::string(": file is truncated"))) << r.err;
            }
            if (contains(c.command, "convert")) {
                EXPECT_TRUE(contains(r.out, "converted ")) << "the summary comes";
                for (int i = 0; i < 4; ++i) EXPECT_TRUE(exists("batch/other" + std::to_string(i) + ".png"));
            }
            EXPECT_EQ(leftovers(dir), std::vector<std::string>());
            if (contains(c.command, "batch")) {
                EXPECT_EQ(leftovers(path("batch")), std::vector<std::string>());
            }
        }
    }
}

#endif

// A run-length file whose tables were never written (a save stopped before
// its end leaves them zero) is damage, not a blank picture.
TEST_F(Cli, ARunLengthFileWithoutItsTablesFails) {
    Picture picture = pattern(20, 8, 3, 7);
    Bytes file = sgiFile(picture, true);
    std::fill(file.begin() + 512, file.begin() + 512 + 8 * 8 * 3, 0);
    write("unfinished.sgi", file);
    write("good.sgi", sgiFile(picture, true));
    Ran r = host("load unfinished.sgi out.png");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "sgihost: unfinished.sgi: file is truncated (result -7)")) << r.err;
    EXPECT_FALSE(exists("out.png"));
    r = host("convert -o out unfinished.sgi good.sgi");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "converted 1 of 2 files, 1 failed")) << r.out;
    EXPECT_TRUE(exists("out/good.png") && !exists("out/unfinished.png"));
}

TEST_F(Cli, LimitsAreRefusedWithTheirReason) {
    // A run-length file of a few kilobytes naming 32767 x 32767 x 4: every
    // row is the same one run.
    Bytes big(512, 0);
    big[0] = 0x01, big[1] = 0xDA, big[2] = 1, big[3] = 1;
    put16(big, 4, 3), put16(big, 6, 32767), put16(big, 8, 32767), put16(big, 10, 4), put32(big, 16, 255);
    const uint32_t rows = 32767u * 4u, data = 512 + 8 * rows;
    big.resize(data + 4, 0);
    for (uint32_t i = 0; i < rows; ++i) put32(big, 512 + 4 * i, data), put32(big, 512 + 4 * (rows + i), 4);
    big[data] = 0x7f, big[data + 1] = 0x20;  // 127 samples of 0x20, then a closing zero count
    write("huge-rle.sgi", big);
    // A PAM header for 30000 x 20000 RGBA, whose verbatim SGI file would pass 2 GiB.
    write("huge.pam", std::string("P7\nWIDTH 30000\nHEIGHT 20000\nDEPTH 4\nMAXVAL 255\nENDHDR\n"));
    // A verbatim file of 16384 x 16384 x 4 two-byte samples: 2 GiB of rows,
    // which the module's 32-bit offsets cannot reach (a sparse file).
    Bytes wide(512, 0);
    wide[0] = 0x01, wide[1] = 0xDA, wide[2] = 0, wide[3] = 2;
    put16(wide, 4, 3), put16(wide, 6, 16384), put16(wide, 8, 16384), put16(wide, 10, 4), put32(wide, 16, 65535);
    write("wide.sgi", wide);
    fs::resize_file(path("wide.sgi"), 512 + (uint64_t(16384) * 16384 * 4 * 2));
    struct Case {
        const char* command;
        const char* said;
    } const cases[] = {
        {"load huge-rle.sgi out.png", "sgihost: huge-rle.sgi: image too large: 32767 x 32767 is more than --max-pixels 268435456"},
        {"convert -o out huge-rle.sgi", "sgihost: huge-rle.sgi: image too large: 32767 x 32767 is more than --max-pixels"},
        {"load huge-rle.sgi out.png --max-pixels 1000", "is more than --max-pixels 1000"},
        {"save huge.pam o.sgi --plain --max-pixels 0", "sgihost: o.sgi: too large for an SGI file (over 2 GiB)"},
        {"load wide.sgi out.pam", "sgihost: wide.sgi: too large for an SGI file (over 2 GiB)"},
    };
    for (const Case& c : cases) {
        Ran r = host(c.command);
        EXPECT_EQ(r.status, 1) << c.command;
        EXPECT_TRUE(contains(r.err, c.said)) << c.command << "\n" << r.err;
        EXPECT_FALSE(exists("out.png") || exists("out.pam") || exists("o.sgi")) << c.command;
        EXPECT_EQ(leftovers(dir), std::vector<std::string>()) << c.command;
    }
    fs::remove(path("wide.sgi"));
}

// Headers of a few bytes naming 30000 x 30000 in each format the build
// reads: refused by the size before any pixel is decoded (a decoder that
// decodes as it starts would take gigabytes first).
TEST_F(Cli, PicturesOverTheLimitAreRefusedBeforeDecoding) {
    auto little = [](Bytes& b, size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    Bytes png = pngFile(Picture{1, 1, 4, Bytes(4, 0)});
    put32(png, 16, 30000), put32(png, 20, 30000);  // IHDR's size, and its check value again
    put32(png, 29, crc32Of(png.data() + 12, 17));
    Bytes tiff(8 + 2 + 8 * 12 + 4, 0);
    tiff[0] = tiff[1] = 'I', tiff[2] = 42, tiff[4] = 8;
    tiff[8] = 8;  // entries: width, height, bits, photometric, strips, samples, rows per strip, strip bytes
    const uint32_t fields[8][3] = {{256, 4, 30000}, {257, 4, 30000}, {258, 3, 8},   {262, 3, 1},
                                   {273, 4, 8},     {277, 3, 1},     {278, 4, 30000}, {279, 4, 1}};
    for (int i = 0; i < 8; ++i) {
        const size_t at = 10 + 12 * static_cast<size_t>(i);
        little(tiff, at, fields[i][0], 2), little(tiff, at + 2, fields[i][1], 2), little(tiff, at + 4, 1, 4);
        little(tiff, at + 8, fields[i][2], fields[i][1] == 3 ? 2 : 4);
    }
    // JPEG: a quantisation table, a frame of 30000 x 30000 grey, the scan's header.
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
    jpeg.resize(jpeg.size() + 64, 1);
    const Bytes frame = {0xFF, 0xC0, 0, 11, 8, 0x75, 0x30, 0x75, 0x30, 1, 1, 0x11, 0,
                         0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0, 0xFF, 0xD9};
    jpeg.insert(jpeg.end(), frame.begin(), frame.end());
    Bytes bmp(54, 0);
    bmp[0] = 'B', bmp[1] = 'M', little(bmp, 10, 54, 4), little(bmp, 14, 40, 4);
    little(bmp, 18, 30000, 4), little(bmp, 22, 30000, 4), little(bmp, 26, 1, 2), little(bmp, 28, 24, 2);
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0x30, 0x75, 0x30, 0x75, 0, 0, 0, 0x3B};
    struct Case {
        const char* name;
        const Bytes& file;
    } const cases[] = {{"huge.png", png}, {"huge.tif", tiff}, {"huge.jpg", jpeg}, {"huge.bmp", bmp}, {"huge.gif", gif}};
    for (const Case& c : cases) {
        write(c.name, c.file);
        Ran r = host(std::string("save ") + c.name + " o.sgi");
        EXPECT_EQ(r.status, 1) << c.name;
        const bool read = kWindowsBuild || (!contains(c.name, ".bmp") && !contains(c.name, ".gif"));
        EXPECT_TRUE(contains(r.err, std::string("sgihost: ") + c.name +
                                        (read ? ": image too large: 30000 x 30000 is more than --max-pixels 268435456"
                                              : ": a ")))
            << c.name << "\n" << r.err;
        EXPECT_FALSE(exists("o.sgi")) << c.name;
    }
}

// A JPEG whose frame names far more than its data holds: what it holds is
// what it costs. A kilobyte naming 32767 x 32767 (Pillow's, cut short),
// with no limit on pixels, is refused as truncated (once "out of memory" on
// Windows, whose decoder took the whole frame first), and natively in a few
// megabytes, baseline or progressive (once, at 16384 x 16384, 790 MB and
// 2.3 GB: the picture and libjpeg's coefficients were made whole and
// filled past the data's end); so is a file that holds the first rows of
// 16384 x 4096, natively without decoding the rest (once 200 MB).
TEST_F(Cli, AJpegCutShortCostsWhatItHoldsNotWhatItNames) {
    struct Case {
        std::string name;
        std::string said;
    };
    const std::string truncated = "file is truncated";
    std::vector<Case> cases = {{"pil-cut-32767.jpg", truncated}};
#if CLI_POSIX_SHELL
    cases.push_back({"pil-cut-32767-progressive.jpg", truncated});
    // Colour sampled 4:4:4, three blocks for every 8 x 8 pixels: the file is
    // longer than a bit a block of 16384 x 4096, and ends where its rows do.
    write("in.sgi", sgiFile(pattern(768, 768, 3, 12), false));
    ASSERT_EQ(host("load in.sgi in.jpg").status, 0);
    Bytes b = read("in.jpg");
    ASSERT_GT(b.size(), size_t(16384) * 4096 * 3 / 64 / 8);
    size_t at = 2;  // the frame's header
    while (at + 9 < b.size() && !(b[at] == 0xff && b[at + 1] == 0xc0)) at += 2 + ((size_t(b[at + 2]) << 8) | b[at + 3]);
    ASSERT_LT(at + 9, b.size());
    put16(b, at + 5, 4096), put16(b, at + 7, 16384);
    write("rows-16384-4096.jpg", b);
    cases.push_back({"rows-16384-4096.jpg", "file is damaged: Corrupt JPEG data: premature end of data segment"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name.rfind("pil-", 0) == 0) fs::copy_file(fs::u8path(fixtureFolder() + "/" + c.name), fs::u8path(path(c.name)));
        const std::string run = "save " + c.name + " out.sgi --max-pixels 0";
#if CLI_POSIX_SHELL
        // The largest the process grew to, in kilobytes, after its own output.
        Ran r = shell("/usr/bin/python3 -c 'import resource, subprocess, sys; subprocess.run(sys.argv[1:]); "
                      "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' " + kHost + " " + run);
        EXPECT_LT(std::stol(r.out), 64 * 1024) << "kilobytes";
#else
        Ran r = host(run);
#endif
        EXPECT_EQ(r.err, "sgihost: " + c.name + ": " + c.said + "\n");
        EXPECT_FALSE(exists("out.sgi"));
    }
}

#if defined(FAILING_MALLOC)
// sgihost when memory runs out, through an allocator preloaded that fails
// every allocation of sgihost's own, the module's and the host kernel's
// from the n-th on and for good (support/failing_malloc.c), for each n in
// turn: each command ends with exit 1 and its words for memory ("out of
// memory", or the system's "Cannot allocate memory"), or does its work as
// with memory, and never aborts (the first load of a process once ended in
// SIGABRT: the host kernel's first allocation threw through its C entry
// point; a batch's thread once ended the process with its report).
TEST_F(Cli, EveryCommandEndsInItsWordsForMemoryWhenMemoryRunsOut) {
    const Picture picture = pattern(37, 23, 3, 8);
    writePng("in.png", picture);
    write("in.sgi", sgiFile(picture, true));
    fs::create_directory(path("batch"));
    writePng("batch/a.png", picture);
    write("batch/b.sgi", sgiFile(pattern(20, 9, 4, 2), false));
    writePam("batch/c.pam", pattern(11, 5, 1, 3));
    // Rows enough for three bands of a PNG's image data, deflated on the
    // cores of the run: the bands handed out when memory runs out.
    write("bands.sgi", sgiFile(pattern(400, 300, 3, 5), true));
    struct Case {
        const char* args;
        const char* output;  // the file a run makes, compared with a run with memory; "" none
    } const cases[] = {
        {"load in.sgi out.png", "out.png"},
        {"load bands.sgi out.png --jobs 4", "out.png"},
        {"save in.png out.sgi --rle", "out.sgi"},
        {"info in.sgi", ""},
        {"compare in.sgi in.png", ""},
        {"convert -j 2 -o out batch", "out/a.sgi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        fs::remove_all(path("out"));
        fs::remove(path("out.png")), fs::remove(path("out.sgi"));
        const Ran clean = host(c.args);
        ASSERT_EQ(clean.status, 0) << clean.err;
        const Bytes made = *c.output ? read(c.output) : Bytes();
        int wrong = 0;
        long n = 1;
        for (;; ++n) {
            fs::remove_all(path("out"));
            fs::remove(path("out.png")), fs::remove(path("out.sgi")), fs::remove(path("failed"));
            // A run that waits for ever fails as the timeout's 124.
            Ran r = shell("timeout 20 env SGI_TEST_FAIL_ALLOCATIONS=" + std::to_string(n) +
                          ":@main,libhostkernel,libsgifilter SGI_TEST_FAILED_ALLOCATIONS=failed LD_PRELOAD=" +
                          FAILING_MALLOC + " " + kHost + " " + c.args);
            const std::string failed = slurp(path("failed"));
            bool right;
            if (r.status == 0) {
                right = !*c.output || read(c.output) == made;
            } else {
                // Every line a warning or the words for memory, one of them at least.
                std::istringstream lines(r.err);
                int memory = 0, other = 0;
                for (std::string line; std::getline(lines, line);) {
                    if (contains(line, "out of memory") || contains(line, "Cannot allocate memory")) ++memory;
                    else if (!contains(line, ": warning: ")) ++other;
                }
                right = r.status == 1 && memory > 0 && other == 0;
            }
            if (!right) {
                ADD_FAILURE() << "allocations failing from number " << n << " on: exit " << r.status << "\n" << r.err;
                if (++wrong == 5) break;
            }
            if (failed == "0\n") break;  // none failed: nothing further to try
            ASSERT_LT(n, 2000) << "still failing";
        }
        EXPECT_GT(n, 20) << "the allocations of a run were reached";
    }
}
#endif

#if CLI_POSIX_SHELL
TEST_F(Cli, WhatCannotReachStandardOutputFailsTheRun) {
    write("a.sgi", sgiFile(pattern(6, 4, 3, 3), false));
    for (const char* command : {"convert -o out a.sgi", "info a.sgi", "info --json a.sgi", "compare a.sgi a.sgi",
                                "--version"}) {
        Ran r = host(std::string(command) + " > /dev/full");
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_TRUE(contains(r.err, "sgihost: cannot write to standard output: No space left on device"))
            << command << "\n" << r.err;
    }
}

// Names need not be UTF-8: JSON escapes each byte that is not, so that the
// output stays JSON and the name can be had back.
TEST_F(Cli, InfoJsonEscapesNamesThatAreNotUtf8) {
    const Bytes file = sgiFile(pattern(3, 2, 1), false);
    const std::string names[] = {"bad\xff" "name.sgi", "caf\xc3\xa9.sgi", "half\xe2\x82.sgi", "quote\"\\.sgi"};
    for (const std::string& name : names) write(name, file);
    Ran r = host("info --json '" + names[0] + "' '" + names[1] + "' '" + names[2] + "' '" + names[3] + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    write("info.json", r.out);
    Ran parsed = shell("/usr/bin/python3 -c 'import json, os, sys\n"
                       "for line in open(\"info.json\"):\n"
                       "    d = json.loads(line)\n"
                       "    print(os.fsencode(d[\"file\"]).hex(), d[\"ok\"], d[\"width\"])'");
    ASSERT_EQ(parsed.status, 0) << parsed.err;
    std::string expected;
    for (const std::string& name : names) {
        for (unsigned char c : name) {
            char hex[3];
            snprintf(hex, sizeof hex, "%02x", c);
            expected += hex;
        }
        expected += " True 3\n";
    }
    EXPECT_EQ(parsed.out, expected);
}

#endif

}  // namespace
