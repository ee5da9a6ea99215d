// Text from a peer or a host folder, made safe to print: a name may hold
// any byte, and a control byte printed as it is would act on the terminal
// (a newline that fakes a line, an escape sequence that moves the cursor)
// instead of showing. The escape is "\xHH", two lower-case hex digits.
//
// The scan of dvol_info and dvol_fsck shows names by a rule of its own
// (scan_name in fat/scan_path.cpp): fat/ uses nothing of ours, and inspect/
// may not use channel/.
#pragma once

#include <string>
#include <string_view>

enum class shown_as {
    // within one line of a message: each control byte (below 0x20, and
    // 0x7F) as \xHH, every other byte as it is
    line,
    // a listing's names on a terminal: the tabs between them stay, a
    // newline shows as \n, the backslash doubled (so that no escape can be
    // faked), the other control bytes as \xHH
    listing,
    // between quotes: printable ASCII stays, but the quote, the backslash
    // and every other byte (0x80 and up too) as \xHH
    quoted,
};

// text as the place as asks it to be shown.
std::string shown(std::string_view text, shown_as as);
