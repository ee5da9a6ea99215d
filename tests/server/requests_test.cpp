// The one list of requests (requests.h) against what follows it: the
// server's dispatch answers every letter of the list and echoes every other
// type, each request's "E" has the list's form and only the requests the
// list says only look leave the image as it was; and docs/protocol.md has
// a row for each letter and none for a letter that is not one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "memimage.h"
#include "protocol.h"
#include "requests.h"
#include "server.h"
#include "tavcom.h"
#include "turns.h"

// Nothing here goes over a socket: the channel's pause is never taken.
void tavcom_pause(unsigned) {}

namespace {

// A request of the letter on path, with the fields its layout takes: a
// body every handler takes apart without refusing it as malformed.
message_t request(const request_kind &r, const char *path) {
    message_t msg{.type = r.type, .length = 0, .buffer = nullptr};
    int built = 0;
    switch (r.body) {
    case body_layout::path: built = build_path_request(&msg, r.type, path); break;
    case body_layout::read: built = build_read_request(&msg, path, 0, 4); break;
    case body_layout::write: built = build_write_request(&msg, path, "ab", 2); break;
    case body_layout::append: built = build_append_request(&msg, path, APPEND_AT_END, "cd", 2); break;
    case body_layout::range: built = build_range_request(&msg, path, 0, 4); break;
    case body_layout::none: break;
    }
    EXPECT_EQ(built, 0);
    return msg;
}

// A fresh volume in memory, served as the server serves its image.
class RequestsServed : public ::testing::Test {
protected:
    void SetUp() override {
        const fat_device dev = mem_device(&mem);
        ASSERT_EQ(fat_format(&dev, 128, 32), 0);
        volume_use(mem_device(&mem), SYNC_FULL);
        ASSERT_EQ(volume_mount(), 0);
        // a file with text, for the requests that want one
        handle(&REQUESTS[1], "/f");  // "F"
        message_t w = request(*request_of('W'), "/f");
        answer(&w);
    }
    void TearDown() override { volume_release(); }

    message_t answer(message_t *msg) {
        reply_rest rest;
        msg_handle(msg, &rest);
        return *msg;
    }
    // The reply's type; its body is released.
    char handle(const request_kind *r, const char *path) {
        message_t msg = request(*r, path);
        const char type = answer(&msg).type;
        free(msg.buffer);
        return type;
    }

    MemImage mem;
};

TEST_F(RequestsServed, EveryLetterOfTheListIsAnsweredAndEveryOtherTypeEchoed) {
    for (int c = 0; c < 256; c++) {
        const char type = char(c);
        const request_kind *r = request_of(type);
        if (r == nullptr) {
            char *body = strdup("/f");
            message_t msg{.type = type, .length = 3, .buffer = body};
            answer(&msg);
            EXPECT_EQ(msg.type, type) << "type " << c << " comes back as it went";
            EXPECT_EQ(msg.length, 3u);
            EXPECT_EQ(msg.buffer, body);
            free(msg.buffer);
            continue;
        }
        const char replied = handle(r, "/f");
        EXPECT_TRUE(replied == '0' || replied == 'E')
            << "\"" << type << "\" is dispatched to its handler, not echoed";
    }
}

// A path whose parent is not there: every request with a path is refused,
// bare or with its code as the list says.
TEST_F(RequestsServed, EachRefusalHasTheListsForm) {
    for (const request_kind &r : REQUESTS) {
        if (r.body == body_layout::none) continue;
        message_t msg = request(r, "/absent/x");
        answer(&msg);
        EXPECT_EQ(msg.type, 'E') << r.type;
        if (r.refused == refusal::bare) {
            EXPECT_EQ(msg.length, 0u) << r.type;
        } else {
            int32_t code = 0;
            EXPECT_EQ(parse_refusal(&msg, &code), REQ_OK) << r.type;
            EXPECT_EQ(code, WIRE_ENSFD) << r.type;
        }
        free(msg.buffer);
    }
}

TEST_F(RequestsServed, OnlyTheRequestsThatOnlyLookLeaveTheImageAsItWas) {
    // new names to make, the root to list, the file for the rest
    auto path_of = [](char type) {
        switch (type) {
        case 'D': return "/d";
        case 'F': return "/g";
        case 'L': case 'P': return "/";
        default: return "/f";
        }
    };
    for (const request_kind &r : REQUESTS) {
        const std::string before = mem.bytes;
        const char *path = path_of(r.type);
        EXPECT_EQ(handle(&r, path), '0') << r.type;
        EXPECT_EQ(mem.bytes == before, r.only_looks) << r.type;
    }
}

// The protocol's document: a row "| `X` ..." for each letter, and no row
// for a letter that is not one.
TEST(RequestList, TheProtocolDocumentHasARowForEachLetter) {
    std::ifstream doc(PROTOCOL_DOC);
    ASSERT_TRUE(doc) << PROTOCOL_DOC;
    std::set<char> rows;
    for (std::string line; std::getline(doc, line);)
        if (line.size() > 4 && line.compare(0, 3, "| `") == 0 && line[4] == '`') rows.insert(line[3]);
    std::set<char> letters;
    for (const request_kind &r : REQUESTS) letters.insert(r.type);
    EXPECT_EQ(rows, letters);
}

}  // namespace
