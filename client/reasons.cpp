/*
 * Turns result codes and errno values into lower-case phrases that callers put after a path.
 * Volume codes and the copy's own codes share one switch, so their values must stay distinct.
 */
#include "reasons.h"

#include <cctype>
#include <cstring>

#include "protocol.h"

std::string volume_reason(int32_t code) {
    switch (code) {
    case WIRE_ENSFD: return "no such file or directory";
    case WIRE_EFDAE: return "exists";
    case WIRE_ENMSD: return "no space left";
    case WIRE_ENTL: return "name too long";
    case WIRE_EBADARG: return "refused as malformed";
    case WIRE_ESYS: return "the server ran out of memory";
    case WIRE_ERFCD: return "the volume is damaged";
    case WIRE_ERBD: return "the volume could not be read";
    case WIRE_EWFCD: return "the volume could not be written";
    case ASK_LOST: return "the connection to the server was lost";
    case ASK_NO_MEMORY: return "out of memory";
    case ASK_REFUSED: return "refused by the server";
    // ASK_ODD ends here, and so would 0: callers test for success first.
    default: return "an unexpected reply from the server";
    }
}

std::string host_reason(int error_no) {
    std::string text = strerror(error_no);
    // tolower is undefined for negative values other than EOF, hence the cast.
    if (!text.empty()) text[0] = char(tolower(static_cast<unsigned char>(text[0])));
    return text;
}
