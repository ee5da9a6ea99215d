#include "names.h"

#include "protocol.h"
#include "volume_path.h"

std::string host_name_refusal(const std::string &name) {
    // a name that is a path ("../x", "a/b") or a folder itself ("..") would
    // put what it names outside the folder meant to receive it; a control
    // byte would act on the terminal of whoever lists the folder
    if (name.empty()) return "no name to copy it under";
    if (name_has_control_byte(name)) return "names have no control characters";
    if (name.find('/') != std::string::npos) return "names have no \"/\"";
    if (name == "." || name == "..") return "\"" + name + "\" names a folder itself";
    return "";
}

std::string name_refusal(const std::string &name) {
    // the same bytes the volume refuses, so that a tree is refused name by
    // name here rather than half-made there; the limit counts bytes, so
    // "ééééé" (10 bytes) is over it
    std::string why = host_name_refusal(name);
    if (why.empty() && name.size() > size_t(WIRE_NAME_MAX))
        why = "names have at most " + std::to_string(WIRE_NAME_MAX) + " bytes";
    return why;
}

namespace {

constexpr size_t LONGEST = size_t(WIRE_NAME_MAX);
// FAT's extensions have at most three bytes; a longer one would leave too
// little of the name itself to tell the files apart
constexpr size_t EXTENSION_MAX = 3;

// Where name's extension begins (its last "."), or name.size() when it
// has none: a leading "." makes a hidden name, not an extension.
size_t extension_at(const std::string &name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name.size();
    const size_t after = name.size() - dot - 1;
    if (after == 0 || after > EXTENSION_MAX) return name.size();
    return dot;
}

// The first bytes of stem, at most room of them, not ending inside a UTF-8
// character when a shorter cut leaves any byte.
std::string first_bytes(const std::string &stem, size_t room) {
    if (stem.size() <= room) return stem;
    size_t cut = room;
    // a continuation byte (10xxxxxx) right after the cut belongs to the
    // character the cut would split
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) cut--;
    return stem.substr(0, cut > 0 ? cut : room);
}

}  // namespace

std::string short_name(const std::string &name, const std::unordered_set<std::string> &taken) {
    const size_t dot = extension_at(name);
    const std::string stem = name.substr(0, dot);
    const std::string extension = name.substr(dot);
    for (uint64_t n = 1;; n++) {
        const std::string tail = "~" + std::to_string(n);
        // the extension goes first when the number grows: a byte of the
        // name itself stays before the "~"
        const bool with_extension = tail.size() + extension.size() < LONGEST;
        const size_t kept = with_extension ? extension.size() : 0;
        if (tail.size() + kept >= LONGEST) return "";
        const std::string candidate =
            first_bytes(stem, LONGEST - tail.size() - kept) + tail + extension.substr(0, kept);
        if (taken.count(candidate) == 0) return candidate;
    }
}
