// The short reasons that the copy tools give for a refusal, one for each
// result code of the volume and of the copy's own requests, and one for
// each errno of the host.
#pragma once

#include <cstdint>
#include <string>

// The copy's own results beside the volume's (negative) result codes.
constexpr int32_t ASK_LOST = -100;     // the connection to the server broke
constexpr int32_t ASK_NO_MEMORY = -101;  // a request body could not be allocated
constexpr int32_t ASK_ODD = -102;      // a reply that no server of ours sends
constexpr int32_t ASK_REFUSED = -103;  // "E" without a code (D and F)

// "no such file or directory", "exists", "no space left", "name too long", ...
std::string volume_reason(int32_t code);
// strerror's text, lower-cased at its start: "permission denied".
std::string host_reason(int error_no);
