// Where a tool looks for its server: $DVOL_DIR/tmp/dvolsock when DVOL_DIR
// names the server's folder, ./tmp/dvolsock otherwise; what it says when
// nothing answers there, when the path is too long, when the socket there
// is not to be trusted, and when the socket refuses its user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fake_peer.h"
#include "named.h"
#include "on_terminal.h"
#include "process.h"
#include "served.h"
#include "tempdir.h"

using namespace std::string_literals;

namespace {

std::string test_tool(const std::string &tool) { return std::string(TEST_TOOLS_DIR) + "/" + tool; }

// argv run with DVOL_DIR set to dvol_dir in the environment.
std::vector<std::string> with_dvol_dir(const std::string &dvol_dir,
                                       const std::vector<std::string> &argv) {
    std::vector<std::string> all{"/usr/bin/env", "DVOL_DIR=" + dvol_dir};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

std::string base_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// How DVOL_DIR names the server's folder, as seen from another folder
// beside it (both lie in the same folder of temporary folders).
struct Naming {
    const char *name;
    std::string (*dvol_dir)(const std::string &server_folder);
};

const Naming namings[] = {
    {"absolute", [](const std::string &f) { return f; }},
    {"absolute_with_a_trailing_slash", [](const std::string &f) { return f + "/"; }},
    {"relative_to_the_working_directory", [](const std::string &f) { return "../" + base_name(f); }},
};

class ServerFolder : public testing::TestWithParam<Naming> {};

TEST_P(ServerFolder, AToolRunElsewhereReachesTheServerThatDvolDirNames) {
    Served s;
    ASSERT_TRUE(s.up);
    TempDir elsewhere;  // no tmp/ of its own
    const std::string dvol_dir = GetParam().dvol_dir(s.dir.path);
    expect_success(run(with_dvol_dir(dvol_dir, {bin("dvol_mkdir"), "/docs"}), elsewhere.path),
                   "dvol_mkdir: /docs created!\n");
    expect_success(run(with_dvol_dir(dvol_dir, {bin("dvol_ls"), "/"}), elsewhere.path),
                   "dvol_ls: listing /\n .\t..\tdocs\n");
    // a refusal is explained over the same socket
    expect_refusal(run(with_dvol_dir(dvol_dir, {bin("dvol_mkdir"), "/docs"}), elsewhere.path),
                   "dvol_mkdir: /docs: a directory of that name exists\n");
    EXPECT_EQ(s.server_err(), "Error File/Directory Already Exists \n");
}

INSTANTIATE_TEST_SUITE_P(DvolDir, ServerFolder, testing::ValuesIn(namings), NamedCase{});

// An empty DVOL_DIR names no folder: the working directory's socket, as
// without it.
TEST(ServerFolderEmpty, AnEmptyDvolDirIsTheWorkingDirectory) {
    Served s;
    ASSERT_TRUE(s.up);
    expect_success(run(with_dvol_dir("", {bin("dvol_ls"), "/"}), s.dir.path),
                   "dvol_ls: listing /\n .\t..\n");
}

// Nothing answers in the folder named: the last line names the socket
// looked for there, and on a terminal the waiting line says it first.
TEST(ServerFolderMissing, TheLinesNameTheSocketInTheFolderNamed) {
    TempDir here, there;
    ASSERT_EQ(mkdir(there.file("tmp").c_str(), 0755), 0);
    const std::string sock = real_path(there.path) + "/tmp/dvolsock";
    const RunResult piped = run(with_dvol_dir(there.path, {test_tool("dvol_ls"), "/"}), here.path);
    expect_refusal(piped, no_server_text("dvol_ls", there.path));
    const RunResult shown = run_on_terminal(
        with_dvol_dir(there.path, {test_tool("dvol_sync")}), here.path, STDERR_FILENO);
    EXPECT_EQ(shown.status, 1);
    EXPECT_EQ(shown.out, "");
    EXPECT_EQ(shown.err, "dvol_sync: waiting up to 127 s for the server at " + sock + "\n" +
                             no_server_text("dvol_sync", there.path));
    // relative, it is named from the working directory
    const RunResult relative =
        run(with_dvol_dir("../" + base_name(there.path), {test_tool("dvol_ls"), "/"}), here.path);
    expect_refusal(relative, "dvol_ls: Errore nella apertura del socket di comunicazione (no server at " +
                                 real_path(here.path) + "/../" + base_name(there.path) +
                                 "/tmp/dvolsock)\n");
}

// A socket path over the 108 bytes of an AF_UNIX address: the tool's text
// for it, before any attempt.
TEST(ServerFolderLong, AnOverlongDvolDirIsAPathTooLong) {
    TempDir here;
    const std::string folder = "/" + std::string(100, 'd');
    expect_refusal(run(with_dvol_dir(folder, {test_tool("dvol_ls"), "/"}), here.path),
                   "dvol_ls: Error Path Too Long (exceeding UNIX_PATH_MAX)\n");
    // 95 bytes of folder and 13 of /tmp/dvolsock fill the address exactly:
    // the tool then only finds no server there
    const std::string exact = "/" + std::string(94, 'd');
    expect_refusal(run(with_dvol_dir(exact, {test_tool("dvol_ls"), "/"}), here.path),
                   "dvol_ls: Errore nella apertura del socket di comunicazione (no server at " +
                       exact + "/tmp/dvolsock)\n");
}

// The checks of tmp/ apply to the one under DVOL_DIR, named as the tool
// found it.
TEST(ServerFolderTrust, ATmpOpenToOthersUnderDvolDirIsRefused) {
    TempDir here, there;
    ASSERT_EQ(mkdir(there.file("tmp").c_str(), 0755), 0);
    FakePeer peer(there.path, {frame('0', ".\t..")});
    ASSERT_TRUE(peer.worker.joinable());
    ASSERT_EQ(chmod(there.file("tmp").c_str(), 0777), 0);
    const RunResult r = run(with_dvol_dir(there.path, {bin("dvol_ls"), "/"}), here.path);
    peer.finish();
    expect_refusal(r, "dvol_ls: " + there.path +
                          "/tmp may be written by others (mode 0777) and has no sticky bit: "
                          "refused\n");
}

// A user whom the socket's mode refuses: connect fails with EACCES, which
// no retry mends, and the tool says so at once. Root passes every mode, so
// the tool runs as another user (setpriv); the test builds, whose retries
// do not pause, would otherwise end with the no-server line.
const std::string SETPRIV = "/usr/bin/setpriv";
const std::string DENIED =
    ": permission denied: ask the server's owner to share its group, see docs/reliability.md\n";

struct Denied {
    const char *name;
    bool on_terminal;
};

class ServerFolderDenied : public testing::TestWithParam<Denied> {};

TEST_P(ServerFolderDenied, ASocketThatRefusesTheUserIsSaidAtOnce) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
    if (access(SETPRIV.c_str(), X_OK) != 0) GTEST_SKIP() << SETPRIV << " is not there";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    FakePeer peer(dir.path, {frame('0', "")});
    ASSERT_TRUE(peer.worker.joinable());
    ASSERT_EQ(chmod(dir.file("tmp/dvolsock").c_str(), 0700), 0);
    const std::vector<std::string> argv{SETPRIV, "--reuid=65534", "--regid=65534",
                                        "--clear-groups", test_tool("dvol_sync")};
    const RunResult r = GetParam().on_terminal ? run_on_terminal(argv, dir.path, STDERR_FILENO)
                                               : run(argv, dir.path);
    peer.finish();
    EXPECT_TRUE(peer.requests.empty());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dvol_sync" + DENIED);
}

INSTANTIATE_TEST_SUITE_P(Modes, ServerFolderDenied,
                         testing::Values(Denied{"piped", false}, Denied{"on_a_terminal", true}),
                         NamedCase{});

}  // namespace
