-- Straight-line motion along x.
local M = {}

function M.advance(position, speed, dt)
    return position + vmath.vector3(speed * dt, 0, 0)
end

return M
