// Block sizes in test tables: every size a volume may have, and lengths
// counted in blocks, so that one table of cases serves all four sizes.
#pragma once

inline constexpr int kBlockSizes[] = {128, 1024, 2048, 4096};

// A length of blocks * block_size + extra bytes (extra may be negative:
// {1, -1} is the last byte of the first block).
struct Size {
    int blocks;
    int extra;
    int at(int block_size) const { return blocks * block_size + extra; }
};
