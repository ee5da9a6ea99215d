// What dvol_get lays out before it copies, without a socket or a host
// folder of its own: which volume names become which host names under
// which host folder, refused where they cannot. Every host name it plans is
// one name inside its directory item's folder (names.h's host rule), so
// nothing it lays out can land outside the destination, whatever listings
// the server sends: a directory already on the way down from the top is a
// cycle, and the entries and bytes laid out never pass what the volume can
// hold.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plan.h"

// What "S" or one entry of "P" says of a volume name.
struct vol_node {
    uint8_t kinds = 0;    // STAT_DIR, STAT_FILE, both (only from "S"), or 0 (damaged)
    uint32_t length = 0;  // the file's bytes
    // the directory's identity, the same whichever entry reaches it; 0
    // when the server gives none
    uint64_t dir_id = 0;
};
struct vol_listed {
    std::string name;
    vol_node node;
};

struct get_walk {
    bool recursive = false;
    // the files go to standard output, one after the other: an item is a
    // file (its to is dest as given, its name empty), a directory refused
    bool stream = false;
    // blocks * block_size of the volume: no listing passes what it can hold
    // (an entry takes WIRE_ENTRY_SIZE bytes), nor do the files' bytes
    uint64_t capacity = 0;
    // "S" and "P" of a volume path: 0 or a result code for volume_reason
    std::function<int32_t(const std::string &, vol_node *)> stat;
    std::function<int32_t(const std::string &, std::vector<vol_listed> *)> list;
    // true once the connection is lost: the walk stops
    std::function<bool()> lost;
    copy_plan plan{};
    uint64_t entries = 0;  // the entries of every listing so far
};

// Lays out the operands: into the host folder that the plan's base stands
// for when into, each under its last name, "/" as its contents (as "cp -r
// src/. dst" copies src); otherwise one operand as the host path dest (its
// name taken in the plan's base, as given), or with stream each as a file
// to dest. A non-empty not_into refuses every operand with that reason.
void get_lay_out(get_walk *w, const std::vector<std::string> &sources, const std::string &dest,
                 bool into, const std::string &not_into);
