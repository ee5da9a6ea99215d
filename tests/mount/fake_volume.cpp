/*
 * Plays a dvol server on a Unix socket, answering requests from listings held in memory. One
 * thread accepts connections and gives each its own serving thread, which reads a frame, builds
 * the reply under the shared mutex and sends it back. A connection whose watch is accepted stops
 * carrying requests: from then on notices go out on it and acknowledgements come in. The test's
 * thread edits the listings, sends notices and waits on the condition variable for the counters
 * that the serving threads raise.
 */
#include "fake_volume.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
    // Leading, doubled and trailing slashes give no empty names: "/a//b/" yields "a" and "b", and
    // "/" yields nothing, which stands for the root.
    std::vector<std::string> names;
    size_t i = 0;
    while (i < path.size()) {
        // Past the last slash find returns npos; min turns that into the end of the path, so the
        // last name is taken too.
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

std::string notice_grew(uint64_t file_id, uint32_t length) {
    // The same layout as notice_named, with the child id zero and the name empty: 1 + 8 + 4 + 8 +
    // 1 = 22 bytes. The numbers are copied in the host's byte order.
    std::string n = "g";
    n.append(reinterpret_cast<const char *>(&file_id), 8);
    n.append(reinterpret_cast<const char *>(&length), 4);
    return n + std::string(8, '\0') + "\0"s;
}

std::string notice_named(uint64_t dir_id, uint8_t kind, uint64_t child_id,
                         const std::string &name) {
    // Widened because the kind takes four bytes in a notice, though an entry of a "P" reply
    // carries it in one.
    const uint32_t value = kind;
    std::string n = "n";
    n.append(reinterpret_cast<const char *>(&dir_id), 8);
    n.append(reinterpret_cast<const char *>(&value), 4);
    n.append(reinterpret_cast<const char *>(&child_id), 8);
    return n + name + "\0"s;
}

FakeVolume::FakeVolume(const std::string &folder,
                       std::map<uint64_t, std::vector<FakeNode>> listings, uint64_t root_id)
    : dirs(std::move(listings)), root(root_id) {
    std::string why;
    listener = listen_at(folder + "/tmp/dvolsock", 16, &why);
    if (listener < 0) {
        ADD_FAILURE() << why;
        return;
    }
    // Started last, when every member the thread uses is set up. After a failed listen it is not
    // started, and the destructor's joinable check skips it.
    acceptor = std::thread(&FakeVolume::accept_all, this);
}

FakeVolume::~FakeVolume() {
    // shutting the listener down wakes the accept; the connections' reads
    // end when theirs are shut down
    if (listener >= 0) shutdown(listener, SHUT_RDWR);
    // Joined before the lists are read, so that no connection or worker can be added behind the
    // destructor's back.
    if (acceptor.joinable()) acceptor.join();
    std::vector<std::thread> ending;
    {
        const std::lock_guard<std::mutex> hold(m);
        for (const int fd : conns) shutdown(fd, SHUT_RDWR);
        // The workers are moved out and joined without the lock: each needs `m` once more to see
        // its stream end, so joining under it would deadlock.
        ending.swap(workers);
    }
    for (std::thread &t : ending) t.join();
    // Descriptors are closed only here, after every thread is gone; until then no number in
    // `conns` or `watchers` can be reused for another file.
    for (const int fd : conns) close(fd);
    if (listener >= 0) close(listener);
}

void FakeVolume::accept_all() {
    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        // Held over both additions, so the new worker cannot get past its first lock until its
        // descriptor is listed.
        const std::lock_guard<std::mutex> hold(m);
        conns.push_back(fd);
        workers.emplace_back(&FakeVolume::serve, this, fd);
    }
}

namespace {

pid_t peer_pid(int fd) {
    struct ucred peer {};
    socklen_t size = sizeof peer;
    // On Linux this is the process that made the connection; 0 stands for one that could not be
    // learnt.
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : 0;
}

void add_once(std::vector<pid_t> &pids, pid_t pid) {
    if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
}

}  // namespace

void FakeVolume::serve(int fd) {
    const pid_t pid = peer_pid(fd);
    bool watching = false;
    for (;;) {
        // Read without the lock, since it may block for as long as the peer stays silent.
        const std::string raw = read_frame(fd);
        std::unique_lock<std::mutex> hold(m);
        if (!whole_frame(raw)) {
            // Only an accepted watcher counts as closed, which keeps `closed` no larger than the
            // number of watchers.
            if (watching) closed++;
            moved.notify_all();
            return;
        }
        if (watching) {
            if (raw[0] == 'n') acks++;
            moved.notify_all();
            continue;
        }
        if (raw[0] == 'N') {
            if (refuse_watch) {
                hold.unlock();
                if (!send_all(fd, refused(uint32_t(-10)))) return;
                continue;
            }
            watching = true;
            // The "0" goes out under the lock and before the descriptor joins `watchers`, so no
            // notice can overtake it and wait_watchers counts only those already answered.
            if (!send_all(fd, frame('0'))) return;
            watchers.push_back(fd);
            // The local flag hides the member of the same name, hence this->.
            add_once(this->watching, pid);
            moved.notify_all();
            continue;
        }
        if ((raw[0] == 'S' || raw[0] == 'P') && !watchers.empty()) add_once(askers, pid);
        // The reply is a string of its own, so the listings may change as soon as the lock is
        // released.
        const std::string reply = answer(raw[0], raw.substr(5));
        hold.unlock();
        if (!send_all(fd, reply)) return;
    }
}

void FakeVolume::change(
    const std::function<void(std::map<uint64_t, std::vector<FakeNode>> &)> &edit) {
    const std::lock_guard<std::mutex> hold(m);
    edit(dirs);
}

std::vector<pid_t> FakeVolume::askers_while_watched() const {
    const std::lock_guard<std::mutex> hold(m);
    return askers;
}

std::vector<pid_t> FakeVolume::watcher_pids() const {
    const std::lock_guard<std::mutex> hold(m);
    return watching;
}

void FakeVolume::refuse_watches() {
    const std::lock_guard<std::mutex> hold(m);
    refuse_watch = true;
}

bool FakeVolume::wait_watchers(size_t count) {
    std::unique_lock<std::mutex> hold(m);
    return moved.wait_for(hold, std::chrono::seconds(10),
                          [&] { return watchers.size() - closed >= count; });
}

bool FakeVolume::notify(const std::string &notices) {
    std::unique_lock<std::mutex> hold(m);
    // Acknowledgements add up over the object's life, so the target is relative: with 5 so far, 3
    // watchers and 1 of them closed, it waits for 7.
    const size_t want = acks + watchers.size() - closed;
    for (const int fd : watchers) send_all(fd, frame('N', notices));
    return moved.wait_for(hold, std::chrono::seconds(10), [&] { return acks >= want; });
}

bool FakeVolume::overflow() {
    std::unique_lock<std::mutex> hold(m);
    // Counts all watchers ever accepted, since `closed` also includes those that left earlier.
    const size_t want = watchers.size();
    for (const int fd : watchers) send_all(fd, frame('O'));
    return moved.wait_for(hold, std::chrono::seconds(10), [&] { return closed >= want; });
}

std::string FakeVolume::answer(char type, const std::string &body) const {
    if (type == 'I') return frame('0', le32(128) + le32(64) + le32(64));
    if (type == 'Y') return frame('0');
    if (type != 'S' && type != 'P') return refused(DAMAGE);
    const std::vector<std::string> names = names_of(body.substr(0, body.find('\0')));
    // the directory that holds the last name ("S"), or is the path ("P")
    uint64_t at = root;
    // For "/a/b", "S" walks only "a" and looks "b" up in its listing, while "P" walks both and
    // lists "b".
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
        // An entry takes 14 bytes plus its name: kind 1, length 4, id 8 and the closing zero byte.
        for (const FakeNode &n : listing->second)
            out += std::string(1, char(n.kind)) + le32(n.length) + le64(n.id) + n.name + "\0"s;
        return frame('0', out);
    }
    // No listing has an entry for the root itself, so its length is the size of its own listing,
    // "." and ".." included.
    if (names.empty())
        return frame('0', "\x01"s + le32(uint32_t(listing->second.size())) + le32(0) + le64(root) +
                              le64(0));
    const FakeNode *d = first_of(listing->second, names.back(), 1);
    const FakeNode *f = first_of(listing->second, names.back(), 2);
    if (d == nullptr && f == nullptr) return refused(NO_SUCH);
    // A name may be a directory and a file at once: kinds is then 3, and each has its own length
    // and id, zero for the one that is absent.
    const char kinds = char((d != nullptr ? 1 : 0) | (f != nullptr ? 2 : 0));
    return frame('0', std::string(1, kinds) + le32(d != nullptr ? d->length : 0) +
                          le32(f != nullptr ? f->length : 0) + le64(d != nullptr ? d->id : 0) +
                          le64(f != nullptr ? f->id : 0));
}
