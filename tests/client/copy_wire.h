// The bodies of the requests and replies that the copy tools exchange with
// the volume ("S", "G", "A", "I", "P"), as a raw peer sends and expects them.
#pragma once

#include <cstdint>
#include <string>

#include "le32.h"
#include "wire.h"

using namespace std::string_literals;

// "S" of a file of length bytes, of a directory of entries entries whose
// id is id.
inline std::string stat_file(uint32_t length, uint64_t id = 4096) {
    return frame('0', "\x02"s + le32(0) + le32(length) + le64(0) + le64(id));
}
inline std::string stat_dir(uint32_t entries = 2, uint64_t id = 2048) {
    return frame('0', "\x01"s + le32(entries) + le32(0) + le64(id) + le64(0));
}
// A refusal carrying a volume code (ENSFD -5, ENMSD -7, ...).
inline std::string refusal(int32_t code) { return frame('E', le32(uint32_t(code))); }
// "G" of count bytes from start, "A" of data at at.
inline std::string range_request(const std::string &path, uint32_t start, uint32_t count) {
    return frame('G', le32(start) + le32(count) + path + "\0"s);
}
inline std::string append_request(const std::string &path, uint32_t at, const std::string &data) {
    return frame('A', le32(at) + path + "\0"s + data);
}
inline std::string appended(uint32_t count, uint32_t end) {
    return frame('0', le32(count) + le32(end));
}
// "I": block size, blocks, free blocks.
inline std::string info(uint32_t block_size, uint32_t blocks, uint32_t free_blocks) {
    return frame('0', le32(block_size) + le32(blocks) + le32(free_blocks));
}
inline std::string path_request(char type, const std::string &path) {
    return frame(type, path + "\0"s);
}
// One entry of a "P" reply, and its kinds: a directory's id is that of
// its "." entry, the same whichever entry reaches it.
inline std::string node(uint8_t kind, uint32_t length, uint64_t id, const std::string &name) {
    return std::string(1, char(kind)) + le32(length) + le64(id) + name + "\0"s;
}
inline std::string dir_node(const std::string &name, uint64_t id, uint32_t entries = 2) {
    return node(1, entries, id, name);
}
inline std::string file_node(const std::string &name, uint32_t length, uint64_t id = 9000) {
    return node(2, length, id, name);
}
// A "P" reply of the directory id inside parent: "." and ".." first, then
// the entries given.
inline std::string listing(uint64_t id, uint64_t parent, const std::string &entries) {
    return frame('0', dir_node(".", id) + dir_node("..", parent) + entries);
}
