// Whether a client may trust the socket it finds: a socket of its folder's
// owner or of root, in a folder that nobody else may write to unless it is
// sticky.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "files.h"
#include "tempdir.h"
#include "trust.h"

namespace {

// A folder "tmp" in a test's own folder with a socket "sock" bound in it.
struct Place {
    TempDir dir;
    std::string folder = dir.file("tmp");
    std::string sock = folder + "/sock";
    int fd = -1;
    Place() {
        EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        EXPECT_LT(sock.size(), sizeof addr.sun_path);
        memcpy(addr.sun_path, sock.c_str(), sock.size());
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    }
    ~Place() { close(fd); }
    std::string why() const {
        std::string w;
        EXPECT_FALSE(socket_trusted(sock.c_str(), &w));
        return w;
    }
};

TEST(SocketTrust, OwnSocketInOwnFolder) {
    Place p;
    std::string why = "untouched";
    EXPECT_TRUE(socket_trusted(p.sock.c_str(), &why));
    EXPECT_EQ(why, "untouched");
}

TEST(SocketTrust, StickyFolderOpenToAll) {
    Place p;
    ASSERT_EQ(chmod(p.folder.c_str(), 01777), 0);
    std::string why;
    EXPECT_TRUE(socket_trusted(p.sock.c_str(), &why)) << why;
}

TEST(SocketTrust, FolderOthersMayWriteTo) {
    Place p;
    ASSERT_EQ(chmod(p.folder.c_str(), 0777), 0);
    EXPECT_EQ(p.why(), p.folder + " may be written by others (mode 0777) and has no sticky bit");
}

TEST(SocketTrust, NoSocketThere) {
    Place p;
    ASSERT_EQ(unlink(p.sock.c_str()), 0);
    EXPECT_EQ(p.why(), p.sock + ": No such file or directory");
    write_file(p.sock, "not a socket");
    EXPECT_EQ(p.why(), p.sock + " is not a socket");
}

// Needs root, to give the socket or the folder away.
TEST(SocketTrust, SocketOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the socket to uid 65534";
    Place p;
    ASSERT_EQ(lchown(p.sock.c_str(), 65534, 65534), 0);
    EXPECT_EQ(p.why(), p.sock + " belongs to uid 65534, neither the owner of " + p.folder +
                           " (uid 0) nor root");
    ASSERT_EQ(chown(p.folder.c_str(), 65534, 65534), 0);
    std::string why;
    EXPECT_TRUE(socket_trusted(p.sock.c_str(), &why)) << why;
}

TEST(SocketTrust, RootsSocketInAnotherUsersFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to uid 65534";
    Place p;
    ASSERT_EQ(chown(p.folder.c_str(), 65534, 65534), 0);
    std::string why;
    EXPECT_TRUE(socket_trusted(p.sock.c_str(), &why)) << why;
}

}  // namespace
