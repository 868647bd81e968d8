-- Vector math values and the vmath module.

local v3, v4, q, m4 = vmath.vector3, vmath.vector4, vmath.quat, vmath.matrix4
local pi = math.pi
local h = math.sqrt(0.5)

local function nan3() return vmath.normalize(v3(0, 0, 0)) end
local function nan4() return v4(0 / 0, 1, 2, 3) end
local function nanq() return q(1, 0 / 0, 0, 0) end
local function nanm() local m = m4(); m.m12 = 0 / 0; return m end

local NAN_TEXT = "contains one or more values which are not numbers"

function test_constructors()
    expect_components({0, 0, 0}, v3())
    expect_components({5, 5, 5}, v3(5))
    expect_components({1, 2, 3}, v3(1, 2, 3))
    expect_components({0, 0, 0, 0}, v4())
    expect_components({5, 5, 5, 5}, v4(5))
    expect_components({1, 2, 3, 4}, v4(1, 2, 3, 4))
    expect_components({0, 0, 0, 1}, q())
    expect_components({1, 2, 3, 4}, q(1, 2, 3, 4))
    expect_components({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, m4())

    -- copies are independent values
    local a = v3(1, 2, 3)
    local b = v3(a)
    b.x = 9
    expect_eq(1, a.x)
    local qa = q(1, 2, 3, 4)
    expect_components({1, 2, 3, 4}, q(qa))
    local m = vmath.matrix4_translation(v3(1, 2, 3))
    local mc = m4(m)
    mc.m03 = 7
    expect_eq(1, m.m03)
    expect_components({1, 2, 3, 4}, v4(v4(1, 2, 3, 4)))
end

function test_constructor_errors()
    expect_error("bad argument #3", function() local v = v3(1, 2); return v end)
    expect_error("(number expected, got no value)", v3, 1, 2)
    expect_error("(vector3 expected, got string)", v3, "a")
    expect_error("(number expected, got no value)", v4, 1, 2, 3)
    expect_error("(quat expected, got number)", q, 1)
    expect_error("A vmath.matrix4 can only be constructed with empty argument list or from another matrix4.", m4, 1, 2)
    expect_error("argument #-1 " .. NAN_TEXT .. ": vmath.vector3(nan, nan, nan)", v3, nan3())
    expect_error("argument #-1 " .. NAN_TEXT .. ": vmath.vector4(nan, 1, 2, 3)", v4, nan4())
    expect_error("argument #1 " .. NAN_TEXT .. ": vmath.quat(1, nan, 0, 0)", q, nanq())
    expect_error("argument #-1 " .. NAN_TEXT .. ": vmath.matrix4(1, 0, 0, 0, 0, 1, nan, 0, 0, 0, 1, 0, 0, 0, 0, 1)", m4, nanm())
    -- infinite components pass
    local inf = v3(1 / 0, 0, 0)
    expect_eq(1 / 0, v3(inf).x)
end

function test_float_vector()
    local empty = vmath.vector()
    expect_eq(0, #empty)
    expect_error("vmath.vector has no addressable indices, size is 0.", function() return empty[1] end)
    local v = vmath.vector({1, "x", 3})
    expect_eq(3, #v)
    expect_components({1, 0, 3}, v)
    v[2] = 5.5
    expect_eq(5.5, v[2])
    expect_eq("vmath.vector (size: 3)", tostring(v))
    expect_error("vmath.vector only has valid indices between 1 and 3.", function() return v[4] end)
    expect_error("vmath.vector only has valid indices between 1 and 3.", function() v[0] = 1 end)
    expect_error("number expected, got string", function() v[1] = "a" end)
    expect_error("table expected, got number", vmath.vector, 3)
    expect_true(types.is_vector(v))
    expect_true(not types.is_vector3(v))
end

function test_fields()
    local v = v3(1, 2, 3)
    expect_eq(1, v.x)
    expect_eq(2, v.y)
    expect_eq(3, v.z)
    expect_eq(1, v.xyz) -- only the first character counts
    v.y = 7
    expect_eq(7, v.y)
    expect_error("vmath.vector3 only has fields x, y, z.", function() return v.q end)
    expect_error("vmath.vector3 only has fields x, y, z.", function() return v.w end)
    expect_error("vmath.vector3 only has fields x, y, z.", function() v.w = 1 end)
    expect_error("number expected, got string", function() v.x = "a" end)

    local a = v4(1, 2, 3, 4)
    expect_eq(4, a.w)
    a.w = 8
    expect_eq(8, a.w)
    expect_error("vmath.vector4 only has fields x, y, z, w.", function() return a.v end)
    local r = q(1, 2, 3, 4)
    expect_eq(4, r.w)
    expect_error("vmath.quat only has fields x, y, z, w.", function() return r.a end)
end

function test_matrix_keys()
    local m = vmath.matrix4_translation(v3(1, 2, 3))
    expect_components({1, 2, 3, 1}, m.c3)
    expect_components({1, 2, 3, 1}, m.x3) -- the first character is not examined
    expect_true(types.is_vector4(m.c2))
    expect_eq(1, m.m03)
    expect_eq(2, m.m13)
    expect_eq(3, m.m23)
    expect_eq(1, m.m33)
    expect_eq(0, m.m30)
    m.m12 = 5
    expect_eq(5, m.c2.y)
    m.c0 = v4(1, 2, 3, 4)
    expect_eq(2, m.m10)
    expect_eq(4, m.m30)
    local fields = "vmath.matrix4 only has fields c0, ..., c3 and m00, m01, ..., m10, ..., m33."
    for _, key in ipairs({"c4", "m4", "m034", "m40", "c", "xyz0"}) do
        expect_error(fields, function() return m[key] end)
        expect_error(fields, function() m[key] = 1 end)
    end
    expect_error("argument #-1 " .. NAN_TEXT .. ": vmath.vector4(nan, 1, 2, 3)", function() m.c1 = nan4() end)
    expect_error("(vector4 expected, got number)", function() m.c1 = 5 end)
    expect_error("number expected, got string", function() m.m11 = "x" end)
end

function test_tostring_and_concat()
    local v = v3(1, 2, 3)
    expect_eq("vmath.vector3(1, 2, 3)", tostring(v))
    expect_eq("v: vmath.vector3(1, 2, 3)", "v: " .. v)
    expect_error("string expected, got userdata", function() return v .. "x" end)
    expect_eq("vmath.vector4(1, 2, 3, 4)", tostring(v4(1, 2, 3, 4)))
    expect_eq("a vmath.vector4(1, 2, 3, 4)", "a " .. v4(1, 2, 3, 4))
    expect_eq("vmath.quat(0, 0, 0, 1)", tostring(q()))
    expect_eq("-vmath.quat(0, 0, 0, 1)", "-" .. q())
    expect_eq("vmath.matrix4(1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1)", tostring(vmath.matrix4_translation(v3(5, 6, 7))))
    expect_eq("mvmath.matrix4(1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1)", "m" .. vmath.matrix4_translation(v3(5, 6, 7)))
    -- floats print with 14 significant digits
    expect_eq("vmath.vector3(0.10000000149012, 0, 0)", tostring(v3(0.1, 0, 0)))
    expect_eq("=vmath.vector3(0.10000000149012, 0, 0)", "=" .. v3(0.1, 0, 0))
    expect_error("argument #2 " .. NAN_TEXT, function() return "x" .. nan3() end)
end

function test_equality()
    expect_true(v3(1, 2, 3) == v3(1, 2, 3))
    expect_true(v3(1, 2, 3) ~= v3(1, 2, 4))
    expect_true(v3(1, 2, 3) ~= v4(1, 2, 3, 0))
    expect_true(v4(1, 2, 3, 4) == v4(1, 2, 3, 4))
    expect_true(q(1, 2, 3, 4) == q(1, 2, 3, 4))
    expect_true(q(1, 2, 3, 4) ~= q(1, 2, 3, 5))
    expect_true(m4() == m4())
    expect_true(m4() ~= vmath.matrix4_scale(2))
    -- a NaN component never compares equal
    expect_true(nan3() ~= nan3())
end

function test_arithmetic()
    local a, b = v3(1, 2, 3), v3(4, 5, 6)
    expect_components({5, 7, 9}, a + b)
    expect_components({-3, -3, -3}, a - b)
    expect_components({2, 4, 6}, a * 2)
    expect_components({2, 4, 6}, 2 * a)
    expect_components({0.5, 1, 1.5}, a / 2)
    expect_components({-1, -2, -3}, -a)
    -- negation flips the sign bit, also of zero
    expect_eq(-1 / 0, 1 / (-v3(0, 0, 0)).x)
    local c, d = v4(1, 2, 3, 4), v4(1, 1, 1, 1)
    expect_components({2, 3, 4, 5}, c + d)
    expect_components({0, 1, 2, 3}, c - d)
    expect_components({3, 6, 9, 12}, 3 * c)
    expect_components({-1, -2, -3, -4}, -c)
    expect_components({0.25, 0.5, 0.75, 1}, c / 4)

    expect_error("argument #2 " .. NAN_TEXT, function() return a + nan3() end)
    expect_error("argument #1 " .. NAN_TEXT, function() return nan3() - a end)
    expect_error("argument #2 " .. NAN_TEXT, function() return 2 * nan3() end)
    expect_error("argument #1 " .. NAN_TEXT, function() return nan3() / 2 end)
    -- a value on the left of a product is not tested
    expect_true(is_nan((nan3() * 2).x))
    expect_error("(vector3 expected, got userdata)", function() return a + c end)
    expect_error("number expected, got string", function() return a * "x" end)
    expect_error("argument #2 " .. NAN_TEXT, function() return c + nan4() end)
end

function test_quat_and_matrix_products()
    -- i * j = k
    expect_components({0, 0, 1, 0}, q(1, 0, 0, 0) * q(0, 1, 0, 0))
    expect_components({0, 0, -1, 0}, q(0, 1, 0, 0) * q(1, 0, 0, 0))
    local r = vmath.quat_rotation_z(0.3) * vmath.quat_rotation_z(0.4)
    expect_components({0, 0, math.sin(0.35), math.cos(0.35)}, r)
    expect_error("argument #2 " .. NAN_TEXT, function() return q() * nanq() end)
    expect_error("(quat expected, got number)", function() return q() * 2 end)

    local t = vmath.matrix4_translation(v3(1, 2, 3))
    local s = vmath.matrix4_scale(2)
    expect_components({2, 2, 2, 1}, s * v4(1, 1, 1, 1))
    expect_components({2, 3, 4, 1}, t * v4(1, 1, 1, 1))
    expect_components({2, 0, 0, 1, 0, 2, 0, 2, 0, 0, 2, 3, 0, 0, 0, 1}, t * s)
    expect_components({2, 0, 0, 2, 0, 2, 0, 4, 0, 0, 2, 6, 0, 0, 0, 1}, s * t)
    expect_components({2, 0, 0, 2, 0, 2, 0, 4, 0, 0, 2, 6, 0, 0, 0, 2}, t * 2)
    expect_components({2, 0, 0, 2, 0, 2, 0, 4, 0, 0, 2, 6, 0, 0, 0, 2}, 2 * t)
    expect_error("vmath.matrix4 can only be multiplied with a number, another matrix4 or a vector4.", function() return t * v3(1, 1, 1) end)
    expect_error("argument #1 " .. NAN_TEXT, function() return nanm() * t end)
    expect_error("argument #2 " .. NAN_TEXT, function() return 2 * nanm() end)
end

function test_quat_constructions()
    local z90 = {0, 0, h, h}
    expect_components(z90, vmath.quat_from_to(v3(1, 0, 0), v3(0, 1, 0)))
    expect_components(z90, vmath.quat_axis_angle(v3(0, 0, 1), pi / 2))
    -- the axis is not normalised
    expect_components({0, 0, 2 * h, h}, vmath.quat_axis_angle(v3(0, 0, 2), pi / 2))
    expect_components({math.sin(0.5), 0, 0, math.cos(0.5)}, vmath.quat_rotation_x(1))
    expect_components({0, math.sin(0.5), 0, math.cos(0.5)}, vmath.quat_rotation_y(1))
    expect_components(z90, vmath.quat_rotation_z(pi / 2))
    -- opposite vectors give non-finite components
    local opposite = vmath.quat_from_to(v3(1, 0, 0), v3(-1, 0, 0))
    expect_true(opposite.w == 0 and (is_nan(opposite.x) or math.abs(opposite.x) == 1 / 0))

    -- basis: a quarter turn about z, and half turns about each axis
    expect_components(z90, vmath.quat_basis(v3(0, 1, 0), v3(-1, 0, 0), v3(0, 0, 1)))
    expect_components({1, 0, 0, 0}, vmath.quat_basis(v3(1, 0, 0), v3(0, -1, 0), v3(0, 0, -1)))
    expect_components({0, 1, 0, 0}, vmath.quat_basis(v3(-1, 0, 0), v3(0, 1, 0), v3(0, 0, -1)))
    expect_components({0, 0, 1, 0}, vmath.quat_basis(v3(-1, 0, 0), v3(0, -1, 0), v3(0, 0, 1)))
    for _, angle in ipairs({0.5, 2, 3, -2.5}) do
        for _, make in ipairs({vmath.quat_rotation_x, vmath.quat_rotation_y, vmath.quat_rotation_z}) do
            -- q and -q are the same rotation; compare with w >= 0
            local expected = components(make(angle))
            if expected[4] < 0 then for i = 1, 4 do expected[i] = -expected[i] end end
            local got = vmath.quat_matrix4(vmath.matrix4_quat(make(angle)))
            if got.w < 0 then got = q(-got.x, -got.y, -got.z, -got.w) end
            expect_components(expected, got, 1e-5)
        end
    end
    expect_components(z90, vmath.quat_matrix4(vmath.matrix4_rotation_z(pi / 2)))

    expect_components({-1, -2, -3, 4}, vmath.conj(q(1, 2, 3, 4)))
    expect_components({0, 1, 0}, vmath.rotate(vmath.quat_rotation_z(pi / 2), v3(1, 0, 0)))
end

function test_euler()
    local x, y, z = vmath.quat_to_euler(vmath.quat_rotation_z(pi / 2))
    expect_near(0, x)
    expect_near(0, y)
    expect_near(90, z, 1e-4)
    x, y, z = vmath.quat_to_euler(q())
    expect_eq(0, x); expect_eq(0, y); expect_eq(0, z)
    x, y, z = vmath.quat_to_euler(vmath.quat_rotation_x(pi / 3))
    expect_near(60, x, 1e-4); expect_eq(0, y); expect_eq(0, z)
    -- singularities
    local d = 2 * math.atan2(0.1, 0.7) * 57.29578
    x, y, z = vmath.quat_to_euler(q(0.1, 0.1, 0.7, 0.7))
    expect_eq(0, x); expect_near(d, y, 1e-4); expect_eq(90, z)
    x, y, z = vmath.quat_to_euler(q(0.1, -0.1, -0.7, 0.7))
    expect_eq(0, x); expect_near(-d, y, 1e-4); expect_eq(-90, z)
    -- a round trip through euler_to_quat
    x, y, z = vmath.quat_to_euler(vmath.euler_to_quat(10, 20, 30))
    expect_near(10, x, 0.05); expect_near(20, y, 0.05); expect_near(30, z, 0.05)

    expect_components({0, 0, h, h}, vmath.euler_to_quat(0, 0, 90), 1e-3)
    expect_components({0, 0, h, h}, vmath.euler_to_quat(v3(0, 0, 90)), 1e-3)
    expect_error("argument #1 " .. NAN_TEXT, vmath.euler_to_quat, nan3())
    expect_error("argument #1 " .. NAN_TEXT, vmath.quat_to_euler, nanq())
end

function test_matrix_constructions()
    expect_components({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -101 / 99, -200 / 99, 0, 0, -1, 0},
                      vmath.matrix4_frustum(-1, 1, -1, 1, 1, 100))
    expect_components({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -5, 0, 0, 0, 1},
                      vmath.matrix4_look_at(v3(0, 0, 5), v3(0, 0, 0), v3(0, 2, 0)))
    expect_components({1, 0, 0, -1, 0, 0.5, 0, -1, 0, 0, -1, 0, 0, 0, 0, 1},
                      vmath.matrix4_orthographic(0, 2, 0, 4, -1, 1))
    expect_components({0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, -3, 0, 0, -1, 0},
                      vmath.matrix4_perspective(pi / 2, 2, 1, 3))
    -- near = 0 only warns
    expect_true(types.is_matrix4(vmath.matrix4_perspective(1, 1, 0, 10)))
    expect_true(types.is_matrix4(vmath.matrix4_frustum(-1, 1, -1, 1, 0, 10)))

    local rz = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}
    expect_components(rz, vmath.matrix4_quat(vmath.quat_rotation_z(pi / 2)))
    expect_components(rz, vmath.matrix4_axis_angle(v3(0, 0, 1), pi / 2))
    expect_components(rz, vmath.matrix4_rotation_z(pi / 2))
    expect_components({1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1}, vmath.matrix4_rotation_x(pi / 2))
    expect_components({0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1}, vmath.matrix4_rotation_y(pi / 2))
    local axis = vmath.normalize(v3(1, 2, 3))
    expect_components(components(vmath.matrix4_quat(vmath.quat_axis_angle(axis, 0.7))), vmath.matrix4_axis_angle(axis, 0.7))

    expect_components({1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1}, vmath.matrix4_translation(v3(1, 2, 3)))
    expect_components({1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1}, vmath.matrix4_translation(v4(1, 2, 3, 9)))
    expect_error("vmath.matrix4_translation accepts (vector3|vector4) as arguments.", vmath.matrix4_translation, q())

    expect_components({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}, vmath.matrix4_scale(2))
    expect_components({1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1}, vmath.matrix4_scale(1, 2, 3))
    expect_components({1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1}, vmath.matrix4_scale(v3(1, 2, 3)))
    expect_components({4, 0, 0, 0, 0, 4, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}, vmath.matrix4_scale(4, 5))

    local c = vmath.matrix4_compose(v3(1, 2, 3), vmath.quat_rotation_z(pi / 2), v3(2, 3, 4))
    expect_components({0, -3, 0, 1, 2, 0, 0, 2, 0, 0, 4, 3, 0, 0, 0, 1}, c)
    expect_components({0, -3, 0, 1, 2, 0, 0, 2, 0, 0, 4, 3, 0, 0, 0, 1},
                      vmath.matrix4_compose(v4(1, 2, 3, 0), vmath.quat_rotation_z(pi / 2), v3(2, 3, 4)))
    expect_error("vmath.matrix4_compose accepts (vector3|vector4) as first argument.", vmath.matrix4_compose, q(), q(), v3())
    expect_error("argument #2 " .. NAN_TEXT, vmath.matrix4_compose, v3(), nanq(), v3())
    expect_error("argument #3 " .. NAN_TEXT, vmath.matrix4_compose, v3(), q(), nan3())

    local identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}
    expect_components(identity, vmath.inv(c) * c, 1e-5)
    local rigid = vmath.matrix4_compose(v3(1, 2, 3), vmath.quat_axis_angle(vmath.normalize(v3(1, 1, 0)), 0.8), v3(1, 1, 1))
    expect_components(identity, vmath.ortho_inv(rigid) * rigid, 1e-5)
    expect_components({1, 0, 0, -1, 0, 1, 0, -2, 0, 0, 1, -3, 0, 0, 0, 1}, vmath.ortho_inv(vmath.matrix4_translation(v3(1, 2, 3))))
end

function test_vector_functions()
    expect_eq(32, vmath.dot(v3(1, 2, 3), v3(4, 5, 6)))
    expect_eq(30, vmath.dot(v4(1, 2, 3, 4), v4(1, 2, 3, 4)))
    expect_error("vmath.dot Arguments needs to be of same type!", vmath.dot, v3(), v4())
    expect_error("vmath.dot accepts (vector3|vector4) as arguments.", vmath.dot, q(), q())
    expect_error("vmath.dot accepts (vector3|vector4) as arguments.", vmath.dot, 1, 2)
    expect_error("argument #2 " .. NAN_TEXT, vmath.dot, v3(), nan3())

    expect_components({4, 10, 18}, vmath.mul_per_elem(v3(1, 2, 3), v3(4, 5, 6)))
    expect_components({1, 4, 9, 16}, vmath.mul_per_elem(v4(1, 2, 3, 4), v4(1, 2, 3, 4)))
    expect_error("vmath.mul_per_elem Arguments needs to be of same type!", vmath.mul_per_elem, v4(), v3())
    expect_error("vmath.mul_per_elem accepts (vector3|vector4) as arguments.", vmath.mul_per_elem, m4(), m4())

    expect_eq(9, vmath.length_sqr(v3(1, 2, 2)))
    expect_eq(3, vmath.length(v3(1, 2, 2)))
    expect_eq(4, vmath.length(v4(2, 2, 2, 2)))
    expect_eq(4, vmath.length_sqr(q(0, 0, 0, 2)))
    expect_error("vmath.lengthSqr accepts (vector3|vector4|quat) as argument.", vmath.length_sqr, m4())
    expect_error("vmath.length accepts (vector3|vector4|quat) as argument.", vmath.length, 1)
    expect_error("argument #1 " .. NAN_TEXT, vmath.length, nan3())

    expect_components({0, 0.6, 0.8}, vmath.normalize(v3(0, 3, 4)))
    expect_components({0.5, 0.5, 0.5, 0.5}, vmath.normalize(v4(1, 1, 1, 1)))
    local n = vmath.normalize(q(0, 0, 0, 2))
    expect_true(types.is_quat(n))
    expect_components({0, 0, 0, 1}, n)
    expect_true(is_nan(vmath.normalize(v3()).x))
    expect_error("vmath.normalize accepts (vector3|vector4|quat) as argument.", vmath.normalize, "v")

    expect_components({0, 0, 1}, vmath.cross(v3(1, 0, 0), v3(0, 1, 0)))
    expect_error("(vector3 expected, got userdata)", vmath.cross, v3(), v4())
    expect_error("argument #1 " .. NAN_TEXT, vmath.cross, nan3(), v3())

    expect_eq(2, vmath.project(v3(2, 2, 0), v3(1, 0, 0)))
    expect_eq(0.5, vmath.project(v3(1, 1, 0), v3(2, 0, 0)))
    expect_error("The second vmath.vector3 to vmath.project must have a length larger than 0.", vmath.project, v3(1, 0, 0), v3())
    expect_error("argument #2 " .. NAN_TEXT, vmath.project, v3(), nan3())

    expect_error("(quat expected, got userdata)", vmath.conj, v4())
    expect_error("argument #1 " .. NAN_TEXT, vmath.conj, nanq())
    expect_error("argument #2 " .. NAN_TEXT, vmath.rotate, q(), nan3())
    expect_error("argument #1 " .. NAN_TEXT, vmath.inv, nanm())
    expect_error("argument #1 " .. NAN_TEXT, vmath.ortho_inv, nanm())
    expect_error("argument #1 " .. NAN_TEXT, vmath.quat_matrix4, nanm())
    expect_error("argument #1 " .. NAN_TEXT, vmath.matrix4_quat, nanq())
    expect_error("(matrix4 expected, got userdata)", vmath.inv, q())
end

function test_lerp()
    expect_eq(2, vmath.lerp(0.5, 1, 3))
    -- t and the ends are rounded to float, the arithmetic is double
    expect_eq(0.10000000149011612, vmath.lerp(0.1, 0, 1))
    expect_components({1.5, 2.5, 3.5}, vmath.lerp(0.5, v3(1, 2, 3), v3(2, 3, 4)))
    expect_components({0, 0, 0, 1}, vmath.lerp(0, v4(0, 0, 0, 1), v4(1, 1, 1, 1)))
    -- quaternions are not normalised
    expect_components({0, 0, 0.5, 0.5}, vmath.lerp(0.5, q(0, 0, 0, 1), q(0, 0, 1, 0)))
    local lerp_error = "vmath.lerp takes one number and a pair of either vmath.vector3s, vmath.vector4s, vmath.quats or numbers as arguments."
    expect_error(lerp_error, vmath.lerp, 0.5, v3(), v4())
    expect_error(lerp_error, vmath.lerp, 0.5, m4(), m4())
    expect_error(lerp_error, vmath.lerp, 0.5, 1, v3())
    expect_error("number expected, got string", vmath.lerp, "t", 1, 2)
    expect_error("argument #3 " .. NAN_TEXT, vmath.lerp, 0.5, v3(), nan3())
end

function test_slerp()
    -- the shortest arc: q and -q are the same rotation, the result stays on the unit sphere
    local a = vmath.quat_axis_angle(vmath.normalize(v3(1, 2, 3)), 1.2)
    local neg = q(-a.x, -a.y, -a.z, -a.w)
    local r = vmath.slerp(0.5, a, neg)
    expect_components({neg.x, neg.y, neg.z, neg.w}, r)
    expect_near(1, vmath.length(r))
    expect_components({a.x, a.y, a.z, a.w}, vmath.slerp(0.5, neg, a))
    -- across the long way round the negated start is used
    local from, to = vmath.quat_rotation_z(0.2), vmath.quat_rotation_z(2 * pi - 0.2)
    expect_components({0, 0, 0, -1}, vmath.slerp(0.5, from, to), 1e-5)

    expect_components({0, 0, math.sin(pi / 8), math.cos(pi / 8)}, vmath.slerp(0.5, q(), vmath.quat_rotation_z(pi / 2)))
    expect_components({h, h, 0}, vmath.slerp(0.5, v3(1, 0, 0), v3(0, 1, 0)))
    expect_components({h, 0, 0, h}, vmath.slerp(0.5, v4(1, 0, 0, 0), v4(0, 0, 0, 1)))
    -- nearly parallel: linear weights
    expect_components({1.3, 0, 0}, vmath.slerp(0.3, v3(1, 0, 0), v3(2, 0, 0)), 1e-6)
    -- vectors are not flipped onto the short arc: c = -0.6 keeps both weights positive
    local s0 = math.sin(0.5 * math.acos(-0.6)) / math.sin(math.acos(-0.6))
    expect_components({0.4 * s0, 0.8 * s0, 0}, vmath.slerp(0.5, v3(1, 0, 0), v3(-0.6, 0.8, 0)), 1e-5)
    local slerp_error = "vmath.slerp takes one number and either two vmath.vector3 or two vmath.quat as arguments."
    expect_error(slerp_error, vmath.slerp, 0.5, v3(), q())
    expect_error(slerp_error, vmath.slerp, 0.5, m4(), m4())
    expect_error("number expected, got nil", vmath.slerp, nil, v3(), v3())
    expect_error("argument #2 " .. NAN_TEXT, vmath.slerp, 0.5, nan3(), v3())
end

function test_clamp()
    expect_eq(1, vmath.clamp(5, 0, 1))
    expect_eq(0, vmath.clamp(-1, 0, 1))
    expect_eq(0.5, vmath.clamp(0.5, 0, 1))
    -- min above max: the lower test wins
    expect_eq(1, vmath.clamp(0.5, 1, 0))
    expect_components({0, 0.5, 1}, vmath.clamp(v3(-1, 0.5, 2), 0, 1))
    expect_components({0, 0.5, 3}, vmath.clamp(v3(-1, 0.5, 4), v3(0, 0, 1), v3(1, 1, 3)))
    expect_components({0, 0.5, 1, 2}, vmath.clamp(v4(-1, 0.5, 2, 5), 0, v4(1, 1, 1, 2)))
    expect_error("vmath.clamp accepts (number|vector3|vector4) as argument.", vmath.clamp, q(), 0, 1)
    expect_error("(vector3 expected, got userdata)", vmath.clamp, v3(), v4(), 1)
    expect_error("argument #3 " .. NAN_TEXT, vmath.clamp, v3(), 0, nan3())
    expect_error("number expected, got string", vmath.clamp, 1, "a", 2)
end

function test_types_module()
    expect_true(types.is_vector3(v3()))
    expect_true(types.is_vector4(v4()))
    expect_true(types.is_quat(q()))
    expect_true(types.is_matrix4(m4()))
    expect_true(types.is_vector(vmath.vector()))
    expect_true(not types.is_vector3(v4()))
    expect_true(not types.is_quat({}))
    expect_true(types.is_hash(hash("a")))
    expect_true(not types.is_hash("a"))
    expect_true(types.is_url(test_instance.current_url()))
    for _, name in ipairs({"is_vector", "is_matrix4", "is_vector3", "is_vector4", "is_quat", "is_hash", "is_url"}) do
        expect_eq(false, types[name](), name)
    end
end

-- Each function refuses NaN components and wrong types with the texts of
-- the checks it runs; {function, arguments, expected error}.
function test_argument_checks()
    local n3, n4, nq, nm = nan3(), nan4(), nanq(), nanm()
    local V, Q, M = v3(1, 0, 0), q(), m4()
    local function nan_at(i) return "argument #" .. i .. " " .. NAN_TEXT end
    local cases = {
        {vmath.quat_from_to, {V, n3}, nan_at(2)},
        {vmath.quat_from_to, {V, 1}, "(vector3 expected, got number)"},
        {vmath.quat_axis_angle, {n3, 1}, nan_at(1)},
        {vmath.quat_axis_angle, {V, "a"}, "(number expected, got string)"},
        {vmath.quat_basis, {V, V, n3}, nan_at(3)},
        {vmath.quat_basis, {V, Q, V}, "(vector3 expected, got userdata)"},
        {vmath.quat_rotation_x, {V}, "(number expected, got userdata)"},
        {vmath.quat_rotation_y, {}, "(number expected, got no value)"},
        {vmath.quat_rotation_z, {"z"}, "(number expected, got string)"},
        {vmath.matrix4_frustum, {-1, 1, -1, 1, 1}, "bad argument #6"},
        {vmath.matrix4_orthographic, {-1, 1, -1, 1, 1, {}}, "(number expected, got table)"},
        {vmath.matrix4_perspective, {1, 1, 1}, "bad argument #4"},
        {vmath.matrix4_look_at, {V, n3, V}, nan_at(2)},
        {vmath.matrix4_look_at, {V, V, 1}, "(vector3 expected, got number)"},
        {vmath.matrix4_quat, {V}, "(quat expected, got userdata)"},
        {vmath.matrix4_axis_angle, {n3, 1}, nan_at(1)},
        {vmath.matrix4_axis_angle, {V}, "bad argument #2"},
        {vmath.matrix4_rotation_x, {Q}, "(number expected, got userdata)"},
        {vmath.matrix4_rotation_y, {}, "(number expected, got no value)"},
        {vmath.matrix4_rotation_z, {false}, "(number expected, got boolean)"},
        {vmath.matrix4_translation, {n3}, nan_at(1)},
        {vmath.matrix4_translation, {n4}, nan_at(1)},
        {vmath.matrix4_translation, {1}, "vmath.matrix4_translation accepts (vector3|vector4) as arguments."},
        {vmath.dot, {n4, v4()}, nan_at(1)},
        {vmath.length_sqr, {nq}, nan_at(1)},
        {vmath.normalize, {n4}, nan_at(1)},
        {vmath.mul_per_elem, {V, n3}, nan_at(2)},
        {vmath.lerp, {0.5, nq, Q}, nan_at(2)},
        {vmath.slerp, {0.5, Q, nq}, nan_at(3)},
        {vmath.project, {1, V}, "(vector3 expected, got number)"},
        {vmath.rotate, {V, V}, "(quat expected, got userdata)"},
        {vmath.ortho_inv, {V}, "(matrix4 expected, got userdata)"},
        {vmath.quat_matrix4, {Q}, "(matrix4 expected, got userdata)"},
        {vmath.matrix4_scale, {n3}, nan_at(1)},
        {vmath.matrix4_scale, {"s"}, "(vector3 expected, got string)"},
        {vmath.clamp, {n3, 0, 1}, nan_at(1)},
        {vmath.clamp, {V, n3, 1}, nan_at(2)},
        {vmath.clamp, {v4(), 0, n4}, nan_at(3)},
        {vmath.euler_to_quat, {1, 2}, "bad argument #3"},
        {vmath.euler_to_quat, {Q}, "(vector3 expected, got userdata)"},
        {vmath.quat_to_euler, {V}, "(quat expected, got userdata)"},
        {vmath.inv, {M, nm}, nil},
    }
    for i, c in ipairs(cases) do
        if c[3] then
            expect_error(c[3], c[1], unpack(c[2], 1, table.maxn(c[2])))
        else
            -- extra arguments are ignored
            expect_true(pcall(c[1], unpack(c[2])), "case " .. i)
        end
    end
end
