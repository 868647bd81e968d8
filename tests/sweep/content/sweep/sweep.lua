-- Calls every function of every module the program registers with hostile
-- arguments: each argument position gets each hostile value while the other
-- positions hold plausible ones. A call may raise a Lua error, log a refusal
-- or answer; the process must survive all of them.
local M = {}

-- The one table of what the sweep does not call, with the reason.
M.EXCLUDED = {
    ["sys.exit"] = "ends the run",
    ["sys.reboot"] = "restarts the run",
    ["sys.save"] = "writes the file its argument names",
    ["sys.open_url"] = "hands the address to the desktop",
    ["sys.set_debugger_lightweight_hook"] = "a debugger's hook: its function would run on every Lua call after it",
    ["http.request"] = "reaches the network",
    ["websocket.connect"] = "reaches the network",
    ["crash.write_dump"] = "writes a dump file",
    ["liveupdate.*"] = "stores archives and mounts on the disk",
    ["socket.*"] = "reaches the network",
    ["lfs.*"] = "changes the file system",
    ["standin.*"] = "the stand-in platforms' test controls: each call is kept as an observation they hand back whole",
    ["io.*"] = "the Lua runtime's own library; reaches the disk",
    ["os.*"] = "the Lua runtime's own library; os.exit ends the run, os.remove and os.rename reach the disk",
    ["debug.*"] = "the Lua runtime's own introspection: hooks and metatables of anything",
    ["package.*"] = "the Lua runtime's own module loader",
    ["jit.*"] = "the Lua runtime's own compiler controls",
    ["ffi.*"] = "raw memory access by design",
    ["string.*"] = "the Lua runtime's own library",
    ["table.*"] = "the Lua runtime's own library",
    ["math.*"] = "the Lua runtime's own library",
    ["coroutine.*"] = "the Lua runtime's own library",
    ["bit.*"] = "the Lua runtime's own library",
}

-- What a finalizer run while the state closes at exit does not call (the
-- close-time sweep), with the reason. It calls the Lua runtime's libraries
-- and the modules that reach the disk or the network too: the network
-- ones on 127.0.0.1, the disk ones inside the run's own home folder.
M.EXCLUDED_AT_CLOSE = {
    ["sys.exit"] = "ends the run from inside the close",
    ["sys.reboot"] = "restarts the run from inside the close",
    ["os.exit"] = "ends the process from inside the close",
    ["os.tmpname"] = "leaves a file in the shared temporary folder",
    ["io.read"] = "reads the standard input",
    ["io.lines"] = "reads the standard input",
    ["debug.debug"] = "reads commands from the standard input",
    ["socket.select"] = "with no sockets and no time-out it waits for ever",
    ["crash.write_dump"] = "writes a dump file",
    ["ffi.*"] = "raw memory access by design",
}

local function excluded(module, name, list)
    list = list or M.EXCLUDED
    return list[module .. "." .. name] or list[module .. ".*"]
end

-- Why the function of the module path is not called (nil: it is called);
-- list is M.EXCLUDED unless given.
function M.excluded(path, name, list)
    return excluded(path, name, list) or excluded(path:match("^[^.]+"), "", list)
end

-- Modules: global tables of functions, and their tables of functions one
-- level down (b2d.body, say); context.excluded is the skip list (default
-- M.EXCLUDED).
function M.modules(context)
    local list_excluded = context.excluded or M.EXCLUDED
    local list = {}
    local function add(path, t)
        local names = {}
        for k, v in pairs(t) do
            if type(k) == "string" and type(v) == "function" then names[#names + 1] = k end
        end
        table.sort(names)
        if #names > 0 then list[#list + 1] = {path = path, table = t, names = names} end
    end
    local globals = {}
    for k, v in pairs(_G) do
        if type(k) == "string" and type(v) == "table" and k ~= "_G" and not excluded(k, "", list_excluded) then globals[#globals + 1] = k end
    end
    table.sort(globals)
    for _, g in ipairs(globals) do
        if not list_excluded[g .. ".*"] and (not context.only or context.only[g]) and not (context.skip and context.skip[g]) then
            add(g, _G[g])
            for k, v in pairs(_G[g]) do
                if type(k) == "string" and type(v) == "table" and getmetatable(v) == nil then add(g .. "." .. k, v) end
            end
        end
    end
    return list
end

-- The Lua runtime's base library: the globals a script has before the
-- program registers anything.
local BASE = {}
for name in ("assert collectgarbage dofile error gcinfo getfenv getmetatable ipairs load loadfile loadstring module " ..
             "newproxy next pairs pcall print rawequal rawget rawset require select setfenv setmetatable tonumber " ..
             "tostring type unpack xpcall"):gmatch("%S+") do BASE[name] = true end
-- What a script file defines itself.
for name in ("init final update fixed_update on_message on_input on_reload"):gmatch("%S+") do BASE[name] = true end

-- Every name a script of this context sees, one "REGISTERED CONTEXT NAME
-- function" or "REGISTERED CONTEXT NAME constant VALUE" line each (VALUE:
-- a number, boolean or quoted string as it is, else its type): the global functions past
-- the base library, and each module's functions and other values, one
-- level of plain tables down; "_G", "_VERSION", the base library and the
-- script's own lifecycle functions stay out.
function M.list_registered(context_name)
    local lines = {}
    local function add(name, value)
        local kind = type(value)
        if kind == "function" then
            lines[#lines + 1] = string.format("REGISTERED %s %s function", context_name, name)
        else
            local shown = (kind == "number" or kind == "boolean") and tostring(value) or kind == "string" and string.format("%q", value):gsub("\\\n", "\\n") or kind
            lines[#lines + 1] = string.format("REGISTERED %s %s constant %s", context_name, name, shown)
        end
    end
    local function walk(path, t, depth)
        for k, v in pairs(t) do
            if type(k) == "string" then
                if type(v) == "table" and getmetatable(v) == nil then
                    if depth < 2 then walk(path .. "." .. k, v, depth + 1) end
                else
                    add(path .. "." .. k, v)
                end
            end
        end
    end
    for k, v in pairs(_G) do
        if type(k) == "string" and k ~= "_G" and k ~= "_VERSION" and not BASE[k] then
            if type(v) == "table" then walk(k, v, 1) else add(k, v) end
        end
    end
    table.sort(lines)
    for _, line in ipairs(lines) do print(line) end
end

-- Hostile values; the context supplies those of its world (a deleted game
-- object's URL, a released resource, a deleted node, callbacks).
function M.hostile(context)
    local big = string.rep("x", 1024 * 1024)
    local values = {
        {"nil", nil}, {"true", true}, {"false", false},
        {"NaN", 0 / 0}, {"+inf", 1 / 0}, {"-inf", -1 / 0},
        {"-1", -1}, {"0", 0}, {"0.5", 0.5}, {"2^31", 2 ^ 31}, {"2^32+1", 2 ^ 32 + 1}, {"2^53", 2 ^ 53}, {"-2^63", -2 ^ 63},
        {"1 MiB string", big}, {"NUL string", "a\0b"}, {"NUL only", "\0"}, {"empty string", ""},
        {"empty table", {}}, {"hash", hash("sweep")}, {"vector3", vmath.vector3(1, 2, 3)}, {"vector4", vmath.vector4()},
        {"quat", vmath.quat()}, {"matrix4", vmath.matrix4()}, {"vector", vmath.vector({1, 2})},
        {"thread", coroutine.create(function() end)}, {"url", msg.url()},
        {"plain function", function() end},
    }
    for _, v in ipairs(context.hostile or {}) do values[#values + 1] = v end
    return values
end

local function pack(...) return {n = select("#", ...), ...} end

-- Runs every case; yields (through context.yield) every few calls so that
-- posted messages and callbacks run in between. Returns the counts.
function M.run(context)
    local modules = M.modules(context)
    local hostile = M.hostile(context)
    local stats = {functions = 0, cases = 0, errors = 0, skipped = {}}
    local calls = 0
    for _, m in ipairs(modules) do
        for _, name in ipairs(m.names) do
            local full = m.path .. "." .. name
            local reason = M.excluded(m.path, name)
            if reason then
                stats.skipped[#stats.skipped + 1] = full .. ": " .. reason
            else
                stats.functions = stats.functions + 1
                local start_memory = context.trace_memory and context.memory()
                local start_refs = context.trace_memory and context.refs()
                local f = m.table[name]
                local base = context.plausible(m.path, name) or {}
                local positions = math.max(#base + 1, context.positions or 4)
                for p = 1, positions do
                    for _, h in ipairs(hostile) do
                        local args = {}
                        for i = 1, positions do args[i] = base[i] end
                        args[p] = h[2]
                        context.current = {f = f, args = args, n = positions}
                        local result = pack(pcall(f, unpack(args, 1, positions)))
                        if not result[1] then stats.errors = stats.errors + 1 end
                        if context.after then context.after(m.path, name, result[1], result[2]) end
                        stats.cases = stats.cases + 1
                        calls = calls + 1
                        if context.trace then print(string.format("SWEEP %s #%d %s: %s", full, p, h[1], tostring(result[2]))) end
                        if calls % (context.yield_every or 50) == 0 and context.yield then context.yield() end
                    end
                end
                if start_memory then
                    local grown = context.memory() - start_memory
                    local refs = context.refs() - start_refs
                    if refs ~= 0 then print(string.format("SWEEP REFS %s: %d registry entries, %.0f KiB", full, refs, grown)) end
                end
            end
        end
    end
    return stats
end

return M
