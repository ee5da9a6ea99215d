// Writes the seed corpora of the five fuzz targets into the folder named on
// the command line (fuzz/corpus): a few sound and damaged images, scripts
// and request streams that reach every operation, so that fuzzing starts
// from inputs the system takes seriously. The files are committed; run this
// again only when an input layout changes.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "bodies.h"
#include "fat.h"
#include "memimage.h"
#include "support.h"

namespace {

namespace fsys = std::filesystem;

// ---- images, made by the volume library itself ----

// dev points at mem: the record never moves
struct made_image {
    MemImage mem;
    fat_device dev = mem_device(&mem);
    fat_ctrl ctrl{};
};

void begin(made_image *m, int block_size, uint32_t num_block) {
    fuzz_check(fat_format(&m->dev, block_size, num_block) == 0, "seed: format");
    fuzz_check(mount_fat(&m->dev, &m->ctrl) == 0, "seed: mount");
}

std::string finish(made_image *m) {
    fat_unmount(&m->ctrl);
    return m->mem.bytes;
}

void mkdir(made_image *m, const char *path) {
    fuzz_check(fat_mkdir(&m->dev, &m->ctrl, path) == 0, "seed: mkdir");
}
void mkfile(made_image *m, const char *path) {
    fuzz_check(fat_open(&m->dev, &m->ctrl, path) == 0, "seed: mkfile");
}
void append(made_image *m, const char *path, size_t n) {
    std::string data(n, 'x');
    for (size_t i = 0; i < n; i++) data[i] = char('a' + i % 26);
    fuzz_check(fat_write(&m->dev, &m->ctrl, path, data.data(), int(n)) == 0, "seed: append");
}

std::string empty_image(int block_size, uint32_t num_block) {
    made_image m;
    begin(&m, block_size, num_block);
    return finish(&m);
}

// /a (a directory) with /a/file of 300 bytes, /b of 40 bytes, /a/dir
std::string populated(int block_size, uint32_t num_block) {
    made_image m;
    begin(&m, block_size, num_block);
    mkdir(&m, "/a");
    mkfile(&m, "/a/file");
    append(&m, "/a/file", 300);
    mkfile(&m, "/b");
    append(&m, "/b", 40);
    mkdir(&m, "/a/dir");
    return finish(&m);
}

// A root with more entries than its first block holds.
std::string full_root() {
    made_image m;
    begin(&m, 128, 12);
    for (const char *p : {"/a", "/b", "/file", "/dir", "/longname"}) mkfile(&m, p);
    mkdir(&m, "/ninechar");
    append(&m, "/a", 130);
    return finish(&m);
}

void put_u32(std::string *image, size_t at, uint32_t v) { memcpy(image->data() + at, &v, 4); }

size_t fat_at(uint32_t block) { return HEADER_SIZE + 4 * size_t{block}; }

// ---- the volume target's input ----

// The path byte and name bytes of volume.cpp: names by their index in its
// table (a 0, b 1, dir 2, file 3, . 4, .. 5, longname 6, ninechars 7).
std::string path(std::initializer_list<int> names, uint8_t flags = 0) {
    std::string out(1, char(flags | uint8_t(names.size())));
    for (int n : names) out += char(n);
    return out;
}

std::string op_mkdir(const std::string &p) { return char(0) + p; }
std::string op_mkfile(const std::string &p) { return char(1) + p; }
std::string op_ls(const std::string &p) { return char(2) + p; }
std::string op_append(const std::string &p, uint8_t units, bool large = false) {
    return char(3 | (large ? 0x80 : 0)) + p + char(units) + 'A';
}
std::string op_read(const std::string &p, uint16_t start, uint16_t count) {
    std::string out = char(4) + p;
    for (uint16_t v : {start, count}) out += std::string{char(v & 0xFF), char(v >> 8)};
    return out;
}

std::string volume_input(const std::string &image, const std::string &script) {
    const size_t n = image.size();
    return std::string{char(n & 0xFF), char(n >> 8)} + image + script;
}

// ---- the requests target's input ----

std::string request(char type, const std::string &body) {
    const size_t n = body.size();
    return std::string{type, char(n & 0xFF), char(n >> 8)} + body;
}
std::string with_zero(const std::string &s) { return s + std::string(1, '\0'); }
std::string read_body(const std::string &p, int32_t start, int32_t count) {
    std::string out(4, '\0');
    memcpy(out.data(), &start, 4);
    out += with_zero(std::string(1, '\0') + p);
    std::string n(4, '\0');
    memcpy(n.data(), &count, 4);
    return out + n + std::string(1, '\0');
}

// ---- the images target's input ----

// The geometry byte, the bytes laid over the image after its header, the
// requests: a type's row in the list of requests, a length byte, the body.
std::string image_input(uint8_t geometry, const std::string &image, const std::string &requests) {
    const size_t n = image.size() - HEADER_SIZE;
    return std::string{char(geometry), char(n & 0xFF), char(n >> 8)} + image.substr(HEADER_SIZE) +
           requests;
}
std::string served(char type, const std::string &body) {
    const request_kind *row = request_of(type);
    fuzz_check(row != nullptr && body.size() < 256, "seed: a served request");
    return std::string{char(row - REQUESTS), char(body.size())} + body;
}

// ---- the framing target's input ----

std::string frame(char type, const std::string &body, uint32_t length) {
    std::string out(1, type);
    out += std::string(4, '\0');
    memcpy(out.data() + 1, &length, 4);
    return out + body;
}
std::string frame(char type, const std::string &body) {
    return frame(type, body, uint32_t(body.size()));
}

void write_seed(const fsys::path &dir, const char *name, const std::string &bytes) {
    fsys::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

void volume_seeds(const fsys::path &dir) {
    const std::string a = path({0}), a_file = path({0, 3}), a_dir = path({0, 2});
    write_seed(dir, "fresh", volume_input(empty_image(128, 16),
        op_mkdir(a) + op_mkfile(a_file) + op_append(a_file, 200) + op_read(a_file, 100, 300) +
        op_ls(a) + op_mkdir(path({0, 5})) + op_mkdir(a_dir) + op_ls(path({0, 2, 5}))));
    write_seed(dir, "full_root", volume_input(full_root(),
        op_mkfile(path({1, 1})) + op_mkfile(path({2})) + op_mkdir(path({3})) +
        op_append(path({0}), 40, true) + op_append(path({1}), 3) + op_read(path({0}), 0, 200)));
    write_seed(dir, "large_blocks", volume_input(populated(1024, 6),
        op_append(a_file, 32, true) + op_read(a_file, 1000, 2000) + op_mkfile(path({0, 2, 3})) +
        op_ls(path({0, 4, 2}, 0x20)) + op_read(path({1}), 0, 40)));

    // /a/file's chain (blocks 2 and 3) loops back to its first block
    std::string loop = populated(128, 16);
    put_u32(&loop, fat_at(3), 2);
    write_seed(dir, "loop", volume_input(loop,
        op_append(a_file, 100) + op_read(a_file, 0, 600) + op_mkfile(path({0, 0}))));

    // the root's own block marked free, and /b's first block out of range;
    // an append that needs a further block comes first, while block 0 is
    // the only free one below the others
    std::string free_root = populated(128, 16);
    put_u32(&free_root, fat_at(0), FAT_FREE);
    const size_t b_entry = blk_base_for(16) + 3 * ENTRY_SIZE;  // ".", "..", "a", "b"
    put_u32(&free_root, b_entry + offsetof(dir_entry, index), 99);
    write_seed(dir, "free_root", volume_input(free_root,
        op_append(a_file, 100) + op_mkfile(path({3})) + op_mkdir(path({2})) +
        op_append(path({1}), 10) + op_ls(path({}))));
}

void requests_seeds(const fsys::path &dir) {
    write_seed(dir, "session", std::string(1, '\0') +
        request('D', with_zero("/a")) + request('F', with_zero("/a/f")) +
        request('W', with_zero("/a/f") + with_zero("hello world")) +
        request('R', read_body("/a/f", 6, 5)) + request('L', with_zero("/a")) +
        request('L', with_zero("/a/..")));
    write_seed(dir, "malformed", std::string(1, '\1') +
        request('R', std::string("\0\0\0", 3)) + request('R', std::string("\0\0\0\0\0/a", 7)) +
        request('W', "/a") + request('D', "") + request('X', "abc") +
        request('R', read_body("/", 0, -1)));
    // the mount's: what a path names, appends of any bytes, exact ranges, space
    const std::string with_zeros("one\0two\0", 8);
    std::string append_at_end(4, '\xff');
    std::string range(8, '\0');
    const int32_t range_len = 6;
    memcpy(range.data() + 4, &range_len, 4);
    write_seed(dir, "mount", std::string(1, '\2') +
        request('F', with_zero("/f")) + request('A', append_at_end + with_zero("/f") + with_zeros) +
        request('A', std::string(4, '\0') + with_zero("/f") + "x") +
        request('G', range + with_zero("/f")) + request('S', with_zero("/f")) +
        request('S', with_zero("/")) + request('I', "") + request('A', "\1\2"));
    std::string filling(1, '\0');
    for (const char *p : {"/a", "/b", "/c", "/d", "/e", "/f", "/g"})
        filling += request('F', with_zero(p));
    filling += request('W', with_zero("/a") + std::string(1500, 'z') + std::string(1, '\0'));
    filling += request('R', read_body("/a", 100, 2000));
    write_seed(dir, "filling", filling);
}

// Where the entries of populated(128, 16) lie: the root in block 0 (".",
// "..", "a", "b"), /a in block 1 (".", "..", "file", "dir"), /a/file in
// blocks 2 to 4, /b in 5, /a/dir in 6.
size_t entry_at(uint32_t block, uint32_t slot) {
    return blk_base_for(16) + 128 * size_t{block} + ENTRY_SIZE * size_t{slot};
}

// A root whose chain lies scattered among its files' blocks (21 files of
// two blocks each, the root in 5 blocks).
std::string scattered_root() {
    made_image m;
    begin(&m, 128, 64);
    for (int i = 0; i < 21; i++) {
        const std::string name = "/f" + std::to_string(i);
        mkfile(&m, name.c_str());
        append(&m, name.c_str(), 130);
    }
    return finish(&m);
}

void images_seeds(const fsys::path &dir) {
    const std::string a_file = with_zero("/a/file"), b = with_zero("/b");
    const std::string every = served('D', with_zero("/a/new")) + served('F', with_zero("/a/dir/f")) +
        served('W', a_file + with_zero("more bytes")) +
        served('A', std::string(4, '\xff') + b + "any\0bytes") +
        served('R', read_body("/a/file", 250, 100)) + served('L', with_zero("/a")) +
        served('S', b) + served('P', with_zero("/a/dir"));
    std::string range(8, '\0');
    const int32_t range_len = 64;
    memcpy(range.data() + 4, &range_len, 4);
    const std::string looks = served('G', range + a_file) + served('I', "") + served('Y', "") +
        served('F', with_zero("/b/x")) + served('D', with_zero("/a/../c"));
    // 128-byte blocks, 16 of them (choice 8), and 8 of 1024 bytes (228)
    write_seed(dir, "sound", image_input(8, populated(128, 16), every));
    write_seed(dir, "sound_looks", image_input(8, populated(128, 16), looks));
    write_seed(dir, "large_blocks", image_input(228, populated(1024, 8), every));
    write_seed(dir, "fresh", image_input(0, empty_image(128, 8),
        served('D', with_zero("/a")) + served('F', with_zero("/a/f")) +
        served('W', with_zero("/a/f") + std::string(200, 'z') + std::string(1, '\0')) +
        served('F', with_zero("/g")) + served('F', with_zero("/h")) + served('F', with_zero("/i")) +
        served('D', with_zero("/j")) + served('A', std::string(4, '\0') + with_zero("/g") + "x")));

    // looks along paths of many names through that root, before anything
    // indexes it: the most device calls a request makes (choice 56: 64
    // blocks)
    std::string dots = "/";
    for (int i = 0; i < 120; i++) dots += "./";
    write_seed(dir, "many_names", image_input(56, scattered_root(),
        served('L', with_zero(dots)) + served('S', with_zero(dots + "f20")) +
        served('P', with_zero(dots)) + served('R', read_body(dots.substr(0, 199) + "f20", 10, 100)) +
        served('F', with_zero(dots.substr(0, 199) + "new"))));

    // lost space: a block in use that nothing reaches; served
    std::string lost = populated(128, 16);
    put_u32(&lost, fat_at(10), FAT_EOC);
    write_seed(dir, "lost", image_input(8, lost, every));
    // /b of len 0 whose index still names its block (what a cut first
    // append leaves): lost space, served; an append takes a fresh block
    std::string stale_index = populated(128, 16);
    put_u32(&stale_index, entry_at(0, 3) + offsetof(dir_entry, len), 0);
    write_seed(dir, "stale_index", image_input(8, stale_index,
        served('W', b + with_zero("fresh")) + served('A', std::string(4, '\xff') + b + "more") +
        every));
    // /a/file's chain (blocks 2, 3, 4) loops back to its first block
    std::string loop = populated(128, 16);
    put_u32(&loop, fat_at(4), 2);
    write_seed(dir, "loop", image_input(8, loop, every));
    // /b starts at /a/file's last block: the two share it
    std::string shared = populated(128, 16);
    put_u32(&shared, fat_at(5), FAT_FREE);
    put_u32(&shared, entry_at(0, 3) + offsetof(dir_entry, index), 4);
    write_seed(dir, "shared", image_input(8, shared, every));
    // /a/dir is /a again: its entry names /a's block
    std::string cycle = populated(128, 16);
    put_u32(&cycle, fat_at(6), FAT_FREE);
    put_u32(&cycle, entry_at(1, 3) + offsetof(dir_entry, index), 1);
    write_seed(dir, "cycle", image_input(8, cycle, every));
    // /b is named "../x"
    std::string bad_name = populated(128, 16);
    memcpy(bad_name.data() + entry_at(0, 3) + offsetof(dir_entry, name), "../x", 5);
    write_seed(dir, "bad_name", image_input(8, bad_name, every));
}

void framing_seeds(const fsys::path &dir) {
    write_seed(dir, "messages",
               frame('L', "/ab") + frame('0', "") + frame('W', std::string("/a\0hi\0", 6)));
    write_seed(dir, "cut_in_body", frame('D', "/a", 2) + frame('R', "/abc", 40));
    write_seed(dir, "cut_in_head", frame('F', std::string("/x\0", 3)) + std::string("E\x03", 2));
    write_seed(dir, "huge_length", frame('W', "", 0xFFFFFFFF));
}

void checker_seeds(const fsys::path &dir) {
    write_seed(dir, "sound", populated(128, 16));
    write_seed(dir, "large_blocks", populated(1024, 6));
    write_seed(dir, "full_root", full_root());
    std::string damaged = populated(128, 16);
    put_u32(&damaged, fat_at(3), 2);           // /a/file loops
    put_u32(&damaged, fat_at(10), FAT_EOC);    // a lost block
    put_u32(&damaged, fat_at(0), FAT_FREE);    // the root's block free
    write_seed(dir, "damaged", damaged);
    write_seed(dir, "short", populated(128, 16).substr(0, 700));
}

// ---- listings: the layout that fuzz/listings.cpp takes apart ----

std::string u16le(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
std::string u32le(uint32_t v) {
    std::string out(4, '\0');
    memcpy(out.data(), &v, 4);
    return out;
}

// A name in the target's alphabet: a b . / ESC newline c.
std::string listed_name(const std::string &text) {
    std::string out(1, char(text.size()));
    for (char c : text) {
        const char *alphabet = "ab./\x1b\nc";
        const char *at = strchr(alphabet, c);
        out += char(at != nullptr ? at - alphabet : 0);
    }
    return out;
}

// kinds 1 directory, 2 file; an id from 0 (none) to 5.
std::string listed_node(uint8_t kinds, uint32_t length, uint8_t id) {
    if (length > 0xFFFF) return std::string(1, char(kinds | 0x80)) + u32le(length) + char(id);
    return std::string(1, char(kinds)) + u16le(uint16_t(length)) + char(id);
}

// flags: 1 recursive, 2 into; blocks of 128 bytes; the sources; one
// directory that every path's listing is.
std::string listings_input(uint8_t flags, uint8_t blocks, const std::string &sources,
                           uint8_t source_count, const std::string &self,
                           const std::string &entries, uint8_t entry_count) {
    return std::string{char(flags), char(blocks - 1), char(source_count - 1)} + sources +
           std::string(1, '\0') + self + char(entry_count) + entries;
}

void listings_seeds(const fsys::path &dir) {
    const std::string root = listed_name("");
    // names that climb out, and a directory that holds itself (id 2)
    write_seed(dir, "climbing",
               listings_input(1, 64, root, 1, listed_node(1, 2, 1),
                              listed_name("..") + listed_node(1, 2, 1) + listed_name("../x") +
                                  listed_node(2, 3, 0) + listed_name("a") + listed_node(1, 2, 2) +
                                  listed_name("ok") + listed_node(2, 5, 0),
                              4));
    // a directory without an id inside itself, for as deep as the volume lets
    write_seed(dir, "endless",
               listings_input(1, 8, root, 1, listed_node(1, 2, 0),
                              listed_name("d") + listed_node(1, 3, 0), 1));
    // a looping chain's length, far past a 64-block volume
    write_seed(dir, "long",
               listings_input(1, 64, root, 1, listed_node(1, 2, 1),
                              listed_name("f") + listed_node(2, 0xFFFFFFFF, 0) +
                                  listed_name("g") + listed_node(2, 100, 0),
                              2));
    // operands whose own names the host cannot take, copied into a folder
    write_seed(dir, "into",
               listings_input(3, 64, listed_name("a\n") + listed_name("..") + listed_name("b"), 3,
                              listed_node(3, 2, 1), listed_name("c") + listed_node(2, 1, 0), 1));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fputs("usage: fuzz_seeds CORPUS_DIR\n", stderr);
        return 1;
    }
    const fsys::path root = argv[1];
    volume_seeds(root / "volume");
    requests_seeds(root / "requests");
    framing_seeds(root / "framing");
    checker_seeds(root / "checker");
    listings_seeds(root / "listings");
    images_seeds(root / "images");
    return 0;
}
