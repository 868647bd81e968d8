local M = {}
function M.clear() render.clear({[graphics.BUFFER_TYPE_COLOR0_BIT] = vmath.vector4()}) end
return M
