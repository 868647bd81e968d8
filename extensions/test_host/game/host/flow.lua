-- Runs a test as a coroutine stepped by update: await() starts a call with
-- a callback and waits (a bounded number of frames) for its answer.
local check = require("host.check")

local M = {}

local co

function M.start(self, body)
    co = coroutine.create(function() body(self) check.finish() end)
end

function M.update()
    check.check_deadline()
    if co and coroutine.status(co) ~= "dead" then
        local ok, err = coroutine.resume(co)
        if not ok then
            check.fail("test body: " .. tostring(err))
            check.finish()
        end
    end
end

function M.frames(n)
    for _ = 1, n do coroutine.yield() end
end

-- start(callback) makes the call; returns the callback's arguments after
-- self, or nothing when no answer came within the frames. The answer never
-- comes during the call itself.
function M.await(start, what, frames)
    local got
    start(function(self, ...) got = {n = select("#", ...), self = self, ...} end)
    check.equal(got, nil, what .. ": answered during the call")
    for _ = 1, frames or 300 do
        if got then break end
        coroutine.yield()
    end
    if not got then
        check.fail(what .. ": no answer")
        return
    end
    return unpack(got, 1, got.n)
end

-- Lua error text of f(...), nil when it does not raise.
function M.error_of(f, ...)
    local ok, err = pcall(f, ...)
    if ok then return nil end
    return err
end

return M
