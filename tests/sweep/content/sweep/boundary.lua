-- The sweep over the boundary between scripts and the engine: values whose
-- metatables a script built, finalizers that raise or call the engine,
-- strict globals, and argument tables whose __index runs inside an engine
-- call. One row per case and what must follow: a Lua error with its text,
-- or the game running on (under ASan nothing reads freed memory). Rows run
-- in the sweep's coroutine; each answers true or what went wrong.
local M = {}

local pings = 0

function M.on_message(message_id, message)
    if message_id == hash("boundary_ping") then pings = pings + 1 end
    if message_id == hash("boundary_level") then M.level_ran = (M.level_ran or 0) + 1 end
    if message_id == hash("proxy_loaded") then M.level_loaded = true end
    if message_id == hash("proxy_unloaded") then M.level_loaded = false end
end

local function frames(n)
    for _ = 1, n do coroutine.yield() end
end

local function until_true(what, max_frames, done)
    for _ = 1, max_frames do
        if done() then return true end
        coroutine.yield()
    end
    return what
end

-- The call raises an error whose text holds 'text'.
local function raises(text, fn, ...)
    local ok, err = pcall(fn, ...)
    if ok then return "did not raise" end
    if not tostring(err):find(text, 1, true) then return "raised " .. tostring(err) end
    return true
end

local function all(...)
    for _, r in ipairs({...}) do
        if r ~= true then return r end
    end
    return true
end

-- A proxy whose metatable holds every field of the engine value's (its type
-- tag and, for a script instance, the own-metatable mark), and the mark's
-- and tag's names as strings.
local function forged(value)
    local p = newproxy(true)
    local mt = getmetatable(p)
    for k, v in pairs(debug.getmetatable(value)) do mt[k] = v end
    mt.__dmengine_type = 1
    mt.__dmengine_own = true
    return p
end

-- Each engine value, a function that takes it, and the error a forged one gets.
local function forgeries(self)
    local h = hash("boundary")
    return {
        {"hash", h, function(v) return hash_to_hex(v) end, "hash expected"},
        {"url", msg.url(), function(v) return msg.post(v, "boundary_forged") end, ""},
        {"vector3", vmath.vector3(), function(v) return vmath.length(v) end, ""},
        {"vector4", vmath.vector4(), function(v) return vmath.normalize(v) end, ""},
        {"quat", vmath.quat(), function(v) return vmath.conj(v) end, ""},
        {"matrix4", vmath.matrix4(), function(v) return vmath.inv(v) end, ""},
        {"vector", vmath.vector({1, 2}), function(v)
            go.animate(".", "position.x", go.PLAYBACK_ONCE_FORWARD, 1, v, 0.1)
        end, "easing must be either a easing constant or a vmath.vector"},
        {"script instance", self, function(v) return go.get_id(v) end, ""},
        {"buffer", buffer.create(1, {{name = h, type = buffer.VALUE_TYPE_UINT8, count = 1}}),
         function(v) return buffer.get_bytes(v) end, ""},
    }
end

local function forged_rows(self)
    local rows = {}
    for _, f in ipairs(forgeries(self)) do
        rows[#rows + 1] = {"forged " .. f[1] .. ": a type error", function()
            local p = forged(f[2])
            return all(raises(f[4], f[3], p),
                       types.is_hash(p) == false or "types.is_hash took it",
                       types.is_url(p) == false or "types.is_url took it",
                       types.is_vector3(p) == false or "types.is_vector3 took it",
                       types.is_vector(p) == false or "types.is_vector took it")
        end}
    end
    return rows
end

-- What raising finalizers throw: a string, a table, nil, a table whose
-- __tostring raises.
local RAISERS = {
    function() error("boundary: from a finalizer") end,
    function() error({}) end,
    function() error(nil) end,
    function() error(setmetatable({}, {__tostring = function() error("twice") end})) end,
}

local function garbage_that_raises(count)
    for i = 1, count do
        getmetatable(newproxy(true)).__gc = RAISERS[i % #RAISERS + 1]
    end
end

-- Runs start(), then a frame, eight times with the collector stepping at
-- every allocation and raising garbage made before each start; then runs
-- the finalizers still pending.
local function with_raising_finalizers(start)
    collectgarbage("setpause", 0)
    collectgarbage("setstepmul", 1000000)
    pcall(function()
        for _ = 1, 8 do
            garbage_that_raises(32)
            start()
            coroutine.yield()
        end
    end)
    collectgarbage("setpause", 200)
    collectgarbage("setstepmul", 200)
    for _ = 1, 64 do
        if pcall(collectgarbage) then break end
    end
end

-- With the collector stepping at every allocation, the finalizers run in
-- the engine's pushes of the messages' payloads; the game runs on, and once
-- they are gone every message arrives again.
local function finalizers_while_delivering()
    local payload = {text = string.rep("payload ", 16), list = {1, 2, {3, hash("boundary")}}, url = msg.url()}
    with_raising_finalizers(function()
        for _ = 1, 4 do
            msg.post("#", "boundary_ping", payload)
            msg.post("#", "boundary_ping", {text = "small"})
        end
    end)
    frames(2)
    pings = 0
    for _ = 1, 10 do msg.post("#", "boundary_ping", payload) end
    return until_true("messages stopped arriving after the finalizers", 60, function() return pings == 10 end)
end

-- The engine's callbacks of a model, a spine model, a particle effect, a
-- factory's and a collection factory's load and a timer, each started
-- with cb.
local function start_callbacks(cb)
    local fixture = function(id) return msg.url(nil, "/fixture", id) end
    pcall(model.play_anim, fixture("model"), "wave", go.PLAYBACK_ONCE_FORWARD, {}, cb)
    pcall(spine.play_anim, fixture("spinemodel"), "swing", go.PLAYBACK_ONCE_FORWARD, {}, cb)
    pcall(particlefx.play, fixture("trail"), cb)
    pcall(factory.load, fixture("sparks"), cb)
    pcall(collectionfactory.load, fixture("crates"), cb)
    pcall(timer.delay, 0, false, cb)
end

-- With the collector stepping at every allocation, the finalizers run in
-- the engine's pushes of those callbacks' arguments; the game runs on, and
-- once they are gone the callbacks are called again.
local function finalizers_while_callbacks_run()
    local called = 0
    local function cb() called = called + 1 end
    with_raising_finalizers(function() start_callbacks(cb) end)
    pcall(particlefx.stop, msg.url(nil, "/fixture", "trail"), {clear = true})
    frames(30)
    called = 0
    start_callbacks(cb)
    return until_true("callbacks stopped running after the finalizers", 120, function() return called >= 3 end)
end

-- Finalizers that call engine functions while the game runs.
local function finalizers_calling_the_engine()
    local calls = {
        function() return hash("boundary gc") end,
        function() return math.random() end,
        function() return buffer.create(1, {{name = hash("b"), type = buffer.VALUE_TYPE_UINT8, count = 1}}) end,
        function() return msg.url() end,
        function() return vmath.vector3(1, 2, 3) end,
    }
    for i = 1, 200 do
        getmetatable(newproxy(true)).__gc = calls[i % #calls + 1]
    end
    for _ = 1, 8 do
        pcall(collectgarbage)
    end
    return hash("still") == hash("still") or "hash broke"
end

-- Finalizers that run while the state closes at exit: each raises "the
-- script context is closing" or does its work; the exit status shows that
-- the close survived them.
function M.arm_close_finalizers()
    local calls = {
        function() return hash("at close") end,
        function() return math.random() end,
        function() return buffer.create(1, {{name = hash("c"), type = buffer.VALUE_TYPE_UINT8, count = 1}}) end,
        function() error("boundary: raised at close") end,
        function() return msg.post("#", "boundary_ping") end,
    }
    M.kept_for_close = {}
    for i = 1, 20 do
        local p = newproxy(true)
        getmetatable(p).__gc = calls[i % #calls + 1]
        M.kept_for_close[i] = p
    end
    return true
end

-- A finalizer that runs while the state closes at exit and calls every
-- function of every module but those of the close-time skip list, with no
-- arguments and with plausible ones: each raises (the context is closing,
-- or the call needs what is gone) or answers; none may crash the close.
function M.arm_close_sweep(plausible)
    local sweep = require("sweep.sweep")
    local calls = {}
    for _, m in ipairs(sweep.modules({excluded = sweep.EXCLUDED_AT_CLOSE})) do
        for _, name in ipairs(m.names) do
            if not sweep.excluded(m.path, name, sweep.EXCLUDED_AT_CLOSE) then
                calls[#calls + 1] = {m.table[name], plausible(m.path, name) or {}, m.path .. "." .. name}
            end
        end
    end
    local trace = sys.get_config_int("sweep.trace", 0) ~= 0 and io.stderr
    M.kept_for_close_sweep = newproxy(true)
    getmetatable(M.kept_for_close_sweep).__gc = function()
        for _, c in ipairs(calls) do
            if trace then trace:write("SWEEP AT CLOSE " .. c[3] .. "\n") end
            pcall(c[1])
            pcall(c[1], unpack(c[2], 1, 4))
        end
    end
    return #calls
end

-- Strict globals: reading an undeclared name raises.
local function strict()
    setmetatable(_G, {__index = function(_, k) error("undeclared global '" .. tostring(k) .. "'", 2) end})
end

local function lax()
    setmetatable(_G, nil)
end

-- A level whose script and GUI scene leave callbacks out loads, runs and
-- unloads under strict globals.
local function strict_level()
    strict()
    M.level_ran = 0
    msg.post("#strictlevel", "load")
    local loaded = until_true("the level never loaded", 300, function() return M.level_loaded end)
    if loaded ~= true then lax() return loaded end
    msg.post("#strictlevel", "enable")
    local ran = until_true("the level's script and GUI never ran", 120, function() return M.level_ran >= 2 end)
    msg.post("#strictlevel", "disable")
    msg.post("#strictlevel", "unload")
    local unloaded = until_true("the level never unloaded", 300, function() return not M.level_loaded end)
    lax()
    return all(ran, unloaded)
end

-- Engine state in the globals: whatever a script writes there, the engine
-- runs on.
local function globals_overwritten()
    local saved = {}
    for k, v in pairs(_G) do
        if type(k) == "number" or (type(k) == "string" and k:sub(1, 2) == "__") then saved[k] = v end
    end
    for k in pairs(saved) do _G[k] = forged(hash("x")) end
    rawset(_G, "__script_main_thread", nil)
    rawset(_G, "__script_context", forged(hash("x")))
    local fired = false
    local handle = timer.delay(0, false, function() fired = true end)
    local result = all(until_true("a timer never fired", 30, function() return fired end),
                       hash("x") == hash("x") or "hash broke",
                       go.get_id() ~= nil or "go.get_id broke")
    timer.cancel(handle)
    for k, v in pairs(saved) do _G[k] = v end
    return result
end

local function quad(x, size)
    return {vertices = {0, 0, size, 0, size, size, 0, size}, uvs = {x, 0, x + size, 0, x + size, size, x, size},
            indices = {0, 1, 2, 0, 2, 3}}
end

local made = 0
local function made_texture()
    made = made + 1
    return resource.create_texture("/sweep/boundary" .. made .. ".texturec",
                                   {width = 32, height = 32, type = graphics.TEXTURE_TYPE_2D, format = graphics.TEXTURE_FORMAT_RGBA})
end

-- An atlas table whose animations come through its metatable, which first
-- does 'meanwhile'.
local function atlas_args(texture, meanwhile)
    local animations = {{id = "boundary", width = 32, height = 32, frame_start = 1, frame_end = 2}}
    return setmetatable({texture = texture, geometries = {quad(0, 32)}}, {__index = function(_, k)
        if k == "animations" then
            meanwhile()
            return animations
        end
    end})
end

local function atlas_rows()
    return {
        {"argument __index releases the atlas's texture: the texture is missing", function()
            local texture = made_texture()
            made = made + 1
            local path = "/sweep/boundary" .. made .. ".texturesetc"
            local r = raises("", resource.create_atlas, path, atlas_args(texture, function() resource.release(texture) end))
            return r
        end},
        {"argument __index that only answers fields (control): the atlas is made", function()
            local texture = made_texture()
            made = made + 1
            local ok, err = pcall(resource.create_atlas, "/sweep/boundary" .. made .. ".texturesetc", atlas_args(texture, function() end))
            return ok or ("raised " .. tostring(err))
        end},
        {"argument __index releases the texture under resource.set_atlas: no freed texture read", function()
            local texture = made_texture()
            made = made + 1
            local path = "/sweep/boundary" .. made .. ".texturesetc"
            local ok, err = pcall(resource.create_atlas, path, atlas_args(texture, function() end))
            if not ok then return "raised " .. tostring(err) end
            local other = made_texture()
            pcall(resource.set_atlas, path, atlas_args(other, function() resource.release(other) end))
            return true
        end},
        {"argument __index replaces the sprite's material under material.set_vertex_attributes: no freed material written",
         function()
            local path = go.get("#sprite", "material")
            local first = material.get_vertex_attributes(path)[1]
            if not first then return "the sprite's material has no vertex attributes" end
            local entry = setmetatable({}, {__index = function(_, k)
                if k == "name" then
                    resource.set(path, resource.load(path))
                    return first.name
                end
            end})
            pcall(material.set_vertex_attributes, path, {entry})
            return true
        end},
    }
end

local function rows(self)
    local list = forged_rows(self)
    local more = {
        {"finalizers that raise while messages are delivered: the game runs on", finalizers_while_delivering},
        {"finalizers that raise while engine callbacks get their arguments: the game runs on", finalizers_while_callbacks_run},
        {"finalizers that call engine functions: the game runs on", finalizers_calling_the_engine},
        {"finalizers kept until the state closes: armed", M.arm_close_finalizers},
        {"strict globals with a level and a GUI scene that leave callbacks out", strict_level},
        {"globals overwritten where engine state used to be: the engine runs on", globals_overwritten},
    }
    for _, r in ipairs(more) do list[#list + 1] = r end
    for _, r in ipairs(atlas_rows()) do list[#list + 1] = r end
    return list
end

function M.run(self)
    local failures = 0
    local started = socket.gettime()
    local list = rows(self)
    for _, row in ipairs(list) do
        local ok, result = pcall(row[2])
        if not ok then result = "raised " .. tostring(result) end
        if result ~= true then
            failures = failures + 1
            print(string.format("BOUNDARY FAILED: %s: %s", row[1], tostring(result)))
        else
            print("BOUNDARY HELD: " .. row[1])
        end
    end
    print(string.format("BOUNDARY: %d rows, %d failed, %.1f s", #list, failures, socket.gettime() - started))
    return failures
end

return M
