// Fuzz target "volume": any image, mounted from memory, and a script of
// volume operations run on it. Whatever the image holds, nothing may
// crash, hang, touch memory outside its own or leak; every result is 0, a
// byte count or a result code; an image as long as its header says keeps
// that length; no FAT entry in use is ever freed; and, the memory device
// never failing, no operation leaves changes of the FAT copy pending (a
// later operation would store them). The script also runs, step by step,
// on a second mount of the same image whose directory indexes and chain
// spots are dropped before every step: the two give the same results,
// listings, read bytes and images, so that what this process remembers
// never changes an outcome.
//
// The input: a 16-bit little-endian image length L, L bytes of image (fewer
// when the input ends), then at most MAX_STEPS steps, each
//   op       low 3 bits modulo 5: mkdir, mkfile, ls, append, read;
//            bit 6: a negative count (append) or start (read);
//            bit 7: a large count (append: 64 bytes per unit)
//   path     see take_path
//   append:  count (1 byte), first data byte (1 byte)
//   read:    start (2 bytes), count (2 bytes)
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chain.h"
#include "dir_index.h"
#include "fat.h"
#include "memimage.h"
#include "support.h"

namespace {

// Scripts short enough that every input runs in well under a millisecond,
// long enough to create, list, append and read again in one directory.
constexpr int MAX_STEPS = 16;

// Names of one to nine characters, "." and ".." among them, few enough
// that scripts meet the same names again.
const char *const NAMES[8] = {"a", "b", "dir", "file", ".", "..", "longname", "ninechars"};

// A path byte: bits 0-2 the number of names, bit 3 relative (no leading
// slash), bit 4 a trailing slash, bit 5 doubled slashes; then one byte per
// name, its low 3 bits choosing it.
std::string take_path(input_cursor *in) {
    const uint8_t shape = take_u8(in);
    const int names = shape & 7;
    const char *slash = (shape & 0x20) ? "//" : "/";
    std::string path = (shape & 0x08) ? "" : slash;
    for (int i = 0; i < names; i++) {
        if (i > 0) path += slash;
        path += NAMES[take_u8(in) & 7];
    }
    if (shape & 0x10) path += slash;
    return path;
}

bool is_code(int r) { return r >= EBADARG && r <= ESYS; }

// One mount of the image: mem.bytes is the image, dev the device over it
// (which points at mem: the record never moves).
struct volume_run {
    MemImage mem;
    fat_device dev = mem_device(&mem);
    fat_ctrl ctrl{};
    bool keeps_length = false;
    size_t length = 0;
};

// After every step: the image's length kept when it matched its header, no
// FAT entry freed since the step before, and nothing pending.
void check_image(volume_run *v, std::string *last) {
    const std::string &image = v->mem.bytes;
    if (v->keeps_length) fuzz_check(image.size() == v->length, "the image keeps its length");
    fuzz_check(no_entry_freed(*last, image), "no FAT entry in use is freed");
    fuzz_check(v->ctrl.pending.taken.empty() && v->ctrl.pending.linked.empty(),
               "no operation leaves FAT changes pending");
    *last = image;
}

// What a step gave: its result and the bytes it handed back (a listing,
// the bytes read).
struct step_result {
    int r;
    std::string out;
    bool operator==(const step_result &) const = default;
};

step_result step_append(volume_run *v, const std::string &path, uint8_t op, input_cursor *in) {
    const uint8_t units = take_u8(in);
    const uint8_t first = take_u8(in);
    int count = (op & 0x80) ? units * 64 : units;
    if (op & 0x40) count = -1 - count;
    std::vector<char> data(count > 0 ? size_t(count) : 0);
    for (size_t i = 0; i < data.size(); i++) data[i] = char(first + i);
    const int r = fat_write(&v->dev, &v->ctrl, path.c_str(), data.data(), count);
    fuzz_check(r == 0 || is_code(r), "an append gives 0 or a result code");
    return {r, ""};
}

step_result step_read(volume_run *v, const std::string &path, uint8_t op, input_cursor *in) {
    int start = take_u16(in);
    const int count = take_u16(in);
    if (op & 0x40) start = -1 - start;
    // exactly count bytes, so that any byte past them is outside the block;
    // a filler shows whatever the read did not copy
    constexpr char FILL = char(0xA5);
    std::unique_ptr<char[]> data(new char[size_t(count)]);
    memset(data.get(), FILL, size_t(count));
    const int r = fat_read(&v->dev, &v->ctrl, path.c_str(), start, count, data.get());
    fuzz_check((r >= 0 && r <= count) || is_code(r), "a read gives a byte count or a result code");
    // a read that fails may have copied part of the range: nothing is said
    // of the block then
    for (int i = r; r >= 0 && i < count; i++)
        fuzz_check(data[size_t(i)] == FILL, "a read copies nothing past its count");
    return {r, r > 0 ? std::string(data.get(), size_t(r)) : ""};
}

step_result step_ls(volume_run *v, const std::string &path) {
    char *list = nullptr;
    const int r = fat_ls(&v->dev, &v->ctrl, path.c_str(), &list);
    fuzz_check(r == 0 || is_code(r), "a listing gives 0 or a result code");
    fuzz_check((r == 0) == (list != nullptr), "a listing is handed over exactly on success");
    step_result got{r, list != nullptr ? list : ""};
    free(list);
    return got;
}

step_result run_step(volume_run *v, input_cursor *in) {
    const uint8_t op = take_u8(in);
    const std::string path = take_path(in);
    switch ((op & 7) % 5) {
    case 0: {
        const int r = fat_mkdir(&v->dev, &v->ctrl, path.c_str());
        fuzz_check(r == 0 || is_code(r), "mkdir gives 0 or a result code");
        return {r, ""};
    }
    case 1: {
        const int r = fat_open(&v->dev, &v->ctrl, path.c_str());
        fuzz_check(r == 0 || is_code(r), "mkfile gives 0 or a result code");
        return {r, ""};
    }
    case 2: return step_ls(v, path);
    case 3: return step_append(v, path, op, in);
    default: return step_read(v, path, op, in);
    }
}

// plain: the same image mounted alike, run without what the volume
// remembers between operations.
void run_script(volume_run *v, volume_run *plain, input_cursor *in) {
    std::string last = v->mem.bytes;
    std::string plain_last = plain->mem.bytes;
    for (int step = 0; step < MAX_STEPS && input_left(in); step++) {
        input_cursor again = *in;
        const step_result got = run_step(v, in);
        dir_index_forget_all(&plain->ctrl);
        chain_forget_all(&plain->ctrl);
        const step_result want = run_step(plain, &again);
        check_image(v, &last);
        check_image(plain, &plain_last);
        fuzz_check(got == want, "a step gives what it gives without indexes and chain spots");
        fuzz_check(v->mem.bytes == plain->mem.bytes,
                   "a step writes what it writes without indexes and chain spots");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    input_cursor in{.data = data, .size = size};
    volume_run v, plain;
    v.mem.bytes = take_bytes(&in, take_u16(&in));
    v.keeps_length = length_matches_header(v.mem.bytes);
    v.length = v.mem.bytes.size();
    plain.mem.bytes = v.mem.bytes;
    plain.keeps_length = v.keeps_length;
    plain.length = v.length;
    const int mounted = mount_fat(&v.dev, &v.ctrl);
    fuzz_check(mounted == 0 || is_code(mounted), "the mount gives 0 or a result code");
    fuzz_check(mount_fat(&plain.dev, &plain.ctrl) == mounted, "a second mount gives the same");
    // the first mount holds its image alone, as the server does: what it
    // remembers answers without being read again, and must answer as the
    // plain mount's walks do
    v.ctrl.sole = true;
    if (mounted == 0) {
        run_script(&v, &plain, &in);
        fat_unmount(&v.ctrl);
        fat_unmount(&plain.ctrl);
    }
    return 0;
}
