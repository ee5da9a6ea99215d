// A file's chain, walked from where this process last stood along it.
#include "chain.h"

#include <algorithm>

namespace {

uint32_t block_size_of(const fat_ctrl *f_ctrl) {
    return static_cast<uint32_t>(f_ctrl->b_sector.block_size);
}

// The ordinal of the block that holds byte len - 1 (len above 0).
uint32_t last_ordinal(const fat_ctrl *f_ctrl, uint32_t len) {
    return (len - 1) / block_size_of(f_ctrl);
}

}  // namespace

bool chain_found(const chain_spots &c, uint32_t entry_at, const dir_entry &e, chain_spot *found) {
    if (entry_at == 0) return false;
    for (const chain_spot &s : c.spot)
        if (s.entry_at == entry_at && s.index == e.index && s.len == e.len) {
            *found = s;
            found->epoch = c.epoch;
            return true;
        }
    return false;
}

chain_spot chain_find(const fat_ctrl *f_ctrl, uint32_t entry_at, const dir_entry &e) {
    chain_spot found;
    if (chain_found(f_ctrl->chains, entry_at, e, &found)) return found;
    return chain_spot{.entry_at = entry_at, .index = e.index, .len = e.len,
                      .at = {.ordinal = 0, .block = e.index}, .last = 0, .used = 0,
                      .epoch = f_ctrl->chains.epoch};
}

int chain_step(const fat_ctrl *f_ctrl, chain_pos *p) {
    if (fat_next(f_ctrl, p->block, &p->block) != 0) return ERFCD;
    p->ordinal++;
    return 0;
}

namespace {

// p has passed as many links as the volume has blocks without meeting an
// end, so its chain loops and p stands on the loop; every link of the loop
// has been passed once already, so none can fail. Going round it whole
// changes nothing: only the rest of the way modulo its length is walked,
// and p lands where the walk link by link would (a damaged length can
// claim 2^25 blocks).
void round_the_loop(const fat_ctrl *f_ctrl, chain_pos *p, uint32_t ordinal) {
    const uint32_t start = p->block;
    uint32_t length = 0;
    chain_pos q = *p;
    do {
        chain_step(f_ctrl, &q);
        length++;
    } while (q.block != start);
    for (uint32_t left = (ordinal - p->ordinal) % length; left > 0; left--)
        chain_step(f_ctrl, p);
    p->ordinal = ordinal;
}

}  // namespace

int chain_seek(const fat_ctrl *f_ctrl, chain_spot *s, uint32_t ordinal) {
    if (s->last != 0 && s->len > 0 && ordinal == last_ordinal(f_ctrl, s->len)) {
        s->at = {.ordinal = ordinal, .block = s->last};
        return 0;
    }
    if (s->at.ordinal > ordinal) s->at = {.ordinal = 0, .block = s->index};
    for (uint32_t passed = 0; s->at.ordinal < ordinal; passed++) {
        if (passed == f_ctrl->b_sector.num_block) {
            round_the_loop(f_ctrl, &s->at, ordinal);
            break;
        }
        if (chain_step(f_ctrl, &s->at) != 0) return ERFCD;
    }
    return 0;
}

uint32_t chain_run(const fat_ctrl *f_ctrl, chain_pos *p, uint32_t offset, uint32_t wanted) {
    const uint32_t block_size = block_size_of(f_ctrl);
    uint32_t bytes = std::min(block_size - offset, wanted);
    while (bytes < wanted) {
        uint32_t next = 0;
        if (fat_next(f_ctrl, p->block, &next) != 0 || next != p->block + 1) break;
        *p = {.ordinal = p->ordinal + 1, .block = next};
        bytes += std::min(block_size, wanted - bytes);
    }
    return bytes;
}

void chain_keep(const fat_ctrl *f_ctrl, chain_spots *spots, chain_spot s) {
    chain_spots &c = *spots;
    if (s.entry_at == 0 || s.epoch != c.epoch) return;
    if (s.len > 0 && s.at.ordinal == last_ordinal(f_ctrl, s.len)) s.last = s.at.block;
    s.used = ++c.clock;
    // the entry's own slot, else a free one, else the one unused longest
    // (ages count back from the clock, so its wrapping round does no harm)
    const auto age = [&](const chain_spot &k) {
        return k.entry_at == 0 ? UINT32_MAX : c.clock - k.used;
    };
    chain_spot *slot = nullptr;
    for (chain_spot &k : c.spot)
        if (k.entry_at == s.entry_at) slot = &k;
    if (slot == nullptr)
        slot = &*std::max_element(c.spot.begin(), c.spot.end(),
                                  [&](const chain_spot &a, const chain_spot &b) {
                                      return age(a) < age(b);
                                  });
    *slot = s;
}

void chain_forget(chain_spots *c, uint32_t entry_at) {
    for (chain_spot &k : c->spot)
        if (k.entry_at == entry_at) k = chain_spot{};
}

void chain_own_in_step(const fat_ctrl *f_ctrl, chain_spots *own) {
    if (own->epoch == f_ctrl->chains.epoch) return;
    *own = chain_spots{};
    own->epoch = f_ctrl->chains.epoch;
}

void chain_forget_all(fat_ctrl *f_ctrl) {
    f_ctrl->chains.spot.fill(chain_spot{});
    f_ctrl->chains.epoch++;
}
