// Reading a file's bytes for a request ("R", "G"): beside every other call
// that only looks, each worker keeping where it last stood along the
// files' chains.
#pragma once

// fat_read of the served volume, under a shared hold: the count of bytes
// copied into data, or a result code.
int volume_read(const char *path, int start, int data_len, char *data);
