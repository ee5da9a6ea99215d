// The repair: passes of scan and change until the scan names nothing more to
// change. Each pass changes the image in three steps, each made durable
// before the next: the header and the entries (names, lengths, first
// blocks), then the FAT links that cut chains back to their sound part,
// then the freeing of every block the scan calls lost. Entries first, so
// that no entry ever names a block already freed; cuts before frees, so
// that no chain ever links into a free block. A crash between two steps
// leaves an image whose only new fault is lost space.
#include "repair.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace {

// Passes at most: each pass mends what the one before uncovered (an entry
// freed of a cycle, blocks that a cut leaves lost); a bounded number keeps a
// change that does not take from running for ever.
constexpr int MAX_PASSES = 8;

void say(FILE *lines, const std::string &subject, const std::string &what) {
    fprintf(lines, "dvol_fsck: %s: %s\n", subject.c_str(), what.c_str());
}

// New names for entries whose own cannot stay: bad1, bad2, ... each unique
// among the names of its directory as the scan found them.
struct safe_names {
    const scan_volume *vol;
    std::unordered_map<uint32_t, std::unordered_set<std::string>> taken;
    std::unordered_map<uint32_t, uint32_t> next;

    std::string take(uint32_t dir) {
        auto [names, fresh] = taken.try_emplace(dir);
        if (fresh) {
            const scan_node &d = vol->nodes[dir];
            for (uint32_t c = d.child_begin; c < d.child_end; c++)
                names->second.insert(vol->nodes[c].name);
        }
        uint32_t &n = next[dir];
        std::string name;
        do name = "bad" + std::to_string(++n);
        while (names->second.count(name) != 0);
        names->second.insert(name);
        return name;
    }
};

struct pass {
    const fat_device *dev;
    const scan_volume *vol;
    FILE *lines;
    int changes = 0;
    int synced = 0;    // of the changes, those made durable
    uint64_t freed = 0;
    bool failed = false;
};

void failed(pass &p, const char *doing) {
    if (!p.failed) fprintf(stderr, "dvol_fsck: %s: %s: %s\n", p.vol->image.c_str(), doing,
                           strerror(errno));
    p.failed = true;
}

void set_name(dir_entry &e, const std::string &name) {
    memset(e.name, 0, sizeof e.name);
    memcpy(e.name, name.data(), name.size());
}

// Changes one entry where the scan found it, the fields of its mend alone.
void mend_entry(pass &p, safe_names &names, const scan_mend &m) {
    dir_entry e;
    if (!device_read(p.dev, &e, sizeof e, m.at)) return failed(p, "cannot read an entry");
    std::string said = m.what;
    switch (m.kind) {
    case MEND_NAME: {
        const std::string name = names.take(m.dir);
        set_name(e, name);
        said += " '" + name + "'";
        break;
    }
    case MEND_VOID: {
        const std::string name = names.take(m.dir);
        e = dir_entry{};
        e.used = DIR_ENTRY_BUSY;
        set_name(e, name);
        e.attr = FILE_ENTRY;
        said += " '" + name + "'";
        break;
    }
    case MEND_EMPTY:
        e.index = 0;
        e.len = 0;
        break;
    case MEND_LEN:
        e.len = m.value;
        break;
    case MEND_ENTRY:
        e = m.entry;
        break;
    default:
        return;
    }
    if (!device_write(p.dev, &e, sizeof e, m.at)) return failed(p, "cannot write an entry");
    say(p.lines, m.path, said);
    p.changes++;
}

void mend_image(pass &p, int fd, const scan_mend &m) {
    if (m.kind == MEND_TYPE) {
        const char type = 'F';
        if (!device_write(p.dev, &type, 1, 0)) return failed(p, "cannot write the header");
    } else {
        const boot_sector &h = p.vol->header;
        if (ftruncate(fd, off_t(image_size(h.block_size, h.num_block))) != 0)
            return failed(p, "cannot change the image's length");
    }
    say(p.lines, m.path, m.what);
    p.changes++;
}

void mend_link(pass &p, const scan_mend &m) {
    if (!device_write(p.dev, &m.value, sizeof m.value, fat_link_offset(m.block)))
        return failed(p, "cannot write the FAT");
    say(p.lines, m.path, m.what);
    p.changes++;
}

// Frees the run of count lost blocks from first, in one write.
void free_run(pass &p, uint32_t first, uint32_t count) {
    const std::vector<uint32_t> zeros(count, FAT_FREE);
    if (!device_write(p.dev, zeros.data(), size_t{count} * 4, fat_link_offset(first)))
        return failed(p, "cannot write the FAT");
    std::string what = "block " + std::to_string(first) + ": freed " +
                       scan_count(count, "lost block", "lost blocks");
    if (count > 1)
        what += " (" + std::to_string(first) + " to " + std::to_string(first + count - 1) + ")";
    say(p.lines, p.vol->image, what);
    p.changes++;
    p.freed += count;
}

void free_lost(pass &p) {
    const std::vector<char> &kind = p.vol->kind;
    const uint32_t n = uint32_t(kind.size());
    for (uint32_t b = 0; b < n && !p.failed;) {
        if (kind[b] != KIND_LOST) {
            b++;
            continue;
        }
        uint32_t end = b;
        while (end < n && kind[end] == KIND_LOST) end++;
        free_run(p, b, end - b);
        b = end;
    }
}

// The end of a step: what it changed is durable before the next step begins.
void sync_step(pass &p) {
    if (p.failed || p.changes == p.synced) return;
    if (!device_sync(p.dev)) return failed(p, "cannot make the changes durable");
    p.synced = p.changes;
}

// One pass over what vol names, its changes and frees added to *tally:
// the number of changes made, or -1 when a write or a sync failed.
int repair_pass(int fd, const scan_volume &vol, FILE *lines, repair_tally *tally) {
    const fat_device dev = fat_device_fd(fd);
    pass p{.dev = &dev, .vol = &vol, .lines = lines};
    safe_names names{.vol = &vol, .taken = {}, .next = {}};
    for (const scan_mend &m : vol.mends) {
        if (p.failed) break;
        if (m.kind == MEND_TYPE || m.kind == MEND_LENGTH) mend_image(p, fd, m);
        else if (m.kind != MEND_LINK) mend_entry(p, names, m);
    }
    sync_step(p);
    for (const scan_mend &m : vol.mends)
        if (!p.failed && m.kind == MEND_LINK) mend_link(p, m);
    sync_step(p);
    if (!p.failed) free_lost(p);
    sync_step(p);
    tally->changes += p.changes;
    tally->freed += p.freed;
    return p.failed ? -1 : p.changes;
}

}  // namespace

int repair_image(const char *image, FILE *lines, scan_volume *after, repair_tally *tally) {
    *tally = repair_tally{};
    const image_fd file(image, O_RDWR);
    if (file.fd < 0) {
        fprintf(stderr, "dvol_fsck: %s: cannot open: %s\n", image, strerror(errno));
        return FSCK_UNREADABLE;
    }
    // held for the whole repair: a server that starts meanwhile finds the
    // image held and stops, and one that serves it now keeps it
    if (flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            fprintf(stderr, "dvol_fsck: %s: cannot lock: %s\n", image, strerror(errno));
            return FSCK_UNREADABLE;
        }
        fprintf(stderr, "dvol_fsck: %s is held by a running server: not repaired (stop it first)\n",
                image);
        return FSCK_HELD;
    }
    for (int round = 0;; round++) {
        *after = scan_volume{};
        after->image = image;
        std::string why;
        if (scan_fd(file.fd, after, &why) != 0) {
            fprintf(stderr, "dvol_fsck: %s: %s\n", image, why.c_str());
            return FSCK_UNREADABLE;
        }
        const bool lost = after->lost > 0;
        if (round == MAX_PASSES || (after->mends.empty() && !lost)) break;
        const int made = repair_pass(file.fd, *after, lines, tally);
        if (made < 0) return FSCK_DAMAGED;
        if (made == 0) break;
    }
    say(lines, image,
        scan_count(uint64_t(tally->changes), "change", "changes") + " made, " +
            scan_count(tally->freed, "lost block", "lost blocks") + " freed");
    return FSCK_SOUND;
}
