// The host side of dvol_put and dvol_get against links: a destination that
// is a link is refused, and a folder of the tree swapped for a link to an
// outside folder while a copy runs is never followed, however the swap
// falls: the tools reach every folder below the top through the descriptor
// of its parent, one name at a time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "folders.h"
#include "process.h"
#include "served.h"

namespace {

// Names that the volume takes: f00 ... f39.
std::string numbered(int i) { return (i < 10 ? "f0" : "f") + std::to_string(i); }

constexpr int FILES = 40;
constexpr int ROUNDS = 50;
// The outside folder's files hold this and nothing else, so that a byte
// of theirs in the volume is found by its text.
const std::string SECRET = "outside-secret!";

std::string secret_bytes(size_t n) {
    std::string s;
    while (s.size() < n) s += SECRET;
    return s.substr(0, n);
}

// Fills folder with FILES files of size bytes, each made of fill.
void fill_folder(const std::string &folder, size_t size, const std::string &fill) {
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    for (int i = 0; i < FILES; i++) write_file(folder + "/" + numbered(i), fill.substr(0, size));
}

// Swaps the folder at path for a link to target and back, for as long as
// the test runs, whenever the folder is there: a thread of the test.
struct Swapper {
    std::atomic<bool> done{false};
    std::atomic<int> swaps{0};
    std::thread worker;
    // path() is asked again at each turn: the folder of the current round
    template <typename Path>
    Swapper(Path path, std::string target) {
        worker = std::thread([this, path, target] {
            // the folder and the link take turns of about the time of a
            // few files' copy, so that the swaps fall between the copy's
            // look at a folder and its use of it, in every round
            while (!done.load()) {
                std::this_thread::sleep_for(std::chrono::microseconds(150));
                const std::string p = path();
                const std::string aside = p + ".aside";
                if (rename(p.c_str(), aside.c_str()) != 0) continue;
                if (symlink(target.c_str(), p.c_str()) == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(150));
                    unlink(p.c_str());
                }
                rename(aside.c_str(), p.c_str());
                swaps++;
            }
        });
    }
    ~Swapper() {
        done = true;
        worker.join();
    }
};

bool image_holds(const Served &s, const std::string &text) {
    return read_file(s.dir.file("vol.img")).find(text) != std::string::npos;
}

TEST(HostLinks, APutNeverSendsAFileFromOutsideItsTree) {
    Served s(4096, 4096);
    ASSERT_TRUE(s.up);
    const std::string inside(4096, 'i');
    ASSERT_EQ(mkdir(s.dir.file("src").c_str(), 0755), 0);
    fill_folder(s.dir.file("src/sub"), 4096, inside);
    fill_folder(s.dir.file("outside"), 4096, secret_bytes(4096));
    for (const char *f : {"outside/f00", "outside/f01"}) chmod(s.dir.file(f).c_str(), 0600);
    {
        Swapper swap([&] { return s.dir.file("src/sub"); }, s.dir.file("outside"));
        for (int round = 0; round < ROUNDS; round++) {
            const RunResult r = s.tool("dvol_put", {"-r", "src", "/r" + std::to_string(round)});
            // a refusal of a link, a folder gone or a file gone is the race's
            // fair outcome; a crash or a hang is not
            ASSERT_TRUE(r.status == 0 || r.status == 1) << r.err;
        }
    }
    EXPECT_FALSE(image_holds(s, SECRET));
}

TEST(HostLinks, AGetNeverCreatesAFileOutsideItsDestination) {
    Served s(4096, 4096);
    ASSERT_TRUE(s.up);
    ASSERT_EQ(mkdir(s.dir.file("src").c_str(), 0755), 0);
    fill_folder(s.dir.file("src/sub"), 4096, std::string(4096, 'i'));
    ASSERT_EQ(s.tool("dvol_put", {"-r", "src", "/t"}).status, 0);
    ASSERT_EQ(mkdir(s.dir.file("outside").c_str(), 0755), 0);
    std::atomic<int> round{0};
    {
        Swapper swap([&] { return s.dir.file("out" + std::to_string(round.load()) + "/sub"); },
                     s.dir.file("outside"));
        for (; round < ROUNDS; round++) {
            const RunResult r = s.tool("dvol_get", {"-r", "/t", "out" + std::to_string(round)});
            ASSERT_TRUE(r.status == 0 || r.status == 1) << r.err;
        }
    }
    EXPECT_EQ(folder_names(s.dir.file("outside")), std::vector<std::string>{});
}

TEST(HostLinks, ADestinationThatIsALinkIsRefused) {
    Served s;
    ASSERT_TRUE(s.up);
    write_file(s.dir.file("in"), "bytes");
    ASSERT_EQ(s.tool("dvol_put", {"in", "/x"}).status, 0);
    ASSERT_EQ(mkdir(s.dir.file("real").c_str(), 0755), 0);
    ASSERT_EQ(symlink("real", s.dir.file("linkdir").c_str()), 0);
    for (const char *dest : {"linkdir", "linkdir/", "linkdir//"}) {
        const RunResult r = s.tool("dvol_get", {"/x", dest});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "dvol_get: 0 files, 0 directories, 0 bytes copied, 1 skipped\n");
        EXPECT_EQ(r.err, "dvol_get: skipped /x: linkdir is a symbolic link, not followed\n");
    }
    // several sources, and -r -f, are refused the same way
    const RunResult r = s.tool("dvol_get", {"-r", "-f", "/x", "/", "linkdir"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "dvol_get: skipped /x: linkdir is a symbolic link, not followed\n"
              "dvol_get: skipped /: linkdir is a symbolic link, not followed\n");
    EXPECT_FALSE(file_exists(s.dir.file("real/x")));
}

}  // namespace
