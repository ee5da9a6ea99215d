// The line of changes: a first step goes down at once, later steps are held
// and laid down at the line's end, step by step with a sync before each,
// the writes of one step joined where they overlap or touch, the last
// written winning where they overlap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch.h"

namespace {

// A device over a string that logs each write ("w AT LEN") and sync ("s").
struct Logged {
    std::string image = std::string(64, '.');
    std::vector<std::string> log;
    fat_device dev{.read_at = read_at, .write_at = write_at, .sync = sync, .fd = -1, .ctx = this};

    static Logged *of(const fat_device *d) { return static_cast<Logged *>(d->ctx); }
    static ssize_t read_at(const fat_device *d, void *buf, size_t n, uint64_t at) {
        of(d)->image.copy(static_cast<char *>(buf), n, at);
        return ssize_t(n);
    }
    static ssize_t write_at(const fat_device *d, const void *buf, size_t n, uint64_t at) {
        of(d)->image.replace(at, n, static_cast<const char *>(buf), n);
        of(d)->log.push_back("w " + std::to_string(at) + " " + std::to_string(n));
        return ssize_t(n);
    }
    static int sync(const fat_device *d) {
        of(d)->log.push_back("s");
        return 0;
    }
};

void put(const fat_device *line, uint64_t at, const std::string &bytes) {
    ASSERT_EQ(line->write_at(line, bytes.data(), bytes.size(), at), ssize_t(bytes.size()));
}

TEST(Batch, AStepsWritesGoDownJoinedTheLastWrittenWinning) {
    Logged below;
    fat_batch b{.below = &below.dev, .held = {}};
    const fat_device line = fat_batch_device(&b);

    fat_batch_change(&b);
    put(&line, 40, "d");  // first step: at once
    line.sync(&line);
    put(&line, 30, "L");  // links
    line.sync(&line);
    put(&line, 10, "aaaa");  // visible writes: touching, overlapping, apart
    put(&line, 20, "cc");
    put(&line, 14, "bb");
    put(&line, 12, "X");
    fat_batch_change(&b);  // a second change of the line
    put(&line, 9, "y");
    line.sync(&line);
    line.sync(&line);
    put(&line, 11, "Z");  // over the first change's visible bytes

    EXPECT_EQ(below.log, (std::vector<std::string>{"w 40 1", "w 9 1"}));
    char seen[8] = {};
    ASSERT_EQ(line.read_at(&line, seen, 7, 9), 7);  // the line reads what it holds
    EXPECT_EQ(std::string(seen, 7), "yaZXabb");

    ASSERT_TRUE(fat_batch_end(&b, true));
    EXPECT_EQ(below.log, (std::vector<std::string>{"w 40 1", "w 9 1", "s", "w 30 1", "s",
                                                   "w 10 6", "w 20 2", "s"}));
    EXPECT_EQ(below.image.substr(9, 13), "yaZXabb....cc");
    EXPECT_TRUE(b.held.empty());
}

}  // namespace
