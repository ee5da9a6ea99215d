// The manual pages: each one's NAME line says what its program is for, and
// its SEE ALSO names every other program; an install puts the programs and
// the pages under the names they are installed as (the server as
// dvol_server).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "named.h"
#include "process.h"
#include "tempdir.h"

namespace {

struct Page {
    const char *name;  // as installed
    std::string name_line;
};

const Page pages[] = {
    {"dvol_mkdir", "dvol_mkdir \\- make a directory of a dvol volume"},
    {"dvol_mkfile", "dvol_mkfile \\- make an empty file of a dvol volume"},
    {"dvol_ls", "dvol_ls \\- list a directory of a dvol volume"},
    {"dvol_append", "dvol_append \\- append text to a file of a dvol volume"},
    {"dvol_read", "dvol_read \\- print a byte range of a file of a dvol volume"},
    {"dvol_cp", "dvol_cp \\- copy a file of a dvol volume into a new one"},
    {"dvol_sync", "dvol_sync \\- make everything a dvol server has acknowledged durable"},
    {"dvol_put", "dvol_put \\- copy host files and folders into a dvol volume"},
    {"dvol_get", "dvol_get \\- copy files and directories of a dvol volume out to the host"},
    {"dvol_server", "dvol_server \\- serve a dvol volume image to the tools and mounts"},
    {"dvol_create", "dvol_create \\- format a new dvol volume image"},
    {"dvol_fsck", "dvol_fsck \\- check a dvol volume image, or repair it"},
    {"dvol_info", "dvol_info \\- show a dvol volume image: header, space and block map"},
#ifdef DVOL_HAS_MOUNT
    {"dvol_mount", "dvol_mount \\- show a served dvol volume as a file system (FUSE)"},
#endif
};

// The lines of a section of a page, from its .SH line to the next one.
std::vector<std::string> section_of(const std::string &page, const std::string &heading) {
    std::vector<std::string> lines;
    const std::string head = "\n.SH " + heading + "\n";
    size_t at = page.find(head);
    if (at == std::string::npos) return lines;
    at += head.size();
    while (at < page.size() && page.compare(at, 4, ".SH ") != 0) {
        const size_t end = page.find('\n', at);
        lines.push_back(page.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

// What SEE ALSO must hold on the page of name: every other page, sorted.
std::vector<std::string> others_of(const std::string &name) {
    std::vector<std::string> names;
    for (const Page &p : pages)
        if (p.name != name) names.push_back(p.name);
    std::sort(names.begin(), names.end());
    std::vector<std::string> lines;
    for (size_t i = 0; i < names.size(); i++)
        lines.push_back(".BR " + names[i] + " (1)" + (i + 1 < names.size() ? "," : ""));
    return lines;
}

class ManPage : public testing::TestWithParam<Page> {};

TEST_P(ManPage, NamesItsPurposeAndTheOtherPrograms) {
#ifndef DVOL_HAS_MAN
    GTEST_SKIP() << "help2man not found: the manual pages are not made (apt-get install help2man)";
#endif
    const Page &p = GetParam();
    const std::string page = read_file(std::string(MAN_DIR) + "/" + p.name + ".1");
    ASSERT_NE(page, "") << "no page " << p.name << ".1";
    EXPECT_EQ(section_of(page, "NAME"), std::vector<std::string>{p.name_line});
    EXPECT_EQ(section_of(page, "\"SEE ALSO\""), others_of(p.name));
    // the synopsis names the program as installed
    EXPECT_EQ(section_of(page, "SYNOPSIS").at(0), std::string(".B ") + p.name);
}

INSTANTIATE_TEST_SUITE_P(Pages, ManPage, testing::ValuesIn(pages), NamedCase{});

// No page is made under the server's name in the build folder: it would be
// installed beside dvol_server.1 for a program not installed.
TEST(ManPage, NoneForTheBareServerName) {
#ifndef DVOL_HAS_MAN
    GTEST_SKIP() << "help2man not found: the manual pages are not made (apt-get install help2man)";
#endif
    EXPECT_FALSE(file_exists(std::string(MAN_DIR) + "/server.1"));
}

// cmake --install (what make install runs) into a prefix of its own: the
// server as PREFIX/bin/dvol_server, answering to that name, no
// PREFIX/bin/server, and every page in share/man/man1.
TEST(Install, TheServerAsDvolServer) {
    TempDir dir;
    const std::string prefix = dir.file("prefix");
    const RunResult r = run({CMAKE_PROGRAM, "--install", BUILD_DIR, "--prefix", prefix}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(file_exists(prefix + "/bin/server"));
    struct stat st;
    ASSERT_EQ(stat((prefix + "/bin/dvol_server").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);
    for (const Page &p : pages) EXPECT_TRUE(file_exists(prefix + "/bin/" + p.name)) << p.name;

    const RunResult version = run({prefix + "/bin/dvol_server", "--version"}, dir.path);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "dvol_server (dvol) " DVOL_VERSION "\n");
    const RunResult help = run({prefix + "/bin/dvol_server", "--help"}, dir.path);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.substr(0, help.out.find(' ', 7)), "Usage: dvol_server");
    // its own lines keep the name "server", whatever it is installed as
    const RunResult missing = run({prefix + "/bin/dvol_server", "missing.img"}, dir.path);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "server: missing.img: cannot open: No such file or directory\n");

#ifdef DVOL_HAS_MAN
    for (const Page &p : pages)
        EXPECT_TRUE(file_exists(prefix + "/share/man/man1/" + p.name + ".1")) << p.name;
    EXPECT_FALSE(file_exists(prefix + "/share/man/man1/server.1"));
#endif
}

}  // namespace
