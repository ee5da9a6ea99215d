// dvol_fsck IMAGE: checks an image without the server and without changing
// it. Prints one line per problem, then a summary; exit status 0 for a sound
// image (lost space allowed), 1 when damage was found, 2 when the image
// cannot be read at all.
#include <cstdio>
#include <string>

#include "help.h"
#include "scan.h"

namespace {

const program_help HELP = {
    .name = "dvol_fsck",
    .synopsis = "IMAGE",
    .purpose = "Check a volume image without the server and without changing it.",
    .arguments = "  IMAGE  the volume image; one line per problem, then a summary\n",
    .statuses = "  0  sound (lost space allowed)\n  1  damage found\n  2  image unreadable\n",
};

constexpr int SOUND = 0;
constexpr int DAMAGED = 1;
constexpr int UNREADABLE = 2;

void print_problem(const scan_problem &p) {
    puts(("dvol_fsck: " + scan_problem_text(p)).c_str());
}

}  // namespace

int main(int argc, char *argv[]) {
    help_answer(argc, argv, HELP);
    if (argc != 2) {
        fputs("dvol_fsck: usage: dvol_fsck IMAGE\n", stderr);
        return UNREADABLE;
    }
    scan_volume vol;
    std::string why;
    if (scan_image(argv[1], &vol, &why) != 0) {
        fprintf(stderr, "dvol_fsck: %s: %s\n", argv[1], why.c_str());
        return UNREADABLE;
    }
    if (vol.served)
        fprintf(stderr, "dvol_fsck: %s is held by a running server: its figures may be changing\n",
                argv[1]);
    bool damaged = false;
    for (const scan_problem &p : vol.problems) {
        print_problem(p);
        damaged = damaged || p.damage;
    }
    const std::string summary =
        "dvol_fsck: " + vol.image + ": " + std::to_string(vol.directories) + " directories, " +
        std::to_string(vol.files) + " files, " + std::to_string(vol.file_bytes) +
        " bytes in files, " + std::to_string(vol.used) + " blocks used, " +
        std::to_string(vol.free_blocks) + " free, " + std::to_string(vol.lost) + " lost";
    puts(summary.c_str());
    return damaged ? DAMAGED : SOUND;
}
