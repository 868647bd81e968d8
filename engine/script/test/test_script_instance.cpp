// User-type tags, the current instance from native code and URL values.

#include "script/script_type.h"
#include "script_test_util.h"

#include "dlib/message.h"

#include <string>

// A user type is known by the 32-bit hash of its name, kept on the metatable. The test reads that
// tag back from a real instance, then from values that must give 0.
TEST_F(ScriptTest, UserTypeTags)
{
    static const luaL_Reg none[] = {{0, 0}};
    uint32_t type = dmScript::RegisterUserType(L, "Probe", none, none);
    EXPECT_EQ(dmHashString32("Probe"), type);
    EXPECT_EQ(m_Top, lua_gettop(L));

    void* block = lua_newuserdata(L, 4);
    luaL_getmetatable(L, "Probe");
    lua_setmetatable(L, -2);
    EXPECT_EQ(type, dmScript::GetUserType(L, -1));
    EXPECT_EQ(block, dmScript::ToUserType(L, -1, type));
    // Asking for a tag the block does not have gives null and raises no error, unlike
    // CheckUserType. One more than the real tag is enough to miss.
    EXPECT_EQ(nullptr, dmScript::ToUserType(L, -1, type + 1));
    lua_pop(L, 1);

    // nothing else carries a type
    lua_pushlightuserdata(L, block);
    // The light userdata has the address of the tagged block but not its metatable, so an equal
    // address must not bring the type along. The address is only compared, never read.
    EXPECT_EQ(0u, dmScript::GetUserType(L, -1));
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushnumber(L, type);
    // Here the tag sits under the right key, but in a plain table rather than in the metatable of
    // a userdata, so it must not count.
    lua_rawseti(L, -2, (int)dmScript::SCRIPT_METATABLE_TYPE_HASH_KEY);
    EXPECT_EQ(0u, dmScript::GetUserType(L, -1));
    lua_pop(L, 1);
    lua_newuserdata(L, 4);
    EXPECT_EQ(0u, dmScript::GetUserType(L, -1));
    lua_pop(L, 1);
    EXPECT_EQ(m_Top, lua_gettop(L));

    // the metatable is hidden behind the methods table
    EXPECT_EQ("true", Eval("local p = test_instance.new() return tostring(rawequal(getmetatable(p), TestInstance))"));
}

// Types are remembered per metatable: a tag set again on a metatable
// already looked up wins, and an untagged metatable beside tagged ones
// (or a tagged one with its tag removed after a lookup in a new state)
// carries none.
TEST_F(ScriptTest, UserTypeTagsAfterLookups)
{
    static const luaL_Reg none[] = {{0, 0}};
    const uint32_t probe = dmScript::RegisterUserType(L, "Probe", none, none);
    lua_newuserdata(L, 4);
    luaL_getmetatable(L, "Probe");
    lua_setmetatable(L, -2);
    EXPECT_EQ(probe, dmScript::GetUserType(L, -1));
    // The second lookup asks again about a metatable that was already seen, so a remembered answer
    // is covered before the tag changes below.
    EXPECT_EQ(probe, dmScript::GetUserType(L, -1));
    luaL_getmetatable(L, "Probe");
    // SetUserType works on the metatable at the given index. The userdata below it on the stack
    // keeps this same metatable, so its type changes without setting the metatable again.
    const uint32_t retagged = dmScript::SetUserType(L, -1, "Retagged");
    lua_pop(L, 1);
    EXPECT_EQ(dmHashString32("Retagged"), retagged);
    EXPECT_EQ(retagged, dmScript::GetUserType(L, -1));
    lua_pop(L, 1);

    // Each round makes a new metatable and drops it, so Lua may reuse the memory of earlier ones.
    // A type remembered for an earlier table must not show up on a new one.
    for (int i = 0; i < 64; ++i)
    {
        lua_newuserdata(L, 4);
        lua_newtable(L);
        lua_setmetatable(L, -2);
        EXPECT_EQ(0u, dmScript::GetUserType(L, -1));
        lua_pop(L, 1);
    }
    EXPECT_EQ(m_Top, lua_gettop(L));

    // A state closed and opened again: its metatables are new tables.
    for (int round = 0; round < 4; ++round)
    {
        dmScript::HContext context = dmScript::NewContext(dmScript::ContextParams());
        lua_State* other = dmScript::GetLuaState(context);
        lua_newuserdata(other, 4);
        lua_newtable(other);
        lua_setmetatable(other, -2);
        // The untagged lookup comes before the registration on purpose: from the second round on,
        // a type left over from the "Reopened" metatable of the closed state would show here as a
        // nonzero tag.
        EXPECT_EQ(0u, dmScript::GetUserType(other, -1));
        lua_pop(other, 1);
        const uint32_t type = dmScript::RegisterUserType(other, "Reopened", none, none);
        lua_newuserdata(other, 4);
        luaL_getmetatable(other, "Reopened");
        lua_setmetatable(other, -2);
        EXPECT_EQ(type, dmScript::GetUserType(other, -1));
        lua_pop(other, 1);
        dmScript::DeleteContext(context);
    }
}

// Returns a fixed text, so seeing "probe" from tostring proves that this very handler was reached
// through the value's own metatable.
static int ProbeName(lua_State* L)
{
    lua_pushliteral(L, "probe");
    return 1;
}

// A value's own metatable: the fields of its type's, overridable one by
// one; the type is known from the metatable itself, never from its tag.
TEST_F(ScriptTest, OwnMetatables)
{
    static const luaL_Reg none[] = {{0, 0}};
    static const luaL_Reg meta[] = {{"__tostring", ProbeName}, {0, 0}};
    const uint32_t probe = dmScript::RegisterUserType(L, "Probe", none, meta);
    void* block = lua_newuserdata(L, 4);
    // Leaves one new metatable on the stack above the userdata, hence m_Top + 2. The field set
    // next must land on this table alone, which is checked further down on the type's metatable.
    dmScript::PushOwnMetatable(L, "Probe");
    ASSERT_EQ(m_Top + 2, lua_gettop(L));
    dmScript::SetField(L, "field", "own");
    lua_setmetatable(L, -2);
    EXPECT_EQ(probe, dmScript::GetUserType(L, -1));
    EXPECT_EQ(block, dmScript::ToUserType(L, -1, probe));
    lua_setglobal(L, "p");
    // In a script getmetatable gives the methods table Probe, not the own metatable, so values
    // with an own metatable look the same as other values of the type.
    EXPECT_EQ("probe true", Eval("return tostring(p) .. ' ' .. tostring(rawequal(getmetatable(p), Probe))"));

    // the type's own metatable is untouched
    luaL_getmetatable(L, "Probe");
    lua_getfield(L, -1, "field");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 2);

    lua_getglobal(L, "p");
    lua_getmetatable(L, -1);
    lua_pushnumber(L, (lua_Number)dmScript::SCRIPT_METATABLE_TYPE_HASH_KEY);
    lua_pushnumber(L, 7);
    // Overwrites the tag in the own metatable with 7, past any metamethods. The lookup after it
    // must still answer Probe, since an own metatable does not get its type from this entry.
    lua_rawset(L, -3);
    lua_pop(L, 1);
    EXPECT_EQ(probe, dmScript::GetUserType(L, -1));
    lua_pop(L, 1);
    EXPECT_EQ(m_Top, lua_gettop(L));
}

// Passes the second script argument on as the error message. When it is left out, lua_tostring
// gives null and the standard "expected, got" text is raised instead.
static int CheckProbe(lua_State* L)
{
    dmScript::CheckUserType(L, 1, dmHashString32("Probe"), lua_tostring(L, 2));
    return 0;
}

// Values whose metatables a script built, with every engine type's tag and
// the own-metatable mark, are no engine type: a type error, never a read
// of their (too small) blocks.
TEST_F(ScriptTest, ForgedMetatablesAreNoType)
{
    static const char* types[] = {"url", "vector", "vector3", "vector4", "quat", "matrix4", "Probe", "hash"};
    static const luaL_Reg none[] = {{0, 0}};
    dmScript::RegisterUserType(L, "Probe", none, none);
    lua_pushcfunction(L, CheckProbe);
    lua_setglobal(L, "check_probe");
    for (const char* type : types)
    {
        const uint32_t type_hash = dmHashString32(type);
        char code[512];
        // newproxy(true) makes a userdata with no payload and a fresh metatable that the script
        // can write to. Both the numeric keys and the readable field names are set, so neither
        // form may be enough to give a type. The 14 is the length of "__dmengine_own".
        snprintf(code, sizeof(code),
                 "forged = newproxy(true) local mt = getmetatable(forged) "
                 "mt[%u] = %u mt[%u] = true mt.__dmengine_type = %u mt.__dmengine_own = true",
                 dmScript::SCRIPT_METATABLE_TYPE_HASH_KEY, type_hash, dmHashBufferNoReverse32("__dmengine_own", 14), type_hash);
        ASSERT_EQ("", Run(code)) << type;
        lua_getglobal(L, "forged");
        EXPECT_EQ(0u, dmScript::GetUserType(L, -1)) << type;
        EXPECT_EQ(nullptr, dmScript::ToUserType(L, -1, type_hash)) << type;
        lua_pop(L, 1);
    }
    // The global still holds the value of the last round, tagged as "hash", so is_hash is the
    // query its tag matches and the other two ask for different types.
    EXPECT_EQ("false false false", Eval("return tostring(types.is_hash(forged)) .. ' ' .. tostring(types.is_url(forged)) .. "
                                        "' ' .. tostring(types.is_vector3(forged))"));
    EXPECT_NE(std::string::npos, Run("hash_to_hex(forged)").find("hash expected")) << Run("hash_to_hex(forged)");
    EXPECT_NE(std::string::npos, Run("check_probe(forged)").find("Probe expected"));
}

TEST_F(ScriptTest, CheckUserTypeErrors)
{
    static const luaL_Reg none[] = {{0, 0}};
    dmScript::RegisterUserType(L, "Probe", none, none);
    lua_register(L, "check_probe", CheckProbe);
    // the type name comes from the registration even with reverse hashing off
    EXPECT_NE(std::string::npos, Run("check_probe(1)").find("bad argument #1 to 'check_probe' (Probe expected, got number)"));
    // A given message replaces the whole "bad argument" text. Only the position is put in front,
    // and the chunk is named after its own source.
    EXPECT_EQ("[string \"check_probe({}, 'msg')\"]:1: msg", Run("check_probe({}, 'msg')"));
}

// The id follows whatever SetInstance was given last: the address for full and light userdata, 0
// for other values. SetInstance pops its value, so each push here is balanced by the call after
// it.
TEST_F(ScriptTest, InstanceIdIsTheAddressOfTheCurrentInstance)
{
    dmScript::GetInstance(L);
    void* current = lua_touserdata(L, -1);
    lua_pop(L, 1);
    EXPECT_EQ(0u, dmScript::GetInstanceId(L));  // no instance yet

    dmScriptTest::TestInstance* instance = dmScriptTest::NewTestInstance(L, "/a");
    dmScript::SetInstance(L);
    EXPECT_EQ((uintptr_t)instance, dmScript::GetInstanceId(L));
    int cell;
    // Only the address of the cell matters, so it is never given a value.
    lua_pushlightuserdata(L, &cell);
    dmScript::SetInstance(L);
    EXPECT_EQ((uintptr_t)&cell, dmScript::GetInstanceId(L));
    lua_pushinteger(L, 3);
    dmScript::SetInstance(L);
    EXPECT_EQ(0u, dmScript::GetInstanceId(L));
    lua_pushnil(L);
    dmScript::SetInstance(L);
    EXPECT_EQ(nullptr, current);
    EXPECT_EQ(m_Top, lua_gettop(L));
}

TEST_F(ScriptTest, InstanceQueriesThroughTheProtocol)
{
    dmScriptTest::NewTestInstance(L, "/me");
    dmScript::SetInstance(L);
    dmMessage::URL url;
    ASSERT_TRUE(dmScript::GetURL(L, &url));
    EXPECT_EQ(dmHashString64("test_socket"), url.m_Socket);
    EXPECT_EQ(dmHashString64("/me"), url.m_Path);
    HashValue64 hash = 0;
    ASSERT_TRUE(dmScript::ResolvePath(L, "child", 5, &hash));
    // The relative path resolves beside the instance, not below it: "child" from "/me" gives
    // "/child". The empty path resolves to the instance itself.
    EXPECT_EQ(dmHashString64("/child"), hash);
    ASSERT_TRUE(dmScript::ResolvePath(L, "", 0, &hash));
    EXPECT_EQ(dmHashString64("/me"), hash);
    EXPECT_TRUE(dmScript::IsInstanceValid(L));

    // without an instance nothing is written
    lua_pushnil(L);
    dmScript::SetInstance(L);
    // 77 is a marker that no query here would produce, so finding it afterwards shows that the
    // failed calls left their outputs alone.
    url.m_Path = 77;
    hash = 77;
    EXPECT_FALSE(dmScript::GetURL(L, &url));
    EXPECT_FALSE(dmScript::ResolvePath(L, "x", 1, &hash));
    EXPECT_FALSE(dmScript::IsInstanceValid(L));
    EXPECT_EQ(77u, url.m_Path);
    EXPECT_EQ(77u, hash);
    lua_pushinteger(L, 1);
    // Even when there is no instance to hold the reference, the pushed value is popped; the stack
    // check below relies on it.
    EXPECT_EQ(dmScript::NO_REF, dmScript::RefInInstance(L));
    EXPECT_EQ(m_Top, lua_gettop(L));
}

namespace
{
    // Writes the path alone and ignores the instance. UrlTwo differs only in that path, so the
    // path read back tells which protocol answered.
    void UrlOne(void*, dmMessage::URL* url)
    {
        url->m_Path = dmHashString64("/one");
    }
    void UrlTwo(void*, dmMessage::URL* url)
    {
        url->m_Path = dmHashString64("/two");
    }
    bool AlwaysValid(void*)
    {
        return true;
    }
    // The names in the protocols differ from the names the types are registered under below;
    // lookups there go by the registered name.
    const dmScript::ScriptTypeProtocol PROTOCOL_ONE = {"One", 0, 0, 0, AlwaysValid, UrlOne, 0, 0};
    const dmScript::ScriptTypeProtocol PROTOCOL_TWO = {"Two", 0, 0, 0, AlwaysValid, UrlTwo, 0, 0};

    // Makes an instance of the named type current, asks for its URL and clears the instance again,
    // so calls do not affect each other and the stack ends as it began. The block can be one byte
    // because the protocol functions never read it.
    HashValue64 UrlPathOfNew(lua_State* L, const char* type_name)
    {
        lua_newuserdata(L, 1);
        luaL_getmetatable(L, type_name);
        lua_setmetatable(L, -2);
        dmScript::SetInstance(L);
        dmMessage::URL url;
        dmMessage::ResetURL(&url);
        EXPECT_TRUE(dmScript::GetURL(L, &url)) << type_name;
        lua_pushnil(L);
        dmScript::SetInstance(L);
        return url.m_Path;
    }
}

// The URL of a script type's instance is what its metatable answers, also
// for a type name registered again with another protocol (as each Lua state
// of a process may).
TEST_F(ScriptTest, ScriptTypeUrlsFollowTheirMetatables)
{
    dmScript::RegisterScriptType(L, "UrlOne", &PROTOCOL_ONE);
    EXPECT_EQ(dmHashString64("/one"), UrlPathOfNew(L, "UrlOne"));
    dmScript::RegisterScriptType(L, "UrlTwin", &PROTOCOL_ONE);
    // The same name is registered twice before any instance exists; the later protocol must win,
    // so "/two" is expected.
    dmScript::RegisterScriptType(L, "UrlTwin", &PROTOCOL_TWO);
    EXPECT_EQ(dmHashString64("/two"), UrlPathOfNew(L, "UrlTwin"));
    EXPECT_EQ(m_Top, lua_gettop(L));
}

// Wraps GetURL in a function scripts can call, so the error it raises comes back as text from Run
// instead of leaving the test's native code without a handler.
static int GetURLOfWrongType(lua_State* L)
{
    dmMessage::URL url;
    dmScript::GetURL(L, &url);
    return 0;
}

TEST_F(ScriptTest, InstanceWhoseUrlIsNotAUrl)
{
    static const luaL_Reg none[] = {{0, 0}};
    // The handler answers with a number, so GetURL has to check the type of the result before
    // reading it as a URL.
    static const luaL_Reg meta[] = {{"__get_url", [](lua_State* L) { lua_pushinteger(L, 1); return 1; }}, {0, 0}};
    dmScript::RegisterUserType(L, "BadUrl", none, meta);
    lua_newuserdata(L, 1);
    luaL_getmetatable(L, "BadUrl");
    lua_setmetatable(L, -2);
    dmScript::SetInstance(L);
    lua_register(L, "get_url", GetURLOfWrongType);
    EXPECT_NE(std::string::npos, Run("get_url()").find("url expected, got number"));
    lua_pushnil(L);
    dmScript::SetInstance(L);
}

TEST_F(ScriptTest, UrlTextForms)
{
    // Must come before the path and fragment are hashed, as their texts are recorded at hashing
    // time.
    dmHashEnableReverseHash(true);
    dmMessage::HSocket socket = 0;
    ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK, dmMessage::NewSocket("url_test_socket", &socket));
    dmMessage::URL url;
    dmMessage::ResetURL(&url);
    url.m_Socket = socket;
    url.m_Path = dmHashString64("/go");
    url.m_Fragment = dmHashString64("sprite");
    char text[512];
    EXPECT_STREQ("url_test_socket:/go#sprite", dmScript::UrlToString(&url, text, sizeof(text)));
    // A buffer of 10 holds nine characters and the closing zero, so the text is cut after
    // "url_test_".
    EXPECT_STREQ("url_test_", dmScript::UrlToString(&url, text, 10));

    dmScript::PushURL(L, url);
    EXPECT_TRUE(dmScript::IsURL(L, -1));
    EXPECT_EQ(url.m_Path, dmScript::CheckURL(L, -1)->m_Path);
    lua_setglobal(L, "u");
    EXPECT_EQ("url: [url_test_socket:/go#sprite]", Eval("return tostring(u)"));
    EXPECT_EQ("to [url_test_socket:/go#sprite]", Eval("return 'to ' .. u"));
    // Characters 7 to -2 strip "url: [" and the closing bracket. The change to u lasts into the
    // next line, where path and fragment are both gone: the "#" goes with the fragment, while the
    // ":" stays.
    EXPECT_EQ("url_test_socket:#sprite", Eval("u.path = nil return tostring(u):sub(7, -2)"));
    EXPECT_EQ("url_test_socket:", Eval("u.fragment = nil return tostring(u):sub(7, -2)"));

    // unknown hashes print as their decimal values in every place
    dmHashEnableReverseHash(false);
    dmMessage::URL unknown = {11, 0, 22, 33};
    EXPECT_STREQ("<unknown:11>:<unknown:22>#<unknown:33>", dmScript::UrlToString(&unknown, text, sizeof(text)));
    // a socket that exists still shows its name
    unknown.m_Socket = socket;
    // The name of a live socket does not depend on the reverse-hash table, so this check has to
    // run before the socket is deleted.
    EXPECT_STREQ("url_test_socket:<unknown:22>#<unknown:33>", dmScript::UrlToString(&unknown, text, sizeof(text)));
    dmMessage::DeleteSocket(socket);

    lua_pushinteger(L, 1);
    EXPECT_FALSE(dmScript::IsURL(L, -1));
    lua_pop(L, 1);
}
