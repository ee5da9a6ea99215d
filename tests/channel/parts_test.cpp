// A body sent in parts (sendMessageParts): on the wire exactly the message
// of the parts joined, whatever their number and sizes; through a socket
// that takes it a little at a time, no byte twice; and the attempts and
// refusals of sendMessage. The "A" fields as parts lay out the body that
// build_append_request builds.
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "named.h"
#include "pattern.h"
#include "pause_hook.h"
#include "protocol.h"
#include "sockets.h"
#include "tavcom.h"
#include "wire.h"

using namespace std::string_literals;

namespace {

struct Parts : ::testing::Test {
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);  // a closed peer then fails the write
        reset_pauses();
    }
    void TearDown() override { reset_pauses(); }
};

// The parts as the send takes them, pointing into the strings.
std::vector<iovec> vector_of(std::vector<std::string> &parts) {
    std::vector<iovec> v;
    for (std::string &p : parts) v.push_back({.iov_base = p.data(), .iov_len = p.size()});
    return v;
}

std::string joined(const std::vector<std::string> &parts) {
    std::string all;
    for (const std::string &p : parts) all += p;
    return all;
}

struct PartsCase {
    const char *name;
    std::vector<std::string> parts;
};

const PartsCase parts_cases[] = {
    {"none", {}},
    {"one_empty", {""}},
    {"one", {"/ab"}},
    {"empties_between", {"", "\x05\0\0\0"s, "", "/f\0"s, "", "x\0y"s, ""}},
    {"zeros_and_high_bytes", {"\0"s, "\xff\xfe"s, "\0\0"s}},
    {"a_megabyte_after_fields", {"\xff\xff\xff\xff"s, "/big\0"s, pattern(5, 1 << 20)}},
};

struct Joined : Parts, ::testing::WithParamInterface<PartsCase> {};

TEST_P(Joined, WireHoldsTheMessageOfThePartsJoined) {
    std::vector<std::string> parts = GetParam().parts;
    const std::string expected = frame('A', joined(parts));
    Pair p;
    std::vector<iovec> v = vector_of(parts);
    std::string got;
    std::thread reader([&] { got = read_frame(p.fd[1]); });
    EXPECT_EQ(sendMessageParts(p.fd[0], 'A', v.data(), int(v.size())), int(expected.size()));
    reader.join();
    EXPECT_TRUE(got == expected) << got.size() << " bytes, " << expected.size() << " expected";
    EXPECT_TRUE(recorded_pauses().empty());
    EXPECT_TRUE(joined(parts) == joined(GetParam().parts));  // the parts stay as they were
}

INSTANTIATE_TEST_SUITE_P(Sends, Joined, ::testing::ValuesIn(parts_cases), NamedCase{});

// A socket that takes a little at a time: each write goes on from the byte
// where the last one stopped, inside a part or at its edge.
TEST_F(Parts, PartialWritesResumeInsideAPart) {
    std::vector<std::string> parts = {"\x07\0\0\0"s, "/f\0"s, pattern(3, 300 * 1024), "",
                                      pattern(4, 333 * 1024 + 7)};
    Pair p;
    set_nonblocking(p.fd[0]);
    set_nonblocking(p.fd[1]);
    std::string got;
    reset_pauses([&](unsigned) { got += read_waiting(p.fd[1]); });
    std::vector<iovec> v = vector_of(parts);
    const std::string expected = frame('A', joined(parts));
    EXPECT_EQ(sendMessageParts(p.fd[0], 'A', v.data(), int(v.size())), int(expected.size()));
    got += read_waiting(p.fd[1]);
    EXPECT_TRUE(got == expected) << got.size();
    const std::vector<unsigned> pauses = recorded_pauses();
    EXPECT_FALSE(pauses.empty());  // the body did not fit at once
    EXPECT_EQ(pauses, doubling(unsigned(pauses.size())));
}

TEST_F(Parts, PeerGoneGivesUpAfterEightAttempts) {
    Pair p;
    p.close_end(1);
    std::vector<std::string> parts = {"/ab"};
    std::vector<iovec> v = vector_of(parts);
    EXPECT_EQ(sendMessageParts(p.fd[0], 'L', v.data(), 1), CH_FAIL);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(recorded_pauses(), doubling(7));
}

// More parts than one write can gather, with the head: nothing is sent.
TEST_F(Parts, TooManyPartsSendNothing) {
    Pair p;
    std::string byte = "x";
    std::vector<iovec> v(IOV_MAX, iovec{.iov_base = byte.data(), .iov_len = 1});
    EXPECT_EQ(sendMessageParts(p.fd[0], 'A', v.data(), int(v.size())), CH_FAIL);
    EXPECT_EQ(errno, EINVAL);
    p.close_end(0);
    EXPECT_EQ(read_to_end(p.fd[1]), "");
    EXPECT_TRUE(recorded_pauses().empty());
}

struct FieldsCase {
    const char *name;
    std::string path;
    uint32_t at;
    std::string data;
};

const FieldsCase fields_cases[] = {
    {"at_end_no_data", "/f", APPEND_AT_END, ""},
    {"at_five", "/abc", 5, "h\0\0i\xff"s},
    {"deep_path", "/a/b/c/d/longname", 0x01020304, pattern(9, 4097)},
};

struct AppendFields : ::testing::TestWithParam<FieldsCase> {};

// The gathered "A" and the built one are the same bytes.
TEST_P(AppendFields, AreTheBuiltBodyBeforeItsData) {
    const FieldsCase &c = GetParam();
    iovec fields[APPEND_FIELDS];
    append_request_fields(&c.at, c.path.c_str(), fields);
    std::string gathered;
    for (const iovec &f : fields) gathered.append(static_cast<const char *>(f.iov_base), f.iov_len);
    gathered += c.data;
    message_t m{};
    ASSERT_EQ(build_append_request(&m, c.path.c_str(), c.at, c.data.data(), uint32_t(c.data.size())),
              0);
    EXPECT_EQ(m.type, 'A');
    EXPECT_TRUE(std::string(m.buffer, m.length) == gathered);
    EXPECT_EQ(gathered.size(), 4 + c.path.size() + 1 + c.data.size());
    free(m.buffer);
}

INSTANTIATE_TEST_SUITE_P(Bodies, AppendFields, ::testing::ValuesIn(fields_cases), NamedCase{});

}  // namespace
