// Paths and names as the tools and the mount take them apart before a
// request: the slash rules a volume path and a host path share, the
// volume path's parent, and the byte rule of a name that travels.
#pragma once

#include <string>
#include <string_view>

// path without its trailing slashes ("/" stays "/", "a//" becomes "a").
std::string path_trimmed(std::string_view path);
// The last name of path, trailing slashes left out: "d" for "/x/d/" and
// for "d"; "" for "/" and "".
std::string path_last_name(std::string_view path);
// folder + "/" + name, without doubling the slash of "/" (folder's trailing
// slashes left out): a volume path or a host path alike.
std::string joined(std::string_view folder, const std::string &name);
// The directory of the volume that holds path's last name: "/x" for
// "/x/d/", "/" for "/d" and for "/". A volume path is always absolute, so
// its parent is "/" at worst (a path without a slash is taken as in "/").
std::string volume_parent(std::string_view path);

// Whether c is a control byte: below 0x20, or 0x7F.
bool is_control_byte(unsigned char c);
// Whether name holds a control byte (below 0x20, or 0x7F): the volume
// refuses such a new name, since a newline or an escape sequence in it
// would lie where it is shown, and a tab would split a listing. The client
// tools and the mount check it before asking; the volume keeps the same
// rule of its own (fat/creation.cpp), since fat/ uses nothing of ours.
bool name_has_control_byte(std::string_view name);
