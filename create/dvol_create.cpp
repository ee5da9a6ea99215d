// dvol_create NAME BLOCKS SIZE: formats a new volume image, never touching
// a name that already exists, and readable by its owner alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fat.h"
#include "geometry.h"
#include "help.h"

namespace {

const program_help HELP = {
    .name = "dvol_create",
    .synopsis = "IMAGE BLOCKS BLOCK_SIZE",
    .purpose = "Format a new volume image, without the server.",
    .arguments = "  IMAGE       the new image: a name that does not exist yet, not even as a\n"
                 "              link; made with mode 0600 (its owner's alone)\n"
                 "  BLOCKS      how many blocks the volume has, from 1\n"
                 "  BLOCK_SIZE  the bytes of a block: 128, 1024, 2048 or 4096\n",
    .statuses = "  0    created\n  248  bad block size\n  1    otherwise\n",
};

const char *const EXISTS = "dvol_create: Errore file gia' esistente\n";

int fail(const char *text) {
    fputs(text, stderr);
    return 1;
}

// The descriptor's device, remembering why the first write that failed did:
// a format that could not write its image is reported with the code's text
// and then the system's reason (a size limit, a full disk); one that failed
// for want of memory, with the text alone.
struct image_writes {
    fat_device fd_device;
    int write_errno = 0;
};

ssize_t write_remembering(const fat_device *dev, const void *buf, size_t n, uint64_t at) {
    auto *writes = static_cast<image_writes *>(dev->ctx);
    const ssize_t put = writes->fd_device.write_at(&writes->fd_device, buf, n, at);
    if (put != ssize_t(n) && writes->write_errno == 0) writes->write_errno = errno;
    return put;
}

}  // namespace

int main(int argc, char *argv[]) {
    help_answer(argc, argv, HELP);
    if (argc < 2) return fail("dvol_create: Errore nome filesystem mancante\n");
    if (argc < 3) return fail("dvol_create: Errore numero di blocchi mancante\n");
    if (argc < 4) return fail("dvol_create: Errore dimensione dei blocchi mancante\n");

    // any entry of that name counts, a dangling symbolic link included, so
    // that nothing is ever written through a link
    struct stat buf;
    if (lstat(argv[1], &buf) == 0) return fail(EXISTS);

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

    // created here and now or not at all: a name that appeared since the
    // check above, a link to someone else's file included, is never opened;
    // readable and writable by its owner alone (less the umask); open for
    // reading too, as every descriptor of an image is
    const int fd =
        open(argv[1], O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0 && (errno == EEXIST || errno == ELOOP)) return fail(EXISTS);
    if (fd < 0) {
        perror(nullptr);
        return 1;
    }
    image_writes writes{.fd_device = fat_device_fd(fd)};
    const fat_device dev{.read_at = writes.fd_device.read_at,
                         .write_at = write_remembering,
                         .sync = writes.fd_device.sync,
                         .fd = fd,
                         .ctx = &writes};
    const int r = fat_format(&dev, block_size, num_block);
    if (r != 0) {
        dvolerror(r);
        const bool closed = close(fd) == 0;
        // one reason at most: the failed write's, else the close's own
        if (writes.write_errno != 0) errno = writes.write_errno;
        if (writes.write_errno != 0 || !closed) perror(nullptr);
        return 1;
    }
    printf("dvol_create: Sto creando %s di %d blocchi size %d\n", argv[1],
           static_cast<int>(num_block), block_size);
    if (close(fd) != 0) {
        perror(nullptr);
        return 1;
    }
    return 0;
}
