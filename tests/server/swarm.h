// Many clients at once against a real server: each is a thread speaking the
// wire protocol over connections of its own, a few requests per connection
// as the tools do, and records what it asked and what it was told.
//
// Every append carries bytes found nowhere else, "<cc:ssss:filler>" (client
// cc, its sequence number ssss), so a file's content can be taken apart
// into the appends it holds. Each client works in its own directory
// "/cNN" (files fN, directories dN, copies kN) and appends to the shared
// files "/s0".. as well.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// What became of one request.
enum class Outcome {
    acked,       // "0"
    refused,     // "E"
    unanswered,  // no whole reply: the connection or the server ended first
};

struct Append {
    std::string path;
    std::string bytes;
    Outcome outcome;
};

// A file or directory under a name that did not exist before.
struct Create {
    std::string path;
    char type;  // 'D' or 'F'
    Outcome outcome;
};

// A copy made as dvol_cp makes it (F, then R and W piece by piece), of at
// most kCopyPieces pieces.
struct Copy {
    std::string source;
    std::string dest;               // its Create is in the client's list
    std::vector<std::string> done{};// the pieces whose W was acked, in order
    std::string unanswered{};       // the piece whose W got no reply, if any
};

// The volume a swarm run fills part way through: blocks of 128 bytes, this
// many of them.
inline constexpr int kSwarmBlockSize = 128;
inline constexpr uint32_t kSwarmBlocks = 4096;

inline constexpr int kCopyPieces = 8;
inline constexpr int kPiece = 128;

struct ClientRecord {
    int id = 0;
    std::vector<Append> appends;  // index = the sequence number in its bytes
    std::vector<Create> creates;  // in the order they were asked
    std::vector<Copy> copies;
    int served = 0;               // replies received whole
    int served_after_mark = 0;    // of those, sent after the swarm's mark
    std::vector<std::string> wrong;  // replies the run does not allow
    bool cut = false;             // ended by an exchange without a reply
    bool cut_in_service = false;  // ... that was not its connection's first
};

struct SwarmPlan {
    std::string sock;
    int clients = 64;
    int requests = 300;  // per client, every exchange counted
    int shared = 4;      // /s0 .. /s{shared-1}
    uint32_t seed = 1;
    int deadline = 30;   // seconds any one connect, send or reply may take
};

struct Swarm {
    SwarmPlan plan;
    std::vector<ClientRecord> clients;
    std::vector<std::thread> threads;
    std::atomic<int> served{0};          // replies received, all clients
    std::atomic<int> first_refusal{-1};  // served count at the first refused append
    std::atomic<bool> mark{false};       // set by the test: "from here on"
    std::atomic<int> ended{0};           // clients whose thread has finished
};

std::string shared_path(int i);

// Creates the shared files over one connection: true when every one is
// acknowledged.
bool make_shared(const SwarmPlan &plan);

// Starts every client; each ends after plan.requests exchanges or at its
// first exchange without a reply.
void start_swarm(Swarm *s);
// Waits until the swarm has received at least n replies or every client
// has ended: true in the first case.
bool swarm_reached(Swarm *s, int n);
// Waits for every client to end (each wait of theirs has its deadline).
void end_swarm(Swarm *s);

// Totals over every client.
int swarm_served(const Swarm &s);
int swarm_cut(const Swarm &s);  // clients ended by an exchange without a reply
