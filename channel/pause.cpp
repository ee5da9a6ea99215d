// The pause between two attempts, as the programs take it.
#include <unistd.h>

#include "tavcom.h"

void tavcom_pause(unsigned seconds) { sleep(seconds); }
