// dvol_create NAME BLOCKS SIZE: formats a new volume image, never touching
// a name that already exists.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fat.h"
#include "geometry.h"

namespace {

int fail(const char *text) {
    fputs(text, stderr);
    return 1;
}

}  // namespace

int main(int argc, char *argv[]) {
    if (argc < 2) return fail("dvol_create: Errore nome filesystem mancante\n");
    if (argc < 3) return fail("dvol_create: Errore numero di blocchi mancante\n");
    if (argc < 4) return fail("dvol_create: Errore dimensione dei blocchi mancante\n");

    // any entry of that name counts, a dangling symbolic link included, so
    // that nothing is ever written through a link
    struct stat buf;
    if (lstat(argv[1], &buf) == 0) return fail("dvol_create: Errore file gia' esistente\n");

    errno = 0;
    char *endptr = nullptr;
    const uint32_t num_block = static_cast<uint32_t>(strtoul(argv[2], &endptr, 10));
    if (errno == ERANGE || (errno != 0 && num_block == 0)) {
        perror("Strtoul");
        return 1;
    }
    if (endptr == argv[2]) return fail("dvol_create: No digits were found\n");
    if (num_block == 0) return fail("dvol_create: error number blocks\n");

    const int32_t block_size = static_cast<int32_t>(strtol(argv[3], nullptr, 10));
    if (!block_size_allowed(block_size)) {
        fputs("dvol_create: bad size block\n", stderr);
        return -8;
    }
    // the image's offsets are 32-bit: a larger one would overwrite its FAT
    if (!image_fits(block_size, num_block)) return fail("dvol_create: error number blocks\n");

    FILE *fs = fopen(argv[1], "w");
    if (fs == nullptr) {
        perror(nullptr);
        return 1;
    }
    const int r = fat_format(fs, block_size, num_block);
    if (r != 0) {
        dvolerror(r);
        if (fclose(fs) != 0) perror(nullptr);
        return 1;
    }
    printf("dvol_create: Sto creando %s di %d blocchi size %d\n", argv[1],
           static_cast<int>(num_block), block_size);
    if (fclose(fs) != 0) {
        perror(nullptr);
        return 1;
    }
    return 0;
}
