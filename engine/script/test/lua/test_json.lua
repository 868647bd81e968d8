-- The json module: encoding rules, decoding, error texts with positions,
-- options and nesting limits.

local function nested(open, close, n)
    return string.rep(open, n) .. string.rep(close, n)
end

function test_encode_values()
    local cases = {
        {{}, "{}"},
        {{1, 2, nil, 4}, "[1,2,null,4]"},
        {{[2.5] = 1}, '{"2.5":1}'},
        {0.1, "0.1"},
        {1e20, "1e+20"},
        {-0.0, "-0"},
        {123456789012345, "1.2345678901234e+14"},
        {99999999999999, "99999999999999"},
        {1 / 3, "0.33333333333333"},
        {true, "true"},
        {"tab\t/slash\1", '"tab\\t\\/slash\\u0001"'},
        {"\"\\\b\f\n\r\127\128\255", '"\\"\\\\\\b\\f\\n\\r\\u007f\128\255"'},
        {json.null, "null"},
        {{a = {b = {}}}, '{"a":{"b":{}}}'},
        {{[1] = 1, [10] = 10}, "[1,null,null,null,null,null,null,null,null,10]"},
    }
    for _, c in ipairs(cases) do
        expect_eq(c[2], json.encode(c[1]))
    end
    expect_eq("[]", json.encode({}, {encode_empty_table_as_object = false}))
    expect_eq("{}", json.encode({}, {encode_empty_table_as_object = nil}))
    expect_eq("{}", json.encode({}, "not a table"))
    -- user values encode as their printed form
    expect_eq('"' .. tostring(hash("h")) .. '"', json.encode(hash("h")))
    expect_eq('"' .. tostring(vmath.vector3(1, 2, 3)) .. '"', json.encode(vmath.vector3(1, 2, 3)))
    expect_eq('"' .. tostring(print) .. '"', json.encode(print))
    -- a __tostring that raises writes its error text
    local proxy = newproxy(true)
    getmetatable(proxy).__tostring = function() error("boom", 0) end
    expect_eq('"boom"', json.encode(proxy))
end

function test_encode_errors()
    local cases = {
        {{[1] = 1, [11] = 11}, "Cannot serialise table: excessively sparse array"},
        {math.huge, "Cannot serialise number: must not be NaN or Infinity"},
        {0 / 0, "Cannot serialise number: must not be NaN or Infinity"},
        {{[math.huge] = 1, a = 1}, "Cannot serialise number: must not be NaN or Infinity"},
        {{[true] = 1}, "Cannot serialise boolean: table key must be a number or string"},
    }
    for _, c in ipairs(cases) do
        expect_error(c[2], json.encode, c[1])
    end
    expect_error("json.encode requires one argument.", json.encode)
    expect_error("json.decode requires one argument.", json.decode)

    local deep = {}
    for i = 1, 999 do deep = {deep} end
    expect_true(string.rep("[", 999) .. "{}" .. string.rep("]", 999) == json.encode(deep), "1000 levels encode")
    expect_error("Cannot serialise, excessive nesting (1001)", json.encode, {deep})
end

function test_decode_values()
    local t = json.decode(' {"a" : [1, 2.5e1, -3, true, false, "x\\u00e9\\ud83d\\ude00\\/"], "b": {}, "n": null} ')
    expect_eq(1, t.a[1])
    expect_eq(25, t.a[2])
    expect_eq(-3, t.a[3])
    expect_eq(true, t.a[4])
    expect_eq(false, t.a[5])
    expect_eq("x\195\169\240\159\152\128/", t.a[6])
    expect_eq("table", type(t.b))
    expect_eq(nil, t.n)
    expect_eq("a\0b", json.decode('"a\\u0000b"'))
    expect_eq(nil, json.decode("null"))
    expect_eq(json.null, json.decode("null", {decode_null_as_userdata = true}))
    local holes = json.decode("[null,2,null]")
    expect_eq(2, holes[2])
    expect_eq(nil, holes[1])
    local kept = json.decode("[null,2,null]", {decode_null_as_userdata = true})
    expect_eq(json.null, kept[1])
    expect_eq(json.null, kept[3])
    -- a null member does not remove an earlier one
    expect_eq(1, json.decode('{"a":1,"a":null}').a)
    -- the number syntax is what strtod reads
    expect_eq(16, json.decode("0x10"))
    expect_eq(7, json.decode("007"))
    expect_eq(5, json.decode("+5"))
    expect_true(json.decode("-Infinity") == -math.huge)
    expect_true(is_nan(json.decode("NaN")))
    -- the text's length bounds the decoder, an embedded NUL ends it
    expect_eq(12, json.decode("12\0garbage"))
    local depth, t = 0, json.decode(nested("[", "]", 1000))
    while type(t) == "table" do depth, t = depth + 1, t[1] end
    expect_eq(1000, depth)
end

function test_decode_errors()
    local cases = {
        {"", "Expected value but found T_END at character 1"},
        {"[1,2,", "Expected value but found T_END at character 6"},
        {'{"a":1} x', "Expected the end but found invalid token at character 9"},
        {"[1 2]", "Expected comma or array end but found T_NUMBER at character 4"},
        {'{"a" 1}', "Expected colon but found T_NUMBER at character 6"},
        {"{1:2}", "Expected object key string but found T_NUMBER at character 2"},
        {'{"a":1 "b"}', "Expected comma or object end but found T_STRING at character 8"},
        {"]", "Expected value but found T_ARR_END at character 1"},
        {'"abc', "Expected value but found unexpected end of string at character 1"},
        {'"\\q"', "Expected value but found invalid escape code at character 1"},
        {'"\\u12g4"', "Expected value but found invalid unicode escape code at character 1"},
        {'"\\ud800"', "Expected value but found invalid unicode escape code at character 1"},
        {'"\\udc00"', "Expected value but found invalid unicode escape code at character 1"},
        {'"\\u12', "Expected value but found invalid unicode escape code at character 1"},
        {"-x", "Expected value but found invalid number at character 1"},
        {"nul", "Expected value but found invalid token at character 1"},
        {"\0a", "JSON parser does not support UTF-16 or UTF-32"},
        {"a\0", "JSON parser does not support UTF-16 or UTF-32"},
        {nested("[", "]", 1001), "Found too many nested data structures (1001) at character 1001"},
        {string.rep('{"a":', 1001), "Found too many nested data structures (1001) at character 5001"},
    }
    for _, c in ipairs(cases) do
        expect_error(c[2], json.decode, c[1])
    end
    expect_error("bad argument #1", json.decode, {})
end

function test_round_trip()
    local value = {name = "x", list = {1, 2, 3, {deep = {true, false}}}, text = "line\nnext \"q\" \\ /"}
    local decoded = json.decode(json.encode(value))
    expect_eq(json.encode(value.list), json.encode(decoded.list))
    expect_eq(value.text, decoded.text)
    expect_eq(value.name, decoded.name)
end
