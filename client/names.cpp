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
// character: "" when not even its first character fits.
std::string whole_characters(const std::string &stem, size_t room) {
    if (stem.size() <= room) return stem;
    size_t cut = room;
    // a continuation byte (10xxxxxx) right after the cut belongs to the
    // character the cut would split
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) cut--;
    return stem.substr(0, cut);
}

}  // namespace

std::string short_name(const std::string &name, const std::unordered_set<std::string> &taken) {
    const size_t dot = extension_at(name);
    const std::string stem = name.substr(0, dot);
    const std::string extension = name.substr(dot);
    for (uint64_t n = 1;; n++) {
        const std::string tail = "~" + std::to_string(n);
        if (tail.size() >= LONGEST) return "";
        // the extension goes first, when the number or a long character
        // leaves no whole character of the name before the "~"
        std::string candidate;
        if (tail.size() + extension.size() < LONGEST) {
            const std::string head =
                whole_characters(stem, LONGEST - tail.size() - extension.size());
            if (!head.empty()) candidate = head + tail + extension;
        }
        if (candidate.empty()) {
            std::string head = whole_characters(stem, LONGEST - tail.size());
            // bytes that are no UTF-8 are kept as they are
            if (head.empty()) head = stem.substr(0, LONGEST - tail.size());
            candidate = head + tail;
        }
        if (taken.count(candidate) == 0) return candidate;
    }
}
