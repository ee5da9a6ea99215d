/*
 * Works on path text alone, asking neither the host nor the server. last_part, joined and
 * parent_of pass their path through trimmed first, so "/x/d" and "/x/d/" give the same results.
 */
#include "names.h"

#include "protocol.h"

std::string name_refusal(const std::string &name) {
    // the same bytes the volume refuses, so that a tree is refused name by
    // name here rather than half-made there
    if (name.empty()) return "no name to copy it under";
    // Read as unsigned so that bytes from 0x80 up, as in UTF-8 names, are not taken for negative
    // values below 0x20.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return "names have no control characters";
    if (name.size() > size_t(WIRE_NAME_MAX))
        return "names have at most " + std::to_string(WIRE_NAME_MAX) + " characters";
    if (name == "." || name == "..") return "\"" + name + "\" names a folder itself";
    return "";
}

std::string trimmed(const std::string &path) {
    // Stopping at one character keeps the root: "//" becomes "/", while "" stays empty.
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') end--;
    return path.substr(0, end);
}

std::string last_part(const std::string &path) {
    const std::string t = trimmed(path);
    if (t == "/") return "";
    const size_t slash = t.rfind('/');
    return slash == std::string::npos ? t : t.substr(slash + 1);
}

std::string joined(const std::string &folder, const std::string &name) {
    const std::string t = trimmed(folder);
    return t == "/" ? "/" + name : t + "/" + name;
}

std::string parent_of(const std::string &path) {
    const std::string t = trimmed(path);
    const size_t slash = t.rfind('/');
    // A relative name such as "d" has no slash, so its folder is the current one.
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return t.substr(0, slash);
}
