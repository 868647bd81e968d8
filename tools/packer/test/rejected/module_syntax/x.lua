-- expect: rejected/module_syntax/x.lua:3: unexpected symbol near '\)'
local M = {}
M.add = function(a, b) return a + ) end
return M
