-- A table as text with its keys sorted, numbered keys included:
-- {1=a, 2=b, k={x=1}}.
local function describe(v)
    if type(v) ~= "table" then return tostring(v) end
    local keys = {}
    for k in pairs(v) do keys[#keys + 1] = k end
    table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
    local parts = {}
    for _, k in ipairs(keys) do parts[#parts + 1] = tostring(k) .. "=" .. describe(v[k]) end
    return "{" .. table.concat(parts, ", ") .. "}"
end

return describe
