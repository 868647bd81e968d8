-- The sweep over state: what holds a resource while a script releases or
-- replaces it, and the order of proxy messages in one frame. One row per
-- sequence: what it does to which resource while which component draws or
-- plays it, and what must follow (the call raises, or the owed message
-- arrives; under ASan nothing reads freed memory). Rows run one after
-- another in the sweep's coroutine; each answers true or what went wrong.
local M = {}

local heard = {}
local said = {}
local listening = false
local drawing = false

function M.on_message(message_id, message)
    if message_id == hash("sweep_drawing") then drawing = true end
    if listening then
        heard[#heard + 1] = message_id
        said[tostring(message_id)] = message
    end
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

-- 'check' run while the particle effect plays.
local function trail_plays(check)
    return function()
        particlefx.play("#trail")
        local r = check()
        particlefx.stop("#trail")
        return r
    end
end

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

-- A file resource replaced with its own bytes under its users.
local function replaced(path, works)
    return function()
        resource.set(path, resource.load(path))
        return works()
    end
end

-- A material reloaded, then replaced with its own bytes, under its users.
local function material_replaced(path, works)
    return function()
        return all(reloaded(path, works)(), replaced(path, works)())
    end
end

local function quad(x, size)
    return {vertices = {0, 0, size, 0, size, size, 0, size}, uvs = {x, 0, x + size, 0, x + size, size, x, size},
            indices = {0, 1, 2, 0, 2, 3}}
end

local RGBA_2D = {type = graphics.TEXTURE_TYPE_2D, format = graphics.TEXTURE_FORMAT_RGBA}

local function texture_params(width, height, extra)
    local t = {width = width, height = height}
    for k, v in pairs(RGBA_2D) do t[k] = v end
    for k, v in pairs(extra or {}) do t[k] = v end
    return t
end

-- An atlas over 'texture' of 32-pixel frames side by side; its animation
-- "once" plays the frames in 'frames' once.
local function atlas_of(texture, width, frames)
    local geometries = {}
    for x = 0, width - 32, 32 do geometries[#geometries + 1] = quad(x, 32) end
    return {texture = texture, geometries = geometries,
            animations = {{id = "once", width = 32, height = 32, frames = frames, playback = go.PLAYBACK_ONCE_FORWARD}}}
end

-- A texture 'width' by 32 and an atlas over it, both made by this script
-- under paths of their own.
local made_count = 0
local function made_atlas(width, frames)
    made_count = made_count + 1
    local path = "/sweep/state_made" .. made_count
    local texture = resource.create_texture(path .. ".texturec", texture_params(width, 32))
    return texture, resource.create_atlas(path .. ".texturesetc", atlas_of(texture, width, frames))
end

local function made_texture(width)
    made_count = made_count + 1
    return resource.create_texture("/sweep/state_made" .. made_count .. ".texturec", texture_params(width, width))
end

-- New pixels of another size for a texture that something draws.
local function set_pixels(texture, width, height)
    local pixels = buffer.create(width * height, {{name = hash("rgba"), type = buffer.VALUE_TYPE_UINT8, count = 4}})
    resource.set_texture(texture, texture_params(width, height), pixels)
end

-- Asks the GUI to show the texture named 'key' on a node of the state
-- sweep's and play its flip-book "once". The GUI answers that the node
-- shows it, then that the flip-book ended, or with the error its
-- gui.set_texture raised. Waits for the first answer, or for the end.
local function ask_gui_show(key, until_showing, cursor)
    heard = {}
    said = {}
    msg.post("/gui#gui", "sweep_show", {texture = key, animation = "once", cursor = cursor})
    local answer = until_showing and "sweep_showing" or "sweep_shown"
    return until_true("the GUI never answered", 120, function()
        return heard_count("sweep_show_refused") + heard_count(answer) > 0
    end)
end

local function show_refusal()
    local m = said[tostring(hash("sweep_show_refused"))]
    return m and tostring(m.error)
end

-- The GUI plays the flip-book to its end; 'after', when given, runs while
-- it plays.
local function gui_shows(key, after)
    local r = ask_gui_show(key, after ~= nil)
    if r ~= true then return r end
    local refusal = show_refusal()
    if refusal then return "refused: " .. refusal end
    if not after then return true end
    return all(after(), until_true("the GUI flip-book never ended", 240, function() return heard_count("sweep_shown") > 0 end))
end

-- The GUI's flip-book held at 'cursor'.
local function gui_holds(key, cursor)
    local r = ask_gui_show(key, true, cursor)
    local refusal = show_refusal()
    return r == true and refusal and ("refused: " .. refusal) or r
end

-- The sprite plays "once" held at 'cursor', or at the rate of 1 again.
local function sprite_holds(cursor)
    sprite.play_flipbook("#sprite", "once")
    go.set("#sprite", "cursor", cursor or 0)
    go.set("#sprite", "playback_rate", cursor and 0 or 1)
end

-- The GUI's set_texture of a name not in its scene raises.
local function gui_refuses(key)
    local r = ask_gui_show(key, true)
    if r ~= true then return r end
    local refusal = show_refusal()
    if not refusal then return "the GUI showed " .. tostring(key) end
    return refusal:find("is not specified in scene", 1, true) and true or ("raised " .. refusal)
end

local function gui_texts(text)
    heard = {}
    msg.post("/gui#gui", "sweep_text", {text = text})
    return until_true("the GUI never set its text", 60, function() return heard_count("sweep_texted") > 0 end)
end

-- A texture a script made, set as a component's first texture: released
-- once (the component keeps it), refused the second time, replaced with
-- pixels of another size while drawn. A component that had a texture of
-- its own gets it back; one without keeps the made one.
local function made_texture_under(url)
    return function()
        local had, own = pcall(go.get, url, "texture0")
        local made = made_texture(32)
        go.set(url, "texture0", made)
        local r = all(released(made), refused(made), draws())
        set_pixels(made, 64, 16)
        r = all(r, draws())
        if had then go.set(url, "texture0", own) end
        frames(2)
        return r
    end
end

-- The proxy back to unloaded and the heard messages cleared.
local function fresh_proxy()
    msg.post("#level", "unload")
    frames(4)
    heard = {}
end

-- The proxy loaded and enabled: its proxy_loaded arrived.
local function loaded_proxy()
    fresh_proxy()
    msg.post("#level", "load")
    msg.post("#level", "enable")
    return all(until_true("the proxy never answered its load", 120, function() return heard_count("proxy_loaded") > 0 end),
               draws())
end

-- The proxied collection runs a few frames, then its unload is answered.
local function proxy_unloads()
    frames(3)
    heard = {}
    msg.post("#level", "unload")
    return until_true("the proxy never answered its unload", 120, function() return heard_count("proxy_unloaded") > 0 end)
end

-- 'change' (replaced or reloaded) of the collection under its loaded,
-- enabled proxy; the proxy then unloads it, or is unloaded after a failure.
local function under_loaded_proxy(change)
    return function()
        local r = loaded_proxy()
        if r == true then r = change("/main/level.collectionc", proxy_unloads)() end
        if r ~= true then fresh_proxy() end
        return r
    end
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
        {"release: texture under a model", function()
            go.set("#model", "texture0", hash("/images/crate.texturec"))
            return refused_thrice("/images/crate.texturec", draws)()
        end},
        {"release: skeletal scene under a spine model and a GUI spine node", refused_thrice(scene, spine_plays)},
        {"release: collection of a proxy", refused_thrice("/main/level.collectionc", draws)},
        {"release: file atlas under a playing particle effect", trail_plays(refused_thrice("/images/demo.texturesetc", draws))},
        {"release: label material under a label", refused_thrice("/builtins/fonts/label.materialc", label_draws)},
        {"release: GUI material under GUI boxes and a flip-book", refused_thrice("/builtins/materials/gui.materialc",
                                                                                function() return gui_shows("once") end)},
        {"release: particle material under a playing effect", trail_plays(refused_thrice("/builtins/materials/particle.materialc", draws))},
        {"release: model's material under the model", refused_thrice("/main/arm.materialc", draws)},
        -- release of what a script made, twice, while its user keeps it
        {"release twice: made texture and atlas under a sprite", function()
            local tex, made = made_atlas(32, {1, 1})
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
        {"release twice: made texture under a model, then set_texture", made_texture_under("#model")},
        {"release twice: made texture under a mesh, then set_texture", made_texture_under("#mesh")},
        {"release twice: made atlas and texture under a GUI flip-book", function()
            local tex, made = made_atlas(64, {1, 2})
            go.set("/gui#gui", "textures", made, {key = "state_release"})
            return all(gui_shows("state_release"), released(made), refused(made), released(tex), refused(tex),
                       gui_shows("state_release"))
        end},
        {"release: made atlas replaced under its GUI name after its release", function()
            local _, first = made_atlas(64, {1, 2})
            local _, second = made_atlas(32, {1})
            go.set("/gui#gui", "textures", first, {key = "state_swap"})
            local r = all(gui_shows("state_swap"), released(first))
            go.set("/gui#gui", "textures", second, {key = "state_swap"})
            return all(r, gui_shows("state_swap"), released(second), refused(second), refused(first), draws())
        end},
        {"release: gui.delete_texture of a released made atlas a node plays", function()
            local _, made = made_atlas(64, {1, 2})
            go.set("/gui#gui", "textures", made, {key = "state_delete"})
            local r = all(gui_holds("state_delete", 0.5), released(made))
            heard = {}
            said = {}
            msg.post("/gui#gui", "sweep_delete_texture", {texture = "state_delete"})
            r = all(r, until_true("the GUI never deleted its texture", 60, function() return heard_count("sweep_deleted_texture") > 0 end))
            local m = said[tostring(hash("sweep_deleted_texture"))]
            if r == true and m and m.error ~= "" then r = "raised " .. m.error end
            return all(r, draws(), refused(made), gui_refuses("state_delete"))
        end},
        {"release twice: made atlas and texture under a tile map", function()
            local tex, made = made_atlas(64, {1, 2})
            go.set("#tilemap", "tile_source", made)
            local r = all(released(made), refused(made), released(tex), refused(tex), draws())
            go.set("#tilemap", "tile_source", tiles)
            frames(2)
            return r
        end},
        -- a made resource a GUI was not given
        {"gui.set_texture of a made atlas the GUI was not given", function()
            local tex, made = made_atlas(32, {1})
            return all(gui_refuses(made), released(made), released(tex))
        end},
        -- recreates while drawn or played
        {"recreate: set_atlas of a made atlas under a playing GUI flip-book", function()
            local tex, made = made_atlas(64, {1, 2})
            go.set("/gui#gui", "textures", made, {key = "state_atlas"})
            released(made)
            return gui_shows("state_atlas", function()
                resource.set_atlas(made, atlas_of(tex, 64, {2, 1, 2}))
                return draws()
            end)
        end},
        {"recreate: set_texture of a made texture under a playing GUI flip-book", function()
            local tex, made = made_atlas(64, {1, 2})
            go.set("/gui#gui", "textures", made, {key = "state_texture"})
            released(made)
            released(tex)
            return gui_shows("state_texture", function()
                set_pixels(tex, 128, 64)
                return draws()
            end)
        end},
        {"recreate: set_atlas and set_texture of a made atlas under a tile map", function()
            local tex, made = made_atlas(64, {1, 2})
            go.set("#tilemap", "tile_source", made)
            released(made)
            released(tex)
            local r = draws()
            set_pixels(tex, 128, 32)
            r = all(r, draws())
            resource.set_atlas(made, atlas_of(tex, 128, {4, 3}))
            r = all(r, draws())
            -- The map's cells name the second tile; the atlas has one.
            resource.set_atlas(made, atlas_of(tex, 32, {1}))
            r = all(r, draws())
            go.set("#tilemap", "tile_source", tiles)
            frames(2)
            return r
        end},
        {"recreate: set_atlas shrinks a made atlas under a sprite and a GUI flip-book held on a last frame", function()
            local tex, made = made_atlas(128, {1, 2, 3, 4})
            go.set("#sprite", "image", made)
            go.set("/gui#gui", "textures", made, {key = "state_shrink"})
            sprite_holds(0.99)
            local r = gui_holds("state_shrink", 0.99)
            resource.set_atlas(made, atlas_of(tex, 32, {1}))
            r = all(r, draws())
            sprite_holds()
            r = all(r, sprite_plays(), gui_shows("state_shrink"))
            go.set("#sprite", "image", atlas)
            frames(2)
            return r
        end},
        {"recreate: set_atlas drops the animation a sprite and a GUI flip-book play", function()
            local tex, made = made_atlas(64, {1, 2})
            go.set("#sprite", "image", made)
            go.set("/gui#gui", "textures", made, {key = "state_drop"})
            sprite_holds(0.5)
            local r = gui_holds("state_drop", 0.5)
            local other = atlas_of(tex, 64, {2})
            other.animations[1].id = "other"
            resource.set_atlas(made, other)
            r = all(r, draws())
            resource.set_atlas(made, atlas_of(tex, 64, {2, 1}))
            sprite_holds()
            r = all(r, sprite_plays(), gui_shows("state_drop"))
            go.set("#sprite", "image", atlas)
            frames(2)
            return r
        end},
        {"recreate: set_atlas onto another texture, freeing the first, under a sprite, a GUI flip-book and a tile map", function()
            local first, made = made_atlas(64, {1, 2})
            go.set("#sprite", "image", made)
            go.set("#tilemap", "tile_source", made)
            go.set("/gui#gui", "textures", made, {key = "state_move"})
            sprite_holds(0.5)
            local r = gui_holds("state_move", 0.5)
            local second = made_texture(64)
            released(first)
            resource.set_atlas(made, atlas_of(second, 64, {2, 1}))
            r = all(r, refused(first), draws())
            released(second)
            sprite_holds()
            r = all(r, sprite_plays(), gui_shows("state_move"))
            go.set("#sprite", "image", atlas)
            go.set("#tilemap", "tile_source", tiles)
            frames(2)
            return r
        end},
        {"recreate: set_texture of a GUI's own texture (gui.new_texture), whose release is refused", function()
            heard = {}
            msg.post("/gui#gui", "sweep_new_texture", {texture = "state_own", size = 8})
            local r = until_true("the GUI never made its texture", 60, function() return heard_count("sweep_new_texture_done") > 0 end)
            if r ~= true then return r end
            local own = go.get("/gui#gui", "textures", {key = "state_own"})
            r = all(refused(own), refused(own), draws())
            set_pixels(own, 32, 16)
            return all(r, draws())
        end},
        {"recreate: set_atlas and set_texture of a skeletal scene's atlas under a spine model and a GUI spine node", function()
            local path = "/crane/crane.texturesetc"
            local info = resource.get_atlas(path)
            resource.set_atlas(path, info)
            local r = all(draws(), spine_plays())
            set_pixels(info.texture, 4, 4)
            return all(r, draws(), spine_plays())
        end},
        {"recreate: set_texture of a file texture under a model", function()
            go.set("#model", "texture0", hash("/images/crate.texturec"))
            set_pixels("/images/crate.texturec", 8, 8)
            return draws()
        end},
        {"recreate: resource.set of one font's bytes under another's GUI text and label", function()
            local hud, report = resource.load("/gui/hud.fontc"), resource.load("/text/report.fontc")
            local r = all(gui_texts("state sweep"), label_draws())
            resource.set("/gui/hud.fontc", report)
            resource.set(font, hud)
            r = all(r, draws(), gui_texts("state sweep again"), label_draws())
            resource.set("/gui/hud.fontc", hud)
            resource.set(font, report)
            return all(r, draws(), gui_texts("SWEEP"), label_draws())
        end},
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
        {"recreate: set_atlas under a playing particle effect", trail_plays(function()
            frames(2)
            resource.set_atlas("/images/demo.texturesetc", resource.get_atlas("/images/demo.texturesetc"))
            return draws()
        end)},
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
        {"recreate: resource.set of a mesh resource under its mesh", replaced("/main/crate.meshc", draws)},
        {"recreate: resource.set of the skeletal scenes under a spine model and a GUI spine node", function()
            return all(replaced("/crane/crane.spinescenec", spine_plays)(), replaced("/gui/crane.spinescenec", draws)())
        end},
        {"recreate: resource.set of a collection under its loaded, enabled proxy", under_loaded_proxy(replaced)},
        -- hot reload while drawn or played
        {"reload: texture under a model and a mesh", function()
            go.set("#model", "texture0", hash("/images/crate.texturec"))
            return reloaded("/images/crate.texturec", draws)()
        end},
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
        {"reload and resource.set: label material under a label", material_replaced("/builtins/fonts/label.materialc", label_draws)},
        {"reload and resource.set: GUI text material under GUI text", material_replaced("/builtins/fonts/text.materialc", function()
            return all(gui_texts("state material"), draws())
        end)},
        {"reload and resource.set: GUI material under GUI boxes and a flip-book", material_replaced("/builtins/materials/gui.materialc",
                                                                                                   function() return gui_shows("once") end)},
        {"reload and resource.set: sprite material under a sprite, a tile map and a mesh",
         material_replaced("/builtins/materials/sprite.materialc", sprite_plays)},
        {"reload: TTF file under a label and GUI text", reloaded("/fonts/DejaVuSans.ttf", function()
            return all(gui_texts("state TTF"), label_draws())
        end)},
        {"reload and resource.set: particle material under a playing effect",
         trail_plays(material_replaced("/builtins/materials/particle.materialc", draws))},
        {"reload: model's material", reloaded("/main/arm.materialc", draws)},
        {"reload: atlas under a particle effect", trail_plays(reloaded("/images/demo.texturesetc", draws))},
        {"reload: collection under its loaded, enabled proxy", under_loaded_proxy(reloaded)},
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

-- Runs every row once the render script draws each frame (its own sweep
-- is done); returns the number of failures.
function M.run(self)
    msg.post("@render:", "sweep_draw")
    if until_true(nil, 1200, function() return drawing end) ~= true then
        print("STATE FAILED: the render script never drew")
        return 1
    end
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
