#include "swarm.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>

#include "timed_peer.h"
#include "wire.h"

std::string shared_path(int i) { return "/s" + std::to_string(i); }

bool make_shared(const SwarmPlan &plan) {
    const int fd = connect_within(plan.sock, plan.deadline);
    if (fd < 0) return false;
    bool all = true;
    for (int i = 0; i < plan.shared; i++) {
        std::string reply;
        all = exchange(fd, path_message('F', shared_path(i)), &reply) && reply == frame('0') &&
              all;
    }
    close(fd);
    return all;
}

namespace {

// One client's own view while it runs; only its thread touches it.
struct Client {
    Swarm *swarm;
    ClientRecord *rec;
    std::mt19937 rng;
    int fd = -1;
    int session_left = 0;  // requests before this connection is closed
    int on_connection = 0;  // replies received on it
    int next_name = 0;
    std::vector<std::string> dirs{};  // acknowledged own directories, home first
    std::vector<std::string> files{}; // acknowledged own files that take appends
    std::map<std::string, std::vector<std::string>> names{};  // acked names per own dir
    std::map<std::string, std::string> content{};             // acked content per own file
};

int pick(Client &c, int n) { return int(c.rng() % uint32_t(n)); }

template <typename T> const T &pick_of(Client &c, const std::vector<T> &v) {
    return v[size_t(pick(c, int(v.size())))];
}

void hang_up(Client &c) {
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
}

// One request and its reply. A new connection is opened when the last one
// has served its few requests, unless keep holds it for a copy. False when
// no whole reply came; the client is cut off from then on.
bool ask(Client &c, const std::string &request, std::string *reply, bool keep = false) {
    if (c.fd >= 0 && c.session_left <= 0 && !keep) hang_up(c);
    if (c.fd < 0) {
        c.fd = connect_within(c.swarm->plan.sock, c.swarm->plan.deadline);
        c.session_left = 1 + pick(c, 8);
        c.on_connection = 0;
    }
    const bool marked = c.swarm->mark.load();
    if (c.fd < 0 || !exchange(c.fd, request, reply)) {
        c.rec->cut = true;
        c.rec->cut_in_service = c.on_connection > 0;
        hang_up(c);
        return false;
    }
    c.on_connection++;
    c.session_left--;
    c.rec->served++;
    if (marked) c.rec->served_after_mark++;
    c.swarm->served++;
    return true;
}

Outcome outcome_of(const std::string &reply, bool answered) {
    if (!answered) return Outcome::unanswered;
    return reply == frame('0') ? Outcome::acked : Outcome::refused;
}

// Bytes as a failure message can show them.
std::string shown(const std::string &bytes) {
    std::string out;
    for (const char ch : bytes) {
        if (ch >= ' ' && ch <= '~') {
            out += ch;
            continue;
        }
        char esc[8];
        snprintf(esc, sizeof esc, "\\x%02x", unsigned(static_cast<unsigned char>(ch)));
        out += esc;
    }
    return out;
}

void wrong(Client &c, const std::string &request, const std::string &reply) {
    c.rec->wrong.push_back("client " + std::to_string(c.rec->id) + " asked \"" +
                           shown(request) + "\", told \"" + shown(reply) + "\"");
}

// A change (D, F, W) is told "0" or "E", nothing else.
void check_change(Client &c, const std::string &request, const std::string &reply,
                  bool answered) {
    if (answered && reply != frame('0') && reply != frame('E')) wrong(c, request, reply);
}

std::string new_name(Client &c, char kind) { return kind + std::to_string(c.next_name++); }

std::string record_bytes(Client &c) {
    char head[16];
    snprintf(head, sizeof head, "<%02d:%04d:", c.rec->id, int(c.rec->appends.size()));
    // now and then an append across several blocks
    const int len = pick(c, 20) == 0 ? 200 + pick(c, 200) : pick(c, 120);
    std::string bytes = head;
    for (int i = 0; i < len; i++) bytes += char('a' + pick(c, 26));
    return bytes + ">";
}

// W of fresh record bytes to path; the content of an own file follows it.
// An append to a name never created (missing) must be refused.
bool append(Client &c, const std::string &path, bool missing = false) {
    const std::string bytes = record_bytes(c);
    const std::string request = write_message(path, bytes);
    std::string reply;
    const bool answered = ask(c, request, &reply);
    check_change(c, request, reply, answered);
    if (answered && missing && reply != frame('E')) wrong(c, request, reply);
    const Outcome o = outcome_of(reply, answered);
    c.rec->appends.push_back({.path = path, .bytes = bytes, .outcome = o});
    if (o == Outcome::acked && c.content.count(path) != 0) c.content[path] += bytes;
    if (o == Outcome::refused && !missing) {
        int none = -1;
        c.swarm->first_refusal.compare_exchange_strong(none, c.swarm->served.load());
    }
    return answered;
}

// D or F of a new name under parent. The acknowledged name is own from then
// on. Returns the outcome.
Outcome create(Client &c, char type, const std::string &parent, const std::string &name) {
    const std::string path = (parent == "/" ? "" : parent) + "/" + name;
    const std::string request = path_message(type, path);
    std::string reply;
    const bool answered = ask(c, request, &reply);
    check_change(c, request, reply, answered);
    const Outcome o = outcome_of(reply, answered);
    c.rec->creates.push_back({.path = path, .type = type, .outcome = o});
    if (o != Outcome::acked) return o;
    if (parent != "/") c.names[parent].push_back(name);
    if (type == 'D') {
        c.dirs.push_back(path);
        c.names[path];
    }
    return o;
}

// F of a file or D of a directory that exists: refused, always. (A file
// and a directory may share a name.)
bool create_again(Client &c) {
    const std::string shared = shared_path(pick(c, c.swarm->plan.shared));
    std::vector<Create> existing = {{.path = shared, .type = 'F', .outcome = Outcome::acked}};
    for (const Create &cr : c.rec->creates)
        if (cr.outcome == Outcome::acked) existing.push_back(cr);
    const Create &again = pick_of(c, existing);
    const std::string request = path_message(again.type, again.path);
    std::string reply;
    if (!ask(c, request, &reply)) return false;
    if (reply != frame('E')) wrong(c, request, reply);
    return true;
}

// A range of an own file: exactly its acknowledged bytes there.
bool read_own(Client &c) {
    const std::string &path = pick_of(c, c.files);
    const std::string &has = c.content[path];
    const int32_t start = pick(c, int(has.size()) + 1);
    const int32_t len = 1 + pick(c, 300);
    const std::string request = read_message(path, start, len);
    std::string reply;
    if (!ask(c, request, &reply)) return false;
    if (reply != frame('0', has.substr(size_t(start), size_t(len)))) wrong(c, request, reply);
    return true;
}

// An own directory lists exactly its acknowledged names, in their order.
bool list_own(Client &c) {
    const std::string &dir = pick_of(c, c.dirs);
    std::string want = ".\t..";
    for (const std::string &n : c.names[dir]) want += "\t" + n;
    const std::string request = path_message('L', dir);
    std::string reply;
    if (!ask(c, request, &reply)) return false;
    if (reply != frame('0', want)) wrong(c, request, reply);
    return true;
}

// The root begins with its two entries and the shared files, made first.
bool list_root(Client &c) {
    std::string want = ".\t..";
    for (int i = 0; i < c.swarm->plan.shared; i++) want += "\t" + shared_path(i).substr(1);
    const std::string request = path_message('L', "/");
    std::string reply;
    if (!ask(c, request, &reply)) return false;
    const std::string body = reply.substr(5);
    if (reply[0] != '0' || body.compare(0, want.size(), want) != 0 ||
        (body.size() > want.size() && body[want.size()] != '\t'))
        wrong(c, request, reply);
    return true;
}

// dvol_cp's conversation over one connection: F of the copy, then R and W
// piece by piece until a short piece (or kCopyPieces of them).
bool copy(Client &c, const std::string &source) {
    const std::string parent = pick_of(c, c.dirs);
    const std::string name = new_name(c, 'k');
    const Outcome made = create(c, 'F', parent, name);
    if (made != Outcome::acked) return made != Outcome::unanswered;
    Copy cp{.source = source, .dest = parent + "/" + name};
    const bool own = c.content.count(source) != 0;
    bool answered = true;
    for (int k = 0; k < kCopyPieces; k++) {
        const std::string rq = read_message(source, k * kPiece, kPiece);
        std::string piece;
        if (!(answered = ask(c, rq, &piece, true))) break;
        if (piece[0] != '0' || (own && piece != frame('0', c.content[source].substr(
                                                                size_t(k * kPiece), kPiece)))) {
            wrong(c, rq, piece);
            break;
        }
        piece = piece.substr(5);
        const std::string wq = write_message(cp.dest, piece);
        std::string reply;
        answered = ask(c, wq, &reply, true);
        check_change(c, wq, reply, answered);
        if (!answered) {
            cp.unanswered = piece;
            break;
        }
        if (reply != frame('0')) break;  // the volume is full: the copy ends here
        cp.done.push_back(piece);
        if (piece.size() < size_t(kPiece)) break;
    }
    c.rec->copies.push_back(cp);
    return answered;
}

// One request of the mix (a copy is several); false once cut off.
bool one_step(Client &c) {
    const int roll = pick(c, 100);
    const bool has_files = !c.files.empty();
    const std::string shared = shared_path(pick(c, c.swarm->plan.shared));
    if (c.dirs.empty()) return roll < 80 ? append(c, shared) : list_root(c);
    if (roll < 12) {
        const std::string parent = pick_of(c, c.dirs);
        const std::string name = new_name(c, 'f');
        const Outcome o = create(c, 'F', parent, name);
        if (o == Outcome::acked) {
            c.files.push_back(parent + "/" + name);
            c.content[c.files.back()];
        }
        return o != Outcome::unanswered;
    }
    if (roll < 16) return create(c, 'D', pick_of(c, c.dirs), new_name(c, 'd')) !=
                          Outcome::unanswered;
    if (roll < 19) return create_again(c);
    if (roll < 49 && has_files) return append(c, pick_of(c, c.files));
    if (roll < 51)
        return append(c, pick_of(c, c.dirs) + "/n" + std::to_string(pick(c, 99)), true);
    if (roll < 63 && has_files) return read_own(c);
    if (roll < 70) return list_own(c);
    if (roll < 74 && has_files) return copy(c, pick_of(c, c.files));
    if (roll < 77) return copy(c, shared);
    if (roll < 80) return list_root(c);
    return append(c, shared);
}

void run_client(Swarm *s, int id) {
    Client c{.swarm = s, .rec = &s->clients[size_t(id)],
             .rng = std::mt19937(s->plan.seed * 1000u + uint32_t(id))};
    c.rec->id = id;
    char home[8];
    snprintf(home, sizeof home, "c%02d", id);
    if (create(c, 'D', "/", home) != Outcome::unanswered)
        while (c.rec->served < s->plan.requests && one_step(c)) {
        }
    hang_up(c);
    s->ended++;
}

}  // namespace

void start_swarm(Swarm *s) {
    s->clients.assign(size_t(s->plan.clients), ClientRecord{});
    for (int id = 0; id < s->plan.clients; id++) s->threads.emplace_back(run_client, s, id);
}

bool swarm_reached(Swarm *s, int n) {
    while (s->served.load() < n) {
        if (s->ended.load() == s->plan.clients) return false;
        usleep(1000);
    }
    return true;
}

void end_swarm(Swarm *s) {
    for (std::thread &t : s->threads) t.join();
    s->threads.clear();
}

int swarm_served(const Swarm &s) {
    int n = 0;
    for (const ClientRecord &c : s.clients) n += c.served;
    return n;
}

int swarm_cut(const Swarm &s) {
    int n = 0;
    for (const ClientRecord &c : s.clients) n += c.cut;
    return n;
}
