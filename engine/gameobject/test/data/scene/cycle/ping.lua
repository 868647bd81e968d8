-- Requires its partner lazily, inside a function: a require cycle.
local M = {}

function M.name()
    return "ping"
end

function M.partner()
    return require("cycle.pong").name()
end

return M
