#include "reply.h"

#include <cstring>

#include "fat.h"
#include "protocol.h"

// A coded "E" carries the volume's result code as it is, and the mount
// reads it, the names and the directory sizes by the channel's numbers:
// they must be the volume's.
static_assert(WIRE_ESYS == ESYS);
static_assert(WIRE_ENTL == ENTL);
static_assert(WIRE_ERFCD == ERFCD);
static_assert(WIRE_ERBD == ERBD);
static_assert(WIRE_ENSFD == ENSFD);
static_assert(WIRE_EFDAE == EFDAE);
static_assert(WIRE_ENMSD == ENMSD);
static_assert(WIRE_EWFCD == EWFCD);
static_assert(WIRE_EBADARG == EBADARG);
static_assert(WIRE_NAME_MAX == MAX_LEN_NAME);
static_assert(WIRE_ENTRY_SIZE == ENTRY_SIZE);
// ... and "A"'s mark for the file's end, and the kinds of "S" and "P", are
// the volume's too: the handlers hand them across as they are.
static_assert(APPEND_AT_END == FAT_AT_END);
static_assert(STAT_DIR == FAT_LISTED_DIR);
static_assert(STAT_FILE == FAT_LISTED_FILE);

bool path_too_long(const char *path) {
    return path != nullptr && strnlen(path, WIRE_PATH_MAX + 1) > WIRE_PATH_MAX;
}

body_ptr take_body(message_t *msg) {
    body_ptr body(msg->buffer, free);
    msg->buffer = nullptr;
    return body;
}

void reply_done(message_t *msg, char *body, uint32_t length) {
    msg->type = '0';
    msg->buffer = body;
    msg->length = length;
}

int refuse_silently(message_t *msg, refusal form, int code) {
    if (form == refusal::coded && build_refusal(msg, code) == 0) return code;
    msg->type = 'E';
    msg->buffer = nullptr;
    msg->length = 0;
    return code;
}

int refuse_printed(message_t *msg, refusal form, int code) {
    dvolerror(code);
    return refuse_silently(msg, form, code);
}

int refuse_bare(message_t *msg, int code) { return refuse_printed(msg, refusal::bare, code); }

int refuse_coded(message_t *msg, int code) { return refuse_printed(msg, refusal::coded, code); }

int refuse_coded_unless_absent(message_t *msg, int code) {
    if (code != ENSFD) return refuse_coded(msg, code);
    return refuse_silently(msg, refusal::coded, code);
}

int change_result(const volume_outcome &done) {
    if (done.result != 0) dvolerror(done.result);
    // the failed line was reported once, for all of its changes
    if (done.result == 0 && done.unsynced) return EWFCD;
    return done.result;
}
