local M = {}

function M.name()
    return "pong"
end

function M.partner()
    return require("cycle.ping").name()
end

return M
