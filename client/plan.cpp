#include "plan.h"

#include <unistd.h>

int plan_add(copy_plan *plan, copy_item item) {
    if (!item.directory) plan->bytes += item.size;
    plan->items.push_back(std::move(item));
    return int(plan->items.size()) - 1;
}

void plan_refuse(copy_plan *plan, int parent, const std::string &from, const std::string &reason) {
    plan->items.push_back({.from = from, .parent = parent, .refusal = reason});
}

namespace {

// The host folders of the directory items on the way from the top to the
// item in hand, innermost last: the items come in the order of a walk, so
// a folder is done with once an item outside it comes.
struct open_folders {
    std::vector<std::pair<int, int>> held;  // item index, descriptor
    ~open_folders() {
        while (!held.empty()) leave();
    }
    void leave() {
        close(held.back().second);
        held.pop_back();
    }
    // The descriptor to take the names of parent's items in (parent made,
    // or -1 for the top), after closing those of the folders left behind.
    int enter(int parent, int base) {
        while (!held.empty() && held.back().first != parent) leave();
        return parent < 0 ? base : held.back().second;
    }
};

}  // namespace

void plan_run(const copy_plan &plan, const copy_steps &steps, tally *t) {
    tally_begin(t, plan.bytes);
    std::vector<bool> made(plan.items.size(), false);
    open_folders folders;
    for (size_t i = 0; i < plan.items.size(); i++) {
        const copy_item &item = plan.items[i];
        if (item.parent >= 0 && !made[size_t(item.parent)]) continue;
        // a made parent is still held: every item since it lies inside it
        const int at = folders.enter(item.parent, plan.base);
        if (!item.refusal.empty()) {
            tally_refuse(t, item.from, item.refusal);
            continue;
        }
        if (steps.stop != nullptr && *steps.stop) continue;
        int fd = -1;
        const std::string reason =
            item.directory ? steps.make_directory(item, at, &fd) : steps.copy_file(item, at);
        if (!reason.empty()) {
            tally_refuse(t, item.from, reason);
            continue;
        }
        made[i] = true;
        if (!item.note.empty()) tally_note(t, item.note);
        if (item.directory) folders.held.emplace_back(int(i), fd);
        (item.directory ? t->directories : t->files)++;
    }
}

int open_folder(int at, const std::string &name) {
    return openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}
