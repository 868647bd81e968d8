-- The zlib module: round trips and interchange with python3's zlib and the
-- gzip program.

local function pseudo_random_bytes(n)
    local t, x = {}, 12345
    for i = 1, n do
        x = (x * 1103515245 + 12345) % 2147483648
        t[i] = string.char(math.floor(x / 65536) % 256)
    end
    return table.concat(t)
end

local function write_file(path, data)
    local f = assert(io.open(path, "wb"))
    f:write(data)
    f:close()
end

-- Runs command with input in a temporary file and returns its output.
local function run_with_input(command, input)
    local path = os.tmpname()
    write_file(path, input)
    local p = assert(io.popen(command .. " < " .. path, "r"))
    local output = p:read("*a")
    p:close()
    os.remove(path)
    return output
end

local PYTHON = "/usr/bin/python3 -c 'import sys, zlib; d = sys.stdin.buffer.read(); sys.stdout.buffer.write(zlib.%s(d))'"

function test_round_trips()
    local samples = {"a", "a\0b\0\0c", string.rep("0123456789", 10000), pseudo_random_bytes(100000), ""}
    for _, s in ipairs(samples) do
        local packed = zlib.deflate(s)
        expect_eq(s, zlib.inflate(packed), "round trip of " .. #s .. " bytes")
    end
    -- a compressible input shrinks
    expect_true(#zlib.deflate(string.rep("x", 100000)) < 1000)
end

function test_interchange_with_python()
    local data = pseudo_random_bytes(5000) .. string.rep("repeat ", 20000)
    expect_eq(data, zlib.inflate(run_with_input(string.format(PYTHON, "compress"), data)), "python compress, zlib.inflate")
    expect_eq(data, run_with_input(string.format(PYTHON, "decompress"), zlib.deflate(data)), "zlib.deflate, python decompress")
end

function test_gzip_streams()
    local data = string.rep("gzip member ", 5000) .. pseudo_random_bytes(3000)
    local gz = run_with_input("gzip -c -n", data)
    expect_eq("\31\139", gz:sub(1, 2))
    expect_eq(data, zlib.inflate(gz), "gzip output inflates")
end

function test_errors()
    expect_error("Failed to inflate buffer (-3)", zlib.inflate, "this is not zlib data")
    local packed = zlib.deflate(string.rep("abc", 1000))
    expect_error("Failed to inflate buffer", zlib.inflate, packed:sub(1, #packed - 8))
    expect_error("bad argument #1", zlib.inflate, {})
    expect_error("bad argument #1", zlib.deflate)
end
