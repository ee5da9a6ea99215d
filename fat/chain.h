// A file's chain: reaching its ordinal-th block from a spot remembered in
// the control record (control.h's chain_spot says why a spot can be
// trusted), and the runs of blocks that follow one another on disk, which
// move with one call.
#pragma once

#include "fat.h"

// The spot kept in c for the file whose entry lies at entry_at and reads
// e, when that spot saw the same index and len: true with *found set.
// entry_at 0 looks for nothing. Moves nothing.
bool chain_found(const chain_spots &c, uint32_t entry_at, const dir_entry &e, chain_spot *found);

// The spot kept in the record for that file, or a new spot at the chain's
// first block, e.index (which the caller checks).
chain_spot chain_find(const fat_ctrl *f_ctrl, uint32_t entry_at, const dir_entry &e);

// Moves s->at to the chain's ordinal-th block, ordinal being at most that
// of byte s->len - 1: straight to s->last when that is the block asked
// for, from s->at when it lies no further along, otherwise from the first
// block, through fat_next at every link passed. 0, or ERFCD (s->at then
// unspecified).
int chain_seek(const fat_ctrl *f_ctrl, chain_spot *s, uint32_t ordinal);

// Moves p to the next block of its chain: 0, or ERFCD as fat_next gives it.
int chain_step(const fat_ctrl *f_ctrl, chain_pos *p);

// The bytes, at most wanted, from offset in p->block onwards that lie in
// blocks following one another on disk along the chain (block b + 1
// linked behind b); p is moved to the last of those blocks. A link that
// fat_next refuses ends the run without a code: chain_step gives it.
uint32_t chain_run(const fat_ctrl *f_ctrl, chain_pos *p, uint32_t offset, uint32_t wanted);

// Keeps s in c as its entry's spot, its last block noted when s->at holds
// byte s->len - 1, unless every spot was dropped after s was found (a spot
// made before a relinking may have gone past the link that changed).
void chain_keep(const fat_ctrl *f_ctrl, chain_spots *c, chain_spot s);

// Drops the spot of the entry at entry_at from c, if one is kept there.
void chain_forget(chain_spots *c, uint32_t entry_at);

// Makes a reader's own spots (fat_read_own) those of the record's epoch:
// when every spot of the record was dropped since, so are they.
void chain_own_in_step(const fat_ctrl *f_ctrl, chain_spots *own);

// Drops every spot: the FAT copy was re-read or a link in use changed.
void chain_forget_all(fat_ctrl *f_ctrl);
