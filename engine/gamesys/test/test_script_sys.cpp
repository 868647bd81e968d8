// The game system's sys functions: files loaded into buffers at once or on
// a job worker, delivered to their callbacks on a later frame.

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include "captured_log.h"
#include "script_scene.h"
#include "temp_path.h"

using scriptscene::ScriptScene;

namespace
{
    // A temporary file holding the bytes; its path.
    std::string TempFile(const std::string& bytes)
    {
        const std::string path = MakeTempFile("scriptsys");
        FILE* f = fopen(path.c_str(), "wb");
        EXPECT_EQ(bytes.size(), fwrite(bytes.data(), 1, bytes.size(), f));
        fclose(f);
        return path;
    }
}

// load_buffer: a resource of the archive or a plain file, N bytes in N
// elements; a path found nowhere raises with -3.
TEST(ScriptSys, LoadBuffer)
{
    const std::string file = TempFile(std::string("ab\0c", 4));
    graphicstest::RunInFrame([&](dmPlatform::HWindow window) {
        ScriptScene scene(window);
        lua_pushstring(scene.L, file.c_str());
        lua_setglobal(scene.L, "file");
        scene.Lua("local b = sys.load_buffer(file) local s = buffer.get_stream(b, 'data')"
                  " plain = #b .. ' ' .. #s .. ' ' .. s[1] .. ' ' .. s[3] .. ' ' .. s[4]"
                  " packed = #sys.load_buffer('/scriptlibs/runner.scriptc') > 0"
                  " local ok, err = pcall(sys.load_buffer, '/no/such/file') missing = err"
                  " constants = sys.REQUEST_STATUS_FINISHED .. ' ' .. sys.REQUEST_STATUS_ERROR_IO_ERROR .. ' ' .. sys.REQUEST_STATUS_ERROR_NOT_FOUND");
        EXPECT_EQ("4 4 97 0 99", scene.Global("plain"));
        EXPECT_EQ("true", scene.Global("packed"));
        EXPECT_NE(std::string::npos, scene.Global("missing").find("sys.load_buffer failed to load the resource (code=-3)"))
            << scene.Global("missing");
        EXPECT_EQ("2 -2 -1", scene.Global("constants"));
    });
    remove(file.c_str());
}

// Two loads of one path: one "already pending" warning, each callback gets
// its own handle and the file's bytes; a missing path reports -1.
TEST(ScriptSys, LoadBufferAsync)
{
    const std::string file = TempFile("hello");
    graphicstest::RunInFrame([&](dmPlatform::HWindow window) {
        ScriptScene scene(window);
        CapturedLog log;
        lua_pushstring(scene.L, file.c_str());
        lua_setglobal(scene.L, "file");
        scene.Lua("answers = {}"
                  "test_update = function(self)"
                  "  if go.get_id() ~= hash('/runner') or first then return end"
                  "  local function record(self, id, result)"
                  "    table.insert(answers, { id = id, status = result.status, size = result.buffer and #result.buffer or -9 }) end"
                  "  first = sys.load_buffer_async(file, record)"
                  "  second = sys.load_buffer_async(file, record)"
                  "  missing = sys.load_buffer_async('/no/such/file', record)"
                  " end");
        ASSERT_TRUE(scene.FramesUntil("first"));
        for (uint32_t i = 0; i < 200; ++i)
        {
            scene.Lua("count = #answers");
            if (scene.Global("count") == "3")
                break;
            scene.Frame();
        }
        scene.Lua("table.sort(answers, function(a, b) return a.id < b.id end)"
                  " result = first ~= second and answers[1].id .. ' ' .. answers[1].status .. ' ' .. answers[1].size .. ', '"
                  " .. answers[2].status .. ' ' .. answers[2].size .. ', ' .. answers[3].status .. ' ' .. answers[3].size"
                  " ids = (answers[1].id == first and answers[2].id == second and answers[3].id == missing)");
        scene.Lua("expected = first .. ' 2 5, 2 5, -1 -9'");
        EXPECT_EQ(scene.Global("expected"), scene.Global("result"));
        EXPECT_EQ("true", scene.Global("ids"));
        EXPECT_EQ(1, log.Count("that is already pending")) << log.Text();
    });
    remove(file.c_str());
}

// A script deleted before its load is delivered gets no call.
TEST(ScriptSys, DeletedScriptGetsNoCall)
{
    const std::string file = TempFile("bytes");
    graphicstest::RunInFrame([&](dmPlatform::HWindow window) {
        ScriptScene scene(window);
        lua_pushstring(scene.L, file.c_str());
        lua_setglobal(scene.L, "file");
        scene.Lua("calls = 0 "
                  "test_update = function(self)"
                  "  if go.get_id() ~= hash('/listener') or started then return end"
                  "  started = sys.load_buffer_async(file, function() calls = calls + 1 end)"
                  "  go.delete()"
                  " end");
        ASSERT_TRUE(scene.FramesUntil("started"));
        scene.Lua("test_update = nil");
        for (uint32_t i = 0; i < 30; ++i)
            scene.Frame();
        EXPECT_EQ("0", scene.Global("calls"));
    });
    remove(file.c_str());
}
