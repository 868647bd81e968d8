-- The engine's random generator replacing math.random and math.randomseed.

function test_seeded_values()
    math.randomseed(0)
    expect_eq(7719 / 32768, math.random())
    math.randomseed(42)
    expect_eq(2, math.random(100))
end

function test_ranges()
    math.randomseed(7)
    local seen = {}
    for _ = 1, 300 do
        local r = math.random(3, 5)
        expect_true(r >= 3 and r <= 5 and r == math.floor(r), r)
        seen[r] = true
        local f = math.random()
        expect_true(f >= 0 and f < 1, f)
        expect_eq(1, math.random(1))
    end
    expect_true(seen[3] and seen[4] and seen[5], "every value drawn")
    -- the whole 32-bit range wraps without overflow
    local r = math.random(-2147483648, 2147483647)
    expect_eq(-2147483648, r)
    expect_eq(-7, math.random(-7, -7))
end

function test_errors()
    expect_error("bad argument #1 to 'random' (interval is empty)", function() local r = math.random(0); return r end)
    expect_error("bad argument #2 to 'random' (interval is empty)", function() local r = math.random(3, 2); return r end)
    expect_error("wrong number of arguments", math.random, 1, 2, 3)
    expect_error("number expected, got string", math.randomseed, "x")
    -- the seed advances before the arguments are checked
    math.randomseed(5)
    math.random()
    local second = math.random()
    math.randomseed(5)
    pcall(math.random, 0)
    expect_eq(second, math.random())
end

function test_seed_cell_and_mod()
    expect_eq(nil, rawget(_G, "__random_seed"))
    expect_true(rawequal(math.mod, math.fmod))
    expect_eq(1, math.mod(7, 3))
end
