/*
 * Checks that swap() exchanges two ints through its references, over a table of pairs and then
 * with both references bound to one variable.
 */
#include <climits>
#include <gtest/gtest.h>

// The routine from main.cpp, linked in with main.cpp's main renamed.
void swap(int& x, int& y);

namespace {

struct Values {
    int a;
    int b;
};

class SwapTest : public testing::TestWithParam<Values> {};

TEST_P(SwapTest, ExchangesTheCallersVariables)
{
    // Stays unmodified, so the checks below compare against the values from before the call.
    const Values given = GetParam();
    int a = given.a;
    int b = given.b;
    ::swap(a, b);
    EXPECT_EQ(a, given.b);
    EXPECT_EQ(b, given.a);
}

// The extreme pairs would overflow a swap done by adding and subtracting.
INSTANTIATE_TEST_SUITE_P(Table, SwapTest,
                         testing::Values(Values{100, 200}, Values{200, 100}, Values{42, 42}, Values{0, 0},
                                         Values{INT_MIN, INT_MAX}, Values{INT_MAX, INT_MIN}, Values{-1, -200},
                                         Values{INT_MIN, -1}, Values{-7, 7}));

// With x and y aliased, an XOR swap would leave 0 instead of 100.
TEST(Swap, SameVariableTwiceKeepsItsValue)
{
    for (const int value : {100, 0, -5, INT_MIN, INT_MAX}) {
        int v = value;
        ::swap(v, v);
        EXPECT_EQ(v, value);
    }
}

} // namespace
