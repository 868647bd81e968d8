-- The cost of large arguments: every function of every module called with
-- a string of words and a table of numbers of the run's size
-- (sweep.cost_size, in bytes; the table holds one entry per 8 bytes). Each
-- function's calls and the frames after them lie between two calls of the
-- marker, so that a counter of work outside the program (cost.py under
-- callgrind) reads what each function cost, the frames' deferred work
-- (layout, drawing) included. A few frames without a call first give what
-- a frame costs alone.
local sweep = require("sweep.sweep")

local M = {}

-- The call the counter cuts the run at; the cases never make it.
M.MARKER = "sys.get_engine_info"
local marker = sys.get_engine_info

M.IDLE_FRAMES = 8

-- Arguments that take a large one to the work it sizes: the fixture's
-- label (it wraps its lines) and its text, a font's metrics wrapped in a
-- narrow column.
local OWN = {
    ["go.set"] = function() return {msg.url(nil, "/fixture", "label"), "text", "text"} end,
    ["resource.get_text_metrics"] = function() return {"/text/report.fontc", "text", {width = 100, line_break = true}} end,
}

function M.plausible(fallback)
    return function(module, name)
        local own = OWN[module .. "." .. name]
        if own then return own() end
        return fallback(module, name)
    end
end

local function words(size)
    local word = "word "
    return string.rep(word, math.floor(size / #word))
end

local function numbers(size)
    local t = {}
    for i = 1, math.floor(size / 8) do t[i] = i end
    return t
end

-- Runs the cases of the context's modules (context.only, context.skip as
-- for the sweep), each position of a function given each large value
-- around context.plausible arguments, context.after after each call. The
-- cases of one function lie between two markers: a case that returned is
-- given a frame (through context.yield) for what it left for the frame to
-- do, one that raised none. Prints "COST CASE NAME FRAMES" for each
-- stretch between two markers ("idle" for a frame alone).
function M.run(context)
    local large = {words(context.size), numbers(context.size)}
    for _ = 1, M.IDLE_FRAMES do
        marker()
        context.yield()
        print("COST CASE idle 1")
    end
    -- In the same order every run: both runs' stretches are compared in turn.
    local modules = sweep.modules(context)
    table.sort(modules, function(a, b) return a.path < b.path end)
    for _, m in ipairs(modules) do
        for _, name in ipairs(m.names) do
            local full = m.path .. "." .. name
            if full ~= M.MARKER and not sweep.excluded(m.path, name) then
                local f = m.table[name]
                local base = context.plausible(m.path, name) or {}
                local positions = #base + 1
                local frames = 0
                marker()
                for p = 1, positions do
                    for _, v in ipairs(large) do
                        local args = {}
                        for i = 1, positions do args[i] = base[i] end
                        args[p] = v
                        local ok, result = pcall(f, unpack(args, 1, positions))
                        if context.after then context.after(m.path, name, ok, result) end
                        if ok then
                            context.yield()
                            frames = frames + 1
                        end
                    end
                end
                print(string.format("COST CASE %s %d", full, frames))
            end
        end
    end
    -- What follows the last case is no case's.
    marker()
    print("COST CASE rest 0")
end

return M
