#include "names.h"

#include "protocol.h"

std::string host_name_refusal(const std::string &name) {
    // a name that is a path ("../x", "a/b") or a folder itself ("..") would
    // put what it names outside the folder meant to receive it; a control
    // byte would act on the terminal of whoever lists the folder
    if (name.empty()) return "no name to copy it under";
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return "names have no control characters";
    if (name.find('/') != std::string::npos) return "names have no \"/\"";
    if (name == "." || name == "..") return "\"" + name + "\" names a folder itself";
    return "";
}

std::string name_refusal(const std::string &name) {
    // the same bytes the volume refuses, so that a tree is refused name by
    // name here rather than half-made there
    std::string why = host_name_refusal(name);
    if (why.empty() && name.size() > size_t(WIRE_NAME_MAX))
        why = "names have at most " + std::to_string(WIRE_NAME_MAX) + " characters";
    return why;
}

std::string trimmed(const std::string &path) {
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
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return t.substr(0, slash);
}
