// Raw peers whose every wait has a deadline, sending requests whose bodies
// the channel's own builders make, byte for byte what the tools send.
#pragma once

#include <cstdint>
#include <string>

// A connection to the socket file at sock, one attempt, with every later
// read and write (and the connect itself, which waits while the listen
// queue is full) ending after seconds. -1 when the attempt fails.
int connect_within(const std::string &sock, int seconds);

// Whole messages: type byte, 4-byte length, body.
std::string path_message(char type, const std::string &path);  // "D", "F", "L"
std::string read_message(const std::string &path, int32_t start, int32_t data_len);
std::string write_message(const std::string &path, const std::string &data);

// Sends one request and reads one whole reply into *reply. False when the
// send fails or the reply does not arrive whole (the stream ended, failed
// or reached its deadline); *reply then holds what did arrive.
bool exchange(int fd, const std::string &request, std::string *reply);
