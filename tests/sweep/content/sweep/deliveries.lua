-- Every message a component or the engine owes a script reaches its
-- callback or on_message with its fields. One row per message.
local M = {}

local heard = {}
-- Messages are kept only while the rows run: what the sweep's own calls
-- bring would otherwise pile up across its passes.
local listening = false

function M.on_message(message_id, message, sender)
    if listening then
        heard[#heard + 1] = {id = message_id, message = message, sender = sender}
    end
end

local function heard_of(id)
    for _, h in ipairs(heard) do
        if h.id == hash(id) then return h.message end
    end
end

-- Each row starts something and gives back a check that answers nil while
-- waiting, true when it arrived as it should, or a text saying what is wrong.
local ROWS = {
    {"sprite animation_done to the callback", function()
        local got
        sprite.play_flipbook("#sprite", "once", function(self, id, message) got = {id = id, message = message} end)
        return function()
            if not got then return nil end
            if got.id ~= hash("animation_done") then return "message " .. tostring(got.id) end
            return got.message.id == hash("once") or "id " .. tostring(got.message.id)
        end
    end},
    {"sprite animation_done to on_message", function()
        sprite.play_flipbook("#sprite", "once")
        return function()
            local m = heard_of("animation_done")
            if not m then return nil end
            return (m.id == hash("once") and m.current_tile ~= nil) or "fields " .. tostring(m.id)
        end
    end},
    {"model_animation_done to the callback", function()
        local got
        model.play_anim("#model", "wave", go.PLAYBACK_ONCE_FORWARD, {playback_rate = 8},
                        function(self, id, message) got = {id = id, message = message} end)
        return function()
            if not got then return nil end
            if got.id ~= hash("model_animation_done") then return "message " .. tostring(got.id) end
            return got.message.animation_id == hash("wave") or "animation_id " .. tostring(got.message.animation_id)
        end
    end},
    {"spine_animation_done to the callback", function()
        local got
        spine.play_anim("#spinemodel", "swing", go.PLAYBACK_ONCE_FORWARD, {playback_rate = 8},
                        function(self, id, message) if id == hash("spine_animation_done") then got = message end end)
        return function()
            if not got then return nil end
            return got.animation_id == hash("swing") or "animation_id " .. tostring(got.animation_id)
        end
    end},
    {"particle-effect states to the callback", function()
        local states = {}
        particlefx.play("#trail", function(self, id, emitter, state) states[#states + 1] = state end)
        return function()
            if #states == 0 then return nil end
            return states[1] == particlefx.EMITTER_STATE_SLEEPING or states[1] == particlefx.EMITTER_STATE_PRESPAWN or
                   states[1] == particlefx.EMITTER_STATE_SPAWNING or "first state " .. tostring(states[1])
        end
    end},
    {"sound_done to the callback", function()
        local got
        sound.play("#bell", {gain = 0}, function(self, id, message) got = {id = id, message = message} end)
        return function()
            if not got then return nil end
            if got.id ~= hash("sound_done") and got.id ~= hash("sound_stopped") then return "message " .. tostring(got.id) end
            return got.message.play_id ~= nil or "no play_id"
        end
    end},
    {"proxy_loaded to on_message", function()
        -- The sweep's own posts may have left the level loaded: unload it
        -- first, then load it and wait for the news of this load.
        msg.post("#level", "unload")
        local polls, from = 0, nil
        return function()
            polls = polls + 1
            if polls == 3 then
                from = #heard
                msg.post("#level", "load")
            end
            if not from then return nil end
            for i = from + 1, #heard do
                if heard[i].id == hash("proxy_loaded") then
                    msg.post("#level", "unload")
                    return true
                end
            end
            return nil
        end
    end},
    {"factory load to the callback", function()
        local got
        factory.load("#sparks", function(self, url, result) got = {url = url, result = result} end)
        return function()
            if not got then return nil end
            return got.result == true or "result " .. tostring(got.result)
        end
    end},
    {"collection factory load to the callback", function()
        local got
        collectionfactory.load("#crates", function(self, url, result) got = {url = url, result = result} end)
        return function()
            if not got then return nil end
            return got.result == true or "result " .. tostring(got.result)
        end
    end},
    {"go.animate completion to the callback", function()
        local got
        go.animate(".", "euler.z", go.PLAYBACK_ONCE_FORWARD, 1, go.EASING_LINEAR, 0.05, 0,
                   function(self, url, property) got = property end)
        return function()
            if not got then return nil end
            return got == hash("euler.z") or "property " .. tostring(got)
        end
    end},
    {"timer to the callback", function()
        local got
        timer.delay(0.01, false, function(self, handle, elapsed) got = elapsed end)
        return function()
            if not got then return nil end
            return got > 0 or "elapsed " .. tostring(got)
        end
    end},
}

-- Runs the rows one after another inside the sweep's coroutine; returns
-- the number of failures.
function M.run(self)
    listening = true
    local failures = 0
    for _, row in ipairs(ROWS) do
        heard = {}
        local check = row[2]()
        local result
        for _ = 1, 600 do
            result = check()
            if result ~= nil then break end
            coroutine.yield()
        end
        if result ~= true then
            failures = failures + 1
            print(string.format("DELIVERY FAILED: %s: %s", row[1], result == nil and "nothing arrived" or tostring(result)))
        else
            print("DELIVERED: " .. row[1])
        end
    end
    return failures
end

return M
