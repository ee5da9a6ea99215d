// What every program answers to -h, --help and --version: its usage line,
// the exit statuses that README's Programs table gives, where it finds the
// server, and the version line, each exactly.
#include <gtest/gtest.h>

#include <string>

#include "named.h"
#include "process.h"
#include "tempdir.h"

namespace {

// The size of a string literal counts its terminating 0, so an empty version has size 1 and stops
// the build here rather than at a failed comparison.
static_assert(sizeof DVOL_VERSION > 1, "CMake's PROJECT_VERSION");

// One row of expectations. name serves twice, as the binary that bin() looks up and as the first
// word of the version line.
struct Program {
    const char *name;
    std::string usage;     // the first line
    std::string statuses;  // the body of "Exit status:"
    bool served;           // its "Server:" names ./tmp/dvolsock
};

// The result must match a help section byte for byte, two-space indent and final newline included:
// "created" gives "  0  created\n  1  otherwise\n".
std::string tool_statuses(const std::string &success) {
    return "  0  " + success + "\n  1  otherwise\n";
}
// Stays above the table that copies it, since objects in one source file are initialised in the
// order of their definitions.
const std::string COPY_STATUSES =
    "  0  everything copied\n  1  anything refused or failed\n  2  a wrong command line\n";

// usage has no newline at its end, while statuses ends in one, because the two are cut out of the
// output in different ways. The dvol_mount row exists only in builds that define DVOL_HAS_MOUNT,
// so elsewhere that program is not run.
const Program programs[] = {
    {"dvol_mkdir", "Usage: dvol_mkdir PATH", tool_statuses("created"), true},
    {"dvol_mkfile", "Usage: dvol_mkfile PATH", tool_statuses("created"), true},
    {"dvol_ls", "Usage: dvol_ls [-l] [-R] PATH", tool_statuses("listed"), true},
    {"dvol_append", "Usage: dvol_append PATH TEXT", tool_statuses("appended"), true},
    {"dvol_read", "Usage: dvol_read PATH OFFSET LENGTH",
     "  0  bytes printed\n  1  otherwise (also when nothing lies in the range)\n", true},
    {"dvol_cp", "Usage: dvol_cp SOURCE DESTINATION", tool_statuses("copied"), true},
    {"dvol_sync", "Usage: dvol_sync",
     tool_statuses("everything the server has acknowledged is on the disk"), true},
    {"dvol_put", "Usage: dvol_put [-r] [-a] [-q] [--shorten] HOSTFILE... DEST", COPY_STATUSES,
     true},
    {"dvol_get", "Usage: dvol_get [-r] [-f] [-q] SOURCE... HOSTDEST", COPY_STATUSES, true},
    {"server",
     "Usage: server [--sync full|ordered|off] [--max-body BYTES] [--max-bodies BYTES] "
     "[--frame-timeout SECONDS] "
     "[--idle-timeout SECONDS] IMAGE",
     "  1    after an orderly stop (SIGINT, SIGTERM), for a wrong option and for\n"
     "       most start-up failures\n"
     "  3    another server holds the image\n"
     "  4    another server answers on ./tmp/dvolsock\n"
     "  5    ./tmp is not a folder, belongs to neither the server's user nor root,\n"
     "       or may be written by others without its sticky bit\n"
     "  253  the image's header or FAT cannot be read, or its tree or FAT is\n"
     "       damaged (one line names the first damage; dvol_fsck --repair)\n"
     "  255  the FAT cannot be held in memory or the socket cannot be created\n"
     "       (no tmp folder, say)\n",
     true},
    {"dvol_create", "Usage: dvol_create IMAGE BLOCKS BLOCK_SIZE",
     "  0    created\n  248  bad block size\n  1    otherwise\n", false},
    {"dvol_fsck", "Usage: dvol_fsck [--repair] IMAGE",
     "  0  sound (lost space allowed); with --repair: sound now\n"
     "  1  damage found; with --repair: damage left that cannot be mended\n"
     "  2  image unreadable\n"
     "  3  --repair: a server holds the image, nothing changed\n",
     false},
    {"dvol_info", "Usage: dvol_info IMAGE [PATH]", "  0  shown\n  1  image or path unreadable\n",
     false},
#ifdef DVOL_HAS_MOUNT
    {"dvol_mount", "Usage: dvol_mount [-f] [-o OPTIONS] MOUNTPOINT",
     "  0  mounted (with -f: once unmounted again, or ended by SIGINT, SIGTERM or\n"
     "     SIGHUP, which unmount it)\n"
     "  1  socket path too long, a socket that is not the server's, or arguments\n"
     "     unreadable\n"
     "  2  no mount point\n"
     "  3  an unknown option, a bad value of -o uid=, gid= or a mask, or an\n"
     "     option that sets what the kernel keeps (attr_timeout=, entry_timeout=,\n"
     "     negative_timeout=, ac_attr_timeout=, kernel_cache, auto_cache,\n"
     "     noauto_cache, writeback_cache): the mount settles that itself\n"
     "  4  the mount failed: a mount point that is missing or not a directory\n"
     "     (said in one line), or one that FUSE or the kernel refused\n"
     "  8  no server answers at ./tmp/dvolsock\n",
     true},
#endif
};

// The body of the section under heading ("Exit status"): up to the next
// blank line or the end; "" when there is none.
std::string section(const std::string &out, const std::string &heading) {
    // The leading newline ties the heading to the start of a line, so the same words in the middle
    // of a sentence do not match. A heading on the very first line of the output is not found
    // either.
    const std::string head = "\n" + heading + ":\n";
    const size_t at = out.find(head);
    if (at == std::string::npos) return "";
    const size_t begin = at + head.size();
    const size_t end = out.find("\n\n", begin);
    // The + 1 keeps the newline that ends the last body line and drops the blank one. In
    // "U\n\nServer:\n  x\n\n" the body begins at 11 and the blank line is found at 14, so 14 + 1 -
    // 11 = 4 characters come back: "  x\n".
    return out.substr(begin, end == std::string::npos ? std::string::npos : end + 1 - begin);
}

// The program runs in a directory of its own with no server started for it, so its help and
// version must not depend on one. The result is returned by value and outlives the directory.
RunResult run_program(const Program &p, const std::string &arg) {
    TempDir dir;
    return run({bin(p.name), arg}, dir.path);
}

// Carries no state: the fixture only hands a table row to the tests, and both TEST_P bodies run
// once for each row.
class Help : public testing::TestWithParam<Program> {};

TEST_P(Help, PrintsItsUsageAndExitsZero) {
    const Program &p = GetParam();
    const RunResult r = run_program(p, "--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Without a newline find() gives npos and substr() takes the whole output, so a usage line
    // that is not ended still compares cleanly.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), p.usage);
    EXPECT_EQ(section(r.out, "Exit status"), p.statuses);
    EXPECT_NE(r.out.find("\nOptions:\n"), std::string::npos);
    // The two options must stand next to each other, in this order and with this spacing. The
    // leading newline makes the first of them start a line.
    EXPECT_NE(r.out.find("\n  -h, --help     print this help and exit 0\n"
                         "      --version  print the version and exit 0\n"),
              std::string::npos);
    // Compares two truth values, so it also fails when a program that needs no server names the
    // socket. A missing section reads as "" and counts as not naming it.
    EXPECT_EQ(section(r.out, "Server").find("./tmp/dvolsock") != std::string::npos, p.served);
    // -h is the same question
    const RunResult h = run_program(p, "-h");
    EXPECT_EQ(h.status, 0);
    // Equality with the --help output carries the checks made on that text over to -h, so they are
    // not repeated.
    EXPECT_EQ(h.out, r.out);
}

TEST_P(Help, PrintsItsVersionAndExitsZero) {
    const Program &p = GetParam();
    const RunResult r = run_program(p, "--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // DVOL_VERSION is joined to its neighbours by the compiler, which works only while it is
    // defined as a quoted literal. For dvol_ls the line is "dvol_ls (dvol) ", the version and a
    // newline.
    EXPECT_EQ(r.out, std::string(p.name) + " (dvol) " DVOL_VERSION "\n");
}

// The last argument makes the test names, which gtest wants unique and built from letters, digits
// and underscores; a new row's name has to keep to that.
INSTANTIATE_TEST_SUITE_P(Programs, Help, testing::ValuesIn(programs), NamedCase{});

// Every client tool says the same of its server: where it looks (DVOL_DIR
// included), how long it waits, and how it says a refusal.
TEST(Help, EveryToolSaysWhereItFindsItsServer) {
    // Compared as a whole section, so a changed line break fails as surely as a changed word.
    const std::string server =
        "  The tool connects to ./tmp/dvolsock in the working directory, or to\n"
        "  $DVOL_DIR/tmp/dvolsock when DVOL_DIR names the server's folder. When no\n"
        "  server answers it tries again for up to 127 s (saying so once on a\n"
        "  terminal, with the socket's path), then exits 1 naming the socket it\n"
        "  looked for; a socket that refuses this user (permission denied) is said\n"
        "  at once. Each refusal is said in one line on standard error, the path\n"
        "  and the reason, which the tool asks of the server when the refusal does\n"
        "  not carry it.\n";
    // This list is kept apart from the programs table, and a new client tool belongs in both.
    // server and dvol_mount are left out: their rows only require that the section names the
    // socket.
    for (const char *tool : {"dvol_mkdir", "dvol_mkfile", "dvol_ls", "dvol_append", "dvol_read",
                             "dvol_cp", "dvol_sync", "dvol_put", "dvol_get"}) {
        // The checks in the loop share one source line, so a failure needs the tool's name beside
        // it.
        SCOPED_TRACE(tool);
        const TempDir dir;
        const RunResult r = run({bin(tool), "--help"}, dir.path);
        EXPECT_EQ(section(r.out, "Server"), server);
    }
}

// A help that cannot be written is no success.
TEST(Help, AFullStandardOutputIsAFailure) {
    // The argument after the command string becomes the shell's $0, so the path is never parsed as
    // shell text. exec puts the tool in the shell's place, which makes the status seen here the
    // tool's own. On Linux a write to /dev/full fails as on a full disk, and standard error is
    // left alone to carry the message.
    TempDir dir;
    const RunResult r =
        run({"/bin/sh", "-c", "exec \"$0\" --help >/dev/full", bin("dvol_create")}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dvol_create: cannot write to standard output\n");
}

// The copy tools say what a refusal prints, and what their options do.
TEST(Help, TheCopyToolsSayWhatARefusalPrints) {
    // arguments_end is matched against the tail of its section only, options against the whole of
    // its section.
    struct Copy {
        const char *name;
        std::string arguments_end;  // the last lines of "Arguments:"
        std::string options;
    };
    const Copy copies[] = {
        {"dvol_put",
         "  Each refusal prints one line on standard error, \"dvol_put: skipped\n"
         "  HOSTFILE: REASON\", and the rest is still copied; the last line (on\n"
         "  standard output) counts what was copied and, when anything was, what\n"
         "  was skipped.\n",
         "  -r             copy directories as trees\n"
         "  -a             with -: append to DEST when it exists (it is made when not)\n"
         "  -q             print the last line alone: no refusal line, no short name's\n"
         "                 line, no progress bar\n"
         "      --shorten  give a name over 8 bytes found on the host a short one\n"
         "                 (\"meeting-2024.txt\" -> \"me~1.txt\"), unique in its\n"
         "                 directory, and print \"dvol_put: HOST -> VOLUME\" for it;\n"
         "                 a DEST given, and names with a / or a control byte or\n"
         "                 . or .., are never renamed\n"
         "  -h, --help     print this help and exit 0\n"
         "      --version  print the version and exit 0\n"},
        {"dvol_get",
         "  Each refusal prints one line on standard error, \"dvol_get: skipped\n"
         "  SOURCE: REASON\", and the last line (on standard output) counts what was\n"
         "  copied and, when anything was, what was skipped.\n",
         "  -r             copy directories as trees\n"
         "  -f             write over host files that exist, and into directories\n"
         "  -q             print the last line alone: no refusal line, no progress bar\n"
         "  -h, --help     print this help and exit 0\n"
         "      --version  print the version and exit 0\n"},
    };
    for (const Copy &c : copies) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const RunResult r = run({bin(c.name), "--help"}, dir.path);
        const std::string arguments = section(r.out, "Arguments");
        // Guards the subtraction below: sizes are unsigned, so a section shorter than the expected
        // tail would wrap to a huge offset and substr() would throw. Being an ASSERT, it ends the
        // test and leaves later tools unchecked.
        ASSERT_GE(arguments.size(), c.arguments_end.size());
        // section() stops at the first blank line, so these closing lines must follow the argument
        // list without one.
        EXPECT_EQ(arguments.substr(arguments.size() - c.arguments_end.size()), c.arguments_end);
        EXPECT_EQ(section(r.out, "Options"), c.options);
    }
}

}  // namespace
