// The server process: start-up, the signal handler, the accept loop, and the
// shutdown that answers what is in flight and closes everything else. The
// connections in service are counted in connections.cpp.
#include "server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "errore.h"
#include "geometry.h"
#include "options.h"
#include "pool.h"
#include "scan.h"
#include "tavcom.h"
#include "trust.h"
#include "turns.h"
#include "volume.h"

std::atomic<int> quitflag{0};
int stop_fd = -1;
channel_bounds client_bounds{};

namespace {

// What all connections' bodies may hold together (client_bounds.bodies).
channel_room body_room{};

}  // namespace
serverChannel_t sk_ascolto = 0;

namespace {

constexpr const char *MODULE = "server";

int stop_writer = -1;  // the write end of stop_fd's pipe, gestore's

// A start-up step that failed on nothing of the user's (a pipe, a signal
// action, thread attributes): its text goes to errore, one line names the
// step and the system's reason, and the server ends with status 1.
int start_failed(int line, const char *msg, const char *step) {
    const int error_no = errno;
    errore(MODULE, line, msg, error_no);
    fprintf(stderr, "server: cannot start: %s: %s\n", step, strerror(error_no));
    return 1;
}

// A start-up step that failed on a file of the user's, the image or the
// socket: one line names the file, what was tried on it and why. status.
int file_failed(const char *file, const char *tried, const char *why, int status) {
    fprintf(stderr, "server: %s: %s: %s\n", file, tried, why);
    return status;
}

// The pipe whose read end is stop_fd: both ends non-blocking, so that
// gestore never waits on it. 0, or 1 after a failure.
int make_stop_pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return start_failed(__LINE__, "Server: error pipe", "pipe");
    stop_fd = ends[0];
    stop_writer = ends[1];
    return 0;
}

// Signals on: every handled signal goes to gestore without automatic restart,
// so that it interrupts the wait for a connection. 0, or 1 after a failure.
int install_handlers() {
    sigset_t all;
    if (sigfillset(&all) != 0)
        return start_failed(__LINE__, "Server: error sigfillset", "sigfillset");
    if (const int e = pthread_sigmask(SIG_SETMASK, &all, nullptr); e != 0) {
        errno = e;  // the call returns its error
        return start_failed(__LINE__, "Server: pthread_sigmask error 'sigsetmask'",
                            "pthread_sigmask");
    }
    struct sigaction sa {};
    if (sigemptyset(&sa.sa_mask) != 0)
        return start_failed(__LINE__, "Server: error sigemptyset", "sigemptyset");
    sa.sa_flags = 0;
    sa.sa_handler = SIG_IGN;
    if (sigaction(SIGPIPE, &sa, nullptr) != 0)
        return start_failed(__LINE__, "Server: sigaction error 'SIGPIPE'", "sigaction SIGPIPE");
    sa.sa_handler = gestore;
    if (sigaction(SIGINT, &sa, nullptr) != 0)
        return start_failed(__LINE__, "Server: sigaction error 'SIGINT'", "sigaction SIGINT");
    if (sigaction(SIGTERM, &sa, nullptr) != 0)
        return start_failed(__LINE__, "Server: sigaction error 'SIGTERM'", "sigaction SIGTERM");
    sigset_t none;
    sigemptyset(&none);
    if (const int e = pthread_sigmask(SIG_SETMASK, &none, nullptr); e != 0) {
        errno = e;
        return start_failed(__LINE__, "Server: pthread_sigmask error 'sigsetmask'",
                            "pthread_sigmask");
    }
    return 0;
}

int image_fd = -1;  // the image's descriptor, open while the volume is served
boot_sector served_header{};  // the mounted image's header, for the ready line

// Releases the mounted volume and closes the image.
void release_volume() {
    volume_release();
    close(image_fd);
    image_fd = -1;
}

// Exit statuses of a server that finds another at work.
constexpr int IMAGE_HELD = 3;      // another server holds the image
constexpr int SOCKET_ANSWERS = 4;  // another server answers in this folder
// an image shorter than its header says: the status of an unreadable header
constexpr int IMAGE_SHORT = 253;
// ... and of one whose tree or FAT is damaged
constexpr int IMAGE_DAMAGED = 253;
// ... and of one that will not serve through a folder that others control
constexpr int PLACE_UNTRUSTED = 5;

// The folder of the socket file, which its clients find it through: if
// someone else could replace the socket there, they could answer in this
// server's place. A folder that is not there at all is left to the socket's
// creation to report. 0, or the exit status after one line.
int check_socket_folder() {
    const std::string socket_path = SOCKET_PATH;
    const std::string folder = socket_path.substr(0, socket_path.rfind('/'));
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 && errno == ENOENT) return 0;
    std::string why;
    if (folder_trusted(folder.c_str(), geteuid(), &why)) return 0;
    fprintf(stderr, "server: %s; not serving from it\n", why.c_str());
    return PLACE_UNTRUSTED;
}

// The whole tree and FAT of the mounted image, checked once over the FAT copy
// just read: chains that cross, loop or end in a free block, lengths that
// their chains cannot hold, or names that no path could reach, would have
// their damage spread by the first change (a block handed out twice, an
// append over a directory). Lost space is served. False after one line that
// names the first damage.
bool structure_sound(const char *image, uint64_t length) {
    scan_volume check;
    check.image = image;
    volume_check(length, &check);
    const scan_problem *damage = scan_first_damage(&check);
    if (damage == nullptr) return true;
    fprintf(stderr, "server: %s is damaged: %s; run dvol_fsck --repair %s\n", image,
            scan_problem_text(*damage).c_str(), image);
    return false;
}

// Opens, locks and mounts the image named on the command line. 0, or the
// exit status. A server that finds another one at work, on the image or in
// this folder, stops before touching either.
int open_volume(const server_options &o) {
    if (channelAnswers(SOCKET_PATH)) {
        fprintf(stderr, "server: a server already answers on %s\n", SOCKET_PATH);
        return SOCKET_ANSWERS;
    }
    const char *image = o.image;
    struct stat st;
    if (lstat(image, &st) != 0) return file_failed(image, "cannot open", strerror(errno), 1);
    if (!S_ISREG(st.st_mode)) {
        fprintf(stderr, "Server: error %s is not a regular file\n", image);
        return 1;
    }
    // every write of a change goes straight to the image file through its
    // descriptor
    const int fd = fat_image_open(image);
    if (fd < 0) return file_failed(image, "cannot open", strerror(errno), 1);
    // held while the server lives: its FAT copy is the working FAT, and a
    // second copy beside it would hand out the same blocks again
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error_no = errno;
        close(fd);
        if (error_no != EWOULDBLOCK)
            return file_failed(image, "cannot lock", strerror(error_no), 1);
        fprintf(stderr, "server: %s is held by another server\n", image);
        return IMAGE_HELD;
    }
    volume_use(fat_device_fd(fd), o.sync);
    const int mounted = volume_mount();
    if (mounted != 0) {
        // the mount owns a FAT copy only once it succeeds
        volume_release();
        close(fd);
        return mounted;  // the exit status keeps its low byte: 253 for ERFCD
    }
    image_fd = fd;
    // an image shorter than its header says would grow past its stated end
    // with the first block handed out there: refused like an unreadable
    // header
    uint64_t stated = 0;
    auto size_stated = [&](const fat_device *, fat_ctrl *ctrl) {
        served_header = ctrl->b_sector;
        stated = image_size(ctrl->b_sector.block_size, ctrl->b_sector.num_block);
        return 0;
    };
    on_volume(size_stated, VOLUME_LOOKS);
    if (fstat(fd, &st) != 0) {
        const int error_no = errno;
        release_volume();
        return file_failed(image, "cannot examine", strerror(error_no), 1);
    }
    if (uint64_t(st.st_size) < stated) {
        fprintf(stderr, "server: %s is %llu bytes, shorter than its header's %llu bytes\n", image,
                (unsigned long long)st.st_size, (unsigned long long)stated);
        release_volume();
        return IMAGE_SHORT;
    }
    if (!structure_sound(image, uint64_t(st.st_size))) {
        release_volume();
        return IMAGE_DAMAGED;
    }
    return 0;
}

void remove_socket_file(const char *path) {
    struct stat st;
    if (lstat(path, &st) == 0 && unlink(path) != 0)
        errore(MODULE, __LINE__, "Server: socket unlink", errno);
}

// The socket file this server made, told apart from one that another
// server may have put in its place since.
struct socket_made {
    dev_t dev = 0;
    ino_t ino = 0;
    bool known = false;
};

socket_made note_socket(const char *path) {
    struct stat st;
    if (lstat(path, &st) != 0) return {};
    return {.dev = st.st_dev, .ino = st.st_ino, .known = true};
}

void remove_own_socket(const char *path, const socket_made &made) {
    const socket_made now = note_socket(path);
    if (!made.known || !now.known || now.dev != made.dev || now.ino != made.ino) return;
    remove_socket_file(path);
}

// Waits for the next connection with SIGINT and SIGTERM blocked everywhere
// except inside ppoll, so a signal that comes after quitflag was read still
// ends the wait instead of being noticed one connection later. A connection,
// or -1 when the loop must end.
channel_t next_connection(const sigset_t *stop) {
    sigset_t open_mask;
    pthread_sigmask(SIG_BLOCK, stop, &open_mask);
    if (quitflag != 0) {
        pthread_sigmask(SIG_SETMASK, &open_mask, nullptr);
        return -1;
    }
    struct pollfd p = {.fd = sk_ascolto, .events = POLLIN, .revents = 0};
    const int ready = ppoll(&p, 1, nullptr, &open_mask);
    const int saved = errno;
    pthread_sigmask(SIG_SETMASK, &open_mask, nullptr);
    if (ready < 0) {
        errore(MODULE, __LINE__, "Server: socket accept", saved);
        return -1;
    }
    return acceptConnection(sk_ascolto);
}

void accept_loop() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    for (;;) {
        const channel_t sk_cl = next_connection(&stop);
        if (sk_cl < 0) return;
        if (!admit_connection(sk_cl)) {
            closeSocket(sk_cl);
            return;
        }
        if (!pool_hand(sk_cl)) {
            withdraw_connection(sk_cl);
            closeSocket(sk_cl);
            return;
        }
    }
}

// How long a stopping server waits for the replies still on their way: the
// clients who do not take theirs, or who send on and on, are cut off after
// it, so that the server stops within about that much whatever they do.
constexpr long STOP_GRACE_MS = 1000;

timespec after_ms(long ms) {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * 1000000;
    if (t.tv_nsec >= 1000000000) {
        t.tv_sec++;
        t.tv_nsec -= 1000000000;
    }
    return t;
}

// The stop, also when the accept loop ended for another reason than a
// signal: connections idle between requests or half way through one close
// at once (stop_fd), those whose request is being carried out are answered
// within the grace, and the rest are shut down. A worker in a volume call
// finishes it, so the volume is left whole.
void stop_connections() {
    quitflag = 1;
    const char byte = 1;
    const ssize_t written = write(stop_writer, &byte, 1);
    (void)written;  // a byte already there (from gestore) is enough
    if (wait_for_no_connections(after_ms(STOP_GRACE_MS))) return;
    do shut_down_connections();
    while (!wait_for_no_connections(after_ms(STOP_GRACE_MS)));
}

// The line that says the server is ready, once its socket is in place and
// before the first accept, so that it comes before any line a client's
// request makes the server print.
void say_ready(const server_options &o) {
    fprintf(stderr, "server: serving %s (%u blocks of %d bytes, sync %s) on %s\n", o.image,
            unsigned(served_header.num_block), int(served_header.block_size),
            sync_mode_name(o.sync), SOCKET_PATH);
}

// Once the volume is mounted: the socket path, the listening socket, the
// accept loop, and the stop. The exit status.
int listen_and_serve(pthread_attr_t *pta, const server_options &o) {
    if (const int e = pthread_attr_setdetachstate(pta, PTHREAD_CREATE_DETACHED); e != 0) {
        errno = e;  // the call returns its error
        return start_failed(__LINE__, "Server: error pthread_attr_setdetachstate",
                            "pthread_attr_setdetachstate");
    }
    inizializza(&my_socket);

    std::unique_ptr<char, decltype(&free)> path(static_cast<char *>(calloc(SOCKPATH_SIZE, 1)),
                                                free);
    if (!path)
        return start_failed(__LINE__, "Server: error on allocate memory for 'path'", "calloc");
    strcpy(path.get(), SOCKET_PATH);
    remove_socket_file(path.get());

    // the socket file takes its mode from the umask, but is never writable
    // by everyone: connecting needs write permission on it, and the tools of
    // other users get it through the group, if the umask gives it. No other
    // thread runs yet to see the umask changed.
    //
    // It is made under a name of its own and renamed into place once it
    // listens, so that whoever finds ./tmp/dvolsock finds a server that
    // accepts (the mount connects once, without retrying).
    const std::string making = std::string(path.get()) + "." + std::to_string(getpid());
    unlink(making.c_str());
    const mode_t umask_was = umask(0);
    umask(umask_was | S_IWOTH);
    sk_ascolto = createServerChannel(making.c_str());
    umask(umask_was);
    if (sk_ascolto == CH_PATH_LONG) {
        fputs("Error Path Too Long (exceeding UNIX_PATH_MAX)\n", stderr);
        return 1;
    }
    if (sk_ascolto < 0) {
        // the only folder of the socket's path that can be missing
        const char *why = errno == ENOENT ? "no ./tmp folder in the working directory"
                                          : strerror(errno);
        return file_failed(path.get(), "cannot listen", why, 255);
    }
    // the first workers wait before anyone can find the socket, and start
    // after the umask is back, which they therefore never see changed
    pool_start(pta);
    if (rename(making.c_str(), path.get()) != 0) {
        const int error_no = errno;
        errore(MODULE, __LINE__, "Server: socket rename", error_no);
        closeSocket(sk_ascolto);
        unlink(making.c_str());
        return file_failed(path.get(), "cannot put the socket in place", strerror(error_no), 255);
    }
    const socket_made made = note_socket(path.get());
    say_ready(o);

    accept_loop();
    // nobody new waits in the listen queue through the stop
    closeSocket(sk_ascolto);
    stop_connections();
    pool_close();
    remove_own_socket(path.get(), made);
    return 1;  // an orderly stop, whatever ended the accept loop
}

// The thread attributes live around everything that starts workers.
int serve_volume(const server_options &o) {
    pthread_attr_t pta;
    if (const int e = pthread_attr_init(&pta); e != 0) {
        errno = e;  // the call returns its error
        return start_failed(__LINE__, "Server: error pthread_attr_init", "pthread_attr_init");
    }
    const int status = listen_and_serve(&pta, o);
    pthread_attr_destroy(&pta);
    return status;
}

}  // namespace

void gestore(int sig) {
    const int saved = errno;
    const char *line = nullptr;
    size_t len = 0;
    if (sig == SIGINT) line = "server: signal 2 detected\n", len = 26;
    if (sig == SIGTERM) line = "server: signal 15 detected\n", len = 27;
    if (line == nullptr) return;
    // the stop comes first, so that whoever reads the line knows it is in
    // effect; a pipe already full has a byte to tell it
    quitflag = 1;
    const char byte = 1;
    const ssize_t stopped = write(stop_writer, &byte, 1);
    const ssize_t written = write(2, line, len);
    (void)stopped;
    (void)written;  // nothing more can be done about a failed line
    errno = saved;
}

int main(int argc, char **argv) {
    answer_help(argc, argv);
    sk_ascolto = 0;
    num_threads = 0;
    quitflag = 0;

    if (make_stop_pipe() != 0 || install_handlers() != 0) return 1;
    server_options options;
    if (const int status = read_options(argc, argv, &options); status != 0) return status;
    body_room.left = bodies_bound(options);
    client_bounds = {.max_length = options.max_body,
                     .idle_ms = options.idle_timeout * 1000,
                     .frame_ms = options.frame_timeout * 1000,
                     .stop_fd = stop_fd,
                     .bodies = &body_room};
    if (const int status = check_socket_folder(); status != 0) return status;
    if (const int status = open_volume(options); status != 0) return status;
    const int status = serve_volume(options);
    release_volume();
    return status;
}
