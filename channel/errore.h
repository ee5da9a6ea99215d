#pragma once

// Records a failure: stores error_no in the calling thread's errno and
// returns it. Prints nothing. file is the calling module's name.
int errore(const char *file, int line, const char *msg, int error_no);
