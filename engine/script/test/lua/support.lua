-- Assertions shared by the Lua test scripts. Each raises an error naming
-- the caller's line when it fails.

local function fail(message, level)
    error(message, (level or 2) + 1)
end

function expect_eq(expected, actual, what)
    if expected ~= actual then
        fail(string.format("%sexpected %s, got %s", what and (what .. ": ") or "", tostring(expected), tostring(actual)))
    end
end

function expect_true(value, what)
    if not value then
        fail((what or "value") .. " is not true")
    end
end

function expect_near(expected, actual, eps, what)
    eps = eps or 1e-5
    if type(actual) ~= "number" or math.abs(expected - actual) > eps then
        fail(string.format("%sexpected %.9g, got %s", what and (what .. ": ") or "", expected, tostring(actual)))
    end
end

-- The components of a vmath value as a table; a matrix4 gives its rows one
-- after another.
function components(value)
    local t = {}
    if types.is_matrix4(value) then
        for r = 0, 3 do for c = 0, 3 do t[#t + 1] = value["m" .. r .. c] end end
    elseif types.is_vector(value) then
        for i = 1, #value do t[i] = value[i] end
    else
        local n = types.is_vector3(value) and 3 or 4
        local names = {"x", "y", "z", "w"}
        for i = 1, n do t[i] = value[names[i]] end
    end
    return t
end

-- Compares the components of a vmath value with a table of numbers.
function expect_components(expected, value, eps)
    eps = eps or 1e-5
    local actual = components(value)
    if #actual ~= #expected then
        fail(string.format("expected %d components, got %d in %s", #expected, #actual, tostring(value)))
    end
    for i, e in ipairs(expected) do
        local a = actual[i]
        if not (math.abs(e - a) <= eps) then
            fail(string.format("component %d: expected %.9g, got %.9g in %s", i, e, a, tostring(value)))
        end
    end
end

function is_nan(x)
    return x ~= x
end

-- Calls fn and expects it to raise an error whose text contains text.
function expect_error(text, fn, ...)
    local ok, err = pcall(fn, ...)
    if ok then
        fail("no error, expected: " .. text)
    end
    if not string.find(tostring(err), text, 1, true) then
        fail("error '" .. tostring(err) .. "' does not contain '" .. text .. "'")
    end
end
