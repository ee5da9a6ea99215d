// The request bodies, built by the tools and taken apart by the server
// (the list of request letters, with which layout each takes, is
// requests.h's).
//
//   "D" "F" "L": path, 0                          length n + 1
//   "R": start(4), 0, path, 0, data_len(4), 0     length n + 11
//   "W": path, 0, data (no zero inside), 0        length n + m + 2
// and those of the mount, which must carry bytes of any value:
//   "S": path, 0                                  length n + 1
//   "A": at(4), path, 0, data (any bytes)          length n + m + 5
//   "G": start(4), data_len(4), path, 0           length n + 9
//   "I": nothing                                  length 0
//   "Y": nothing                                  length 0
//   "P": path, 0                                  length n + 1
// and the watch's:
//   "N": nothing (a body is ignored)              length 0
// Integers are signed 32-bit in host order, except the offsets of "A" and
// "G" and the counts of their replies, which are unsigned 32-bit (a file
// may be longer than 2 GiB).
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "com_defs.h"

// Builders fill msg->type, length and a newly allocated buffer. 0, or -1 when
// the body cannot be allocated (errno set, msg untouched).
int build_path_request(message_t *msg, char type, const char *path);
int build_read_request(message_t *msg, const char *path, int32_t start,
                       int32_t data_len);
// The body holds the path and the bytes of data up to its first zero byte
// among the first data_len; its length is n + data_len + 2.
int build_write_request(message_t *msg, const char *path, const char *data,
                        uint32_t data_len);

// Results of the parsers.
constexpr int REQ_OK = 0;
constexpr int REQ_SHORT = -1;         // the body is too short for its fields
constexpr int REQ_UNTERMINATED = -2;  // no zero byte ends the path in the body
constexpr int REQ_NEGATIVE = -3;      // data_len below 0

struct read_request {
    int32_t start;
    const char *path;  // points into the body
    int32_t data_len;
};

struct write_request {
    const char *path;  // points into the body
    const char *data;  // points into the body
    int data_len;      // bytes up to the next zero byte within the body
};

// Parsers read nothing outside the body's length bytes.
int parse_read_request(const message_t *msg, read_request *req);
int parse_write_request(const message_t *msg, write_request *req);

// ---- The mount's requests and the "0" replies that carry fields ----

// "A": the data are the bytes after the path's zero, as many as the length
// says; at is where they must begin, or APPEND_AT_END for wherever the end
// of the file is then (the volume's FAT_AT_END, which the server checks).
// n + m + 5 bytes.
constexpr uint32_t APPEND_AT_END = 0xFFFFFFFF;
int build_append_request(message_t *msg, const char *path, uint32_t at,
                         const char *data, uint32_t data_len);
// The fields of an "A" body before its data, as the parts of a gathered
// send (sendMessageParts): at (4 bytes, read from *at), then the path with
// its zero. Nothing is copied: the parts point at *at and path, which must
// outlive them. build_append_request lays out these same parts.
constexpr int APPEND_FIELDS = 2;
void append_request_fields(const uint32_t *at, const char *path, iovec fields[APPEND_FIELDS]);
// "G": at most data_len bytes from start, exactly as they lie in the file.
// n + 9 bytes.
int build_range_request(message_t *msg, const char *path, uint32_t start,
                        int32_t data_len);
// "I": no body. Never fails.
int build_info_request(message_t *msg);
// "Y": no body; its "0" says that everything acknowledged before it is
// durable, its "E" carries the result code of the sync that failed. Never
// fails.
int build_sync_request(message_t *msg);

struct append_request {
    uint32_t at;
    const char *path;  // points into the body
    const char *data;  // points into the body
    uint32_t data_len;
};

struct range_request {
    uint32_t start;
    int32_t data_len;  // 0 or more
    const char *path;  // points into the body
};

int parse_append_request(const message_t *msg, append_request *req);
int parse_range_request(const message_t *msg, range_request *req);

// A node's id: a number that stays the node's for as long as the volume
// is served, the same whichever path reaches it. The volume never moves or
// deletes an entry, so the image offset of one serves: a directory's is
// that of its "." entry (the start of its first block), so that a
// directory reached through two entries has one id and a walk sees the
// cycle; a file's is that of its own entry in its parent. Never 0: block 0
// lies after the header and the FAT.
//
// The reply to "S": what the path names, 25 bytes: kinds(1) (STAT_DIR,
// STAT_FILE or both, when a directory and a file share the name),
// entries(4) of the directory (".", ".." included; 0 when none), length(4)
// of the file (0 when none), dir_id(8) of the directory and file_id(8) of
// the file (0 for the kind that is not there). The kinds are the volume's
// FAT_LISTED_ numbers, which the server checks.
constexpr uint8_t STAT_DIR = 1;
constexpr uint8_t STAT_FILE = 2;
struct stat_reply {
    uint8_t kinds;
    uint32_t entries;
    uint32_t length;
    uint64_t dir_id;
    uint64_t file_id;
};

// The reply to "A", 8 bytes: appended(4), the bytes that went in, and
// end(4), the file's length afterwards. appended is below the data's length
// when the volume had room for only that much, and 0 when at was not the
// end (end then says where it is) or there were no data.
struct append_reply {
    uint32_t appended;
    uint32_t end;
};

// The reply to "I", 12 bytes: block_size(4), blocks(4), free_blocks(4).
struct info_reply {
    int32_t block_size;
    uint32_t blocks;
    uint32_t free_blocks;
};

// The reply to "P", a listing with kinds and lengths: for each entry of
// the directory, in the volume's order ("." and ".." included), kind(1)
// (STAT_DIR or STAT_FILE, 0 for a damaged entry of neither kind),
// length(4) (the file's length, or the directory's entry count as in "S"),
// id(8) (as in "S": "." carries its directory's, ".." the parent's, a
// damaged entry its own entry's offset), then the name and its 0: 14 + n
// bytes each. A directory and a file that share a name are two entries.
// Its "E" carries the result code.
struct node_entry {
    uint8_t kind;
    uint32_t length;
    uint64_t id;
    std::string name;
};

// ---- The volume's numbers that replies carry ----

// The codes that a refusal of the mount's six ("S", "P", "A", "G", "I",
// "Y") carries: the volume's result codes, number for number (the server,
// which sees both, checks it).
constexpr int32_t WIRE_ESYS = -1;      // the server could not allocate
constexpr int32_t WIRE_ENTL = -2;      // a name longer than WIRE_NAME_MAX
constexpr int32_t WIRE_ERFCD = -3;     // the header or FAT unreadable, a damaged link or index
constexpr int32_t WIRE_ERBD = -4;      // reading or rewriting an entry or data failed
constexpr int32_t WIRE_ENSFD = -5;     // no such file or directory
constexpr int32_t WIRE_EFDAE = -6;     // the name exists already
constexpr int32_t WIRE_ENMSD = -7;     // no free block left
constexpr int32_t WIRE_EWFCD = -8;     // a write of the FAT, header or an entry, or a flush, failed
constexpr int32_t WIRE_EBADARG = -10;  // a malformed body, a missing argument or a relative path

// The longest name a path's last part may have.
constexpr int WIRE_NAME_MAX = 8;
// The longest path a request may carry, in bytes before its zero: a longer
// one is refused with ENTL before the volume is looked at.
constexpr size_t WIRE_PATH_MAX = 4096;
// The bytes of one directory entry: the entries of an "S" reply times
// this are the directory's size.
constexpr uint32_t WIRE_ENTRY_SIZE = 20;

// A refusal of one of the mount's six: "E" with one of the WIRE_ codes
// (negative, 4 bytes), so that the mount can tell the reasons apart; the
// tools' five keep their "E" without a body.
int build_refusal(message_t *msg, int32_t code);
// The code of such an "E": REQ_OK, or REQ_SHORT when msg is not one.
int parse_refusal(const message_t *msg, int32_t *code);

// Builders of the "0" replies: 0, or -1 when the body cannot be allocated
// (errno set, msg untouched).
int build_stat_reply(message_t *msg, const stat_reply *r);
int build_append_reply(message_t *msg, const append_reply *r);
int build_info_reply(message_t *msg, const info_reply *r);
// A name holding a zero byte would end early on the wire: it is cut there.
int build_nodes_reply(message_t *msg, const std::vector<node_entry> &nodes);

// Parsers of the replies: REQ_OK for a "0" of exactly the layout's length,
// REQ_SHORT for anything else (an "E" included).
int parse_stat_reply(const message_t *msg, stat_reply *r);
int parse_append_reply(const message_t *msg, append_reply *r);
int parse_info_reply(const message_t *msg, info_reply *r);
// REQ_OK with *nodes replaced for a "0" made wholly of entries; REQ_SHORT
// for an "E" or an entry cut short, REQ_UNTERMINATED for a last name
// without its 0 (*nodes then untouched).
int parse_nodes_reply(const message_t *msg, std::vector<node_entry> *nodes);

// ---- The watch: a stream of change notices ----
//
// After "N" is answered "0", the server sends the watcher one message of
// type NOTICES_TYPE for each line of changes that changed something,
// before any change of the line is acknowledged to its client; the watcher
// answers each with an empty NOTICES_TAKEN once it has forgotten what the
// notices make stale, and sends nothing else. One not answered within
// WATCH_ACK_MS, or one larger than WATCH_PENDING_MAX, ends the stream:
// one empty WATCH_OVERFLOW, then the server closes the connection.
constexpr char NOTICES_TYPE = 'N';
constexpr char NOTICES_TAKEN = 'n';
constexpr char WATCH_OVERFLOW = 'O';
// How long the server waits for every watcher's NOTICES_TAKEN before the
// line's replies go out regardless (and the late watchers' streams end).
constexpr int WATCH_ACK_MS = 250;
// The most notices' bytes a watcher may have waiting unanswered.
constexpr uint32_t WATCH_PENDING_MAX = 1u << 20;
// The most watchers a server takes at once; one more is refused EBADARG.
constexpr int WATCH_MAX = 16;

// One change, 22 + n bytes on the wire: kind(1), id(8), value(4),
// child(8), name, 0.
//   NOTICE_GREW: the file id's length grew to value; child 0, name empty.
//   NOTICE_NAMED: the directory id got the entry name, of kind value
//   (STAT_DIR or STAT_FILE), whose own id is child.
constexpr uint8_t NOTICE_GREW = 'g';
constexpr uint8_t NOTICE_NAMED = 'n';
struct notice {
    uint8_t kind;
    uint64_t id;
    uint32_t value;
    uint64_t child;
    std::string name;
};
// The notices of one line, in order, as a NOTICES_TYPE message; a name
// holding a zero byte is cut there. 0, or -1 (errno set, msg untouched).
int build_notices(message_t *msg, const std::vector<notice> &notices);
// REQ_OK with *notices replaced for a NOTICES_TYPE message made wholly of
// notices; REQ_SHORT for another type or a notice cut short,
// REQ_UNTERMINATED for a last name without its 0 (*notices untouched).
int parse_notices(const message_t *msg, std::vector<notice> *notices);
