// dvol_fsck [--repair] IMAGE: checks an image without the server and without
// changing it. Prints one line per problem, then a summary; exit status 0
// for a sound image (lost space allowed), 1 when damage was found, 2 when
// the image cannot be read at all. With --repair it first mends the image
// and frees its lost space (repair.h), one line per change and a count of
// them, and then reports what the image now is; 3 when a server holds the
// image.
#include <cstdio>
#include <cstring>
#include <string>

#include "help.h"
#include "repair.h"
#include "scan.h"

namespace {

const program_help HELP = {
    .name = "dvol_fsck",
    .synopsis = "[--repair] IMAGE",
    .purpose = "Check a volume image without the server and without changing it.",
    .arguments = "  IMAGE  the volume image; one line per problem, then a summary\n",
    .options = "  --repair  first mend every damage and free the lost space (blocks that\n"
               "            nothing reaches, and blocks a chain holds past its length), one\n"
               "            line per change, each made durable, then a count of the changes\n"
               "            and the lost blocks freed; refused while a server holds the image\n",
    .statuses = "  0  sound (lost space allowed); with --repair: sound now\n"
                "  1  damage found; with --repair: damage left that cannot be mended\n"
                "  2  image unreadable\n"
                "  3  --repair: a server holds the image, nothing changed\n",
};

void print_problem(const scan_problem &p) {
    puts(("dvol_fsck: " + scan_problem_text(p)).c_str());
}

// The check of an image that stays as it is.
int check(const char *image, scan_volume *vol) {
    std::string why;
    if (scan_image(image, vol, &why) != 0) {
        fprintf(stderr, "dvol_fsck: %s: %s\n", image, why.c_str());
        return FSCK_UNREADABLE;
    }
    if (vol->served)
        fprintf(stderr, "dvol_fsck: %s is held by a running server: its figures may be changing\n",
                image);
    return FSCK_SOUND;
}

}  // namespace

int main(int argc, char *argv[]) {
    help_answer(argc, argv, HELP);
    const bool repair = argc == 3 && strcmp(argv[1], "--repair") == 0;
    const bool check_only = argc == 2 && strcmp(argv[1], "--repair") != 0;
    if (!check_only && !repair) {
        fputs("dvol_fsck: usage: dvol_fsck [--repair] IMAGE\n", stderr);
        return FSCK_UNREADABLE;
    }
    scan_volume vol;
    repair_tally tally;
    const int r = repair ? repair_image(argv[2], stdout, &vol, &tally) : check(argv[1], &vol);
    if (r != FSCK_SOUND) return r;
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
    return damaged ? FSCK_DAMAGED : FSCK_SOUND;
}
