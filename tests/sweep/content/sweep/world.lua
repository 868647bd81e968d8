-- The fixture's side of the sweep: plausible arguments per module and the
-- hostile values that need a world (a deleted object, a released resource,
-- callbacks that fail, delete an object or call again).
local M = {}

local FIXTURE = "/fixture"

-- A throwaway object for functions that change or delete their target.
local victim
local function spare()
    if not victim or not go.exists(victim) then victim = factory.create(FIXTURE .. "#sparks") end
    return victim
end
M.spare = spare

local function component(id) return msg.url(nil, FIXTURE, id) end

local depth = 0
function M.callbacks(context)
    local function again(...)
        if depth > 0 or not context.current then return end
        depth = depth + 1
        local c = context.current
        pcall(c.f, unpack(c.args, 1, c.n))
        depth = depth - 1
    end
    return {
        {"callback that errors", function() error("sweep: callback error") end},
        {"callback that deletes an object", function() if victim and go.exists(victim) then go.delete(victim) end end},
        {"callback that calls again", again},
    }
end

-- A game object's URL after its deletion, and a resource after its release.
function M.dead_values()
    local gone = factory.create(FIXTURE .. "#sparks")
    local gone_url = msg.url(nil, gone, "sprite")
    go.delete(gone)
    local released = resource.create_buffer("/sweep/released.bufferc", {buffer = buffer.create(1, {{name = hash("p"), type = buffer.VALUE_TYPE_FLOAT32, count = 1}})})
    resource.release(released)
    return {
        {"deleted game object", gone}, {"deleted game object's URL", gone_url},
        {"released resource", released},
    }
end

local PLAUSIBLE = {
    sprite = function() return {component("sprite"), "once"} end,
    sound = function() return {component("bell")} end,
    particlefx = function() return {component("trail")} end,
    factory = function() return {component("sparks")} end,
    collectionfactory = function() return {component("crates")} end,
    collectionproxy = function() return {component("level")} end,
    tilemap = function() return {component("tilemap"), "ground", 1, 1, 1} end,
    model = function() return {component("model"), "wave"} end,
    spine = function() return {component("spinemodel"), "swing"} end,
    label = function() return {component("label"), "text"} end,
    camera = function() return {component("camera")} end,
    go = function() return {spare(), "position", vmath.vector3()} end,
    msg = function() return {"#", "sweep_ping"} end,
    timer = function() return {0.01, false, function() end} end,
    vmath = function() return {vmath.vector3(1, 2, 3), vmath.vector3(4, 5, 6)} end,
    json = function() return {"{}"} end,
    zlib = function() return {"text"} end,
    hash = function() return {"text"} end,
    resource = function() return {"/sweep/made" .. math.random(1, 1e9) .. ".texturec", {}} end,
    buffer = function() return {2, {{name = hash("p"), type = buffer.VALUE_TYPE_FLOAT32, count = 1}}} end,
    physics = function() return {vmath.vector3(), vmath.vector3(1, 0, 0), {hash("default")}} end,
    window = function() return {function() end} end,
    image = function() return {"text"} end,
    -- for the close-time sweep alone: the network on 127.0.0.1 (port 1:
    -- refused at once), the disk inside the run's own home folder
    ["http.request"] = function() return {"http://127.0.0.1:1/", "GET", function() end} end,
    ["websocket.connect"] = function() return {"ws://127.0.0.1:1/", {}, function() end} end,
    socket = function() return {"127.0.0.1", 1} end,
    lfs = function() return {os.getenv("HOME") .. "/close_sweep"} end,
    liveupdate = function() return {"close_sweep", "zip:" .. os.getenv("HOME") .. "/close_sweep.zip", 10, function() end} end,
}
PLAUSIBLE["sprite.play_flipbook"] = function() return {component("sprite"), "once", function() end} end
PLAUSIBLE["go.delete"] = function() return {spare()} end
PLAUSIBLE["go.animate"] = function() return {spare(), "position.x", go.PLAYBACK_ONCE_FORWARD, 1, go.EASING_LINEAR, 0.1} end
PLAUSIBLE["factory.create"] = function() return {component("sparks"), vmath.vector3()} end
PLAUSIBLE["msg.url"] = function() return {"#sprite"} end

function M.plausible(module, name)
    local f = PLAUSIBLE[module .. "." .. name] or PLAUSIBLE[module]
    return f and f() or {}
end

-- The calling script (its instance and id, set when the sweep starts),
-- and the functions after which the caller's own instance was another or
-- none; the one function whose job is to set it, with the reason.
M.own_self = nil
M.own_id = nil
M.lost_instance = {}
local SETS_THE_INSTANCE = {
    ["vkncompat.set_current_script_instance"] = "sets the current instance: its job",
}

-- Objects that factory cases spawned are deleted at once, so the
-- collection's instance pool never fills; a case that turned rendering
-- off turns it back on, so the frames after it draw. A call hands the
-- caller's own instance back, whatever Lua it ran meanwhile.
function M.after(module, name, ok, result)
    if M.own_id then
        local known, id = pcall(go.get_id)
        if not known or id ~= M.own_id then
            if not SETS_THE_INSTANCE[module .. "." .. name] then M.lost_instance[module .. "." .. name] = true end
            -- the next call starts from the caller's own instance again
            vkncompat.set_current_script_instance(M.own_self)
        end
    end
    if module == "sys" and name == "set_render_enabled" then sys.set_render_enabled(true) end
    if ok and (module == "factory" or module == "collectionfactory") and name:match("^create") then
        if type(result) == "table" then
            for _, id in pairs(result) do pcall(go.delete, id) end
        elseif result then
            pcall(go.delete, result)
        end
    end
end

return M
