// What the handlers (comandi.cpp, comandi_mount.cpp) share around their one
// volume call: taking the request body out of the record, the "0" and "E"
// replies they leave in it, and the one place where a refusal's reason is
// printed (through dvolerror).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "com_defs.h"
#include "turns.h"

// A request body, owned by its handler once taken out of the record.
using body_ptr = std::unique_ptr<char, decltype(&free)>;

// Takes the request body out of the record: the handler owns it from here.
body_ptr take_body(message_t *msg);

// Whether a request's path is longer than WIRE_PATH_MAX: such a request is
// refused with ENTL before its turn, so that no path holds the volume lock
// for long. A null path (an empty body) is not.
bool path_too_long(const char *path);

// "0": done, with the reply body if there is one (the record owns it now).
void reply_done(message_t *msg, char *body = nullptr, uint32_t length = 0);

// How a request type's "E" looks: bare for the five requests of the tools,
// whose client receives no reason; with the result code (4 bytes) for the
// mount's four, so that the mount can tell the reasons apart.
enum class refusal { bare, coded };

// "E" in the given form, nothing printed. A coded "E" whose body cannot be
// allocated goes out bare.
void reply_refused(message_t *msg, refusal form, int code);

// A refused request: the code's message on standard error (none for
// EBADARG), then "E" in the given form. Returns code.
int refuse(message_t *msg, refusal form, int code);

// The result of a change (D, F, W, A) after its turn, with the call's own
// failure printed: a line that failed to reach the disk (reported once, for
// the line) makes a change that succeeded fail with EWFCD.
int change_result(const volume_outcome &done);
