// Hash values from native code: interning, release and collection, text
// forms with and without the reverse-hash table.

#include "script_test_util.h"

#include "script/script_private.h"

#include <string>

class HashTest : public ScriptTest
{
protected:
    void TearDown() override
    {
        dmHashEnableReverseHash(false);
        ScriptTest::TearDown();
    }

    HashValue64 Hash(const char* code)
    {
        EXPECT_EQ(0, luaL_dostring(L, code));
        HashValue64 h = dmScript::CheckHash(L, -1);
        lua_pop(L, 1);
        return h;
    }
};

TEST_F(HashTest, PushInternsOneValuePerHash)
{
    dmScript::PushHash(L, 1234);
    dmScript::PushHash(L, 1234);
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    EXPECT_TRUE(dmScript::IsHash(L, -1));
    EXPECT_EQ(1234u, *dmScript::ToHash(L, -1));
    EXPECT_EQ(1234u, dmScript::CheckHash(L, -1));
    lua_setglobal(L, "h");
    lua_pop(L, 1);
    EXPECT_EQ("true", Eval("return tostring(rawequal(h, hash(h)))"));
    EXPECT_EQ(dmHashString64("text"), Hash("return hash('text')"));

    // the interning map grows past its first capacity
    for (uint64_t i = 0; i < 1000; ++i)
    {
        dmScript::PushHash(L, 0x100000 + i);
        lua_pop(L, 1);
    }
    for (uint64_t i = 0; i < 1000; i += 97)
    {
        dmScript::PushHash(L, 0x100000 + i);
        dmScript::PushHash(L, 0x100000 + i);
        EXPECT_TRUE(lua_rawequal(L, -1, -2));
        lua_pop(L, 2);
    }
    EXPECT_EQ(m_Top, lua_gettop(L));
}

TEST_F(HashTest, ChecksOfOtherValues)
{
    lua_pushstring(L, "a\0b");  // pushstring stops at the zero
    lua_pushlstring(L, "a\0b", 3);
    lua_pushinteger(L, 5);
    lua_newuserdata(L, 8);
    EXPECT_FALSE(dmScript::IsHash(L, -1));
    EXPECT_EQ(nullptr, dmScript::ToHash(L, -1));
    EXPECT_FALSE(dmScript::IsHash(L, -2));
    EXPECT_EQ(dmHashString64("a"), dmScript::CheckHashOrString(L, -4));
    // strings are hashed over all their bytes
    EXPECT_EQ(dmHashBuffer64("a\0b", 3), dmScript::CheckHashOrString(L, -3));
    lua_pop(L, 4);

    lua_register(L, "check_hos", [](lua_State* L) { dmScript::CheckHashOrString(L, 1); return 0; });
    lua_register(L, "check_hash", [](lua_State* L) { dmScript::CheckHash(L, 1); return 0; });
    EXPECT_NE(std::string::npos, Run("check_hos(5)").find("hash or string expected, got number"));
    EXPECT_NE(std::string::npos, Run("check_hos({})").find("hash or string expected, got table"));
    EXPECT_EQ("", Run("check_hos('x') check_hos(hash('x'))"));
    EXPECT_NE(std::string::npos, Run("check_hash('x')").find("hash expected, got string"));
}

TEST_F(HashTest, TextForms)
{
    dmHashEnableReverseHash(true);
    EXPECT_EQ("hash: [known]", Eval("return tostring(hash('known'))"));
    EXPECT_EQ("a[known]", Eval("return 'a' .. hash('known')"));
    EXPECT_EQ("[known]b", Eval("return hash('known') .. 'b'"));
    EXPECT_EQ("[known][known]", Eval("return hash('known') .. hash('known')"));

    // 63 characters fit the tostring arena, 64 do not
    std::string t63(63, 'a'), t64(64, 'b');
    HashValue64 h63 = dmHashString64(t63.c_str());
    HashValue64 h64 = dmHashString64(t64.c_str());
    dmScript::PushHash(L, h63);
    lua_setglobal(L, "h63");
    dmScript::PushHash(L, h64);
    lua_setglobal(L, "h64");
    EXPECT_EQ("hash: [" + t63 + "]", Eval("return tostring(h63)"));
    EXPECT_EQ("hash: [<unknown:" + std::to_string(h64) + ">]", Eval("return tostring(h64)"));
    // concatenation has room for it
    EXPECT_EQ("[" + t64 + "]", Eval("return '' .. h64"));

    char buffer[128];
    lua_getglobal(L, "h63");
    EXPECT_EQ(t63, dmScript::GetStringFromHashOrString(L, -1, buffer, sizeof(buffer)));
    EXPECT_EQ("aaaa", std::string(dmScript::GetStringFromHashOrString(L, -1, buffer, 5)));
    lua_pop(L, 1);
    lua_pushstring(L, "plain");
    EXPECT_STREQ("plain", dmScript::GetStringFromHashOrString(L, -1, buffer, sizeof(buffer)));
    lua_pop(L, 1);
    lua_pushinteger(L, 1);
    EXPECT_STREQ("<unknown type>", dmScript::GetStringFromHashOrString(L, -1, buffer, sizeof(buffer)));
    lua_pop(L, 1);

    // without the reverse table every hash prints as unknown
    dmHashEnableReverseHash(false);
    HashValue64 known = dmHashString64("known");
    EXPECT_EQ("hash: [<unknown:" + std::to_string(known) + ">]", Eval("return tostring(hash('known'))"));
    EXPECT_EQ("x[<unknown:" + std::to_string(known) + ">]", Eval("return 'x' .. hash('known')"));
}

TEST_F(HashTest, ReleasedHashIsCollectedWhenNoScriptHoldsIt)
{
    dmHashEnableReverseHash(true);
    HashValue64 id = dmHashString64("spawned_object");
    dmScript::PushHash(L, id);
    lua_pop(L, 1);

    // held by a script: still the interned value after release and collection
    EXPECT_EQ("", Run("held = hash('spawned_object')"));
    dmScript::ReleaseHash(L, id);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ("true", Eval("return tostring(rawequal(held, hash('spawned_object')))"));
    EXPECT_NE(nullptr, dmHashReverse64(id, 0));

    // no longer held: the collector takes it with its map and reverse entries
    EXPECT_EQ("", Run("held = nil"));
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(nullptr, m_Context->m_HashInstances.Get(id));
    EXPECT_EQ(nullptr, dmHashReverse64(id, 0));

    // the next push creates (and anchors) a new value
    dmScript::PushHash(L, id);
    lua_pop(L, 1);
    EXPECT_NE(nullptr, m_Context->m_HashInstances.Get(id));
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_NE(nullptr, m_Context->m_HashInstances.Get(id));
    EXPECT_EQ(m_Top, lua_gettop(L));
}

TEST_F(HashTest, DoubleReleaseLeavesOtherAnchorsAlone)
{
    dmHashEnableReverseHash(true);
    HashValue64 a = dmHashString64("first_released");
    HashValue64 b = dmHashString64("second_anchored");
    dmScript::PushHash(L, a);
    lua_pop(L, 1);
    dmScript::ReleaseHash(L, a);
    // b takes the anchor slot that a gave up, while a's map entry remains
    dmScript::PushHash(L, b);
    lua_pop(L, 1);
    dmScript::ReleaseHash(L, a);
    dmScript::ReleaseHash(L, a);
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    // b is still anchored: interned, with its reverse text
    EXPECT_NE(nullptr, m_Context->m_HashInstances.Get(b));
    EXPECT_STREQ("second_anchored", (const char*)dmHashReverse64(b, 0));
    // releasing a hash that was never pushed does nothing
    dmScript::ReleaseHash(L, dmHashString64("never_pushed"));
    EXPECT_EQ(m_Top, lua_gettop(L));
}

// A game that makes names from data (hash("bullet" .. n)) and drops them:
// each value lives while Lua holds it, so a collection gives back what a
// batch took, its reverse texts included, batch after batch.
TEST_F(HashTest, DistinctHashesDroppedGiveTheirMemoryBack)
{
    dmHashEnableReverseHash(true);
    ASSERT_EQ("", Run("kept = hash('kept_name')\n"
                      "function batch(tag)\n"
                      "    local prefix = string.rep('n', 90)\n"
                      "    for i = 1, 200000 do local h = hash(prefix .. tag .. i) end\n"
                      "    collectgarbage() collectgarbage()\n"
                      "    hash('after ' .. tag)  -- the next new name compacts what is left\n"
                      "    collectgarbage() collectgarbage()\n"
                      "end"));
    lua_gc(L, LUA_GCCOLLECT, 0);
    const uint32_t entries = m_Context->m_HashInstances.Size();
    const int start_kib = lua_gc(L, LUA_GCCOUNT, 0);
    ASSERT_EQ("", Run("batch('a')"));
    const int kib = lua_gc(L, LUA_GCCOUNT, 0);
    EXPECT_LT(kib - start_kib, 1024) << "KiB of Lua memory kept by a batch";
    // the ring of recent values keeps a few hundred at most
    EXPECT_LE(m_Context->m_HashInstances.Size(), entries + 256 + 2);
    const std::string first = std::string(90, 'n') + "a1";
    EXPECT_EQ(nullptr, dmHashReverse64(dmHashBufferNoReverse64(first.c_str(), (uint32_t)first.size()), 0));
    for (const char* tag : {"b", "c", "d"})
        ASSERT_EQ("", Run((std::string("batch('") + tag + "')").c_str()));
    EXPECT_LT(lua_gc(L, LUA_GCCOUNT, 0) - kib, 256) << "KiB of Lua memory kept by three more batches";
    EXPECT_LE(m_Context->m_HashInstances.Size(), entries + 256 + 4);
    // what a script holds stays interned, with its text
    EXPECT_EQ("true hash: [kept_name]", Eval("return tostring(rawequal(kept, hash('kept_name'))) .. ' ' .. tostring(kept)"));
}
