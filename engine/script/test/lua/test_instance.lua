-- The instance protocol, per-instance values, stored callbacks and URL values.

function test_current_instance_queries()
    local self = test_instance.get()
    local url = test_instance.current_url()
    expect_true(types.is_url(url))
    expect_eq(hash("test_socket"), url.socket)
    expect_eq(hash("/test"), url.path)
    expect_eq(hash("script"), url.fragment)
    expect_eq(test_instance.id(self), test_instance.resolve_path(""))
    expect_eq(hash("/other"), test_instance.resolve_path("other"))
    expect_eq(hash("/abs"), test_instance.resolve_path("/abs"))
    expect_true(test_instance.is_valid())
    test_instance.set_valid(self, false)
    expect_true(not test_instance.is_valid())
    test_instance.set_valid(self, true)
end

function test_without_instance()
    local self = test_instance.get()
    test_instance.set(nil)
    expect_eq(nil, test_instance.current_url())
    expect_eq(nil, test_instance.resolve_path("x"))
    expect_true(not test_instance.is_valid())
    expect_eq(false, test_instance.set_value("k", 1))
    expect_eq(nil, test_instance.get_value("k"))
    expect_eq(-2, test_instance.ref({}))
    expect_eq(nil, test_instance.resolve(1))
    test_instance.unref(1)
    -- a plain value without a metatable is no instance either
    test_instance.set({})
    expect_true(not test_instance.is_valid())
    expect_eq(nil, test_instance.current_url())
    test_instance.set(self)
end

function test_instance_context_values()
    expect_true(test_instance.set_value("k", 5))
    expect_eq(5, test_instance.get_value("k"))
    expect_eq(nil, test_instance.get_value("missing"))
    local t = {}
    local ref = test_instance.ref(t)
    expect_true(ref > 0)
    expect_true(rawequal(t, test_instance.resolve(ref)))
    test_instance.unref(ref)
    expect_true(not rawequal(t, test_instance.resolve(ref)))

    -- another instance has its own table
    local self = test_instance.get()
    local other = test_instance.new("/other")
    test_instance.set(other)
    expect_eq(nil, test_instance.get_value("k"))
    -- an instance whose context table reference is -2 has no table
    test_instance.delete(other)
    expect_eq(false, test_instance.set_value("k", 1))
    expect_eq(-2, test_instance.ref({}))
    test_instance.set(self)
    expect_eq(5, test_instance.get_value("k"))
end

function test_callback_invocation()
    local self = test_instance.get()
    local other = test_instance.new("/other")
    local received
    test_instance.set(other)
    local cb = test_callback.create(function(s, a, b)
        received = {s = s, a = a, b = b, current = test_instance.get()}
    end)
    test_instance.set(self)
    expect_true(cb ~= nil)
    expect_true(test_callback.is_valid(cb))
    expect_true(test_callback.invoke(cb, 1, "two"))
    -- self is the owner, which is also current while the function runs
    expect_true(rawequal(other, received.s))
    expect_true(rawequal(other, received.current))
    expect_eq(1, received.a)
    expect_eq("two", received.b)
    -- and the previous instance is back afterwards
    expect_true(rawequal(self, test_instance.get()))
    test_callback.destroy(cb)
    test_instance.delete(other)
end

function test_callback_owner_deleted()
    local self = test_instance.get()
    local owner = test_instance.new("/owner")
    local calls = 0
    test_instance.set(owner)
    local cb = test_callback.create(function() calls = calls + 1 end)
    test_instance.set(self)
    test_instance.delete(owner)
    expect_true(not test_callback.is_valid(cb))
    expect_true(not test_callback.invoke(cb))
    expect_eq(0, calls)
    test_callback.destroy(cb)
end

function test_callback_owner_replaced()
    local self = test_instance.get()
    local calls = {}
    local first = test_instance.new("/first")
    test_instance.set(first)
    local old = test_callback.create(function() calls[#calls + 1] = "old" end)
    local first_ref = test_instance.context_ref(first)
    test_instance.delete(first)

    -- the new owner gets the same context table reference and registers
    -- its own callback in the same slots
    local second = test_instance.new("/second")
    expect_eq(first_ref, test_instance.context_ref(second))
    test_instance.set(second)
    local new = test_callback.create(function() calls[#calls + 1] = "new" end)
    test_instance.set(self)

    expect_true(not test_callback.is_valid(old))
    expect_true(not test_callback.invoke(old))
    expect_true(test_callback.is_valid(new))
    expect_true(test_callback.invoke(new))
    expect_eq(1, #calls)
    expect_eq("new", calls[1])
    test_callback.destroy(old)
    test_callback.destroy(new)
    test_instance.delete(second)
end

function test_callback_invalid_owner_is_not_called()
    local self = test_instance.get()
    local owner = test_instance.new("/owner")
    local called = false
    test_instance.set(owner)
    local cb = test_callback.create(function() called = true end)
    test_instance.set(self)
    -- the owner reports itself no longer valid (its game object is gone)
    test_instance.set_valid(owner, false)
    expect_true(not test_callback.invoke(cb))
    expect_true(not called)
    expect_true(rawequal(self, test_instance.get()))
    test_callback.destroy(cb)
    test_instance.delete(owner)
end

function test_callback_created_in_coroutine_runs_on_main_thread()
    local cb
    local co = coroutine.create(function()
        cb = test_callback.create(function() expect_eq(nil, coroutine.running()) end)
    end)
    expect_true(coroutine.resume(co))
    expect_true(test_callback.invoke(cb))
    test_callback.destroy(cb)
end

function test_callback_errors()
    expect_error("function expected, got number", test_callback.create, 1)
    local cb = test_callback.create(function() error("boom") end)
    local seen
    local previous = debug.__error_handler
    debug.__error_handler = function(source, message, traceback) seen = {source, message, traceback} end
    local ok = test_callback.invoke(cb)
    debug.__error_handler = previous
    expect_eq(false, ok)
    expect_eq("lua", seen[1])
    expect_true(string.find(seen[2], "boom", 1, true) ~= nil, seen[2])
    expect_eq("stack traceback:\n", string.sub(seen[3], 1, 17))
    test_callback.destroy(cb)
    -- with no owner there is no callback
    test_instance.set(nil)
    expect_eq(nil, test_callback.create(function() end))
end

function test_url_fields()
    local url = test_instance.current_url()
    local copy = test_instance.current_url()
    expect_true(url == copy)
    expect_true(not rawequal(url, copy))
    url.path = "/a"
    expect_eq(hash("/a"), url.path)
    expect_true(url ~= copy)
    url.path = hash("/b")
    expect_eq(hash("/b"), url.path)
    url.path = nil
    expect_eq(nil, url.path)
    url.fragment = 7
    expect_eq(hash("7"), url.fragment)
    url.fragment = nil
    expect_eq(nil, url.fragment)
    url.socket = "some_socket"
    expect_eq(hash("some_socket"), url.socket)
    url.socket = hash("h")
    expect_eq(hash("h"), url.socket)
    url.socket = nil
    expect_eq(nil, url.socket)
    local fields = "msg.url only has fields socket, path, fragment."
    expect_error(fields, function() return url.other end)
    expect_error(fields, function() url.other = 1 end)
    expect_error("The socket 'a:b' name is invalid.", function() url.socket = "a:b" end)
    expect_error("Invalid type for socket, must be number, string or nil.", function() url.socket = {} end)
    expect_error("Invalid type for path, must be hash, string or nil.", function() url.path = true end)
    expect_error("Invalid type for fragment, must be hash, string or nil.", function() url.fragment = {} end)
end

function test_url_strings_and_metatable()
    local u = test_instance.current_url()
    expect_true(string.find(tostring(u), "^url: %[.*%]$") ~= nil, tostring(u))
    local text = "to " .. u
    expect_true(string.find(text, "^to %[.*%]$") ~= nil, text)
    expect_error("string expected, got userdata", function() return u .. "x" end)
    -- the metatable is hidden behind the (empty) global table url
    expect_true(rawequal(url, getmetatable(u)))
    expect_eq(nil, next(url))
    expect_error("table expected, got userdata", setmetatable, u, {})
end
