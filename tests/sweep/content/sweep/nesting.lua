-- The sweep over what re-enters the engine and what a call costs or leaves:
-- nesting without end through each engine function that runs Lua before it
-- returns (spawns from init, __index and __tostring of its arguments,
-- callbacks that call again), pb with hooks and acting tables, errors under
-- an error handler that runs callbacks, and memory over many distinct
-- names. One row per case; each answers true or what went wrong. The
-- nesting rows print where each nesting ended.
local sweep = require("sweep.sweep")
local world = require("sweep.world")

local M = {}

-- Set while a spawn row runs: nest.script's init spawns again through it.
M.spawning = nil

local FIXTURE = "/fixture"

local function frames(n)
    for _ = 1, n do coroutine.yield() end
end

local function delete_made(made)
    for _, result in ipairs(made) do
        if type(result) == "table" then
            for _, id in pairs(result) do pcall(go.delete, id) end
        elseif result then
            pcall(go.delete, result)
        end
    end
end

-- A spawn whose init spawns again ends in a Lua error before the native
-- stack does; everything it made is deleted and the game runs on.
local function spawns_from_init(module, component)
    return function()
        local s = {create = module.create, url = msg.url(nil, FIXTURE, component), depth = 0, made = {}}
        M.spawning = s
        local ok, result = pcall(s.create, s.url)
        M.spawning = nil
        if ok then s.made[#s.made + 1] = result end
        delete_made(s.made)
        frames(2)
        print(string.format("NESTING %s from init: %d levels, %s", component, s.depth, tostring(s.error)))
        if not s.error or not s.error:find("C stack overflow", 1, true) then
            return "the nesting ended with " .. tostring(s.error or result)
        end
        return true
    end
end

local function pack(...) return {n = select("#", ...), ...} end

-- The functions that run Lua of their arguments before they return: each
-- position given a table whose __index and __tostring count their calls.
local function metamethod_readers()
    local context = {skip = {gui = true, render = true}}
    local found = {}
    local count = 0
    local probe = setmetatable({}, {
        __index = function() count = count + 1 end,
        __tostring = function() count = count + 1 return "probe" end,
    })
    for _, m in ipairs(sweep.modules(context)) do
        for _, name in ipairs(m.names) do
            if not sweep.excluded(m.path, name) then
                local f = m.table[name]
                local base = world.plausible(m.path, name)
                local positions = math.max(#base + 1, 4)
                for p = 1, positions do
                    local args = {}
                    for i = 1, positions do args[i] = base[i] end
                    args[p] = probe
                    count = 0
                    local result = pack(pcall(f, unpack(args, 1, positions)))
                    world.after(m.path, name, result[1], result[2])
                    if count > 0 then
                        found[#found + 1] = {path = m.path .. "." .. name, f = f, args = args, p = p, n = positions}
                    end
                end
            end
        end
    end
    return found
end

-- Each of them given, at that position, a table whose __index and
-- __tostring call it again with the same arguments, without end: the
-- nesting ends in a Lua error and the game runs on.
local function metamethod_nesting()
    TRACE_NESTING = sys.get_config_int("sweep.trace", 0) ~= 0
    local readers = metamethod_readers()
    if #readers == 0 then return "no function read its arguments' metatables" end
    for _, r in ipairs(readers) do
        local depth = 0
        local args = {}
        for i = 1, r.n do args[i] = r.args[i] end
        local function again()
            depth = depth + 1
            r.f(unpack(args, 1, r.n))
        end
        args[r.p] = setmetatable({}, {
            __index = function() again() end,
            __tostring = function() again() return "again" end,
        })
        if TRACE_NESTING then print("NESTING start " .. r.path .. " #" .. r.p) end
        local ok, err = pcall(again)
        print(string.format("NESTING %s #%d: %d levels, %s", r.path, r.p, depth, ok and "returned" or tostring(err)))
        frames(1)
    end
    return true
end

-- A timer triggered inside its own callback, without end.
local function trigger_in_own_callback()
    local depth = 0
    local handle
    handle = timer.delay(10, false, function()
        depth = depth + 1
        timer.trigger(handle)
    end)
    local ok, err = pcall(timer.trigger, handle)
    timer.cancel(handle)
    print(string.format("NESTING timer.trigger in its callback: %d levels, %s", depth, ok and "returned" or tostring(err)))
    return true
end

-- The descriptor set of package "s": message P {int32 x = 1}, message
-- Q {P p = 1; int32 y = 2}, written out field by field.
local function descriptor_set()
    local function varint(n)
        local out = {}
        repeat
            local b = n % 128
            n = math.floor(n / 128)
            out[#out + 1] = string.char(n > 0 and b + 128 or b)
        until n == 0
        return table.concat(out)
    end
    local function bytes(number, text) return varint(number * 8 + 2) .. varint(#text) .. text end
    local function int(number, value) return varint(number * 8) .. varint(value) end
    local function field(name, number, type, type_name)
        return bytes(1, name) .. int(3, number) .. int(4, 1) .. int(5, type) .. (type_name and bytes(6, type_name) or "")
    end
    local p = bytes(1, "P") .. bytes(2, field("x", 1, 5))
    local q = bytes(1, "Q") .. bytes(2, field("p", 1, 11, ".s.P")) .. bytes(2, field("y", 2, 5))
    local file = bytes(1, "sweep.proto") .. bytes(2, "s") .. bytes(4, p) .. bytes(4, q)
    return bytes(1, file)
end

-- Hooks and acting tables that clear, reload or switch pb's types while a
-- decode or encode reads them: refused, or (the switch) harmless.
local function pb_acting()
    local set = descriptor_set()
    local saved = pb.state(nil)
    if not pb.load(set) then pb.state(saved) return "the descriptor set did not load" end
    local encoded = pb.encode("s.Q", {p = {x = 3}, y = 4})
    local acts = {
        {"clear", function() pb.clear() end, true},
        {"clear one", function() pb.clear("s.P") end, true},
        {"load over", function() pb.load(set) end, true},
        {"state switch", function() local mine = pb.state() pb.state(nil) collectgarbage() pb.state(mine) end, false},
    }
    local failure = true
    for _, a in ipairs(acts) do
        pb.hook("s.P", function() a[2]() end)
        local decoded, decode_error = pb.decode("s.Q", encoded)
        local acting = setmetatable({}, {__index = function() a[2]() end})
        local encode_ok, encode_error = pcall(pb.encode, "s.Q", acting)
        pb.hook("s.P", nil)
        if a[3] then
            if decoded or not tostring(decode_error):find("in use", 1, true) then failure = a[1] .. ": decode gave " .. tostring(decoded or decode_error) end
            if encode_ok or not tostring(encode_error):find("in use", 1, true) then failure = a[1] .. ": encode gave " .. tostring(encode_error) end
            if not pb.type("s.Q") then failure = a[1] .. ": the types went" end
        elseif not (decoded and decoded.y == 4 and decoded.p.x == 3 and encode_ok) then
            failure = a[1] .. ": " .. tostring(decode_error or encode_error)
        end
    end
    pb.state(saved)
    return failure
end

-- An error handler whose work runs a callback at once that raises: the
-- handler is not entered again from under itself.
local function error_handler_running_callbacks()
    local previous = debug.__error_handler
    local handled = 0
    sys.set_error_handler(function()
        handled = handled + 1
        timer.trigger(timer.delay(10, false, function() error("sweep: under the handler") end))
    end)
    local first = timer.delay(10, false, function() error("sweep: first") end)
    timer.trigger(first)
    debug.__error_handler = previous
    if handled ~= 1 then return "the handler ran " .. handled .. " times" end
    return true
end

-- Names made from data and dropped: Lua memory comes back after a
-- collection, batch after batch.
local function memory()
    collectgarbage("collect")
    collectgarbage("collect")
    return collectgarbage("count")
end

local function distinct_names()
    local makers = {
        {"hash", function(s) return hash(s) end},
        {"msg.url", function(s) return msg.url("main:/" .. s .. "#x") end},
    }
    for _, m in ipairs(makers) do
        local prefix = string.rep("d", 90)
        local function batch(tag)
            for i = 1, 100000 do local _ = m[2](prefix .. tag .. i) end
            hash("after " .. tag)
        end
        batch("a")
        local start = memory()
        for _, tag in ipairs({"b", "c", "d"}) do batch(tag) end
        local grown = memory() - start
        print(string.format("NAMES %s: 300,000 distinct names, Lua memory %+.0f KiB", m[1], grown))
        if grown > 1024 then return m[1] .. ": Lua memory grew by " .. math.floor(grown) .. " KiB" end
    end
    return true
end

local function rows()
    return {
        {"factory.create from the init of what it spawns: a Lua error", spawns_from_init(factory, "nest")},
        {"collectionfactory.create from the init of what it spawns: a Lua error", spawns_from_init(collectionfactory, "nests")},
        {"__index and __tostring of arguments calling the function again: the game runs on", metamethod_nesting},
        {"timer.trigger inside its own callback without end: the game runs on", trigger_in_own_callback},
        {"pb hooks and acting tables that clear, reload or switch types: refused", pb_acting},
        {"errors under an error handler that runs callbacks: handled once", error_handler_running_callbacks},
        {"many distinct names dropped: Lua memory comes back", distinct_names},
    }
end

function M.run()
    local failures = 0
    for _, row in ipairs(rows()) do
        local ok, result = pcall(row[2])
        if not ok then result = "raised " .. tostring(result) end
        if result ~= true then
            failures = failures + 1
            print(string.format("NESTING FAILED: %s: %s", row[1], tostring(result)))
        else
            print("NESTING HELD: " .. row[1])
        end
    end
    return failures
end

return M
