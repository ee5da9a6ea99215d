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
    // name here rather than half-made there
    std::string why = host_name_refusal(name);
    if (why.empty() && name.size() > size_t(WIRE_NAME_MAX))
        why = "names have at most " + std::to_string(WIRE_NAME_MAX) + " characters";
    return why;
}

