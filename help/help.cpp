/*
 * Matches one argument against the accepted spellings and, on a match, prints to standard output
 * and ends the process. help_answer passes the match to help_give, which flushes before it picks
 * the exit status. Without a match control returns, so a program calls help_answer before it
 * judges its own arguments.
 */
#include "help.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char HELP_OPTIONS[] =
    "  -h, --help     print this help and exit 0\n"
    "      --version  print the version and exit 0\n";

void section(const char *heading, const std::string &body) {
    // The format adds no newline after the body, so each body must end with its own.
    if (!body.empty()) printf("\n%s:\n%s", heading, body.c_str());
}

void print_usage(const program_help &h) {
    printf("Usage: %s%s%s\n%s\n", h.name.c_str(), h.synopsis.empty() ? "" : " ",
           h.synopsis.c_str(), h.purpose.c_str());
    section("Arguments", h.arguments);
    section("Options", h.options + HELP_OPTIONS);
    section("Server", h.server);
    section("Exit status", h.statuses);
    // Runs before help_give's flush, so a failed write to stdout here also gives exit status 1.
    if (h.more != nullptr) h.more();
}

}  // namespace

help_ask help_asked(const char *arg) {
    if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) return HELP_USAGE;
    if (strcmp(arg, "--version") == 0) return HELP_VERSION;
    return HELP_NONE;
}

void help_give(help_ask ask, const program_help &h) {
    if (ask == HELP_USAGE) print_usage(h);
    else printf("%s (dvol) %s\n", h.name.c_str(), DVOL_VERSION);
    // a help that did not reach its reader is no success
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "%s: cannot write to standard output\n", h.name.c_str());
        exit(1);
    }
    exit(0);
}

void help_answer(int argc, char **argv, const program_help &h) {
    if (argc < 2) return;
    if (const help_ask ask = help_asked(argv[1]); ask != HELP_NONE) help_give(ask, h);
}
