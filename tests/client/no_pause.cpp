// The pause of the tools' test builds: every connect attempt follows the
// last at once, so a missing server is reported without the long back-off.
#include "tavcom.h"

void tavcom_pause(unsigned) {}
