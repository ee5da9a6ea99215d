/*
 * Judges a volume image, as a power cut may have left it, against a model of what it should hold.
 * The model, a Known, lists directory names in order and file contents; crash_setup builds it
 * along with the starting image, and op_states extends it by one entry per acknowledged step of
 * the operation. judge scans the raw bytes for damage, mounts them, finds the state they match,
 * and then has carry_on make further changes. Only if that passes does it repair a copy of the
 * same bytes and carry on again from the same state. Results come back as text, empty when nothing
 * is wrong.
 */
#include "crash_volume.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "memimage.h"
#include "pattern.h"
#include "repair.h"
#include "scan.h"
#include "volume.h"

namespace {

// Expects an absolute path: "/d/new" gives "/d", and "/a", whose only slash is the first
// character, gives "/" rather than an empty string.
std::string parent_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// Joins with tabs and keeps the order, because differs compares the result directly with the text
// that fat_ls returns.
std::string joined(const std::vector<std::string> &names) {
    std::string s;
    for (const std::string &n : names) s += (s.empty() ? "" : "\t") + n;
    return s;
}

// The change one acknowledged step makes to what is known.
void create(Known *k, const std::string &path, bool dir) {
    // The name goes at the end, so the model expects a listing in order of creation; creating
    // "/d/new" turns a list ending in "sub" into one ending in "sub", "new".
    k->dirs[parent_of(path)].push_back(name_of(path));
    if (dir)
        k->dirs[path] = {".", ".."};
    else
        k->files[path] = "";
}

// One step of the setup or of carry_on, applied to the volume and, when
// it returns 0, to *k.
int step(const fat_device *fs, fat_ctrl *ctrl, Known *k, OpKind kind, const std::string &path,
         const std::string &data = "") {
    // A copy is several steps, not one, so OP_COPY keeps this error code and leaves both the
    // volume and *k alone.
    int r = EBADARG;
    switch (kind) {
    case OP_MKFILE: r = fat_open(fs, ctrl, path.c_str()); break;
    case OP_MKDIR: r = fat_mkdir(fs, ctrl, path.c_str()); break;
    case OP_APPEND: r = fat_write(fs, ctrl, path.c_str(), data.data(), int(data.size())); break;
    case OP_COPY: break;
    }
    // The model follows the volume only after success; a refused step must not be expected later
    // by differs.
    if (r != 0) return r;
    if (kind == OP_APPEND)
        k->files[path] += data;
    else
        create(k, path, kind == OP_MKDIR);
    return 0;
}

// Gives lengths instead of contents; when the lengths agree, "(other bytes)" says that the
// difference lies in the bytes themselves.
std::string file_text(const std::string &path, const std::string &got, const std::string &want) {
    return path + ": " + std::to_string(got.size()) + " bytes" +
           (got.size() == want.size() ? " (other bytes)" : "") + ", known " +
           std::to_string(want.size());
}

}  // namespace

// /a holds a block and 72 bytes, /e nothing, /f one whole block; /d has
// room for an entry, /full and /full2 have none left in their last block.
const std::vector<OpCase> crash_ops = {
    {"mkfile with room in the parent", OP_MKFILE, "/d/new", {}},
    {"mkfile taking a second parent block", OP_MKFILE, "/full/new", {}},
    {"mkfile taking a third parent block", OP_MKFILE, "/full2/new", {}},
    {"mkdir with room in the parent", OP_MKDIR, "/d/new", {}},
    {"mkdir taking a second parent block", OP_MKDIR, "/full/new", {}},
    {"mkdir taking a third parent block", OP_MKDIR, "/full2/new", {}},
    {"append of a first block", OP_APPEND, "/e", {0, 50}},
    {"append within the last block", OP_APPEND, "/a", {0, 20}},
    {"append exactly filling the last block", OP_APPEND, "/a", {1, -72}},
    {"append after a full last block", OP_APPEND, "/f", {0, 10}},
    {"append across blocks", OP_APPEND, "/a", {2, 0}},
    {"copy of 300 bytes", OP_COPY, "/d/cp", {}},
};

Op op_of(const OpCase &c, int block_size) {
    Op op{.kind = c.kind, .path = c.path, .data = "", .src = ""};
    // The length scales with the block size: {1, -72} at 128 gives 56 bytes, which with the 72
    // already in the last block of /a fills it to 128.
    if (c.kind == OP_APPEND) op.data = pattern(9, size_t(c.len.at(block_size)));
    if (c.kind == OP_COPY) op.src = "/src";
    return op;
}

void PrintTo(const OpCase &c, std::ostream *os) { *os << c.name; }

// Returns the image and fills *known to match. Failures here are recorded without stopping the
// test, so the caller has to check for them before using the result.
std::string crash_setup(int block_size, Known *known, uint32_t num_block) {
    MemVolume m(fresh_image(block_size, num_block));
    if (m.fs == nullptr) {
        ADD_FAILURE() << "the fresh image does not mount";
        return "";
    }
    Known &k = *known;
    k = Known{};
    k.dirs["/"] = {".", ".."};
    const auto ok = [&](OpKind kind, const std::string &path, const std::string &data = "") {
        const int r = step(m.fs, &m.ctrl, &k, kind, path, data);
        EXPECT_EQ(r, 0) << "setup: " << path;
    };
    ok(OP_MKFILE, "/a");
    ok(OP_APPEND, "/a", pattern(1, size_t(block_size) + 72));
    ok(OP_MKFILE, "/e");
    ok(OP_MKFILE, "/f");
    ok(OP_APPEND, "/f", pattern(2, size_t(block_size)));
    ok(OP_MKFILE, "/src");
    ok(OP_APPEND, "/src", pattern(3, 300));
    ok(OP_MKDIR, "/d");
    ok(OP_MKFILE, "/d/g");
    ok(OP_APPEND, "/d/g", pattern(4, 50));
    ok(OP_MKDIR, "/d/sub");
    // "." and ".." are two of the first block's entries
    const uint32_t first = MAX_ENTRY(block_size);
    ok(OP_MKDIR, "/full");
    // These files together with "." and ".." make exactly first entries, so the next name needs a
    // second block.
    for (uint32_t i = 0; i < first - 2; i++) ok(OP_MKFILE, "/full/f" + std::to_string(i));
    ok(OP_MKDIR, "/full2");
    // With "." and ".." this makes 2 * first - 1 entries, one fewer than twice the first block's
    // count; the /full2 cases expect the next name to take a third block.
    for (uint32_t i = 0; i < 2 * first - 3; i++) ok(OP_MKFILE, "/full2/f" + std::to_string(i));
    return m.mem.bytes;
}

// states[0] is the start and the last entry is the finished operation. An append is a single step
// however many blocks it spans. A copy adds the empty file and then one state per piece: 300 bytes
// in pieces of 128 would give five states, with the file absent, then 0, 128, 256 and 300 bytes
// long.
std::vector<Known> op_states(const Known &known, const Op &op) {
    std::vector<Known> states{known};
    Known k = known;
    switch (op.kind) {
    case OP_MKFILE:
    case OP_MKDIR:
        create(&k, op.path, op.kind == OP_MKDIR);
        states.push_back(k);
        break;
    case OP_APPEND:
        k.files[op.path] += op.data;
        states.push_back(k);
        break;
    case OP_COPY: {
        create(&k, op.path, false);
        states.push_back(k);
        const std::string src = known.files.at(op.src);
        // The pieces must be cut as run_op cuts them, or a copy interrupted between two writes
        // would match no state.
        for (size_t at = 0; at < src.size(); at += COPY_PIECE) {
            k.files[op.path] += src.substr(at, COPY_PIECE);
            states.push_back(k);
        }
        break;
    }
    }
    return states;
}

// *acked, if asked for, is the number of calls that returned 0 so far, which is also the index in
// op_states of the last acknowledged state. It is updated as the calls return, so it holds even
// when a later one fails.
int run_op(const fat_device *fs, fat_ctrl *ctrl, const Op &op, int *acked) {
    int done = 0;
    if (acked != nullptr) *acked = 0;
    const auto count = [&](int r) {
        if (r == 0 && acked != nullptr) *acked = ++done;
        return r;
    };
    const char *path = op.path.c_str();
    switch (op.kind) {
    case OP_MKFILE: return count(fat_open(fs, ctrl, path));
    case OP_MKDIR: return count(fat_mkdir(fs, ctrl, path));
    case OP_APPEND: return count(fat_write(fs, ctrl, path, op.data.data(), int(op.data.size())));
    case OP_COPY: break;
    }
    int r = count(fat_open(fs, ctrl, path));
    if (r != 0) return r;
    char piece[COPY_PIECE];
    for (int offset = 0;; offset += COPY_PIECE) {
        const int got = fat_read(fs, ctrl, op.src.c_str(), offset, COPY_PIECE, piece);
        if (got < 0) return got;
        // an empty piece writes nothing and acknowledges nothing new
        if (got == 0) return 0;
        // The write appends to the target, so offset only moves through the source.
        r = count(fat_write(fs, ctrl, path, piece, got));
        if (r != 0) return r;
        // A short piece is the last one. A source that is an exact multiple of COPY_PIECE ends
        // with the empty read above instead.
        if (got < COPY_PIECE) return 0;
    }
}

// Returns "" if the volume holds what is known, otherwise the first difference. Files are read
// only by known path; an unexpected one shows up as an extra name in its parent's listing.
std::string differs(const fat_device *fs, fat_ctrl *ctrl, const Known &known) {
    for (const auto &[path, names] : known.dirs) {
        char *list = nullptr;
        const int r = fat_ls(fs, ctrl, path.c_str(), &list);
        if (r != 0) return path + ": listing gives " + std::to_string(r);
        // Frees the listing on the early return below as well as at the end of the pass.
        const std::unique_ptr<char, decltype(&free)> owned(list, &free);
        if (list != joined(names))
            return path + ": lists \"" + list + "\", known \"" + joined(names) + "\"";
    }
    for (const auto &[path, content] : known.files) {
        // room for more than known, so that a longer file shows
        std::string got(content.size() + COPY_PIECE, '\0');
        const int n = fat_read(fs, ctrl, path.c_str(), 0, int(got.size()), got.data());
        if (n < 0) return path + ": reading gives " + std::to_string(n);
        got.resize(size_t(n));
        if (got != content) return file_text(path, got, content);
    }
    return "";
}

// Goes through a file because scan_image takes a path. Gives one line per damage found, or a line
// starting "unreadable" when the scan itself fails.
std::string damage_of(const std::string &bytes, const TempDir &dir) {
    const std::string image = dir.file("crash.img");
    write_file(image, bytes);
    scan_volume vol;
    std::string why;
    if (scan_image(image.c_str(), &vol, &why) != 0) return "unreadable: " + why + "\n";
    std::string damage;
    for (const scan_problem &p : vol.problems) {
        // Problems not marked as damage are left out, since a cut is allowed to leave lost space
        // behind.
        if (!p.damage) continue;
        damage += p.path + ": ";
        if (p.has_block) damage += "block " + std::to_string(p.block) + ": ";
        damage += p.what + "\n";
    }
    return damage;
}

// An empty wrong in the result means the repair did all that is asked of it. *after is set only
// once the repaired image has mounted, so it must not be used when wrong is set.
Repaired repair_of(const std::string &bytes, const Known &known, const TempDir &dir,
                   std::string *after) {
    Repaired out;
    const std::string image = dir.file("repair.img");
    write_file(image, bytes);
    scan_volume before;
    std::string why;
    if (scan_image(image.c_str(), &before, &why) != 0) {
        out.wrong = "unreadable before the repair: " + why;
        return out;
    }
    out.lost = before.lost;
    // the repair's lines are its own program's to show
    FILE *lines = fopen("/dev/null", "w");
    if (lines == nullptr) {
        out.wrong = "no stream for the repair's lines";
        return out;
    }
    scan_volume repaired;
    repair_tally tally;
    const int status = repair_image(image.c_str(), lines, &repaired, &tally);
    fclose(lines);
    out.freed = tally.freed;
    if (status != FSCK_SOUND) {
        out.wrong = "the repair ended with status " + std::to_string(status);
        return out;
    }
    // Freeing fewer blocks would leave lost space, and freeing more would take blocks still in
    // use. The loop below accepts no problem at all, not just no damage.
    if (tally.freed != before.lost)
        out.wrong = "the repair freed " + std::to_string(tally.freed) + " blocks of " +
                    std::to_string(before.lost) + " lost";
    for (const scan_problem &p : repaired.problems)
        out.wrong += "\nafter the repair: " + scan_problem_text(p);
    if (repaired.lost != 0) out.wrong += "\nafter the repair: lost space left";
    if (!out.wrong.empty()) return out;
    // The repair worked on the file, so its result has to be read back from there; bytes is still
    // the image before the repair.
    const std::string now = read_file(image);
    MemVolume fresh(now);
    if (fresh.fs == nullptr) {
        out.wrong = "the repaired image does not mount";
        return out;
    }
    const std::string lost = differs(fresh.fs, &fresh.ctrl, known);
    if (!lost.empty()) out.wrong = "after the repair: " + lost;
    if (after != nullptr) *after = now;
    return out;
}

// fs is null when the image does not mount, so users of a MemVolume check it before making calls
// through it.
MemVolume::MemVolume(const std::string &bytes) {
    mem.bytes = bytes;
    fs = mount_mem(&mem, &ctrl);
}

MemVolume::~MemVolume() {
    if (fs != nullptr) close_mem(fs, &ctrl);
}

// Makes further changes on the mounted volume and records them in *known, stopping at the first
// one that is refused or leaves damage.
Verdict carry_on(MemVolume *v, int block_size, const Op &op, Known *known, const TempDir &dir) {
    const size_t bs = size_t(block_size);
    struct Further {
        OpKind kind;
        std::string path;
        std::string data;
    };
    // Order matters, as a file has to be made before it is appended to. Appends differ in their
    // pattern number, so that a block handed out to two files shows as wrong contents in one of
    // them.
    std::vector<Further> further = {
        {OP_MKFILE, "/z1", ""},
        {OP_APPEND, "/z1", pattern(21, 2 * bs + 5)},
        {OP_MKDIR, "/d/z2", ""},
        {OP_MKFILE, "/full/z3", ""},
        {OP_MKDIR, "/full2/z4", ""},
        {OP_APPEND, "/a", pattern(22, bs + 3)},
    };
    // what the interrupted operation made, when it landed, grows too
    if (known->files.contains(op.path))
        further.push_back({OP_APPEND, op.path, pattern(23, bs + 7)});
    // Holds only when the operation was a mkdir that landed; the new directory must then be able
    // to take a file with contents.
    if (known->dirs.contains(op.path)) {
        further.push_back({OP_MKFILE, op.path + "/z5", ""});
        further.push_back({OP_APPEND, op.path + "/z5", pattern(24, 30)});
    }
    Verdict out;
    for (const Further &f : further) {
        const std::string what = f.kind == OP_MKFILE  ? "mkfile " + f.path
                                 : f.kind == OP_MKDIR ? "mkdir " + f.path
                                                      : "append of " + std::to_string(f.data.size()) +
                                                            " bytes to " + f.path;
        const int r = step(v->fs, &v->ctrl, known, f.kind, f.path, f.data);
        if (r != 0) {
            out.other = "then " + what + " gives " + std::to_string(r);
            return out;
        }
        // Scanning after each change, not once at the end, lets the message name the change that
        // did the harm.
        const std::string damage = damage_of(v->mem.bytes, dir);
        if (!damage.empty()) {
            out.damage = "after a further " + what + ":\n" + damage;
            return out;
        }
    }
    // Mounts the bytes anew, so that the comparison rests on what reached the image and not on
    // what the running volume keeps in memory.
    MemVolume fresh(v->mem.bytes);
    out.other = fresh.fs == nullptr ? "does not mount" : differs(fresh.fs, &fresh.ctrl, *known);
    if (!out.other.empty()) out.other = "after further changes: " + out.other;
    return out;
}

Verdict judge(const std::string &bytes, const std::vector<Known> &states, int block_size,
              const Op &op, const TempDir &dir) {
    Verdict v;
    v.damage = damage_of(bytes, dir);
    MemVolume m(bytes);
    if (m.fs == nullptr) {
        v.other = "does not mount";
        return v;
    }
    // Stops at the first state that fits; v.state stays negative if none does.
    for (size_t i = 0; i < states.size() && v.state < 0; i++)
        if (differs(m.fs, &m.ctrl, states[i]).empty()) v.state = int(i);
    if (v.state < 0) {
        v.other = "holds no whole step: against the start " + differs(m.fs, &m.ctrl, states[0]) +
                  "; against the end " + differs(m.fs, &m.ctrl, states.back());
        return v;
    }
    // A copy, because carry_on alters it while the repair below needs the state as it was matched.
    Known known = states[size_t(v.state)];
    const Verdict after = carry_on(&m, block_size, op, &known, dir);
    // Added to, not replaced: an image already found damaged is still carried on with, and both
    // findings are reported.
    v.damage += after.damage;
    v.other = after.other;
    if (!v.damage.empty() || !v.other.empty()) return v;

    // the same image repaired takes further changes in the blocks it freed
    std::string mended;
    // Starts from the original bytes, not from m, which the further changes have altered by now.
    const Repaired r = repair_of(bytes, states[size_t(v.state)], dir, &mended);
    v.freed = r.freed;
    if (!r.wrong.empty()) {
        v.other = "repaired: " + r.wrong;
        return v;
    }
    // Needs no check of fs, since repair_of has already mounted these same bytes when r.wrong is
    // empty.
    MemVolume again(mended);
    Known later = states[size_t(v.state)];
    const Verdict repaired = carry_on(&again, block_size, op, &later, dir);
    v.damage = repaired.damage.empty() ? "" : "repaired, " + repaired.damage;
    v.other = repaired.other.empty() ? "" : "repaired, " + repaired.other;
    return v;
}
