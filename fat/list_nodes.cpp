// Directory listing with kinds and lengths: the entries of one directory
// as fat_ls lists them, each with what a stat of it would say, so that a
// listing needs no lookup per entry.
#include <cerrno>
#include <new>
#include <vector>

#include "dir_visit.h"
#include "entry.h"
#include "util.h"

namespace {

// The directory's entries as kept, "." first, each with the image offset
// it lies at (an image is at most 2^32 bytes), as a visit meets them.
class gatherer final : public dir_visitor {
public:
    gatherer(uint64_t dot_at, std::vector<dir_slot> &out) : dot_at_(dot_at), out_(out) {}

    int on_dot(const dir_entry &dot) override {
        out_.push_back({.e = dot, .at = static_cast<uint32_t>(dot_at_)});
        return 0;
    }

    int on_index(dir_index *ix, const dir_ahead *, bool, bool *answered) override {
        out_.insert(out_.end(), ix->slots.begin(), ix->slots.end());
        *answered = true;
        return 0;
    }

    int on_entry(const dir_entry &e, uint64_t at, int32_t) override {
        if (e.name[0] == '\0') return ERBD;  // as fat_ls: a listing cannot show it
        out_.push_back({.e = e, .at = static_cast<uint32_t>(at)});
        return 0;
    }


private:
    uint64_t dot_at_;
    std::vector<dir_slot> &out_;
};

// An entry of neither kind (damage) is listed, as fat_ls does, but no
// lookup finds it: kind 0, length as stored.
uint8_t kind_of(char attr) {
    if (attr == SUB_ENTRY) return FAT_LISTED_DIR;
    return attr == FILE_ENTRY ? FAT_LISTED_FILE : 0;
}

// A directory's id is where its "." entry lies, whichever entry names it;
// a file's (and a damaged entry's) is where its own entry lies.
int describe(const fat_device *dev, fat_ctrl *f_ctrl, const std::vector<dir_slot> &kept,
             std::vector<fat_listed> &out) {
    out.reserve(kept.size());
    for (size_t i = 0; i < kept.size(); i++) {
        const dir_entry &e = kept[i].e;
        fat_listed n{.kind = kind_of(e.attr), .len = e.len, .id = kept[i].at,
                     .name = std::string(stored_name(e.name))};
        // the "." entry counts its own directory, and lies where it says
        if (i == 0) n.len = e.len / ENTRY_SIZE;
        else if (n.kind == FAT_LISTED_DIR) {
            if (e.index >= f_ctrl->b_sector.num_block) return ERFCD;
            n.id = fat_block_offset(f_ctrl, e.index);
            const int r = dir_entry_count(dev, f_ctrl, n.id, &n.len);
            if (r != 0) return r;
        }
        out.push_back(std::move(n));
    }
    return 0;
}

}  // namespace

int fat_list_nodes(const fat_device *dev, fat_ctrl *f_ctrl, const char *path,
                   std::vector<fat_listed> *nodes) {
    if (dev == nullptr || f_ctrl == nullptr || path == nullptr || nodes == nullptr)
        return EBADARG;
    uint64_t dot_at = 0;
    int r = parsing(dev, f_ctrl, path, ACT_CD, &dot_at);
    if (r != 0) return r;
    std::vector<fat_listed> listed;
    try {
        std::vector<dir_slot> kept;
        gatherer g(dot_at, kept);
        r = dir_visit(dev, f_ctrl, dot_at, &g);
        if (r == 0) r = describe(dev, f_ctrl, kept, listed);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;  // ESYS is reported with errno's reason
        return ESYS;
    }
    if (r != 0) return r;
    *nodes = std::move(listed);
    return 0;
}
