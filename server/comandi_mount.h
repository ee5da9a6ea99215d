// The handlers of the mount's six requests ("S", "P", "A", "G", "I", "Y"),
// beside the five of comandi.cpp and under the same rules: one turn on the
// volume (turns.h) for the one volume call, the flush of a change before its reply, and a refusal's
// reason on standard error; their "E" also carries the result code (a
// malformed body's is EBADARG). Each takes the received record, releases the
// request body, leaves the reply in the record and returns the volume
// call's result.
#pragma once

#include "com_defs.h"
#include "file_read.h"

int msg_stat(message_t *msg);
// "P": the directory's entries with kinds and lengths. Like "S", a path
// that names nothing is answered with ENSFD and no line on standard error.
int msg_list_nodes(message_t *msg);
int msg_append(message_t *msg);
// "G": a reply longer than one piece is left in rest (file_read.h), the
// record holding a bare "0".
int msg_range(message_t *msg, reply_rest *rest);
int msg_info(message_t *msg);
// "Y": everything acknowledged so far made durable, whatever the sync mode.
int msg_sync(message_t *msg);
