// The installed tools against the real server, end to end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "served.h"

namespace {

// Content without zero bytes that differs from one length to the next.
std::string text_of(size_t n) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; i++) s[i] = char('a' + (i * 7 + n) % 26);
    return s;
}

TEST(ToolsServed, OneRequestsRoadAndEveryToolsSuccessLine) {
    Served s;
    ASSERT_TRUE(s.up);
    expect_success(s.tool("dvol_mkdir", {"/docs"}), "dvol_mkdir: /docs created!\n");
    expect_success(s.tool("dvol_mkfile", {"/docs/notes", "ignored"}),
                   "dvol_mkfile: file /docs/notes created \n");
    expect_success(s.tool("dvol_append", {"/docs/notes", "hello"}),
                   "dvol_append: appended \"hello\"\n");
    expect_success(s.tool("dvol_read", {"/docs/notes", "0", "5"}),
                   "dvol_read: read: /docs/notes \"hello\"\n");
    expect_success(s.tool("dvol_ls", {"/docs"}), "dvol_ls: listing /docs\n .\t..\tnotes\n");
    expect_success(s.tool("dvol_cp", {"/docs/notes", "/copy"}), "dvol_cp: /copy written \n");
    expect_success(s.tool("dvol_ls", {"/"}), "dvol_ls: listing /\n .\t..\tdocs\tcopy\n");
    expect_success(s.tool("dvol_read", {"/copy", "0", "100"}),
                   "dvol_read: read: /copy \"hello\"\n");
    EXPECT_EQ(s.server_err(), "");
}

TEST(ToolsServed, RefusedRequestsPrintNothingAndTheServerSaysWhy) {
    Served s;
    ASSERT_TRUE(s.up);
    expect_success(s.tool("dvol_mkdir", {"/docs"}), "dvol_mkdir: /docs created!\n");
    expect_success(s.tool("dvol_mkfile", {"/f"}), "dvol_mkfile: file /f created \n");
    expect_success(s.tool("dvol_append", {"/f", "x"}), "dvol_append: appended \"x\"\n");
    const std::string exists = "Error File/Directory Already Exists \n";
    const std::string missing = "Error No Such File or Directory \n";
    struct Case {
        std::string tool;
        std::vector<std::string> args;
        std::string reason;  // what the server adds to its standard error
    };
    const Case cases[] = {
        {"dvol_mkdir", {"/docs"}, exists},
        {"dvol_mkfile", {"/f"}, exists},
        {"dvol_mkfile", {"/"}, exists},
        {"dvol_mkdir", {"/toolongname"}, "Error Name Too Long (exceeding MAX_LEN_NAME)\n"},
        {"dvol_ls", {"/nosuch"}, missing},
        {"dvol_ls", {"/f"}, missing},
        {"dvol_append", {"/nosuch", "x"}, missing},
        {"dvol_read", {"/nosuch", "0", "1"}, missing},
        {"dvol_read", {"/docs", "0", "1"}, missing},
        // the source as its own destination: refused before anything is read
        {"dvol_cp", {"/f", "/f"}, exists},
        // a relative path is refused without a reason
        {"dvol_mkdir", {"rel"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tool + " " + c.args[0]);
        std::string before = s.server_err();
        expect_silent_failure(s.tool(c.tool, c.args));
        EXPECT_EQ(s.server_err(), before + c.reason);
    }
    // nothing refused has changed the volume
    expect_success(s.tool("dvol_ls", {"/"}), "dvol_ls: listing /\n .\t..\tdocs\tf\n");
    expect_success(s.tool("dvol_read", {"/f", "0", "10"}), "dvol_read: read: /f \"x\"\n");
}

TEST(ToolsServed, AppendOfEmptyTextLeavesTheFileEmpty) {
    Served s;
    ASSERT_TRUE(s.up);
    expect_success(s.tool("dvol_mkfile", {"/e"}), "dvol_mkfile: file /e created \n");
    expect_success(s.tool("dvol_append", {"/e", ""}), "dvol_append: appended \"\"\n");
    // nothing to read: a "0" reply without a body, and no output
    expect_silent_failure(s.tool("dvol_read", {"/e", "0", "1"}));
    EXPECT_EQ(s.server_err(), "");
}

TEST(ToolsServed, ReadNumbersAreNarrowedToThirtyTwoBits) {
    Served s;
    ASSERT_TRUE(s.up);
    expect_success(s.tool("dvol_mkfile", {"/hw"}), "dvol_mkfile: file /hw created \n");
    expect_success(s.tool("dvol_append", {"/hw", "hello world"}),
                   "dvol_append: appended \"hello world\"\n");
    struct Case {
        std::string offset, len;
        std::string got;  // what comes back between the quotation marks
    };
    const Case read_back[] = {
        {"6", "5", "world"},
        {"0", "5", "hello"},
        {"0", "11", "hello world"},
        {"6", "100", "world"},          // shortened at the end of the file
        {"10xyz", "1", "d"},            // digits up to the first other character
        {"6", "5abc", "world"},
        {" 6", "+5", "world"},          // leading blank and sign, as strtol takes them
        {"4294967296", "5", "hello"},   // 2^32 narrows to 0
        {"4294967302", "5", "world"},   // 2^32 + 6 narrows to 6
        {"6", "4294967297", "w"},       // 2^32 + 1 narrows to 1
    };
    for (const Case &c : read_back) {
        SCOPED_TRACE(c.offset + " " + c.len);
        expect_success(s.tool("dvol_read", {"/hw", c.offset, c.len}),
                       "dvol_read: read: /hw \"" + c.got + "\"\n");
    }
    // at and past the end: a "0" reply without a body, and no output
    for (const char *offset : {"11", "12", "2147483647"}) {
        SCOPED_TRACE(offset);
        expect_silent_failure(s.tool("dvol_read", {"/hw", offset, "1"}));
    }
    EXPECT_EQ(s.server_err(), "");
}

TEST(ToolsServed, CopyIsByteForByteAcrossPieces) {
    Served s;
    ASSERT_TRUE(s.up);
    for (size_t size : {size_t(0), size_t(1), size_t(127), size_t(128), size_t(129),
                        size_t(256), size_t(300)}) {
        SCOPED_TRACE(size);
        const std::string src = "/s" + std::to_string(size);
        const std::string dst = "/d" + std::to_string(size);
        const std::string content = text_of(size);
        expect_success(s.tool("dvol_mkfile", {src}), "dvol_mkfile: file " + src + " created \n");
        if (size > 0)
            expect_success(s.tool("dvol_append", {src, content}),
                           "dvol_append: appended \"" + content + "\"\n");
        expect_success(s.tool("dvol_cp", {src, dst}), "dvol_cp: " + dst + " written \n");
        RunResult back = s.tool("dvol_read", {dst, "0", "1000"});
        if (size == 0) {
            expect_silent_failure(back);
            continue;
        }
        expect_success(back, "dvol_read: read: " + dst + " \"" + content + "\"\n");
    }
    EXPECT_EQ(s.server_err(), "");
}

TEST(ToolsServed, CopyToAnExistingDestinationChangesNothing) {
    Served s;
    ASSERT_TRUE(s.up);
    expect_success(s.tool("dvol_mkfile", {"/a"}), "dvol_mkfile: file /a created \n");
    expect_success(s.tool("dvol_append", {"/a", "source"}), "dvol_append: appended \"source\"\n");
    expect_success(s.tool("dvol_mkfile", {"/b"}), "dvol_mkfile: file /b created \n");
    expect_success(s.tool("dvol_append", {"/b", "kept"}), "dvol_append: appended \"kept\"\n");
    expect_silent_failure(s.tool("dvol_cp", {"/a", "/b"}));
    EXPECT_EQ(s.server_err(), "Error File/Directory Already Exists \n");
    expect_success(s.tool("dvol_read", {"/b", "0", "100"}), "dvol_read: read: /b \"kept\"\n");
}

TEST(ToolsServed, CopyFromAMissingSourceLeavesAnEmptyDestination) {
    Served s;
    ASSERT_TRUE(s.up);
    expect_silent_failure(s.tool("dvol_cp", {"/nosuch", "/dst"}));
    EXPECT_EQ(s.server_err(), "Error No Such File or Directory \n");
    expect_success(s.tool("dvol_ls", {"/"}), "dvol_ls: listing /\n .\t..\tdst\n");
    expect_silent_failure(s.tool("dvol_read", {"/dst", "0", "1"}));
}

}  // namespace
