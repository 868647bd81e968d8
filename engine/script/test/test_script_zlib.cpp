// zlib.inflate when its output cannot grow. This program runs with the
// sanitizer's allocator refusing blocks over 64 MiB (see CMakeLists.txt).
#include "script_test_util.h"

#include <zlib.h>

#include <string>
#include <vector>

namespace
{
    // A zlib stream of size zero bytes, made without holding them.
    std::string DeflatedZeros(size_t size)
    {
        std::vector<unsigned char> zeros(1 << 20, 0);
        std::vector<unsigned char> out(1 << 16);
        std::string packed;
        z_stream z = {};
        EXPECT_EQ(Z_OK, deflateInit(&z, 1));
        for (size_t done = 0; done < size; done += zeros.size())
        {
            z.next_in = zeros.data();
            z.avail_in = (uInt)zeros.size();
            int flush = done + zeros.size() >= size ? Z_FINISH : Z_NO_FLUSH;
            do
            {
                z.next_out = out.data();
                z.avail_out = (uInt)out.size();
                deflate(&z, flush);
                packed.append((const char*)out.data(), out.size() - z.avail_out);
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        return packed;
    }
}

class ZlibTest : public ScriptTest
{
};

TEST_F(ZlibTest, InflateThatCannotGrowItsOutputRaisesAnError)
{
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VK_ZLIB_TEST_LIMITED_HEAP 1
#endif
#endif
#ifndef VK_ZLIB_TEST_LIMITED_HEAP
    GTEST_SKIP() << "needs the sanitizer's allocation limit";
#else
    std::string packed = DeflatedZeros(128u << 20);
    lua_pushlstring(L, packed.data(), packed.size());
    lua_setglobal(L, "packed");
    EXPECT_NE(std::string::npos, Run("zlib.inflate(packed)").find("Failed to inflate buffer (-1)"));
    // The state goes on working.
    EXPECT_EQ("1024", Eval("packed = nil return tostring(#zlib.inflate(zlib.deflate(string.rep('z', 1024))))"));
#endif
}
