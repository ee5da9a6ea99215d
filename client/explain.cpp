#include "explain.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "client.h"
#include "protocol.h"
#include "reasons.h"
#include "shown.h"
#include "volume_path.h"

namespace {

// The kinds of refusal, each said in one way.
const std::string NAME_OVER = "a name over " + std::to_string(WIRE_NAME_MAX) + " bytes";
const std::string PATH_OVER = "a path over " + std::to_string(WIRE_PATH_MAX) + " bytes";
constexpr char CONTROL_BYTE[] = "a control byte in the name";
constexpr char DIRECTORY_NAMES[] = "/, . and .. name directories only";
constexpr char NO_PARENT[] = "no such parent directory";
constexpr char PARENT_A_FILE[] = "the parent is a file, not a directory";
constexpr char DIR_EXISTS[] = "a directory of that name exists";
constexpr char FILE_EXISTS[] = "a file of that name exists";
constexpr char FULL[] = "the volume is full";
constexpr char NO_DIR[] = "no such directory";
constexpr char A_FILE[] = "a file, not a directory";
constexpr char NO_FILE[] = "no such file";
constexpr char A_DIR[] = "a directory, not a file";

bool over_name_max(std::string_view name) { return name.size() > size_t(WIRE_NAME_MAX); }

// Whether a name of path is over 8 bytes: the volume refuses such a path
// (ENTL) before it looks up the first of them.
bool has_long_name(std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (over_name_max(path.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

// What a request refused on path names as absent: its parent when the
// request makes a name, otherwise what it would have found.
std::string absent(refused_request kind, bool parent_a_file) {
    switch (kind) {
    case refused_request::make_dir:
    case refused_request::make_file: return parent_a_file ? PARENT_A_FILE : NO_PARENT;
    case refused_request::list: return NO_DIR;
    case refused_request::append:
    case refused_request::read: break;
    }
    return NO_FILE;
}

// A question refused for a reason of its own: the image, read along the
// path, is damaged or unreadable, which refuses the request as well;
// anything else (a lost connection, a reply of no server of ours) tells
// nothing of the refusal.
std::string question_refused(int32_t code) {
    if (code == WIRE_ERFCD || code == WIRE_ERBD) return volume_reason(code);
    return volume_reason(ASK_REFUSED);
}

// The room left is too small for bytes more at the end of a file of
// length bytes: more blocks needed than the volume has free.
bool no_room_for(vol_link *l, uint32_t length, uint32_t bytes) {
    info_reply info{};
    if (vol_info(l, &info) != 0 || info.block_size <= 0) return false;
    const uint64_t size = uint64_t(info.block_size);
    const uint64_t have = (uint64_t{length} + size - 1) / size;
    const uint64_t need = (uint64_t{length} + bytes + size - 1) / size;
    return need - have > info.free_blocks;
}

// Why the walk to path's parent, a directory that every request walks
// before it looks at the last name, failed: "" when the parent is one.
std::string parent_fault(vol_link *l, refused_request kind, const std::string &path) {
    stat_reply st{};
    const int32_t r = vol_stat(l, volume_parent(path), &st);
    if (r == WIRE_ENSFD) return absent(kind, false);
    if (r != 0) return question_refused(r);
    if ((st.kinds & STAT_DIR) == 0) return absent(kind, true);
    return "";
}

std::string why_not_made(vol_link *l, bool directory, const std::string &path) {
    const std::string last = path_last_name(path);
    if (last.empty() || last == "." || last == "..")
        return directory ? DIR_EXISTS : DIRECTORY_NAMES;
    if (name_has_control_byte(last)) return CONTROL_BYTE;
    stat_reply st{};
    const int32_t r = vol_stat(l, path, &st);
    if (r == 0 && (st.kinds & (directory ? STAT_DIR : STAT_FILE)) != 0)
        return directory ? DIR_EXISTS : FILE_EXISTS;
    if (r != 0 && r != WIRE_ENSFD) return question_refused(r);
    // a directory takes one block; a file only when its parent's last
    // block is full, which the free count alone cannot tell
    info_reply info{};
    if (vol_info(l, &info) == 0 && info.free_blocks == 0) return FULL;
    return volume_reason(ASK_REFUSED);
}

std::string why_not_listed(vol_link *l, const std::string &path) {
    stat_reply st{};
    const int32_t r = vol_stat(l, path, &st);
    if (r == WIRE_ENSFD) return NO_DIR;
    if (r != 0) return question_refused(r);
    if ((st.kinds & STAT_DIR) == 0) return A_FILE;
    return volume_reason(ASK_REFUSED);
}

std::string why_not_file(vol_link *l, refused_request kind, const std::string &path,
                         uint32_t data_len) {
    stat_reply st{};
    const int32_t r = vol_stat(l, path, &st);
    if (r == WIRE_ENSFD) return NO_FILE;
    if (r != 0) return question_refused(r);
    if ((st.kinds & STAT_FILE) == 0) return A_DIR;
    if (kind == refused_request::append && no_room_for(l, st.length, data_len)) return FULL;
    return volume_reason(ASK_REFUSED);
}

}  // namespace

std::string refusal_reason(vol_link *l, refused_request kind, const std::string &path,
                           uint32_t data_len) {
    // the order of the volume's own checks: the whole path's length and
    // the parent's names first, the walk to the parent, then the last name
    if (path.size() > WIRE_PATH_MAX) return PATH_OVER;
    if (has_long_name(volume_parent(path))) return NAME_OVER;
    const bool creation = kind == refused_request::make_dir || kind == refused_request::make_file;
    // a last name over 8 bytes is not asked about: the server would print
    // its refusal of the question
    if (creation || over_name_max(path_last_name(path))) {
        if (std::string fault = parent_fault(l, kind, path); !fault.empty()) return fault;
        if (over_name_max(path_last_name(path))) return NAME_OVER;
    }
    switch (kind) {
    case refused_request::make_dir: return why_not_made(l, true, path);
    case refused_request::make_file: return why_not_made(l, false, path);
    case refused_request::list: return why_not_listed(l, path);
    case refused_request::append:
    case refused_request::read: break;
    }
    return why_not_file(l, kind, path, data_len);
}

std::string nothing_read_reason(vol_link *l, const std::string &path, int32_t offset) {
    stat_reply st{};
    const int32_t r = vol_stat(l, path, &st);
    // the file was there for the "R": a question that finds no file tells
    // nothing more
    if (r != 0 || (st.kinds & STAT_FILE) == 0) return "nothing read";
    const std::string at = std::to_string(offset);
    if (uint32_t(offset) >= st.length)
        return "nothing from byte " + at + " on, the file has " + std::to_string(st.length) +
               " bytes";
    return "the byte at " + at + " is a zero byte, which ends the text";
}

namespace {

// Says "<tool>: <path>: <reason>", the reason asked over sk_client by why,
// and exits 1.
template <typename Asking>
[[noreturn]] void say_why(const char *path, Asking why) {
    // the reply goes before the record takes the questions
    free(msg.buffer);
    msg.buffer = nullptr;
    char line[512];
    {
        vol_link l{.ch = sk_client};
        const std::string said = shown(path, shown_as::line);
        const std::string reason = why(&l);
        // exit does not unwind: the text leaves the heap first (a path of
        // the shell's length is cut, its reason kept whole)
        snprintf(line, sizeof line, "%s: %.*s: %s", client_tool(), int(sizeof line / 2),
                 said.c_str(), reason.c_str());
    }
    fprintf(stderr, "%s\n", line);
    exit(1);
}

}  // namespace

void client_refused(refused_request kind, const char *path, uint32_t data_len) {
    say_why(path, [&](vol_link *l) { return refusal_reason(l, kind, path, data_len); });
}

void client_read_nothing(const char *path, int32_t offset) {
    say_why(path, [&](vol_link *l) { return nothing_read_reason(l, path, offset); });
}

std::string sync_reason(int32_t code) {
    if (code == WIRE_EWFCD) return "the image could not be synced to the disk";
    return volume_reason(ASK_REFUSED);
}
