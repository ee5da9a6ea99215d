// Messages as raw peers put them on a stream socket and take them off it:
// type byte, 4-byte length, body.
#pragma once

#include <cstdint>
#include <string>

// The bytes of one message.
std::string frame(char type, const std::string &body = "");
// An "R" body: start, a zero, the path and its zero, data_len, a zero.
std::string read_body(int32_t start, const std::string &path, int32_t data_len);

// A stream socket listening at the socket file sock with the given
// backlog, as a fake server's: its descriptor, or -1 with the reason in *why
// (a path too long for an address, or the failing call's error).
int listen_at(const std::string &sock, int backlog, std::string *why);

// Writes every byte, without SIGPIPE when the peer has gone; false on
// failure.
bool send_all(int fd, const std::string &bytes);
// Reads one message: 5 bytes, then the body their length announces. When
// the stream ends or fails first, what arrived until then (so no whole_frame).
std::string read_frame(int fd);
// Whether bytes are exactly one message, its whole body included.
bool whole_frame(const std::string &bytes);
