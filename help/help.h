// What every program answers alike: -h or --help with its usage on standard
// output, --version with "NAME (dvol) VERSION", and exit status 0. Asked
// only as the first argument: no path of the volume begins with "-", and an
// image or mount point that does is reached as ./-h.
#pragma once

#include <string>

// A program's usage, in the layout that help2man makes a manual page of:
// "Usage:", a line of purpose, then sections under headings of their own.
// A program names the sections it has; the others stay empty.
struct program_help {
    std::string name = "";       // "dvol_mkdir"
    std::string synopsis = "";   // what follows the name on the Usage line
    std::string purpose = "";    // one line
    std::string arguments = "";  // lines "  PATH  what it is\n"
    std::string options = "";    // the same; -h, --help and --version are added
    std::string server = "";     // where the server is found, lines indented by 2
    std::string statuses = "";   // lines "  0  what it means\n", as README's Programs table
    void (*more)() = nullptr;    // prints more after the usage (the mount: FUSE's options)
};

enum help_ask { HELP_NONE, HELP_USAGE, HELP_VERSION };

// What arg asks for: -h and --help the usage, --version the version.
help_ask help_asked(const char *arg);

// Prints what was asked for (not HELP_NONE) and exits: 0, or 1 when
// standard output did not take it (full, closed).
[[noreturn]] void help_give(help_ask ask, const program_help &h);

// When argv[1] asks for help or the version, gives it and exits; returns
// otherwise, with nothing printed.
void help_answer(int argc, char **argv, const program_help &h);
