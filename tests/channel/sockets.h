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

// A pipe whose buffer is one page (the system's page size), both ends
// non-blocking: it takes a write in page-sized portions, so a test decides
// how much of a message goes through at each write.
struct PagePipe {
    int fd[2] = {-1, -1};  // read end, write end
    size_t page = 0;
    PagePipe();
    ~PagePipe();
    PagePipe(const PagePipe &) = delete;
    PagePipe &operator=(const PagePipe &) = delete;
};

// Sets O_NONBLOCK on fd (a test failure when it cannot).
void set_nonblocking(int fd);
// Writes filler into a non-blocking fd until it takes no more; the bytes
// that went in.
std::string fill_until_full(int fd);

// Reads until the peer closes.
std::string read_to_end(int fd);
// Reads what is waiting now, without blocking (fd must be non-blocking).
std::string read_waiting(int fd);

// The doubling pauses 1, 2, 4, ... of n attempts after the first.
std::vector<unsigned> doubling(unsigned n);

// A body block from the allocator holding bytes, for handing to sendMessage.
char *new_block(const std::string &bytes);
