// The names of the copy tools: what the volume and a host folder take as a
// name, and the short name a long one gets (channel/volume_path.h puts
// paths together and takes them apart).
#pragma once

#include <string>
#include <unordered_set>

// Why name cannot become one host file or folder inside the one that
// receives it ("\"..\" names a folder itself", a "/" or a control byte in
// it), or "" when it can: the one rule for every name that crosses between
// the volume and the host, whichever way.
std::string host_name_refusal(const std::string &name);
// Why the volume would refuse name as an entry's name: host_name_refusal's
// reasons, then "names have at most 8 bytes"; "" when it takes it.
std::string name_refusal(const std::string &name);

// A name of at most 8 bytes for name, which host_name_refusal takes but is
// longer: its first bytes, "~", the lowest number from 1 that makes it
// none of taken's, and name's extension (from its last ".", not the first
// byte, with 1 to 3 bytes after it) while a whole character of the name
// still fits before the "~"; the name's bytes are never cut inside a UTF-8
// character where a whole one fits. "meeting-2024.txt" gives "me~1.txt",
// "changelog" "change~1"; "" when every number is taken.
std::string short_name(const std::string &name, const std::unordered_set<std::string> &taken);
