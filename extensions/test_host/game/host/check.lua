-- Checks for extension test games: each failure prints one line; finish()
-- ends the game with code 0 when every check held, else 1. Settings come
-- from "--config=test.KEY=VALUE" arguments.
local M = {}

local failures = 0

function M.setting(key, default)
    return sys.get_config_string("test." .. key, default)
end

function M.number(key, default)
    return sys.get_config_number("test." .. key, default)
end

local function describe(v)
    if type(v) ~= "table" then
        return tostring(v)
    end
    local keys = {}
    for k in pairs(v) do keys[#keys + 1] = tostring(k) end
    table.sort(keys)
    local parts = {}
    for _, k in ipairs(keys) do parts[#parts + 1] = k .. "=" .. describe(v[k]) end
    return "{" .. table.concat(parts, ", ") .. "}"
end
M.describe = describe

function M.fail(text)
    failures = failures + 1
    print("CHECK FAILED: " .. text)
end

function M.equal(actual, expected, what)
    if actual ~= expected then
        M.fail(string.format("%s: expected %s, got %s", what, describe(expected), describe(actual)))
    end
end

function M.truthy(value, what)
    if not value then
        M.fail(what)
    end
end

function M.finish()
    print(failures == 0 and "TEST PASSED" or string.format("TEST FAILED (%d checks)", failures))
    sys.exit(failures == 0 and 0 or 1)
end

-- Ends the game with code 2 once the time is up.
function M.deadline(seconds)
    M.deadline_at = socket.gettime() + seconds
end

function M.check_deadline()
    if M.deadline_at and socket.gettime() > M.deadline_at then
        print("TEST TIMED OUT")
        sys.exit(2)
    end
end

return M
