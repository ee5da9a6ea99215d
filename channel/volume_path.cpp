/*
 * Splits and joins paths purely as text, each function trimming trailing slashes through
 * path_trimmed first, and tests names byte by byte.
 */
#include "volume_path.h"

std::string path_trimmed(std::string_view path) {
    // Stopping at 1 keeps the root: "///" becomes "/", and an empty path stays empty.
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') end--;
    return std::string(path.substr(0, end));
}

std::string path_last_name(std::string_view path) {
    const std::string t = path_trimmed(path);
    if (t == "/") return "";
    const size_t slash = t.rfind('/');
    return slash == std::string::npos ? t : t.substr(slash + 1);
}

std::string joined(std::string_view folder, const std::string &name) {
    const std::string t = path_trimmed(folder);
    // An empty folder also gives "/" + name.
    return t == "/" ? "/" + name : t + "/" + name;
}

std::string volume_parent(std::string_view path) {
    const std::string t = path_trimmed(path);
    const size_t slash = t.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return t.substr(0, slash);
}

// Bytes from 0x80 up pass, so UTF-8 names are accepted.
bool is_control_byte(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool name_has_control_byte(std::string_view name) {
    for (const unsigned char c : name)
        if (is_control_byte(c)) return true;
    return false;
}
