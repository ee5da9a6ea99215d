// The names of the copy tools: what the volume and a host folder take as a
// name (channel/volume_path.h puts paths together and takes them apart).
#pragma once

#include <string>

// Why name cannot become one host file or folder inside the one that
// receives it ("\"..\" names a folder itself", a "/" or a control byte in
// it), or "" when it can: the one rule for every name that crosses between
// the volume and the host, whichever way.
std::string host_name_refusal(const std::string &name);
// Why the volume would refuse name as an entry's name: host_name_refusal's
// reasons, then "names have at most 8 characters"; "" when it takes it.
std::string name_refusal(const std::string &name);

