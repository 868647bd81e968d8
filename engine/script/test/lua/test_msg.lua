-- msg.url: the forms, resolution against the running instance and errors.
-- The runner's instance is test_socket:/test#script and resolves relative
-- paths by prefixing "/".

local function same_url(a, b)
    return a.socket == b.socket and a.path == b.path and a.fragment == b.fragment
end

function test_url_forms()
    local own = test_instance.current_url()
    expect_true(same_url(own, msg.url()), "no argument")
    expect_true(same_url(own, msg.url(nil)), "nil")
    expect_true(same_url(own, msg.url("#")), "#")
    expect_true(same_url(own, msg.url(nil, nil, nil)), "three nils")

    local dot = msg.url(".")
    expect_eq(own.socket, dot.socket)
    expect_eq(own.path, dot.path)
    expect_eq(nil, dot.fragment)

    local frag = msg.url("#sprite")
    expect_eq(own.path, frag.path)
    expect_eq(hash("sprite"), frag.fragment)

    local relative = msg.url("other#c")
    expect_eq(own.socket, relative.socket)
    expect_eq(hash("/other"), relative.path)
    expect_eq(hash("c"), relative.fragment)

    local by_hash = msg.url(hash("/go"))
    expect_eq(own.socket, by_hash.socket)
    expect_eq(hash("/go"), by_hash.path)
    expect_eq(nil, by_hash.fragment)

    local full = msg.url("main:/level/go#comp")
    expect_eq(hash("main"), full.socket)
    expect_eq(hash("/level/go"), full.path)
    expect_eq(hash("comp"), full.fragment)

    -- a socket with a relative path hashes the path as written
    expect_eq(hash("go"), msg.url("main:go").path)
    expect_eq(nil, msg.url("main:").path)

    local three = msg.url("main", "/a", "b")
    expect_eq(hash("main"), three.socket)
    expect_eq(hash("/a"), three.path)
    expect_eq(hash("b"), three.fragment)
    local relative_three = msg.url(nil, "a", nil)
    expect_eq(own.socket, relative_three.socket)
    expect_eq(hash("/a"), relative_three.path)
    expect_eq(nil, relative_three.fragment)
    expect_eq(own.path, msg.url(nil, "", nil).path)
    expect_eq(nil, msg.url("main", nil, nil).path)
    expect_eq(hash("x"), msg.url(hash("s"), hash("p"), hash("x")).fragment)
end

function test_url_without_instance()
    local self = test_instance.get()
    test_instance.set(nil)
    local url = msg.url()
    expect_eq(nil, url.socket)
    expect_eq(nil, url.path)
    expect_eq(nil, url.fragment)
    test_instance.set(self)
end

function test_fully_qualified_text_needs_no_instance()
    local self = test_instance.get()
    local calls = 0
    test_instance.set(setmetatable({}, {__get_url = function()
        calls = calls + 1
        return msg.url("x:/y")
    end}))
    local url = msg.url("main:/go#c")
    local calls_after_full = calls
    local relative = msg.url("#c")
    test_instance.set(self)
    expect_eq(0, calls_after_full)
    expect_eq(1, calls)
    expect_eq(hash("main"), url.socket)
    expect_eq(hash("x"), relative.socket)
end

function test_url_errors()
    local cases = {
        {"Could not parse 'a:b:c' because the URL is invalid (should be [socket:][path][#fragment]).", function() msg.url("a:b:c") end},
        {"Could not parse '" .. string.rep("s", 64) .. ":/a' because the URL is invalid", function() msg.url(string.rep("s", 64) .. ":/a") end},
        {"Only msg.url(), msg.url(\"[socket:][path][#fragment]\") or msg.url(socket, path, fragment) is supported.", function() msg.url("a", "b") end},
        {"Only msg.url()", function() msg.url(1, 2, 3, 4) end},
        {"Can't resolve id with specified socket and fragment.", function() msg.url("main", nil, "frag") end},
        {"The socket 'a#b' name is invalid.", function() msg.url("a#b", "/p", nil) end},
        {"bad argument #1", function() msg.url({}) end},
        {"bad argument #2", function() msg.url("main", {}, nil) end},
    }
    for _, c in ipairs(cases) do
        expect_error(c[1], c[2])
    end
    local url = msg.url("main:/go")
    expect_error("msg.url only has fields socket, path, fragment.", function() return url.other end)
    expect_error("msg.url only has fields socket, path, fragment.", function() url.other = 1 end)
    expect_error("Invalid type for path, must be hash, string or nil.", function() url.path = {} end)
    expect_error("Invalid type for socket, must be number, string or nil.", function() url.socket = {} end)
end

function test_url_fields_and_text()
    local url = msg.url("main:/go#c")
    url.fragment = nil
    url.path = "/other"
    url.socket = hash("s2")
    expect_eq(hash("/other"), url.path)
    expect_eq(nil, url.fragment)
    expect_eq(hash("s2"), url.socket)
    expect_true(url == msg.url("s2:/other"))
    expect_true(url ~= msg.url("s2:/other#x"))

    -- reverse hashing is off here: every part shows its decimal hash
    local text = msg.url("main:/go#c")
    expect_true(string.find(tostring(text), "^url: %[<unknown:%d+>:<unknown:%d+>#<unknown:%d+>%]$"), tostring(text))
    expect_true(string.find("to " .. text, "^to %[<unknown:%d+>:<unknown:%d+>#<unknown:%d+>%]$"), "to " .. text)
    expect_error("bad argument #1", function() return text .. "x" end)
end

function test_post_argument_errors()
    expect_error("The receiver shouldn't be `nil`", msg.post, nil, "id")
    expect_error("bad argument #2", msg.post, "main:/go", {})
end
