#include <climits>
#include <gtest/gtest.h>
#include <ostream>

// The routine from main.cpp, linked in with main.cpp's main renamed. Weak, so
// that a main.cpp whose swap takes other parameters still links: the test
// then says so.
void swap(int& x, int& y) __attribute__((weak));

namespace {

struct Values {
    int a;
    int b;
};

// How GoogleTest names a row of the table.
std::ostream& operator<<(std::ostream& out, const Values& v)
{
    return out << "a = " << v.a << ", b = " << v.b;
}

class Swap : public testing::Test {
  protected:
    void SetUp() override
    {
        if (&::swap == nullptr) {
            GTEST_FAIL() << "main.cpp has no void swap(int& x, int& y)";
        }
    }
};

class SwapTest : public Swap, public testing::WithParamInterface<Values> {};

TEST_P(SwapTest, ExchangesTheCallersVariables)
{
    const Values given = GetParam();
    auto [a, b] = given;
    ::swap(a, b);
    EXPECT_EQ(a, given.b) << "a, after swap(a, b)";
    EXPECT_EQ(b, given.a) << "b, after swap(a, b)";
}

// The extreme pairs would overflow a swap done by adding and subtracting.
INSTANTIATE_TEST_SUITE_P(Table, SwapTest,
                         testing::Values(Values{100, 200}, Values{200, 100}, Values{42, 42}, Values{0, 0},
                                         Values{INT_MIN, INT_MAX}, Values{INT_MAX, INT_MIN}, Values{-1, -200},
                                         Values{INT_MIN, -1}, Values{-7, 7}));

TEST_F(Swap, SameVariableTwiceKeepsItsValue)
{
    for (const int value : {100, 0, -5, INT_MIN, INT_MAX}) {
        int v = value;
        ::swap(v, v);
        EXPECT_EQ(v, value) << "v, after swap(v, v)";
    }
}

} // namespace
