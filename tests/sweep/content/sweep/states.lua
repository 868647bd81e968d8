-- The sweep over state: what holds a resource while a script releases or
-- replaces it, and the order of proxy messages in one frame. One row per
-- sequence: what it does to which resource while which component draws or
-- plays it, and what must follow (the call raises, or the owed message
-- arrives; under ASan nothing reads freed memory). Rows run one after
-- another in the sweep's coroutine; each answers true or what went wrong.
local M = {}

local heard = {}
local listening = false

function M.on_message(message_id)
    if listening then heard[#heard + 1] = message_id end
end

local function frames(n)
    for _ = 1, n do coroutine.yield() end
end

-- The release is refused with the could-not-release error.
local function refused(path)
    local ok, err = pcall(resource.release, path)
    if ok then return "released " .. tostring(path) end
    if not tostring(err):find("Could not release resource", 1, true) then return "raised " .. tostring(err) end
    return true
end

local function released(path)
    local ok, err = pcall(resource.release, path)
    return ok or ("raised " .. tostring(err))
end

-- Runs the checks in order; the first that is not true is the answer.
local function all(...)
    for _, r in ipairs({...}) do
        if r ~= true then return r end
    end
    return true
end

local function until_true(what, max_frames, done)
    for _ = 1, max_frames do
        if done() then return true end
        coroutine.yield()
    end
    return what
end

local function sprite_plays()
    local done
    sprite.play_flipbook("#sprite", "once", function() done = true end)
    return until_true("the sprite's flip-book never ended", 240, function() return done end)
end

local function sound_plays()
    local done
    sound.play("#bell", {gain = 0}, function() done = true end)
    return until_true("the sound never ended", 1200, function() return done end)
end

local function spine_plays()
    local done
    spine.play_anim("#spinemodel", "swing", go.PLAYBACK_ONCE_FORWARD, {playback_rate = 8},
                    function(self, id) if id == hash("spine_animation_done") then done = true end end)
    return until_true("the skeleton's animation never ended", 600, function() return done end)
end

local function label_draws()
    label.set_text("#label", "state sweep")
    frames(3)
    return true
end

local function draws() frames(3) return true end

local function heard_count(id)
    local n = 0
    for _, h in ipairs(heard) do if h == hash(id) then n = n + 1 end end
    return n
end

-- Releases a file resource three times: each is refused; then the
-- component that uses it still works.
local function refused_thrice(path, works)
    return function()
        return all(refused(path), refused(path), refused(path), works())
    end
end

local function reloaded(path, works)
    return function()
        msg.post("@resource:", "reload", {resources = {path}})
        frames(2)
        return works()
    end
end

local function quad(x, size)
    return {vertices = {0, 0, size, 0, size, size, 0, size}, uvs = {x, 0, x + size, 0, x + size, size, x, size},
            indices = {0, 1, 2, 0, 2, 3}}
end

-- The proxy back to unloaded and the heard messages cleared.
local function fresh_proxy()
    msg.post("#level", "unload")
    frames(4)
    heard = {}
end

local function proxy_order(messages, expected, settle)
    return function()
        fresh_proxy()
        for _, m in ipairs(messages) do msg.post("#level", m) end
        local function got()
            local order = {}
            for _, h in ipairs(heard) do
                if h == hash("proxy_loaded") then order[#order + 1] = "proxy_loaded"
                elseif h == hash("proxy_unloaded") then order[#order + 1] = "proxy_unloaded" end
            end
            return table.concat(order, " ")
        end
        local want = table.concat(expected, " ")
        until_true(nil, 300, function() return #got() >= #want end)
        frames(settle or 10)
        local result = got() == want or ("replies '" .. got() .. "', owed '" .. want .. "'")
        fresh_proxy()
        return result
    end
end

local function rows(self)
    local atlas = go.get("#sprite", "image")
    local material = go.get("#sprite", "material")
    local tiles = go.get("#tilemap", "tile_source")
    local tiles_texture = resource.get_atlas(tiles).texture
    local font = go.get("#label", "font")
    local sound_data = go.get("#bell", "sound")
    local vertices = go.get("#mesh", "vertices")
    local scene = go.get("#spinemodel", "spine_scene")
    return {
        -- release of what a file loaded, three times, under its user
        {"release: atlas under a sprite", refused_thrice(atlas, sprite_plays)},
        {"release: atlas under a GUI box", refused_thrice("/sweep/once.texturesetc", draws)},
        {"release: tile source under a tile map", refused_thrice(tiles, draws)},
        {"release: texture under a tile map", refused_thrice(tiles_texture, draws)},
        {"release: font under a label", refused_thrice(font, label_draws)},
        {"release: font under GUI text", refused_thrice("/gui/hud.fontc", draws)},
        {"release: sprite material", refused_thrice(material, sprite_plays)},
        {"release: sound data under a sound", refused_thrice(sound_data, sound_plays)},
        {"release: buffer under a mesh", refused_thrice(vertices, draws)},
        {"release: mesh resource of a mesh", refused_thrice("/main/crate.meshc", draws)},
        {"release: skeletal scene under a spine model and a GUI spine node", refused_thrice(scene, spine_plays)},
        {"release: collection of a proxy", refused_thrice("/main/level.collectionc", draws)},
        -- release of what a script made, twice, while its user keeps it
        {"release twice: made texture and atlas under a sprite", function()
            local tex = resource.create_texture("/sweep/state.texturec", {type = graphics.TEXTURE_TYPE_2D,
                format = graphics.TEXTURE_FORMAT_RGBA, width = 32, height = 32})
            local made = resource.create_atlas("/sweep/state.texturesetc", {texture = tex, geometries = {quad(0, 32)},
                animations = {{id = "once", width = 32, height = 32, frames = {1, 1}, playback = go.PLAYBACK_ONCE_FORWARD}}})
            go.set("#sprite", "image", made)
            local r = all(released(made), refused(made), released(tex), refused(tex), sprite_plays())
            go.set("#sprite", "image", atlas)
            frames(2)
            return r
        end},
        {"release twice: made buffer under a mesh", function()
            local made = resource.create_buffer("/sweep/state.bufferc", {buffer = buffer.create(3,
                {{name = hash("position"), type = buffer.VALUE_TYPE_FLOAT32, count = 3}})})
            go.set("#mesh", "vertices", made)
            local r = all(released(made), refused(made), draws())
            go.set("#mesh", "vertices", vertices)
            frames(2)
            return r
        end},
        {"release twice: made sound data under a playing sound", function()
            local bytes = buffer.get_bytes(resource.load("/sounds/bell.oggc"), "data")
            local made = resource.create_sound_data("/sweep/state.ogg", {data = bytes})
            go.set("#bell", "sound", made)
            local done
            sound.play("#bell", {gain = 0}, function() done = true end)
            local r = all(released(made), refused(made),
                          until_true("the sound never ended", 1200, function() return done end))
            go.set("#bell", "sound", sound_data)
            frames(2)
            return r
        end},
        {"release twice: made skeletal scene under a spine model", function()
            local json = buffer.get_bytes(resource.load("/crane/crane.spinejsonc"), "data")
            local made = resource.create_spinescene("/sweep/state.spinescenec", {spine_data = json,
                atlas_path = "/crane/crane.texturesetc"})
            go.set("#spinemodel", "spine_scene", made)
            local r = all(released(made), refused(made), spine_plays())
            go.set("#spinemodel", "spine_scene", scene)
            frames(2)
            return r
        end},
        -- recreates while drawn or played
        {"recreate: set_atlas under a playing sprite and a GUI flip-book", function()
            msg.post("/gui#gui", "sweep_flip")
            frames(2)
            sprite.play_flipbook("#sprite", "once")
            resource.set_atlas(atlas, resource.get_atlas(atlas))
            return all(draws(), sprite_plays())
        end},
        {"recreate: set_atlas under a tile map", function()
            resource.set_atlas(tiles, {texture = tiles_texture, geometries = {quad(0, 32), quad(32, 32)},
                animations = {{id = "tile", width = 32, height = 32, frames = {1, 2}}}})
            return draws()
        end},
        {"recreate: set_texture under a sprite", function()
            local info = resource.get_atlas(atlas)
            local pixels = buffer.create(4, {{name = hash("rgba"), type = buffer.VALUE_TYPE_UINT8, count = 4}})
            resource.set_texture(info.texture, {type = graphics.TEXTURE_TYPE_2D, format = graphics.TEXTURE_FORMAT_RGBA,
                width = 2, height = 2, x = 0, y = 0}, pixels)
            return all(draws(), sprite_plays())
        end},
        {"recreate: set_texture under a tile map", function()
            local pixels = buffer.create(4, {{name = hash("rgba"), type = buffer.VALUE_TYPE_UINT8, count = 4}})
            resource.set_texture(tiles_texture, {type = graphics.TEXTURE_TYPE_2D, format = graphics.TEXTURE_FORMAT_RGBA,
                width = 2, height = 2, x = 0, y = 0}, pixels)
            return draws()
        end},
        {"recreate: set_atlas under a playing particle effect", function()
            particlefx.play("#trail")
            frames(2)
            resource.set_atlas("/images/demo.texturesetc", resource.get_atlas("/images/demo.texturesetc"))
            local r = draws()
            particlefx.stop("#trail")
            return r
        end},
        {"recreate: set_buffer under a mesh", function()
            -- Another element count than the mesh's: the resource takes a copy.
            resource.set_buffer(vertices, buffer.create(7, {{name = hash("position"), type = buffer.VALUE_TYPE_FLOAT32, count = 3}}))
            return draws()
        end},
        {"recreate: set_sound under a playing sound", function()
            local done
            sound.play("#bell", {gain = 0}, function() done = true end)
            frames(2)
            local bytes = buffer.get_bytes(resource.load("/sounds/bell.oggc"), "data")
            resource.set_sound(sound_data, bytes)
            return all(until_true("the sound never ended", 1200, function() return done end), sound_plays())
        end},
        {"recreate: resource.set of a font under a label", function()
            resource.set(font, resource.load("/text/report.fontc"))
            return label_draws()
        end},
        -- hot reload while drawn or played
        {"reload: atlas under a sprite and a GUI box", reloaded("/sweep/once.texturesetc", sprite_plays)},
        {"reload: tile source under a tile map", reloaded("/images/ground_tiles.texturesetc", draws)},
        {"reload: texture under a tile map", reloaded("/images/ground.texturec", draws)},
        {"reload: font under a label", reloaded("/text/report.fontc", label_draws)},
        {"reload: font under GUI text", reloaded("/gui/hud.fontc", draws)},
        {"reload: sprite material", reloaded("/builtins/materials/sprite.materialc", sprite_plays)},
        {"reload: sound data under a sound", reloaded("/sounds/bell.oggc", sound_plays)},
        {"reload: buffer under a mesh", reloaded("/main/crate.bufferc", draws)},
        {"reload: mesh resource of a mesh", reloaded("/main/crate.meshc", draws)},
        {"reload: skeletal scene under a spine model and a GUI spine node", reloaded("/crane/crane.spinescenec", spine_plays)},
        {"reload: particle effect while it plays", function()
            particlefx.play("#trail")
            return reloaded("/main/trail.particlefxc", draws)()
        end},
        {"reload: model's rig scene", reloaded("/main/arm.rigscenec", draws)},
        {"reload: model's material", reloaded("/main/arm.materialc", draws)},
        {"reload: atlas under a particle effect", function()
            particlefx.play("#trail")
            local r = reloaded("/images/demo.texturesetc", draws)()
            particlefx.stop("#trail")
            return r
        end},
        -- proxy messages in one frame
        {"proxy: load, unload, load", proxy_order({"load", "unload", "load"}, {"proxy_loaded", "proxy_unloaded", "proxy_loaded"})},
        {"proxy: load, unload, async_load", proxy_order({"load", "unload", "async_load"}, {"proxy_loaded", "proxy_unloaded", "proxy_loaded"})},
        {"proxy: async_load, unload", proxy_order({"async_load", "unload"}, {}, 30)},
        {"proxy: unload before loaded", proxy_order({"unload"}, {}, 10)},
        {"proxy: enable before loaded, then load and enable", proxy_order({"enable", "load", "enable"}, {"proxy_loaded"})},
        {"proxy: a second load while one is pending", proxy_order({"async_load", "load", "async_load"}, {"proxy_loaded"}, 30)},
        {"proxy: load, unload in one frame", proxy_order({"load", "unload"}, {"proxy_loaded", "proxy_unloaded"})},
    }
end

-- Runs every row; returns the number of failures.
function M.run(self)
    listening = true
    local failures = 0
    local started = socket.gettime()
    local table_rows = rows(self)
    for _, row in ipairs(table_rows) do
        heard = {}
        local ok, result = pcall(row[2])
        if not ok then result = "raised " .. tostring(result) end
        if result ~= true then
            failures = failures + 1
            print(string.format("STATE FAILED: %s: %s", row[1], tostring(result)))
        else
            print("STATE HELD: " .. row[1])
        end
    end
    listening = false
    print(string.format("STATE: %d rows, %d failed, %.1f s", #table_rows, failures, socket.gettime() - started))
    return failures
end

return M
