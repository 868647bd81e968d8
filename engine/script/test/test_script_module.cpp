// Lua sources and modules: loading, `require` of registered modules only,
// name collisions, reloading, and releasing module resources.

#include "temp_path.h"
#include "script_test_util.h"

#include "resource/resource.h"
#include "script/script_private.h"
#include "script/lua_source_ddf.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <list>
#include <string>

namespace
{
    // A source record over text (kept by the caller).
    dmLuaDDF::LuaSource Source(const std::string& text, const char* filename)
    {
        dmLuaDDF::LuaSource source;
        // Zeroing leaves the bytecode field empty, so LuaLoad compiles the text unless a test
        // fills in bytecode afterwards.
        memset(&source, 0, sizeof(source));
        // The record only points into text, so the string must outlive the record and must not be
        // changed while it is in use.
        source.m_Script.m_Data = (uint8_t*)text.data();
        source.m_Script.m_Count = (uint32_t)text.size();
        source.m_Filename = filename;
        return source;
    }

    // The chunk compiled to bytecode with string.dump.
    std::string Bytecode(lua_State* L, const char* code)
    {
        luaL_loadstring(L, code);
        lua_getglobal(L, "string");
        lua_getfield(L, -1, "dump");
        // The stack now holds the chunk, the string table and dump, so index -3 is the chunk,
        // which becomes dump's only argument.
        lua_pushvalue(L, -3);
        lua_call(L, 1, 1);
        size_t length = 0;
        const char* bytes = lua_tolstring(L, -1, &length);
        // Bytecode contains zero bytes, so the copy uses the explicit length. It is made before
        // the pop, because the bytes belong to the Lua string on the stack.
        std::string result(bytes, length);
        lua_pop(L, 3);
        return result;
    }
}

class ModuleTest : public ScriptTest
{
protected:
    // Registers a module under two keys: require looks it up by name, while ModuleLoaded and
    // ReloadModule use the hash of path. The filename appears in load errors, and the 0 means that
    // no resource is tied to the module.
    dmScript::Result Add(const std::string& text, const char* name, const char* filename, const char* path)
    {
        m_Texts.push_back(text);
        dmLuaDDF::LuaSource source = Source(m_Texts.back(), filename);
        return dmScript::AddModule(m_Context, &source, name, 0, dmHashString64(path));
    }

    // A list keeps its elements in place when it grows, so source records made from earlier texts
    // stay valid. A vector could move the strings.
    std::list<std::string> m_Texts;
};

TEST_F(ModuleTest, LuaLoadPrefersBytecode)
{
    std::string text = "return 'from text'";
    dmLuaDDF::LuaSource source = Source(text, "/main/script.lua");
    ASSERT_EQ(0, dmScript::LuaLoad(L, &source));
    lua_call(L, 0, 1);
    EXPECT_STREQ("from text", lua_tostring(L, -1));
    lua_pop(L, 1);

    std::string bytecode = Bytecode(L, "return 'from bytecode'");
    // The text is still set at this point, so both forms are present and the result shows which
    // one LuaLoad picks.
    source.m_Bytecode.m_Data = (uint8_t*)bytecode.data();
    source.m_Bytecode.m_Count = (uint32_t)bytecode.size();
    ASSERT_EQ(0, dmScript::LuaLoad(L, &source));
    lua_call(L, 0, 1);
    EXPECT_STREQ("from bytecode", lua_tostring(L, -1));
    lua_pop(L, 1);

    std::string broken = "return (";
    // Building the record anew also clears the bytecode; otherwise the earlier valid bytecode
    // would be loaded in place of the broken text.
    source = Source(broken, "/main/broken.lua");
    EXPECT_NE(0, dmScript::LuaLoad(L, &source));
    // On failure LuaLoad leaves the error message on the stack, which is why it is read and then
    // popped here.
    EXPECT_NE(std::string::npos, std::string(lua_tostring(L, -1)).find("/main/broken.lua"));
    lua_pop(L, 1);
}

// With the collector stepping at every allocation and more raising
// finalizers pending than a step has attempts, the load still completes.
TEST_F(ModuleTest, LoadCompletesWhileFinalizersKeepRaising)
{
    // Each proxy gets a metatable of its own with a finalizer that raises. Holding them in the
    // global kept stops them from being collected before the test lets go.
    EXPECT_EQ("", Run("kept = {} for i = 1, 256 do kept[i] = newproxy(true) "
                      "getmetatable(kept[i]).__gc = function() error('from gc') end end"));
    // The collecting chunk is compiled while the collector still has its normal settings and is
    // pinned in the registry, so the loop at the end can run it without compiling again.
    ASSERT_EQ(0, luaL_loadstring(L, "collectgarbage()"));
    const int collect = luaL_ref(L, LUA_REGISTRYINDEX);
    std::string text = "return 1";
    dmLuaDDF::LuaSource source = Source(text, "/main/script.lua");
    // A pause of 0 starts a new cycle without waiting for memory to grow, and the huge step
    // multiplier makes each step do a great deal of work. Together they bring finalizers into the
    // allocations made by LuaLoad.
    lua_gc(L, LUA_GCSETPAUSE, 0);
    lua_gc(L, LUA_GCSETSTEPMUL, 1000000);
    CapturedLog log;
    // the collection stops at the first finalizer; the rest stay pending
    ASSERT_EQ(0, luaL_loadstring(L, "kept = nil collectgarbage()"));
    // Clearing kept makes all 256 proxies garbage. The first raising finalizer aborts the
    // collection and the call.
    EXPECT_NE(0, dmScript::PCall(L, 0, 0));
    // The status is stored and checked only after the collector settings are back to 200, so the
    // checks do not run under the extreme settings.
    const int status = dmScript::LuaLoad(L, &source);
    lua_gc(L, LUA_GCSETPAUSE, 200);
    lua_gc(L, LUA_GCSETSTEPMUL, 200);
    EXPECT_EQ(0, status);
    EXPECT_TRUE(lua_isfunction(L, -1));
    lua_pop(L, 1);
    EXPECT_NE(std::string::npos, log.Text().find("from gc")) << log.Text();
    // the rest run (and raise) in protected collections
    int collections = 0;
    // Each failed pass ends at a raising finalizer, so the loop repeats until one collection gets
    // through. The limit of 512 is twice the number of proxies and keeps a collection that never
    // succeeds from hanging the test.
    do
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, collect);
    } while (dmScript::PCall(L, 0, 0) != 0 && ++collections < 512);
    luaL_unref(L, LUA_REGISTRYINDEX, collect);
    EXPECT_EQ(m_Top, lua_gettop(L));
}

TEST_F(ModuleTest, RequireFindsOnlyRegisteredModules)
{
    // The module counts its runs in a global and returns the name passed to it as "...", so the
    // test can see both how often and with what argument it was run.
    ASSERT_EQ(dmScript::RESULT_OK, Add("runs = (runs or 0) + 1; return {value = 42, name = ...}", "game.util", "/game/util.lua", "/game/util.luac"));
    EXPECT_TRUE(dmScript::ModuleLoaded(m_Context, dmHashString64("/game/util.luac")));
    EXPECT_FALSE(dmScript::ModuleLoaded(m_Context, dmHashString64("/game/other.luac")));
    // Two require calls must give the same table and a run count of 1: the second is answered from
    // the stored result.
    EXPECT_EQ("42 game.util 1 true", Eval(
        "local a = require('game.util'); local b = require('game.util')\n"
        "return a.value .. ' ' .. a.name .. ' ' .. runs .. ' ' .. tostring(rawequal(a, b))"));

    // Neither the standard search paths nor preloaded modules are tried.
    ASSERT_EQ("", Run("package.preload['preloaded'] = function() return 1 end"));
    std::string error = Run("require('preloaded')");
    EXPECT_NE(std::string::npos, error.find("module 'preloaded' not found")) << error;
    EXPECT_NE(std::string::npos, error.find("\n\tno file 'preloaded'")) << error;
    // The absence of ".so" in the message shows that the C library search paths were not tried
    // either.
    EXPECT_EQ(std::string::npos, error.find(".so")) << error;
    // An installed C module (lua-filesystem) is not found either.
    EXPECT_NE(std::string::npos, Run("require('lfs')").find("\n\tno file 'lfs'"));
}

TEST_F(ModuleTest, RequireOfABrokenModule)
{
    // Adding a module does not compile it, so the syntax error in "return {" shows up only at the
    // first require.
    ASSERT_EQ(dmScript::RESULT_OK, Add("return {", "broken", "/broken.lua", "/broken.luac"));
    CapturedLog capture;
    std::string error = Run("require('broken')");
    EXPECT_NE(std::string::npos, error.find("error loading module 'broken'from file 'broken':\n\t")) << error;
    EXPECT_NE(std::string::npos, error.find("/broken.lua")) << error;
    EXPECT_TRUE(capture.Contains("Error running script: ")) << capture.Text();
}

TEST_F(ModuleTest, NameCollisionsAndReplacement)
{
    ASSERT_EQ(dmScript::RESULT_OK, Add("return 1", "mod", "/mod.lua", "/mod.luac"));
    // The same name replaces the record.
    ASSERT_EQ(dmScript::RESULT_OK, Add("return 2", "mod", "/mod2.lua", "/mod2.luac"));
    // The module has not been required before this line, so no stored result from the first text
    // can hide the replacement.
    EXPECT_EQ("2", Eval("return tostring(require('mod'))"));

    // Force a collision: a module under another name's hash.
    dmScript::Context* context = (dmScript::Context*)m_Context;
    // The module table is keyed by the hash of the module name, not by the path hash passed to
    // Add.
    dmScript::Module* record = context->m_Modules.Get(dmHashString64("mod"));
    ASSERT_NE(nullptr, record);
    // The struct copy shares its pointers with the real record. The script, name and filename are
    // therefore replaced by separate heap blocks and the resource is cleared, so that the two
    // records do not own the same memory.
    dmScript::Module impostor = *record;
    impostor.m_Script = (char*)malloc(1);
    impostor.m_ScriptSize = 0;
    impostor.m_Name = strdup("other");
    impostor.m_Filename = strdup("/other.lua");
    impostor.m_Resource = 0;
    context->m_Modules.Put(dmHashString64("colliding"), impostor);
    CapturedLog capture;
    // The key is already taken by a record named "other". The stored name differs from
    // "colliding", so this is a collision and not a replacement as with "mod" above.
    EXPECT_EQ(dmScript::RESULT_MODULE_NAME_COLLISION, Add("return 3", "colliding", "/c.lua", "/c.luac"));
    EXPECT_TRUE(capture.Contains("Lua module name hash collision between 'other' and 'colliding'")) << capture.Text();
}

TEST_F(ModuleTest, Reload)
{
    ASSERT_EQ(dmScript::RESULT_OK, Add("state = state or {}; state.version = 1; return state", "live", "/live.lua", "/live.luac"));
    ASSERT_EQ("1", Eval("kept = require('live'); return tostring(kept.version)"));

    std::string unknown = "return 0";
    dmLuaDDF::LuaSource source = Source(unknown, "/x.lua");
    // A path that was never added is reported as not loaded.
    EXPECT_EQ(dmScript::RESULT_MODULE_NOT_LOADED, dmScript::ReloadModule(m_Context, &source, dmHashString64("/nothing.luac")));

    // The chunk runs again with the module name; require's value stays.
    int top = lua_gettop(L);
    std::string next = "state.version = 2; state.name = ...; return state, 'extra', 'results'";
    source = Source(next, "/live.lua");
    EXPECT_EQ(dmScript::RESULT_OK, dmScript::ReloadModule(m_Context, &source, dmHashString64("/live.luac")));
    // The reloaded chunk returns three values, and ReloadModule must drop them all to leave the
    // stack as it was.
    EXPECT_EQ(top, lua_gettop(L));
    // The reload changes the table through the global state. Both kept and require still refer to
    // that same table, so version 2 is visible to code that required the module earlier.
    EXPECT_EQ("2 live true", Eval("return kept.version .. ' ' .. kept.name .. ' ' .. tostring(rawequal(kept, require('live')))"));

    // A reloaded chunk is named by the module; the first load by its file.
    std::string raising = "function fail() error('boom') end";
    source = Source(raising, "/live.lua");
    EXPECT_EQ(dmScript::RESULT_OK, dmScript::ReloadModule(m_Context, &source, dmHashString64("/live.luac")));
    std::string error = Run("fail()");
    EXPECT_NE(std::string::npos, error.find("[string \"live\"]")) << error;
    ASSERT_EQ(dmScript::RESULT_OK, Add("function fail_first() error('boom') end", "first", "/first.lua", "/first.luac"));
    ASSERT_EQ("", Run("require('first')"));
    error = Run("fail_first()");
    EXPECT_NE(std::string::npos, error.find("/first.lua")) << error;

    // Compile errors and run errors give RESULT_LUA_ERROR; the new bytes stay.
    std::string broken = "return (";
    source = Source(broken, "/live.lua");
    {
        CapturedLog capture;
        EXPECT_EQ(dmScript::RESULT_LUA_ERROR, dmScript::ReloadModule(m_Context, &source, dmHashString64("/live.luac")));
        EXPECT_TRUE(capture.Contains("Error running script: "));
    }
    dmScript::Module* record = ((dmScript::Context*)m_Context)->m_Modules.Get(dmHashString64("live"));
    // A failed compile does not bring back the earlier text: the record already holds the broken
    // bytes.
    EXPECT_EQ(broken, std::string(record->m_Script, record->m_ScriptSize));
    std::string failing = "error('at run time')";
    source = Source(failing, "/live.lua");
    {
        CapturedLog capture;
        EXPECT_EQ(dmScript::RESULT_LUA_ERROR, dmScript::ReloadModule(m_Context, &source, dmHashString64("/live.luac")));
        EXPECT_TRUE(capture.Contains("at run time"));
    }
    // Failed reloads must leave the stack level too, whether the error came from compiling or from
    // running.
    EXPECT_EQ(top, lua_gettop(L));
}

namespace
{
    int g_Destroyed = 0;

    dmResource::Result ModuleCreate(const ResourceCreateParams* params)
    {
        // Copies the file bytes into a heap string, as the resource outlives this call.
        // ModuleDestroy deletes the string and counts it.
        ResourceDescriptorSetResource(params->m_Resource, new std::string((const char*)params->m_Buffer, params->m_BufferSize));
        return dmResource::RESULT_OK;
    }

    dmResource::Result ModuleDestroy(const ResourceDestroyParams* params)
    {
        ++g_Destroyed;
        delete (std::string*)ResourceDescriptorGetResource(params->m_Resource);
        return dmResource::RESULT_OK;
    }
}

TEST(ModuleResources, ReleasedWithTheContext)
{
    const std::string folder = MakeTempFolder("script_module_test");
    ASSERT_FALSE(folder.empty());
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the factory reads it.
    std::ofstream(std::string(folder) + "/util.luac") << "return 7";
    dmResource::NewFactoryParams factory_params;
    dmResource::SetDefaultNewFactoryParams(&factory_params);
    dmResource::HFactory factory = dmResource::NewFactory(&factory_params, (std::string("file:") + folder).c_str());
    ASSERT_NE(nullptr, factory);
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(factory, "luac", 0, 0, ModuleCreate, 0, ModuleDestroy, 0));

    dmScript::ContextParams params;
    params.m_ResourceFactory = factory;
    dmScript::HContext context = dmScript::NewContext(params);
    dmScript::Initialize(context);
    void* resource = 0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(factory, "/util.luac", &resource));
    std::string* text = (std::string*)resource;
    dmLuaDDF::LuaSource source = Source(*text, "/util.lua");
    // The reference taken by Get goes to the module here. The test never releases it itself, so
    // the context has to.
    ASSERT_EQ(dmScript::RESULT_OK, dmScript::AddModule(context, &source, "util", resource, dmHashString64("/util.luac")));
    lua_State* L = dmScript::GetLuaState(context);
    ASSERT_EQ(0, luaL_dostring(L, "assert(require('util') == 7)"));

    // Resetting the counter just before the shutdown means that only a destroy made by Finalize or
    // DeleteContext is counted.
    g_Destroyed = 0;
    dmScript::Finalize(context);
    dmScript::DeleteContext(context);
    EXPECT_EQ(1, g_Destroyed);
    // The factory is checked while it still exists: no resource may remain once the context is
    // gone.
    EXPECT_EQ(0u, dmResource::GetResourceCount(factory));
    dmResource::DeleteFactory(factory);
    EXPECT_EQ(0, system((std::string("rm -rf ") + folder).c_str()));
}
