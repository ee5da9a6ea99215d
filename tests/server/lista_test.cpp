// The registry of connections in service.
#include <gtest/gtest.h>

#include <vector>

#include "lista.h"
#include "named.h"

namespace {

// The handles from newest to oldest.
std::vector<channel_t> handles(const lista &s) {
    std::vector<channel_t> v;
    for (const thread *t = s.top_elem; t != nullptr; t = t->next)
        v.push_back(t->sk_cl);
    return v;
}

// Each test gets a freshly initialised registry, and TearDown extracts until -1, the mark of an
// empty one, so no test leaves nodes behind.
struct Registry : ::testing::Test {
    lista s{};
    void SetUp() override { inizializza(&s); }
    void TearDown() override {
        while (estrazione(&s) != -1) {
        }
    }
    void insert(std::vector<channel_t> v) {
        // A failed ASSERT returns from this helper only, not from the test that called it.
        for (channel_t h : v) ASSERT_EQ(ins_new_elem(h, &s), 0);
    }
};

TEST_F(Registry, RemovingADoubleHandleTakesTheNewestNode) {
    insert({5, 7, 5});
    // Newest first the list is 5, 7, 5, so this is the node inserted first. Comparing the pointer
    // afterwards shows that the node itself stayed, not just its value.
    thread *older_five = s.top_elem->next->next;
    EXPECT_EQ(leggi_sk_cl(&s), 5);
    EXPECT_EQ(rimuovi(5, &s), 0);
    EXPECT_EQ(s.num_threads, 2);
    EXPECT_EQ(handles(s), (std::vector<channel_t>{7, 5}));
    EXPECT_EQ(s.top_elem->next, older_five);
}

TEST_F(Registry, RemovingFromTheMiddleKeepsTheRest) {
    // Newest first this is 6, 4, 3: removing 4 must link 6 to 3, and removing 3 then covers the
    // last node.
    insert({3, 4, 6});
    EXPECT_EQ(rimuovi(4, &s), 0);
    EXPECT_EQ(handles(s), (std::vector<channel_t>{6, 3}));
    EXPECT_EQ(rimuovi(3, &s), 0);
    EXPECT_EQ(handles(s), (std::vector<channel_t>{6}));
    EXPECT_EQ(s.num_threads, 1);
}

struct MissCase {
    const char *name;
    std::vector<channel_t> held;
};

struct Miss : Registry, ::testing::WithParamInterface<MissCase> {};

TEST_P(Miss, RemovingAnUnknownHandleChangesNothing) {
    insert(GetParam().held);
    EXPECT_EQ(rimuovi(9, &s), -1);
    EXPECT_EQ(s.num_threads, int(GetParam().held.size()));
    // Insertion puts each handle on top, so {5, 7} must read back as 7, 5.
    std::vector<channel_t> newest_first(GetParam().held.rbegin(),
                                        GetParam().held.rend());
    EXPECT_EQ(handles(s), newest_first);
}

INSTANTIATE_TEST_SUITE_P(Registries, Miss,
                         ::testing::Values(MissCase{"empty", {}},
                                           MissCase{"others", {5, 7}}),
                         NamedCase{});

TEST_F(Registry, ExtractionPopsNewestFirst) {
    // Extracting from an empty registry must not lower the count, or the 1 expected below would
    // come out as 0.
    EXPECT_EQ(estrazione(&s), -1);
    insert({4, 9});
    EXPECT_EQ(estrazione(&s), 9);
    EXPECT_EQ(s.num_threads, 1);
    EXPECT_EQ(estrazione(&s), 4);
    EXPECT_EQ(estrazione(&s), -1);
    EXPECT_EQ(s.num_threads, 0);
    EXPECT_EQ(s.top_elem, nullptr);
}

TEST_F(Registry, FullAtExactlyFifty) {
    // Handles 0 to 48 make 49 entries, one short of full; handle 49 is the fiftieth.
    for (channel_t h = 0; h < 49; h++) ASSERT_EQ(ins_new_elem(h, &s), 0);
    EXPECT_EQ(full(&s), FALSE);
    ASSERT_EQ(ins_new_elem(49, &s), 0);
    EXPECT_EQ(full(&s), TRUE);
    EXPECT_EQ(s.num_threads, 50);
}

}  // namespace
