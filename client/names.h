// The names and paths of the copy tools: what the volume takes as a name,
// and volume and host paths put together and taken apart.
#pragma once

#include <string>

// Why the volume would refuse name as an entry's name ("names have at most
// 8 characters"), or "" when it takes it.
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
