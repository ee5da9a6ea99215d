// Runs that end before any reply: usage errors, refused numbers and a
// missing server. They use the test builds whose connect attempts follow
// one another at once, so an attempted connection would show as the
// connection text on standard error instead of a long wait.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <tuple>
#include <vector>

#include "on_terminal.h"
#include "process.h"
#include "served.h"
#include "tempdir.h"

namespace {

std::string no_pause(const std::string &tool) { return std::string(TEST_TOOLS_DIR) + "/" + tool; }

RunResult run_tool(const TempDir &dir, const std::string &tool,
                   const std::vector<std::string> &args) {
    std::vector<std::string> argv{no_pause(tool)};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, dir.path);
}

struct Refusal {
    std::string tool;
    std::vector<std::string> args;
    std::string err;  // exactly what the tool writes; "" for a silent exit
};

const Refusal refusals[] = {
    {"dvol_mkdir", {}, "dvol_mkdir: errore non e' stato passato alcun nome per la cartella da creare\n"},
    {"dvol_mkfile", {}, "dvol_mkfile: errore non e' stato passato il nome del il file da creare\n"},
    {"dvol_ls", {}, "dvol_ls: errore nome cartella su cui listare mancante\n"},
    {"dvol_append", {}, "dvol_append: errore non e' stato passato il nome del file\n"},
    {"dvol_append", {"/f"}, "dvol_append: errore non e' stato passato il testo da aggiungere al file\n"},
    {"dvol_read", {}, "dvol_read: error too few arguments\n"},
    {"dvol_read", {"/f", "0"}, "dvol_read: error too few arguments\n"},
    {"dvol_cp", {}, "dvol_cp: errore argomenti insufficenti\n./dvol_cp file_src file_dest\n"},
    {"dvol_cp", {"/a"}, "dvol_cp: errore argomenti insufficenti\n./dvol_cp file_src file_dest\n"},
    // the read tool checks its numbers before it builds its request
    {"dvol_read", {"/f", "x", "5"}, "dvol_read: No digits were found (offset)\n"},
    {"dvol_read", {"/f", "", "5"}, "dvol_read: No digits were found (offset)\n"},
    {"dvol_read", {"/f", "-1", "5"}, "dvol_read: error negative offset number\n"},
    {"dvol_read", {"/f", "2147483648", "5"}, "dvol_read: error negative offset number\n"},
    {"dvol_read", {"/f", "6", "x"}, "dvol_read: No digits were found (len)\n"},
    {"dvol_read", {"/f", "6", "0"}, "dvol_read: error in len number\n"},
    {"dvol_read", {"/f", "6", "-5"}, "dvol_read: error in len number\n"},
    {"dvol_read", {"/f", "6", "2147483648"}, "dvol_read: error in len number\n"},
    {"dvol_read", {"/f", "6", "4294967296"}, "dvol_read: error in len number\n"},
    // the offset is checked first, so a bad length behind it is not reached
    {"dvol_read", {"/f", "x", "0"}, "dvol_read: No digits were found (offset)\n"},
    // a path of the volume begins with "/": said before any connection
    {"dvol_mkdir", {"docs"}, "dvol_mkdir: the path must begin with /: docs\n"},
    {"dvol_mkfile", {""}, "dvol_mkfile: the path must begin with /: \n"},
    {"dvol_ls", {"./"}, "dvol_ls: the path must begin with /: ./\n"},
    {"dvol_append", {"f", "text"}, "dvol_append: the path must begin with /: f\n"},
    {"dvol_read", {"f", "0", "5"}, "dvol_read: the path must begin with /: f\n"},
    {"dvol_cp", {"a", "/b"}, "dvol_cp: the path must begin with /: a\n"},
    {"dvol_cp", {"/a", "b"}, "dvol_cp: the path must begin with /: b\n"},
    // and help is asked for as the first argument alone
    {"dvol_cp", {"/a", "-h"}, "dvol_cp: the path must begin with /: -h\n"},
    // the path is checked before the numbers
    {"dvol_read", {"f", "x", "5"}, "dvol_read: the path must begin with /: f\n"},
    // beyond 64 bits: recorded, nothing printed
    {"dvol_read", {"/f", "99999999999999999999", "5"}, ""},
    {"dvol_read", {"/f", "-99999999999999999999", "5"}, ""},
    {"dvol_read", {"/f", "6", "99999999999999999999"}, ""},
};

void PrintTo(const Refusal &c, std::ostream *os) {
    *os << c.tool;
    for (const std::string &a : c.args) *os << " '" << a << "'";
}

class RefusedBeforeConnecting : public testing::TestWithParam<Refusal> {};

TEST_P(RefusedBeforeConnecting, ExitsOneWithItsTextOnly) {
    const Refusal &c = GetParam();
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    RunResult r = run_tool(dir, c.tool, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Tools, RefusedBeforeConnecting, testing::ValuesIn(refusals));

struct Valid {
    std::string tool;
    std::vector<std::string> args;
};

const Valid valid_runs[] = {
    {"dvol_mkdir", {"/d"}},       {"dvol_mkfile", {"/f"}},
    {"dvol_ls", {"/"}},           {"dvol_append", {"/f", "hello"}},
    {"dvol_read", {"/f", "0", "5"}}, {"dvol_cp", {"/a", "/b"}},
    {"dvol_sync", {}},
    // help is asked for as the first argument alone: here it is the text
    {"dvol_append", {"/f", "--help"}},
};

void PrintTo(const Valid &v, std::ostream *os) {
    *os << v.tool;
    for (const std::string &a : v.args) *os << " '" << a << "'";
}

// With tmp/ but nothing listening, and with no tmp/ at all: every connect
// attempt fails and the tool says so, naming the socket it looked for.
class ToolsNoServer : public testing::TestWithParam<std::tuple<bool, Valid>> {};

TEST_P(ToolsNoServer, EveryToolReportsTheFailedConnection) {
    const auto &[with_tmp, v] = GetParam();
    TempDir dir;
    if (with_tmp) {
        ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    }
    RunResult r = run_tool(dir, v.tool, v.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, no_server_text(v.tool, dir.path));
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolsNoServer,
                         testing::Combine(testing::Bool(), testing::ValuesIn(valid_runs)),
                         [](const testing::TestParamInfo<std::tuple<bool, Valid>> &i) {
                             return std::get<1>(i.param).tool +
                                    (std::get<0>(i.param) ? "_with_tmp_" : "_without_tmp_") +
                                    std::to_string(i.index);
                         });

// On a terminal, where someone waits, the tool first says once what for,
// where and how long; the connection then fails as piped.
class ToolsWaitOnATerminal : public testing::TestWithParam<Valid> {};

TEST_P(ToolsWaitOnATerminal, SayOnceHowLongTheyWait) {
    const Valid &v = GetParam();
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    std::vector<std::string> argv{no_pause(v.tool)};
    argv.insert(argv.end(), v.args.begin(), v.args.end());
    const RunResult r = run_on_terminal(argv, dir.path, STDERR_FILENO);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string sock = real_path(dir.path) + "/tmp/dvolsock";
    EXPECT_EQ(r.err, v.tool + ": waiting up to 127 s for the server at " + sock + "\n" +
                         no_server_text(v.tool, dir.path));
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolsWaitOnATerminal, testing::ValuesIn(valid_runs));

}  // namespace
