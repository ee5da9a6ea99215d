// A neighbour's socket: a listener at a path that answers connections as
// another user, or whose file another user owns, for the tools' and the
// mount's refusal to talk to it. Needs root (skip otherwise).
#pragma once

#include <sys/types.h>

#include <string>

struct NeighbourSocket {
    pid_t pid = -1;
    // Binds path in a child, which then listens as uid (the credentials a
    // connecting peer sees are the listener's at listen), and gives the
    // file to file_owner. Test failures when any step fails.
    NeighbourSocket(const std::string &path, uid_t uid, uid_t file_owner);
    // Kills the child (by its id) and waits for it.
    ~NeighbourSocket();
    NeighbourSocket(const NeighbourSocket &) = delete;
    NeighbourSocket &operator=(const NeighbourSocket &) = delete;
};

// The user that plays the neighbour.
constexpr uid_t NEIGHBOUR_UID = 65534;
