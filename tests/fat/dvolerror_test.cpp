// The error reporter: each code's exact text, errno left as found.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>

#include "capture.h"
#include "fat.h"

namespace {

struct Report {
    int code;
    const char *text;
};

// GoogleTest finds this overload through the argument's type, so a failing case is shown by its
// code instead of as raw bytes.
void PrintTo(const Report &c, std::ostream *os) { *os << c.code; }

class Dvolerror : public ::testing::TestWithParam<Report> {};

TEST_P(Dvolerror, WritesItsText) {
    const Report c = GetParam();
    // This value feeds the ESYS case, whose text ends in 13, and is also the one that must still
    // be there after every other code.
    errno = EACCES;
    int after = 0;
    EXPECT_EQ(stderr_of([&] {
                  dvolerror(c.code);
                  // Read inside the lambda, right after the call, so whatever stderr_of does to
                  // end the capture can't alter the value being checked.
                  after = errno;
              }),
              c.text);
    EXPECT_EQ(after, EACCES);
}

// The cases expecting "" state that EBADARG, 0 and codes such as 5 or INT_MIN print nothing at
// all.
INSTANTIATE_TEST_SUITE_P(
    EveryCode, Dvolerror,
    ::testing::Values(Report{ESYS, "Permission denied\nError No: 13\n"},
                      Report{ENTL, "Error Name Too Long (exceeding MAX_LEN_NAME)\n"},
                      Report{ERFCD, "Error Reading Fat Control Data \n"},
                      Report{ERBD, "Error Reading Block Data \n"},
                      Report{ENSFD, "Error No Such File or Directory \n"},
                      Report{EFDAE, "Error File/Directory Already Exists \n"},
                      Report{ENMSD, "Error No More Space on Device \n"},
                      Report{EWFCD, "Error Writing Fat Control Data \n"},
                      Report{EWBD, "Error Writing Block Data \n"}, Report{EBADARG, ""},
                      Report{0, ""}, Report{5, ""}, Report{1, ""}, Report{-11, ""},
                      Report{INT_MIN, ""}));

TEST(DvolerrorSys, UsesTheCurrentErrno) {
    // A second errno value shows that the ESYS text follows errno: 2 here, 13 in the table above.
    errno = ENOENT;
    int after = 0;
    EXPECT_EQ(stderr_of([&] {
                  dvolerror(ESYS);
                  after = errno;
              }),
              "No such file or directory\nError No: 2\n");
    EXPECT_EQ(after, ENOENT);
}

}  // namespace
