// What the handlers (comandi.cpp, comandi_mount.cpp) share around their one
// volume call: taking the request body out of the record, the "0" and "E"
// replies they leave in it, and the one place where a refusal's reason is
// printed (through dvolerror).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "com_defs.h"
#include "requests.h"
#include "turns.h"

// A request body, owned by its handler once taken out of the record.
using body_ptr = std::unique_ptr<char, decltype(&free)>;

// Takes the request body out of the record: the handler owns it from here.
body_ptr take_body(message_t *msg);

// Whether a request's path is longer than WIRE_PATH_MAX: such a request is
// refused with ENTL before its turn, so that no path holds the volume's
// hold for long. A null path (an empty body) is not.
bool path_too_long(const char *path);

// "0": done, with the reply body if there is one (the record owns it now).
void reply_done(message_t *msg, char *body = nullptr, uint32_t length = 0);

// The refusals, all of one family: each leaves "E" in the record and
// returns code; they differ in the form (refusal, requests.h: bare for the
// tools' five, coded for the mount's six) and in whether the reason is
// printed.
//
// refuse_silently: "E" in the given form, nothing printed (the reason was
// printed already, or is no failure). A coded "E" whose body cannot be
// allocated goes out bare.
int refuse_silently(message_t *msg, refusal form, int code);
// refuse_printed: the code's message on standard error (none for EBADARG),
// then "E" in the given form.
int refuse_printed(message_t *msg, refusal form, int code);
// refuse_printed in the form of the tools' five (bare) and of the mount's
// six (coded).
int refuse_bare(message_t *msg, int code);
int refuse_coded(message_t *msg, int code);
// A look that finds nothing ("S", "P") is a question answered, not a
// failure: ENSFD goes back coded without a line on standard error, any
// other code as refuse_coded.
int refuse_coded_unless_absent(message_t *msg, int code);

// The result of a change (D, F, W, A) after its turn, with the call's own
// failure printed: a line that failed to reach the disk (reported once, for
// the line) makes a change that succeeded fail with EWFCD.
int change_result(const volume_outcome &done);
