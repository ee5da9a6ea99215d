#include "reply.h"

#include "fat.h"
#include "protocol.h"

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

void reply_refused(message_t *msg, refusal form, int code) {
    if (form == refusal::coded && build_refusal(msg, code) == 0) return;
    msg->type = 'E';
    msg->buffer = nullptr;
    msg->length = 0;
}

int refuse(message_t *msg, refusal form, int code) {
    dvolerror(code);
    reply_refused(msg, form, code);
    return code;
}

int change_result(const volume_outcome &done) {
    if (done.result != 0) dvolerror(done.result);
    if (done.unflushed) dvolerror(EWFCD);
    if (done.result == 0 && done.unflushed) return EWFCD;
    return done.result;
}
