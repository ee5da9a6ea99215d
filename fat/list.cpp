// Directory listing: the names of one directory, tab-joined, in the order
// in which they were created.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "dir_visit.h"
#include "entry.h"
#include "util.h"

namespace {

// The names of a directory as a visit meets them, tab-joined. The first
// block holds MAX_ENTRY entries, every further block one fewer, exactly as
// entries are placed; a "." len below 20 still lists the "." entry itself.
class joiner final : public dir_visitor {
public:
    explicit joiner(std::string &joined) : joined_(joined) {}

    int on_dot(const dir_entry &dot) override {
        joined_.append(stored_name(dot.name));
        return 0;
    }

    int on_index(dir_index *ix, const dir_ahead *, bool, bool *answered) override {
        for (const dir_slot &s : ix->slots) add(s.e);
        *answered = true;
        return 0;
    }

    int on_entry(const dir_entry &e, uint64_t, int32_t) override {
        // a listing cannot show an empty name
        if (e.name[0] == '\0') return ERBD;
        add(e);
        return 0;
    }


private:
    void add(const dir_entry &e) {
        joined_.push_back('\t');
        joined_.append(stored_name(e.name));
    }

    std::string &joined_;
};

}  // namespace

int fat_ls(const fat_device *dev, fat_ctrl *f_ctrl, const char *path, char **list) {
    if (dev == nullptr || f_ctrl == nullptr || path == nullptr || list == nullptr)
        return EBADARG;
    uint64_t dot_at = 0;
    int r = parsing(dev, f_ctrl, path, ACT_CD, &dot_at);
    if (r != 0) return r;

    std::string joined;
    try {
        joiner j(joined);
        r = dir_visit(dev, f_ctrl, dot_at, &j);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;  // ESYS is reported with errno's reason
        return ESYS;
    }
    if (r != 0) return r;

    // the caller releases the listing with free
    char *list_tmp = static_cast<char *>(malloc(joined.size() + 1));
    if (list_tmp == nullptr) return ESYS;
    memcpy(list_tmp, joined.c_str(), joined.size() + 1);
    *list = list_tmp;
    return 0;
}
