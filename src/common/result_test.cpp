/*
 * Tests Result and Status through a small function that can fail. They check that a result holds
 * exactly one of a value or an error, that a move-only value can be taken out, that a derived
 * error type keeps its extra field, and that a zero or empty value still counts as success.
 */
#include "common/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

namespace kv {
namespace {

// Carries one field beyond Error, so the test can see that Result<void, SetUpError> keeps the
// derived type whole.
struct SetUpError : Error {
    bool second = false;
};

// An odd n gives Error code 22 with text "odd"; an even n gives n/2, so 8 gives 4.
Result<int> Half(int n) {
    if (n % 2 != 0) return Error{22, "odd"};
    return n / 2;
}

TEST(Result, HoldsTheValueOrTheErrorNeverBoth) {
    const auto even = Half(8);
    ASSERT_TRUE(even.ok());
    EXPECT_TRUE(static_cast<bool>(even));
    EXPECT_EQ(*even, 4);

    const auto odd = Half(7);
    ASSERT_FALSE(odd.ok());
    EXPECT_FALSE(static_cast<bool>(odd));
    EXPECT_EQ(odd.error().code, 22);
    EXPECT_EQ(odd.error().message, "odd");
    // value() on an error calls std::get for the variant's other alternative, which throws.
    EXPECT_THROW(static_cast<void>(odd.value()), std::bad_variant_access);
}

TEST(Result, MovesAValueThatCannotBeCopied) {
    Result<std::unique_ptr<int>> r(std::make_unique<int>(5));
    ASSERT_TRUE(r);
    // Only the rvalue overload of value() can hand over a unique_ptr, by moving it out of the
    // variant.
    const std::unique_ptr<int> taken = std::move(r).value();
    EXPECT_EQ(*taken, 5);
}

TEST(Result, StatusAndADerivedErrorKeepWhatTheySay) {
    const Status fine;
    EXPECT_TRUE(fine.ok());
    const Status failed(Error{98, "Address already in use"});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, 98);

    SetUpError e;
    e.code = 13;
    e.message = "Permission denied";
    e.second = true;
    const Result<void, SetUpError> bound(e);
    ASSERT_FALSE(bound);
    EXPECT_TRUE(bound.error().second);
    EXPECT_EQ(bound.error().message, "Permission denied");
}

// A default value is a success: an int of 0 or an empty string is a value, not an error.
TEST(Result, AnEmptyValueIsStillASuccess) {
    EXPECT_TRUE(Result<int>(0).ok());
    EXPECT_TRUE(Result<std::string>(std::string()).ok());
    static_assert(!std::is_convertible_v<Result<int>, bool>, "no silent use as a number");
}

}  // namespace
}  // namespace kv
