// Damaged images through all three programs: dvol_fsck's exact report, the
// server's refusal at start (one line, status 253, the image untouched),
// and dvol_fsck --repair, whose changes leave an image that checks sound,
// that the server serves, and whose sound files keep their bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>

#include "base.h"
#include "image.h"
#include "named.h"
#include "process.h"
#include "tempdir.h"

namespace {

using Damage = std::function<void(std::string &)>;

std::string summary(int d, int f, int bytes, int used, int free_blocks, int lost) {
    return "dvol_fsck: v.img: " + std::to_string(d) + " directories, " + std::to_string(f) +
           " files, " + std::to_string(bytes) + " bytes in files, " + std::to_string(used) +
           " blocks used, " + std::to_string(free_blocks) + " free, " + std::to_string(lost) +
           " lost\n";
}

const std::string SOUND_BASE = summary(3, 6, 205, 7, 9, 0);

// Entry pos of block b rewritten by change.
Damage edit(uint32_t b, uint32_t pos, std::function<void(dir_entry &)> change) {
    return [=](std::string &img) {
        const uint64_t off = slot_at(img, b, pos);
        dir_entry e = entry_at(img, off);
        change(e);
        put_entry(img, off, e);
    };
}

Damage rename_to(uint32_t b, uint32_t pos, std::string name) {
    return edit(b, pos, [=](dir_entry &e) {
        memset(e.name, 0, sizeof e.name);
        memcpy(e.name, name.data(), std::min(name.size(), sizeof e.name));
    });
}

Damage link(uint32_t b, uint32_t to) {
    return [=](std::string &img) { put_u32(img, fat_at(b), to); };
}

Damage both(Damage a, Damage b) {
    return [=](std::string &img) {
        a(img);
        b(img);
    };
}

// A directory entry that names the root's block.
Damage names_root(uint32_t b, uint32_t pos) {
    return edit(b, pos, [](dir_entry &e) {
        e.attr = SUB_ENTRY;
        e.index = 0;
        e.len = 40;
    });
}

struct File {
    const char *path;
    std::string bytes;
};

const File F{"/d/f", std::string(200, 'f')};
const File G{"/g", "hello"};

struct Case {
    const char *name;
    Damage damage;
    std::string problems;  // dvol_fsck's lines before its summary
    std::string fsck_summary;
    std::string refusal;   // what the server names after "v.img is damaged: "
    std::string changes;   // --repair's lines before its count of changes
    int change_count;
    std::string repaired;  // the summary after the repair
    std::vector<File> kept;
};

class Damaged : public ::testing::TestWithParam<Case> {
  protected:
    TempDir dir;
    std::string path = dir.file("v.img");
    std::string img;

    void SetUp() override {
        ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
        ASSERT_TRUE(make_base(path));
        img = read_file(path);
        GetParam().damage(img);
        write_file(path, img);
    }
};

TEST_P(Damaged, CheckReportsExactly) {
    const Case &c = GetParam();
    const RunResult r = run({bin("dvol_fsck"), "v.img"}, dir.path);
    EXPECT_EQ(r.out, c.problems + c.fsck_summary);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
}

TEST_P(Damaged, ServerRefusesInOneLine) {
    const RunResult r = run({bin("server"), "v.img"}, dir.path);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "server: v.img is damaged: " + GetParam().refusal +
                         "; run dvol_fsck --repair v.img\n");
    EXPECT_EQ(r.status, 253);
    EXPECT_FALSE(file_exists(dir.file("tmp/dvolsock")));
    EXPECT_EQ(read_file(path), img) << "the refused start changed the image";
}

TEST_P(Damaged, RepairLeavesASoundServedImage) {
    const Case &c = GetParam();
    const RunResult r = run({bin("dvol_fsck"), "--repair", "v.img"}, dir.path);
    EXPECT_EQ(r.out, c.changes + "dvol_fsck: v.img: " + std::to_string(c.change_count) +
                         (c.change_count == 1 ? " change" : " changes") + " made\n" +
                         c.repaired);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    const RunResult again = run({bin("dvol_fsck"), "v.img"}, dir.path);
    EXPECT_EQ(again.out, c.repaired);
    EXPECT_EQ(again.status, 0);
    // a second repair finds nothing to change
    const RunResult twice = run({bin("dvol_fsck"), "--repair", "v.img"}, dir.path);
    EXPECT_EQ(twice.out, "dvol_fsck: v.img: 0 changes made\n" + c.repaired);

    {
        Mounted m(path);
        ASSERT_TRUE(m.ok());
        for (const File &f : c.kept) {
            std::string got(f.bytes.size() + 8, '\0');
            const int n = fat_read(&m.dev, &m.ctrl, f.path, 0, int(got.size()), got.data());
            ASSERT_EQ(n, int(f.bytes.size())) << f.path;
            EXPECT_EQ(got.substr(0, size_t(n)), f.bytes) << f.path;
        }
    }
    Child server;
    ASSERT_TRUE(start_server(&server, dir.path, "v.img"));
    signal_child(server, SIGINT);
    wait_child(server);
}

const Case CASES[] = {
    {"slash_in_name", rename_to(0, 3, "../x"),
     "dvol_fsck: /: block 0: entry 3: name '..\\x2fx' holds a '/'\n", SOUND_BASE,
     "/: block 0: entry 3: name '..\\x2fx' holds a '/'",
     "dvol_fsck: /: entry 3: name '..\\x2fx' changed to 'bad1'\n", 1, SOUND_BASE,
     {F, {"/bad1", "hello"}}},
};

INSTANTIATE_TEST_SUITE_P(Images, Damaged, ::testing::ValuesIn(CASES), NamedCase{});

}  // namespace
