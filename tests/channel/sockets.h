// Raw socket peers for the channel's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "com_defs.h"

// A connected pair of stream sockets; each end closed on scope exit unless
// a test closed it first (close_end).
struct Pair {
    int fd[2] = {-1, -1};
    Pair();
    ~Pair();
    Pair(const Pair &) = delete;
    Pair &operator=(const Pair &) = delete;
    void close_end(int i);
};

// Reads until the peer closes.
std::string read_to_end(int fd);
// Reads what is waiting now, without blocking (fd must be non-blocking).
std::string read_waiting(int fd);

// The doubling pauses 1, 2, 4, ... of n attempts after the first.
std::vector<unsigned> doubling(unsigned n);

// A body block from the allocator holding bytes, for handing to sendMessage.
char *new_block(const std::string &bytes);
