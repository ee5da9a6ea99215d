// The channel's pause as the tests take it: each pause is recorded and
// returns at once, so the retry schedule is checked without waiting for it.
#pragma once

#include <functional>
#include <vector>

// The pauses asked for since the last reset_pauses, in order.
std::vector<unsigned> recorded_pauses();
// Forgets the recorded pauses and sets what runs at each pause (may be empty).
void reset_pauses(std::function<void(unsigned)> hook = {});
