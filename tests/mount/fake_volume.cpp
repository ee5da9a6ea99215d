#include "fake_volume.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "le32.h"
#include "wire.h"

using namespace std::string_literals;

namespace {

constexpr uint32_t NO_SUCH = uint32_t(-5);  // ENSFD
constexpr uint32_t DAMAGE = uint32_t(-4);   // ERBD

std::string refused(uint32_t code) { return frame('E', le32(code)); }

// The names of path, first to last; slashes only separate them.
std::vector<std::string> names_of(const std::string &path) {
    std::vector<std::string> names;
    size_t i = 0;
    while (i < path.size()) {
        const size_t slash = std::min(path.find('/', i), path.size());
        if (slash > i) names.push_back(path.substr(i, slash - i));
        i = slash + 1;
    }
    return names;
}

// The first entry of kind called name in listing, or null.
const FakeNode *first_of(const std::vector<FakeNode> &listing, const std::string &name,
                         uint8_t kind) {
    for (const FakeNode &n : listing)
        if (n.kind == kind && n.name == name) return &n;
    return nullptr;
}

}  // namespace

FakeVolume::FakeVolume(const std::string &folder,
                       std::map<uint64_t, std::vector<FakeNode>> listings, uint64_t root_id)
    : dirs(std::move(listings)), root(root_id) {
    std::string why;
    listener = listen_at(folder + "/tmp/dvolsock", 16, &why);
    if (listener < 0) {
        ADD_FAILURE() << why;
        return;
    }
    acceptor = std::thread(&FakeVolume::accept_all, this);
}

FakeVolume::~FakeVolume() {
    // shutting the listener down wakes the accept; the connections' reads
    // end when theirs are shut down
    if (listener >= 0) shutdown(listener, SHUT_RDWR);
    if (acceptor.joinable()) acceptor.join();
    std::vector<std::thread> ending;
    {
        const std::lock_guard<std::mutex> hold(m);
        for (const int fd : conns) shutdown(fd, SHUT_RDWR);
        ending.swap(workers);
    }
    for (std::thread &t : ending) t.join();
    for (const int fd : conns) close(fd);
    if (listener >= 0) close(listener);
}

void FakeVolume::accept_all() {
    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        const std::lock_guard<std::mutex> hold(m);
        conns.push_back(fd);
        workers.emplace_back(&FakeVolume::serve, this, fd);
    }
}

void FakeVolume::serve(int fd) const {
    for (;;) {
        const std::string raw = read_frame(fd);
        if (!whole_frame(raw)) return;
        if (!send_all(fd, answer(raw[0], raw.substr(5)))) return;
    }
}

std::string FakeVolume::answer(char type, const std::string &body) const {
    if (type == 'I') return frame('0', le32(128) + le32(64) + le32(64));
    if (type == 'Y') return frame('0');
    if (type != 'S' && type != 'P') return refused(DAMAGE);
    const std::vector<std::string> names = names_of(body.substr(0, body.find('\0')));
    // the directory that holds the last name ("S"), or is the path ("P")
    uint64_t at = root;
    const size_t through = type == 'S' && !names.empty() ? names.size() - 1 : names.size();
    for (size_t i = 0; i < through; i++) {
        const auto listing = dirs.find(at);
        if (listing == dirs.end()) return refused(DAMAGE);
        const FakeNode *d = first_of(listing->second, names[i], 1);
        if (d == nullptr) return refused(NO_SUCH);
        at = d->id;
    }
    const auto listing = dirs.find(at);
    if (listing == dirs.end()) return refused(DAMAGE);
    if (type == 'P') {
        std::string out;
        for (const FakeNode &n : listing->second)
            out += std::string(1, char(n.kind)) + le32(n.length) + le64(n.id) + n.name + "\0"s;
        return frame('0', out);
    }
    if (names.empty())
        return frame('0', "\x01"s + le32(uint32_t(listing->second.size())) + le32(0) + le64(root) +
                              le64(0));
    const FakeNode *d = first_of(listing->second, names.back(), 1);
    const FakeNode *f = first_of(listing->second, names.back(), 2);
    if (d == nullptr && f == nullptr) return refused(NO_SUCH);
    const char kinds = char((d != nullptr ? 1 : 0) | (f != nullptr ? 2 : 0));
    return frame('0', std::string(1, kinds) + le32(d != nullptr ? d->length : 0) +
                          le32(f != nullptr ? f->length : 0) + le64(d != nullptr ? d->id : 0) +
                          le64(f != nullptr ? f->id : 0));
}
