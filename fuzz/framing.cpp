// Fuzz target "framing": any bytes as they may come from a peer, written
// into one end of a socket pair that is then closed, and received on the
// other end until it fails or the stream ends, once with receiveMessage and
// once through a connection's inbox (receiveMessageBuffered). Every
// message received must be exactly the one the bytes lay out (type, length,
// body, and the zero after the body), and the stream must end as the bytes
// do: with a normal end, never a failure.
//
// At most MAX_BYTES of the input are sent: one write into an empty socket
// takes them all, so nothing waits for a reader.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

#include "support.h"
#include "tavcom.h"

namespace {

constexpr size_t MAX_BYTES = 65536;
constexpr uint32_t LARGE_LENGTH = 1 << 20;

// Sends the bytes and closes the sending end: the receiver's end of them.
int peer_sends(const uint8_t *data, size_t size) {
    int ends[2];
    fuzz_check(socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0, "a socket pair opens");
    int buffer = int(2 * MAX_BYTES);
    setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t w = write(ends[0], data + done, size - done);
        fuzz_check(w > 0, "the socket takes the bytes");
        done += size_t(w);
    }
    close(ends[0]);
    return ends[1];
}

}  // namespace

// A length far beyond the bytes that follow makes the receiver allocate up
// to 4 GiB and then meet the end of the stream: worth trying, but at a
// few hundred milliseconds each such inputs would crowd out all others.
// After each mutation all but one in 1024 of them get a length within the
// bytes left; any input still runs as it is.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size,
                                          unsigned int seed) {
    size = LLVMFuzzerMutate(data, size, max_size);
    std::minstd_rand pick(seed);
    for (size_t at = 0; at + 5 <= size;) {
        uint32_t length;
        memcpy(&length, data + at + 1, 4);
        const size_t left = size - at - 5;
        if (length > LARGE_LENGTH && pick() % 1024 != 0) {
            length = uint32_t(pick() % (left + 1));
            memcpy(data + at + 1, &length, 4);
        }
        at += 5 + std::min<size_t>(length, left);
    }
    return size;
}

namespace {

// Every message of the bytes received on the socket sc, through inbox when
// it is not null, checked against the bytes.
void receive_all(const uint8_t *data, size_t size, int sc, channel_inbox *inbox) {
    input_cursor in{.data = data, .size = size};
    for (;;) {
        message_t msg{.type = 0, .length = 0, .buffer = nullptr};
        const size_t head_at = in.at;
        const int r = inbox != nullptr ? receiveMessageBuffered(sc, &msg, nullptr, inbox)
                                       : receiveMessage(sc, &msg);
        fuzz_check(r != CH_FAIL, "receiving from a closed peer never fails");
        if (r == CH_CLOSED) {
            fuzz_check(msg.buffer == nullptr, "an ended stream leaves no body");
            // the end came within the next message: fewer bytes than it needs
            const uint8_t *head = data + head_at;
            const size_t left = size - head_at;
            uint32_t length = 0;
            if (left >= 5) memcpy(&length, head + 1, 4);
            fuzz_check(left < 5 || left - 5 < length, "the stream ends only inside a message");
            break;
        }
        // what the bytes lay out at this point
        const char type = char(take_u8(&in));
        const uint32_t length = take_u32(&in);
        const std::string body = take_bytes(&in, length);
        fuzz_check(msg.type == type && msg.length == length && body.size() == length,
                   "the message received is the one sent");
        fuzz_check(r == int(5 + length), "receiving gives 5 + length");
        if (length == 0) {
            fuzz_check(msg.buffer == nullptr, "an empty body is no block");
        } else {
            fuzz_check(msg.buffer != nullptr && memcmp(msg.buffer, body.data(), length) == 0 &&
                           msg.buffer[length] == '\0',
                       "the body arrives whole, a zero after it");
        }
        free(msg.buffer);
    }
    if (inbox != nullptr) fuzz_check(inbox->start == inbox->end, "the inbox ends empty");
    close(sc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > MAX_BYTES) size = MAX_BYTES;
    receive_all(data, size, peer_sends(data, size), nullptr);
    channel_inbox inbox;
    receive_all(data, size, peer_sends(data, size), &inbox);
    return 0;
}
