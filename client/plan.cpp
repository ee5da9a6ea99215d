/*
 * Keeps a copy as a flat list in which each item points to its directory by index, and plan_run
 * walks that list once. Its made flags carry a failure downwards: an item left unmade keeps false,
 * so whatever names it as parent is passed over too.
 */
#include "plan.h"

int plan_add(copy_plan *plan, copy_item item) {
    if (!item.directory) plan->bytes += item.size;
    plan->items.push_back(std::move(item));
    return int(plan->items.size()) - 1;
}

void plan_refuse(copy_plan *plan, int parent, const std::string &from, const std::string &reason) {
    plan->items.push_back({.from = from, .parent = parent, .refusal = reason});
}

void plan_run(const copy_plan &plan, const copy_steps &steps, tally *t) {
    progress_begin(&t->bar, plan.bytes);
    std::vector<bool> made(plan.items.size(), false);
    for (size_t i = 0; i < plan.items.size(); i++) {
        const copy_item &item = plan.items[i];
        if (item.parent >= 0 && !made[size_t(item.parent)]) continue;
        if (!item.refusal.empty()) {
            tally_refuse(t, item.from, item.refusal);
            continue;
        }
        // Tested after the refusal above, so refusals found while laying out are still reported
        // once the connection is lost.
        if (steps.stop != nullptr && *steps.stop) continue;
        const std::string reason =
            item.directory ? steps.make_directory(item) : steps.copy_file(item);
        if (!reason.empty()) {
            tally_refuse(t, item.from, reason);
            continue;
        }
        made[i] = true;
        (item.directory ? t->directories : t->files)++;
    }
}
