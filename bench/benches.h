// The benchmark families, each registered with Google Benchmark by its
// function. Every benchmark has fixed iteration and repetition counts, works
// on fresh images made for it in the scratch folder, and labels its run
// with how that image (or host file) was made and stood.
#pragma once

// mkfile, mkdir and a 1-byte append on a small and a large volume
void register_volume_benches();
// 64 MiB appended and read back in 4 KiB pieces, against a plain host file
void register_stream_benches();
// the same by fat_append and fat_read, against pwrite, pread, fwrite and
// fread on host files reserved as the image is; the appends without syncs
// on either side, and with them on both
void register_image_benches();
// the calls on the image of a listing, a read and an append, counted, the
// syncs apart
void register_calls_benches();
// the same 64 MiB through the real server, against a raw echo
void register_server_benches();
// dvol_create of the largest image, against mkfs.fat -C
void register_format_benches();
// cp in and out of a kernel mount and ls -l through it, against a plain folder
void register_mount_benches();
// creating many files in one directory, and a read in a large directory
// against the same in a small one
void register_dir_benches();
// one client's round trip of "L", and of an 8-byte append in each sync
// mode, through the real server, against a raw echo
void register_rtt_benches();
// 50 clients at once listing and appending through the real server, the
// appends in each sync mode too with the server's syncs counted, against
// a raw echo
void register_clients_benches();
// the server's resident memory with 50 idle connections
void register_rss_benches();
