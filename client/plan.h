// A copy laid out before it begins: its directories and files in the order
// they are made (a directory before what it holds, and what it holds right
// after it), so that the bytes to copy are known for the progress bar
// before the first one goes across.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tally.h"

struct copy_item {
    std::string from{};  // the source path, as the refusals name it
    std::string to{};    // the path made on the other side, as the refusals name it
    // the host name of the item inside its directory item's host folder, or
    // at the top the host path inside the plan's base: host folders are
    // reached only through the descriptors of their parents, so that a
    // link swapped in for one of them is never followed
    std::string name{};
    bool directory = false;
    uint64_t size = 0;  // a file's bytes, as known when laid out
    int parent = -1;    // the index of the directory item that holds it; -1 at the top
    // why it is not copied, said in its turn so that the lines come in the
    // order of the operands and the trees; "" for an item to copy
    std::string refusal{};
    // said once the item is made: the short name it was given, say
    std::string note{};
};

struct copy_plan {
    std::vector<copy_item> items;
    uint64_t bytes = 0;  // the sum of the files' sizes
    // the host folder that the top items' names are taken in; not owned
    int base = AT_FDCWD;
};

// Adds an item at the end: its index.
int plan_add(copy_plan *plan, copy_item item);

// Opens the host folder name inside at (AT_FDCWD: from the working
// folder), never through a link: the descriptor, or -1 with errno.
int open_folder(int at, const std::string &name);
// Adds the refusal of from, inside the directory item parent.
void plan_refuse(copy_plan *plan, int parent, const std::string &from, const std::string &reason);

// The two steps of a copy: each returns "" when it made its item, otherwise
// the reason it did not. at is the host folder that holds the item's name
// (the plan's base, or the descriptor of its directory item).
struct copy_steps {
    // on success *fd is the item's host folder, opened, which the run closes
    // once the last item inside it is done
    std::function<std::string(const copy_item &, int at, int *fd)> make_directory;
    std::function<std::string(const copy_item &, int at)> copy_file;
    // true once nothing more can be copied (the connection was lost): the
    // rest of the plan is not tried, its reason said once already
    const bool *stop = nullptr;
};

// Runs the items in order, counting what was made in *t (and saying its
// note) and refusing what was not or was refused already; an item whose
// directory was not made is left out without a line of its own, the
// directory's refusal covering it.
// At most one descriptor is open for each level of the tree.
void plan_run(const copy_plan &plan, const copy_steps &steps, tally *t);
