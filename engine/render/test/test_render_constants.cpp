// Named constant buffers and constants: entries grow, move and keep their
// neighbours' values; types stay; borrowed value arrays stay borrowed.

#include <gtest/gtest.h>

#include "render/render.h"

using namespace dmRender;
using namespace dmVMath;

namespace
{
    const HashValue64 A = dmHashString64("a");
    const HashValue64 B = dmHashString64("b");
    typedef dmRenderDDF::MaterialDesc MD;

    std::vector<float> Xs(HNamedConstantBuffer buffer, HashValue64 name)
    {
        Vector4* values = 0;
        uint32_t count = 0;
        ConstantType type;
        std::vector<float> xs;
        if (GetNamedConstant(buffer, name, &values, &count, &type))
            for (uint32_t i = 0; i < count; ++i)
                xs.push_back(values[i].getX());
        return xs;
    }
}

TEST(NamedConstantBuffer, SetGrowRemove)
{
    HNamedConstantBuffer buffer = NewNamedConstantBuffer();
    const Vector4 one[1] = {Vector4(1)};
    const Vector4 two[2] = {Vector4(2), Vector4(3)};
    SetNamedConstant(buffer, A, one, 1);
    SetNamedConstant(buffer, B, two, 2);
    // A new count removes the entry (the last moves into its place) and appends it again.
    SetNamedConstant(buffer, A, two, 2);
    EXPECT_EQ(2u, GetNamedConstantCount(buffer));
    EXPECT_EQ((std::vector<float>{2, 3}), Xs(buffer, A));
    EXPECT_EQ((std::vector<float>{2, 3}), Xs(buffer, B));

    // Same count, another type: values change, the type stays.
    SetNamedConstant(buffer, B, one + 0, 1, MD::CONSTANT_TYPE_USER);
    Vector4 pair[2] = {Vector4(7), Vector4(8)};
    SetNamedConstant(buffer, A, pair, 2, MD::CONSTANT_TYPE_USER_MATRIX4);
    Vector4* values;
    uint32_t count;
    ConstantType type;
    ASSERT_TRUE(GetNamedConstant(buffer, A, &values, &count, &type));
    EXPECT_EQ(MD::CONSTANT_TYPE_USER, type);
    EXPECT_EQ((std::vector<float>{7, 8}), Xs(buffer, A));

    RemoveNamedConstant(buffer, B);
    RemoveNamedConstant(buffer, dmHashString64("unknown"));
    EXPECT_EQ(1u, GetNamedConstantCount(buffer));
    EXPECT_EQ((std::vector<float>{7, 8}), Xs(buffer, A));

    HNamedConstantBuffer copy = NewNamedConstantBuffer();
    CopyNamedConstantBuffer(copy, buffer);
    CopyNamedConstantBuffer(copy, copy);
    EXPECT_EQ((std::vector<float>{7, 8}), Xs(copy, A));
    DeleteNamedConstantBuffer(copy);
    DeleteNamedConstantBuffer(buffer);
}

TEST(NamedConstantBuffer, SetAtIndex)
{
    HNamedConstantBuffer buffer = NewNamedConstantBuffer();
    const Vector4 v[2] = {Vector4(5), Vector4(6)};
    // A new array entry: the vectors before the index are zero.
    EXPECT_EQ(RESULT_OK, SetNamedConstantAtIndex(buffer, A, v, 1, 2, MD::CONSTANT_TYPE_USER));
    EXPECT_EQ((std::vector<float>{0, 0, 5}), Xs(buffer, A));
    const Vector4 b[1] = {Vector4(9)};
    SetNamedConstant(buffer, B, b, 1);
    // Growing an entry moves the later entry's values on, intact.
    EXPECT_EQ(RESULT_OK, SetNamedConstantAtIndex(buffer, A, v, 2, 3, MD::CONSTANT_TYPE_USER));
    EXPECT_EQ((std::vector<float>{0, 0, 5, 5, 6}), Xs(buffer, A));
    EXPECT_EQ((std::vector<float>{9}), Xs(buffer, B));
    EXPECT_EQ(RESULT_TYPE_MISMATCH, SetNamedConstantAtIndex(buffer, A, v, 1, 0, MD::CONSTANT_TYPE_USER_MATRIX4));
    EXPECT_EQ((std::vector<float>{0, 0, 5, 5, 6}), Xs(buffer, A));
    DeleteNamedConstantBuffer(buffer);
}

// An index whose end passes the cap, or wraps in 32 bits, is refused and
// changes nothing; the last vector under the cap is stored.
TEST(NamedConstantBuffer, SetAtIndexPastTheCap)
{
    HNamedConstantBuffer buffer = NewNamedConstantBuffer();
    const Vector4 v[2] = {Vector4(5), Vector4(6)};
    const Vector4 b[1] = {Vector4(9)};
    SetNamedConstant(buffer, B, b, 1);
    EXPECT_EQ(RESULT_OK, SetNamedConstantAtIndex(buffer, A, v, 1, 0, MD::CONSTANT_TYPE_USER));
    const uint32_t indices[] = {0xFFFFFFFFu, 0xFFFFFFFEu, MAX_NAMED_CONSTANT_VALUES - 1, MAX_NAMED_CONSTANT_VALUES};
    for (uint32_t index : indices)
    {
        EXPECT_EQ(RESULT_INVALID_PARAMETER, SetNamedConstantAtIndex(buffer, A, v, 2, index, MD::CONSTANT_TYPE_USER)) << index;
        EXPECT_EQ(RESULT_INVALID_PARAMETER, SetNamedConstantAtIndex(buffer, 0x77, v, 2, index, MD::CONSTANT_TYPE_USER)) << index;
    }
    EXPECT_EQ((std::vector<float>{5}), Xs(buffer, A));
    EXPECT_EQ((std::vector<float>{9}), Xs(buffer, B));
    EXPECT_EQ(2u, GetNamedConstantCount(buffer));
    EXPECT_EQ(RESULT_OK, SetNamedConstantAtIndex(buffer, A, v, 1, MAX_NAMED_CONSTANT_VALUES - 1, MD::CONSTANT_TYPE_USER));
    EXPECT_EQ(9.0f, Xs(buffer, B)[0]);
    DeleteNamedConstantBuffer(buffer);
}

TEST(Constant, BorrowedValuesStayBorrowed)
{
    HConstant owner = NewConstant(A);
    const Vector4 three[3] = {Vector4(1), Vector4(2), Vector4(3)};
    ASSERT_EQ(RESULT_OK, SetConstantValues(owner, three, 3));
    uint32_t count = 0;
    Vector4* shared = GetConstantValues(owner, &count);
    HConstant borrower = NewConstant(A);
    SetConstantValuesRef(borrower, shared, count);
    const Vector4 one[1] = {Vector4(7)};
    SetConstantValues(borrower, one, 1); // fits: writes through
    EXPECT_EQ(7.0f, shared[0].getX());
    DeleteConstant(borrower); // must not free the shared array
    EXPECT_EQ(7.0f, GetConstantValues(owner, &count)[0].getX());
    DeleteConstant(owner);
}
