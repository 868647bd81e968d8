-- Hash values: interning, constructors, string forms, comparison.

function test_interned()
    local a = hash("hero")
    local b = hash("hero")
    expect_true(a == b, "equal")
    expect_true(rawequal(a, b), "raw-equal")
    expect_true(rawequal(hash(a), a), "hash of a hash is the same value")
    expect_true(a ~= hash("villain"))
    -- usable as table keys
    local t = {[a] = 1}
    expect_eq(1, t[hash("hero")])
end

function test_number_and_string_and_zero_byte()
    expect_true(rawequal(hash(1), hash("1")))
    -- hash stops at the first zero byte
    expect_true(rawequal(hash("abc\0def"), hash("abc")))
    expect_error("bad argument #1 to 'hash' (string expected, got table)", function() local h = hash({}); return h end)
    expect_error("string expected, got no value", hash)
end

function test_hash_to_hex()
    local hex = hash_to_hex(hash("abc"))
    expect_eq("a6a0c9c608477507", hex)
    local empty = hash_to_hex(hash(""))
    expect_eq("0000000000000000", empty)
    for _, text in ipairs({"a", "b", "go", "sprite", "x1"}) do
        local h = hash_to_hex(hash(text))
        expect_eq(16, #h, text)
        expect_true(string.find(h, "^[0-9a-f]+$") ~= nil, h)
    end
    expect_error("hash expected, got string", hash_to_hex, "abc")
end

function test_hashmd5()
    expect_eq("d41d8cd98f00b204e9800998ecf8427e", hashmd5(""))
    expect_eq("900150983cd24fb0d6963f7d28e17f72", hashmd5("abc"))
    -- every byte counts, embedded zeros included
    expect_eq("70350f6027bce3713f6b76473084309b", hashmd5("a\0b"))
    expect_true(hashmd5("a\0b") ~= hashmd5("a"))
    expect_error("string expected", hashmd5, {})
end

function test_lt()
    local a, b = hash("a"), hash("b")
    -- unsigned comparison of the 64-bit values
    expect_eq(hash_to_hex(a) < hash_to_hex(b), a < b)
    expect_eq(not (a < b), b < a)
    expect_true(not (a < a))
    -- Lua only calls __lt for two userdata; call it directly for the mixed case
    expect_error("hash expected, got number", debug.getmetatable(a).__lt, a, 1)
end

function test_concat()
    local h = hash("concat_me")
    local text = "id: " .. h
    expect_true(text == "id: [concat_me]" or string.find(text, "^id: %[<unknown:%d+>%]$") ~= nil, text)
    local back = h .. "!"
    expect_true(string.sub(back, -1) == "!" and string.sub(back, 1, 1) == "[", back)
    expect_true(string.find(1 .. h, "^1%[") ~= nil)
    expect_error("string expected, got table", function() return h .. {} end)
end

function test_tostring_shape()
    local s = tostring(hash("shape"))
    expect_true(s == "hash: [shape]" or string.find(s, "^hash: %[<unknown:%d+>%]$") ~= nil, s)
end

function test_metatable_is_hidden()
    -- getmetatable gives a table of the constructor; the metatable itself
    -- is only had through the debug library
    local mt = getmetatable(hash("x"))
    expect_eq("function", type(mt.hash))
    expect_true(rawequal(mt.hash("x"), hash("x")))
    expect_true(not rawequal(mt, debug.getmetatable(hash("x"))))
    expect_eq(nil, mt.__gc)
end
