// The names and paths of the copy tools: what the volume takes as a name,
// and volume and host paths put together and taken apart.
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

// path without its trailing slashes ("/" stays "/", "a//" becomes "a").
std::string trimmed(const std::string &path);
// The last part of path, trailing slashes left out: "d" for "/x/d/"; "" for
// "/" and "".
std::string last_part(const std::string &path);
// folder + "/" + name, without doubling the slash of "/".
std::string joined(const std::string &folder, const std::string &name);
// The folder that holds path's last part: "/x" for "/x/d", "/" for "/d".
std::string parent_of(const std::string &path);
