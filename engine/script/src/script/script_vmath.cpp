// The vector-math user types and the vmath module. Main thread.

#define DLIB_LOG_DOMAIN "SCRIPT"

#include "script/script_private.h"

#include "dlib/dm_assert.h"
#include "dlib/dstrings.h"
#include "dlib/hash.h"
#include "dlib/log.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

using namespace dmVMath;

namespace dmScript
{
    // Puts vectors, quaternions, matrices and float arrays into Lua userdata and gives scripts the
    // operators and functions that work on them. InitializeVmath registers one metatable per kind,
    // then sets the metamethods and module functions as closures holding all five metatables. A
    // call from a script can thus recognise its arguments by comparing metatable pointers, compute
    // on the C++ values and push a new userdata with a metatable taken from an upvalue. The
    // exported functions go by type hash and registry instead, since their callers have no such
    // upvalues. Elements are floats, so Lua numbers are narrowed on the way in.
    static const char LIB_NAME[] = "vmath";
    // Indexed by VmathKind, so the order here must be that of the enum, with KIND_NONE after the
    // five kinds as their count.
    static const char* const TYPE_NAMES[KIND_NONE] = {"vector3", "vector4", "quat", "matrix4", "vector"};
    #define VECTOR3 TYPE_NAMES[KIND_VECTOR3]
    #define VECTOR4 TYPE_NAMES[KIND_VECTOR4]
    #define QUAT    TYPE_NAMES[KIND_QUAT]
    #define MATRIX4 TYPE_NAMES[KIND_MATRIX4]
    #define VECTOR  TYPE_NAMES[KIND_VECTOR]

    // Computed from the names at start-up and replaced in InitializeVmath by what RegisterUserType
    // returns.
    uint32_t TYPE_HASHES[KIND_NONE] =
    {
        dmHashString32("vector3"), dmHashString32("vector4"), dmHashString32("quat"), dmHashString32("matrix4"), dmHashString32("vector"),
    };

    // The vmath functions and metamethods are closures over the five kinds'
    // metatables (upvalue kind + 1): they know and make values without the
    // registry or the type cache (OWN). The exported functions work from any
    // C function.
    static const int METATABLE_UPVALUES = KIND_NONE;

    // The kind's value at index, or null.
    template <bool OWN> static void* ValueOf(lua_State* L, int index, VmathKind kind)
    {
        // OWN is a template constant, so each instance keeps one of the two paths. The hash path
        // also suits callers whose upvalues are something else or absent.
        if (!OWN)
            return ToUserType(L, index, TYPE_HASHES[kind]);
        // Light userdata have another lua_type and are turned away here. lua_getmetatable pushes
        // nothing when it returns 0, so the early return leaves the stack level.
        if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index))
            return 0;
        // The metatables were pushed in kind order and upvalues count from 1, so kind k is at k +
        // 1. Outside a closure made by InitializeVmath this index names no such metatable, so only
        // functions registered there may use OWN.
        const bool own = lua_topointer(L, -1) == lua_topointer(L, lua_upvalueindex(kind + 1));
        lua_pop(L, 1);
        return own ? lua_touserdata(L, index) : 0;
    }

    template <bool OWN> static void* CheckValueOf(lua_State* L, int index, VmathKind kind)
    {
        void* value = ValueOf<OWN>(L, index, kind);
        if (!value)
            TypeError(L, index, TYPE_NAMES[kind]);
        return value;
    }

    // The lua_type test comes first, so only full userdata reach GetUserType; other values answer
    // false.
    static inline bool IsKind(lua_State* L, int index, VmathKind kind)
    {
        return lua_type(L, index) == LUA_TUSERDATA && GetUserType(L, index) == TYPE_HASHES[kind];
    }

    bool IsVector(lua_State* L, int index)  { return IsKind(L, index, KIND_VECTOR); }
    bool IsVector3(lua_State* L, int index) { return IsKind(L, index, KIND_VECTOR3); }
    bool IsVector4(lua_State* L, int index) { return IsKind(L, index, KIND_VECTOR4); }
    bool IsQuat(lua_State* L, int index)    { return IsKind(L, index, KIND_QUAT); }
    bool IsMatrix4(lua_State* L, int index) { return IsKind(L, index, KIND_MATRIX4); }

    Vector3* ToVector3(lua_State* L, int index)
    {
        return (Vector3*)ValueOf<false>(L, index, KIND_VECTOR3);
    }
    Vector4* ToVector4(lua_State* L, int index)
    {
        return (Vector4*)ValueOf<false>(L, index, KIND_VECTOR4);
    }
    Quat* ToQuat(lua_State* L, int index)
    {
        return (Quat*)ValueOf<false>(L, index, KIND_QUAT);
    }
    Matrix4* ToMatrix4(lua_State* L, int index)
    {
        return (Matrix4*)ValueOf<false>(L, index, KIND_MATRIX4);
    }

    // The userdata holds a pointer, not the array itself, hence the extra dereference. The array
    // stays owned by the userdata, so the result is valid only while Lua keeps that value alive.
    FloatVector* CheckVector(lua_State* L, int index)
    {
        return *(FloatVector**)CheckValueOf<false>(L, index, KIND_VECTOR);
    }

    // An argument with a NaN component is refused with an error that prints the value, so NaN does
    // not spread through later arithmetic unnoticed. Functions that read, write or print single
    // components use CheckValueOf and skip this test, which lets a script inspect and repair such
    // a value.
    template <bool OWN> static Vector3* CheckVector3Of(lua_State* L, int index)
    {
        Vector3* v = (Vector3*)CheckValueOf<OWN>(L, index, KIND_VECTOR3);
        if (isnan(v->getX()) || isnan(v->getY()) || isnan(v->getZ()))
            luaL_error(L, "argument #%d contains one or more values which are not numbers: vmath.vector3(%f, %f, %f)",
                       index, (lua_Number)v->getX(), (lua_Number)v->getY(), (lua_Number)v->getZ());
        return v;
    }

    template <bool OWN> static Vector4* CheckVector4Of(lua_State* L, int index)
    {
        Vector4* v = (Vector4*)CheckValueOf<OWN>(L, index, KIND_VECTOR4);
        if (isnan(v->getX()) || isnan(v->getY()) || isnan(v->getZ()) || isnan(v->getW()))
            luaL_error(L, "argument #%d contains one or more values which are not numbers: vmath.vector4(%f, %f, %f, %f)",
                       index, (lua_Number)v->getX(), (lua_Number)v->getY(), (lua_Number)v->getZ(), (lua_Number)v->getW());
        return v;
    }

    template <bool OWN> static Quat* CheckQuatOf(lua_State* L, int index)
    {
        Quat* q = (Quat*)CheckValueOf<OWN>(L, index, KIND_QUAT);
        if (isnan(q->getX()) || isnan(q->getY()) || isnan(q->getZ()) || isnan(q->getW()))
            luaL_error(L, "argument #%d contains one or more values which are not numbers: vmath.quat(%f, %f, %f, %f)",
                       index, (lua_Number)q->getX(), (lua_Number)q->getY(), (lua_Number)q->getZ(), (lua_Number)q->getW());
        return q;
    }

    // Element of row r, column c as a Lua number.
    static inline lua_Number M(const Matrix4& m, int r, int c)
    {
        // getElem takes the column first, so the swap gives the row-first order in which matrices
        // are printed and named.
        return (lua_Number)m.getElem(c, r);
    }

    template <bool OWN> static Matrix4* CheckMatrix4Of(lua_State* L, int index)
    {
        Matrix4* m = (Matrix4*)CheckValueOf<OWN>(L, index, KIND_MATRIX4);
        for (int c = 0; c < 4; ++c)
        {
            for (int r = 0; r < 4; ++r)
            {
                if (!isnan(m->getElem(c, r)))
                    continue;
                const Matrix4& v = *m;
                luaL_error(L, "argument #%d contains one or more values which are not numbers: vmath.matrix4(%f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f)",
                           index, M(v, 0, 0), M(v, 0, 1), M(v, 0, 2), M(v, 0, 3), M(v, 1, 0), M(v, 1, 1), M(v, 1, 2), M(v, 1, 3),
                           M(v, 2, 0), M(v, 2, 1), M(v, 2, 2), M(v, 2, 3), M(v, 3, 0), M(v, 3, 1), M(v, 3, 2), M(v, 3, 3));
            }
        }
        return m;
    }

    Vector3* CheckVector3(lua_State* L, int index)
    {
        return CheckVector3Of<false>(L, index);
    }
    Vector4* CheckVector4(lua_State* L, int index)
    {
        return CheckVector4Of<false>(L, index);
    }
    Quat* CheckQuat(lua_State* L, int index)
    {
        return CheckQuatOf<false>(L, index);
    }
    Matrix4* CheckMatrix4(lua_State* L, int index)
    {
        return CheckMatrix4Of<false>(L, index);
    }

    // Finds the kind of an argument that may be one of several. A value of another type is only
    // logged and yields KIND_NONE with out untouched, so the caller must test the kind and raise
    // its own error. A NaN in a vector3, vector4, quat or matrix4 still raises here, through its
    // Check function.
    VmathKind CheckUserData(lua_State* L, int index, void** out)
    {
        int type = lua_type(L, index);
        if (type != LUA_TUSERDATA && type != LUA_TLIGHTUSERDATA)
        {
            dmLogError("Argument %d is not userdata.", index);
            return KIND_NONE;
        }
        uint32_t type_hash = GetUserType(L, index);
        if (type_hash != 0)
        {
            if (type_hash == TYPE_HASHES[KIND_VECTOR3]) { *out = CheckVector3(L, index); return KIND_VECTOR3; }
            if (type_hash == TYPE_HASHES[KIND_VECTOR4]) { *out = CheckVector4(L, index); return KIND_VECTOR4; }
            // For a float array the result is the FloatVector behind the slot, not the userdata's
            // own memory as with the other kinds.
            if (type_hash == TYPE_HASHES[KIND_VECTOR])  { *out = *(FloatVector**)lua_touserdata(L, index); return KIND_VECTOR; }
            if (type_hash == TYPE_HASHES[KIND_QUAT])    { *out = CheckQuat(L, index); return KIND_QUAT; }
            if (type_hash == TYPE_HASHES[KIND_MATRIX4]) { *out = CheckMatrix4(L, index); return KIND_MATRIX4; }
        }
        dmLogError("Userdata type can not be determined for argument %d.", index);
        return KIND_NONE;
    }

    // The registry holds each kind's metatable under its name and under the
    // address of its key here, which finds it without hashing the name.
    static char METATABLE_KEYS[KIND_NONE];

    // Allocates the userdata without setting its contents: the caller assigns the value straight
    // after. With OWN the metatable comes from an upvalue, otherwise from the registry entry that
    // InitializeVmath must have made.
    template <bool OWN, typename T> static T* NewValue(lua_State* L, VmathKind kind)
    {
        T* value = (T*)lua_newuserdata(L, sizeof(T));
        if (OWN)
        {
            lua_pushvalue(L, lua_upvalueindex(kind + 1));
        }
        else
        {
            lua_pushlightuserdata(L, &METATABLE_KEYS[kind]);
            lua_rawget(L, LUA_REGISTRYINDEX);
        }
        lua_setmetatable(L, -2);
        return value;
    }

    void PushVector3(lua_State* L, const Vector3& v)
    {
        *NewValue<false, Vector3>(L, KIND_VECTOR3) = v;
    }
    void PushVector4(lua_State* L, const Vector4& v)
    {
        *NewValue<false, Vector4>(L, KIND_VECTOR4) = v;
    }
    void PushQuat(lua_State* L, const Quat& q)
    {
        *NewValue<false, Quat>(L, KIND_QUAT) = q;
    }
    void PushMatrix4(lua_State* L, const Matrix4& m)
    {
        *NewValue<false, Matrix4>(L, KIND_MATRIX4) = m;
    }

    // Leaves the userdata on the stack and returns the array it owns. The slot is cleared right
    // after the metatable is set, with no Lua allocation between, so Vector_gc finds either null
    // or a finished array.
    template <bool OWN> static FloatVector* PushVectorOf(lua_State* L, int32_t count)
    {
        // The metatable (and its __gc) is in place before anything is allocated.
        FloatVector** slot = NewValue<OWN, FloatVector*>(L, KIND_VECTOR);
        *slot = 0;
        FloatVector* v = (FloatVector*)malloc(sizeof(FloatVector));
        dmAssert(v);
        v->m_Count = count;
        v->m_Values = 0;
        // calloc makes every element start at 0. An empty array keeps a null m_Values, and
        // Vector_gc repeats this same count test before it frees.
        if (count > 0)
        {
            v->m_Values = (float*)calloc((size_t)count, sizeof(float));
            dmAssert(v->m_Values);
        }
        *slot = v;
        return v;
    }

    FloatVector* PushVector(lua_State* L, int32_t count)
    {
        return PushVectorOf<false>(L, count);
    }

    // -- Component types: vector3, vector4 and quat --
    // The field, arithmetic and constructor functions run once per vector
    // operation of a script: they go without stack checks.

    template <typename T> struct Traits;
    // Tells the shared templates how many components a type has and which kind it is. Check raises
    // for a wrong type or a NaN; To returns null for a wrong type and lets NaN through. The
    // general template has no definition, so using it with a type that lacks its own version fails
    // to compile.
    template <> struct Traits<Vector3>
    {
        static const int N = 3;
        static const VmathKind KIND = KIND_VECTOR3;
        static Vector3* Check(lua_State* L, int i) { return CheckVector3Of<true>(L, i); }
        static Vector3* To(lua_State* L, int i) { return (Vector3*)ValueOf<true>(L, i, KIND_VECTOR3); }
    };
    template <> struct Traits<Vector4>
    {
        static const int N = 4;
        static const VmathKind KIND = KIND_VECTOR4;
        static Vector4* Check(lua_State* L, int i) { return CheckVector4Of<true>(L, i); }
        static Vector4* To(lua_State* L, int i) { return (Vector4*)ValueOf<true>(L, i, KIND_VECTOR4); }
    };
    template <> struct Traits<Quat>
    {
        static const int N = 4;
        static const VmathKind KIND = KIND_QUAT;
        static Quat* Check(lua_State* L, int i) { return CheckQuatOf<true>(L, i); }
        static Quat* To(lua_State* L, int i) { return (Quat*)ValueOf<true>(L, i, KIND_QUAT); }
    };

    // Push needs only the kind, and this covers Matrix4 too, which Traits does not.
    template <typename T> struct KindOf;
    template <> struct KindOf<Vector3>
    {
        static const VmathKind KIND = KIND_VECTOR3;
    };
    template <> struct KindOf<Vector4>
    {
        static const VmathKind KIND = KIND_VECTOR4;
    };
    template <> struct KindOf<Quat>
    {
        static const VmathKind KIND = KIND_QUAT;
    };
    template <> struct KindOf<Matrix4>
    {
        static const VmathKind KIND = KIND_MATRIX4;
    };

    // A new value from a vmath closure.
    template <typename T> static void Push(lua_State* L, const T& v)
    {
        *NewValue<true, T>(L, KindOf<T>::KIND) = v;
    }

    // The component selected by the key's first character, or -1.
    template <typename T> static int ComponentIndex(lua_State* L, int key_index)
    {
        const char* key = luaL_checklstring(L, key_index, 0);
        switch (key[0])
        {
            case 'x': return 0;
            case 'y': return 1;
            case 'z': return 2;
            // For a vector3 the key w is unknown and leads to FieldsError; for the four-component
            // types it is index 3.
            case 'w': return Traits<T>::N == 4 ? 3 : -1;
        }
        return -1;
    }

    template <typename T> static int FieldsError(lua_State* L)
    {
        const char* name = TYPE_NAMES[Traits<T>::KIND];
        if (Traits<T>::N == 3)
            return luaL_error(L, "%s.%s only has fields x, y, z.", LIB_NAME, name);
        return luaL_error(L, "%s.%s only has fields x, y, z, w.", LIB_NAME, name);
    }

    template <typename T> static int Value_index(lua_State* L)
    {
        T* v = (T*)CheckValueOf<true>(L, 1, Traits<T>::KIND);
        int i = ComponentIndex<T>(L, 2);
        if (i < 0)
            return FieldsError<T>(L);
        lua_pushnumber(L, (*v)[i]);
        return 1;
    }

    // Changes the userdata in place, so every Lua variable that refers to the same value sees the
    // new component.
    template <typename T> static int Value_newindex(lua_State* L)
    {
        T* v = (T*)CheckValueOf<true>(L, 1, Traits<T>::KIND);
        int i = ComponentIndex<T>(L, 2);
        if (i < 0)
            return FieldsError<T>(L);
        (*v)[i] = (float)luaL_checknumber(L, 3);
        return 0;
    }

    template <typename T> static int Value_tostring(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        T* v = (T*)CheckValueOf<true>(L, 1, Traits<T>::KIND);
        const char* name = TYPE_NAMES[Traits<T>::KIND];
        if (Traits<T>::N == 3)
            lua_pushfstring(L, "vmath.%s(%f, %f, %f)", name, (lua_Number)(*v)[0], (lua_Number)(*v)[1], (lua_Number)(*v)[2]);
        else
            lua_pushfstring(L, "vmath.%s(%f, %f, %f, %f)", name, (lua_Number)(*v)[0], (lua_Number)(*v)[1], (lua_Number)(*v)[2], (lua_Number)(*v)[3]);
        return 1;
    }

    // A scratch buffer owned by the Lua collector, so a Lua error cannot leak it.
    static char* ScratchBuffer(lua_State* L, size_t size)
    {
        return (char*)lua_newuserdata(L, size);
    }

    // Expects the scratch userdata on top, holding zero-terminated text. Lua copies the text into
    // a string, and removing the buffer from under it leaves just that string.
    static void PushScratchText(lua_State* L)
    {
        lua_pushstring(L, (const char*)lua_touserdata(L, -1));
        lua_remove(L, -2);
    }

    // The text has to be the left operand; a vector on the left fails the string check.
    // lua_pushfstring knows no %.14g, so the result is formatted in a scratch buffer and then made
    // a Lua string.
    template <typename T> static int Value_concat(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        size_t length = 0;
        const char* text = luaL_checklstring(L, 1, &length);
        T* v = Traits<T>::Check(L, 2);
        const T& a = *v;
        // The value is a compile-time constant; the default branch is the quat, the only other
        // kind with Traits.
        switch (Traits<T>::KIND)
        {
            case KIND_VECTOR3:
            {
                size_t size = length + 77;
                dmSnPrintf(ScratchBuffer(L, size), size, "%svmath.vector3(%.14g, %.14g, %.14g)", text, a[0], a[1], a[2]);
                break;
            }
            case KIND_VECTOR4:
            {
                size_t size = length + 98;
                dmSnPrintf(ScratchBuffer(L, size), size, "%svmath.vector4(%.14g, %.14g, %.14g, %.14g)", text, a[0], a[1], a[2], a[3]);
                break;
            }
            default:
            {
                size_t size = length + 95;
                dmSnPrintf(ScratchBuffer(L, size), size, "%svmath.quat(%.14g, %.14g, %.14g, %.14g)", text, a[0], a[1], a[2], a[3]);
                break;
            }
        }
        PushScratchText(L);
        return 1;
    }

    // Compares with exact float equality, so a value holding NaN is not equal to a copy of itself.
    // A wrong type makes the result false without an error.
    template <typename T> static int Value_eq(lua_State* L)
    {
        T* a = Traits<T>::To(L, 1);
        T* b = Traits<T>::To(L, 2);
        bool equal = a && b;
        for (int i = 0; equal && i < Traits<T>::N; ++i)
            equal = (*a)[i] == (*b)[i];
        lua_pushboolean(L, equal);
        return 1;
    }

    template <typename T> static int Vec_add(lua_State* L)
    {
        T* a = Traits<T>::Check(L, 1);
        T* b = Traits<T>::Check(L, 2);
        Push(L, *a + *b);
        return 1;
    }

    template <typename T> static int Vec_sub(lua_State* L)
    {
        T* a = Traits<T>::Check(L, 1);
        T* b = Traits<T>::Check(L, 2);
        Push(L, *a - *b);
        return 1;
    }

    // Lua passes the operands as written, so the vector may be either one: v * 2 takes the first
    // branch, 2 * v the second. Two vectors fail the number check.
    template <typename T> static int Vec_mul(lua_State* L)
    {
        T* v = Traits<T>::To(L, 1);
        float s;
        if (v)
        {
            s = (float)luaL_checknumber(L, 2);
        }
        else
        {
            s = (float)luaL_checknumber(L, 1);
            v = Traits<T>::Check(L, 2);
        }
        Push(L, *v * s);
        return 1;
    }

    template <typename T> static int Vec_div(lua_State* L)
    {
        T* v = Traits<T>::Check(L, 1);
        float s = (float)luaL_checknumber(L, 2);
        Push(L, *v / s);
        return 1;
    }

    template <typename T> static int Vec_unm(lua_State* L)
    {
        // Works on a copy, so the operand keeps its value.
        T v = *(T*)CheckValueOf<true>(L, 1, Traits<T>::KIND);
        for (int i = 0; i < Traits<T>::N; ++i)
            v[i] = -v[i];
        Push(L, v);
        return 1;
    }

    // The function-local static gives each T one table that lasts for the whole run, so
    // InitializeVmath can hold it by pointer.
    template <typename T> static const luaL_Reg* VectorMeta()
    {
        static const luaL_Reg meta[] =
        {
            {"__tostring", Value_tostring<T>},
            {"__index", Value_index<T>},
            {"__newindex", Value_newindex<T>},
            {"__add", Vec_add<T>},
            {"__sub", Vec_sub<T>},
            {"__mul", Vec_mul<T>},
            {"__div", Vec_div<T>},
            {"__unm", Vec_unm<T>},
            {"__concat", Value_concat<T>},
            {"__eq", Value_eq<T>},
            {0, 0},
        };
        return meta;
    }

    // Combines two rotations, and order matters: a * b applied to a vector rotates it by b first
    // and then by a. A number or vector operand raises a type error.
    static int Quat_mul(lua_State* L)
    {
        Quat* a = CheckQuatOf<true>(L, 1);
        Quat* b = CheckQuatOf<true>(L, 2);
        Push<Quat>(L, *a * *b);
        return 1;
    }

    // There is no __add, __sub, __div or __unm, so scripts get Lua's own arithmetic error when
    // they try these on a quat.
    static const luaL_Reg QUAT_META[] =
    {
        {"__tostring", Value_tostring<Quat>},
        {"__index", Value_index<Quat>},
        {"__newindex", Value_newindex<Quat>},
        {"__mul", Quat_mul},
        {"__concat", Value_concat<Quat>},
        {"__eq", Value_eq<Quat>},
        {0, 0},
    };

    // -- matrix4 --

    static int Matrix4FieldsError(lua_State* L)
    {
        return luaL_error(L, "%s.%s only has fields c0, ..., c3 and m00, m01, ..., m10, ..., m33.", LIB_NAME, MATRIX4);
    }

    static inline bool IsMatrixDigit(char c)
    {
        return c >= '0' && c <= '3';
    }

    // The length of the key picks the form: c2 pushes column 2 as a new vector4, and m01 reads row
    // 0, column 1, which is getElem(1, 0). The column is a copy, so m.c2.x = 5 changes that copy
    // and leaves the matrix as it was.
    static int Matrix4_index(lua_State* L)
    {
        Matrix4* m = (Matrix4*)CheckValueOf<true>(L, 1, KIND_MATRIX4);
        size_t length = 0;
        const char* key = luaL_checklstring(L, 2, &length);
        // The digit test keeps the index within 0 to 3 before it reaches getCol.
        if (length == 2 && IsMatrixDigit(key[1]))
        {
            Push<Vector4>(L, m->getCol(key[1] - '0'));
            return 1;
        }
        if (length == 3 && IsMatrixDigit(key[1]) && IsMatrixDigit(key[2]))
        {
            lua_pushnumber(L, m->getElem(key[2] - '0', key[1] - '0'));
            return 1;
        }
        return Matrix4FieldsError(L);
    }

    static int Matrix4_newindex(lua_State* L)
    {
        Matrix4* m = (Matrix4*)CheckValueOf<true>(L, 1, KIND_MATRIX4);
        size_t length = 0;
        const char* key = luaL_checklstring(L, 2, &length);
        if (length == 2 && IsMatrixDigit(key[1]))
        {
            // __newindex is called with the object, the key and the value, so -1 is argument 3.
            m->setCol(key[1] - '0', *CheckVector4Of<true>(L, -1));
            return 0;
        }
        if (length == 3 && IsMatrixDigit(key[1]) && IsMatrixDigit(key[2]))
        {
            m->setElem(key[2] - '0', key[1] - '0', (float)luaL_checknumber(L, 3));
            return 0;
        }
        return Matrix4FieldsError(L);
    }

    static int Matrix4_tostring(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const Matrix4& v = *(Matrix4*)CheckValueOf<true>(L, 1, KIND_MATRIX4);
        lua_pushfstring(L, "vmath.%s(%f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f)", MATRIX4,
                        M(v, 0, 0), M(v, 0, 1), M(v, 0, 2), M(v, 0, 3), M(v, 1, 0), M(v, 1, 1), M(v, 1, 2), M(v, 1, 3),
                        M(v, 2, 0), M(v, 2, 1), M(v, 2, 2), M(v, 2, 3), M(v, 3, 0), M(v, 3, 1), M(v, 3, 2), M(v, 3, 3));
        return 1;
    }

    // Writes the elements row by row, as __tostring does, although the Matrix4 constructor takes
    // columns.
    static int Matrix4_concat(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        size_t length = 0;
        const char* text = luaL_checklstring(L, 1, &length);
        const Matrix4& v = *CheckMatrix4Of<true>(L, 2);
        size_t size = length + 350;
        dmSnPrintf(ScratchBuffer(L, size), size,
                   "%svmath.matrix4(%.14g, %.14g, %.14g, %.14g, %.14g, %.14g, %.14g, %.14g, %.14g, %.14g, %.14g, %.14g, %.14g, %.14g, %.14g, %.14g)",
                   text, M(v, 0, 0), M(v, 0, 1), M(v, 0, 2), M(v, 0, 3), M(v, 1, 0), M(v, 1, 1), M(v, 1, 2), M(v, 1, 3),
                   M(v, 2, 0), M(v, 2, 1), M(v, 2, 2), M(v, 2, 3), M(v, 3, 0), M(v, 3, 1), M(v, 3, 2), M(v, 3, 3));
        PushScratchText(L);
        return 1;
    }

    // A number may stand on either side. Otherwise the left operand must be the matrix, and the
    // kind of the right one decides the result: another matrix gives a matrix, a vector4 gives a
    // vector4.
    static int Matrix4_mul(lua_State* L)
    {
        if (lua_isnumber(L, 1))
        {
            float s = (float)lua_tonumber(L, 1);
            Push<Matrix4>(L, *CheckMatrix4Of<true>(L, 2) * s);
            return 1;
        }
        Matrix4* a = CheckMatrix4Of<true>(L, 1);
        if (Matrix4* b = (Matrix4*)ValueOf<true>(L, 2, KIND_MATRIX4))
            Push<Matrix4>(L, *a * *b);
        else if (Vector4* v = (Vector4*)ValueOf<true>(L, 2, KIND_VECTOR4))
            Push<Vector4>(L, *a * *v);
        else if (lua_isnumber(L, 2))
            Push<Matrix4>(L, *a * (float)lua_tonumber(L, 2));
        else
            return luaL_error(L, "%s.%s can only be multiplied with a number, another %s or a %s.", LIB_NAME, MATRIX4, MATRIX4, VECTOR4);
        return 1;
    }

    static int Matrix4_eq(lua_State* L)
    {
        Matrix4* a = (Matrix4*)ValueOf<true>(L, 1, KIND_MATRIX4);
        Matrix4* b = (Matrix4*)ValueOf<true>(L, 2, KIND_MATRIX4);
        bool equal = a && b;
        // With a null operand equal is already false, so neither pointer is read.
        for (int c = 0; equal && c < 4; ++c)
            for (int r = 0; equal && r < 4; ++r)
                equal = a->getElem(c, r) == b->getElem(c, r);
        lua_pushboolean(L, equal);
        return 1;
    }

    static const luaL_Reg MATRIX4_META[] =
    {
        {"__tostring", Matrix4_tostring},
        {"__index", Matrix4_index},
        {"__newindex", Matrix4_newindex},
        {"__mul", Matrix4_mul},
        {"__concat", Matrix4_concat},
        {"__eq", Matrix4_eq},
        {0, 0},
    };

    // -- vector (float array) --

    static FloatVector* CheckFloatVector(lua_State* L)
    {
        return *(FloatVector**)CheckValueOf<true>(L, 1, KIND_VECTOR);
    }

    // The zero-based element index of argument 2, or a Lua error.
    static int32_t CheckVectorIndex(lua_State* L, FloatVector* v)
    {
        lua_Integer i = luaL_checkinteger(L, 2);
        // Tested before the range, whose message would otherwise speak of indices between 1 and 0.
        if (v->m_Count <= 0)
            luaL_error(L, "%s.%s has no addressable indices, size is 0.", LIB_NAME, VECTOR);
        if (i < 1 || i > v->m_Count)
            luaL_error(L, "%s.%s only has valid indices between 1 and %d.", LIB_NAME, VECTOR, v->m_Count);
        // With m_Count 3, script index 3 becomes 2, and both 0 and 4 have already raised an error.
        return (int32_t)(i - 1);
    }

    static int Vector_index(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        FloatVector* v = CheckFloatVector(L);
        lua_pushnumber(L, v->m_Values[CheckVectorIndex(L, v)]);
        return 1;
    }

    static int Vector_newindex(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        FloatVector* v = CheckFloatVector(L);
        int32_t i = CheckVectorIndex(L, v);
        v->m_Values[i] = (float)luaL_checknumber(L, 3);
        return 0;
    }

    static int Vector_len(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        lua_pushinteger(L, CheckFloatVector(L)->m_Count);
        return 1;
    }

    static int Vector_tostring(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        lua_pushfstring(L, "%s.%s (size: %d)", LIB_NAME, VECTOR, CheckFloatVector(L)->m_Count);
        return 1;
    }

    // Frees the array with its elements when Lua collects the userdata. The slot is null if
    // creation was cut short or the array was already freed, so a second call does nothing.
    static int Vector_gc(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // A value of another metatable that holds this __gc is left alone.
        FloatVector** slot = (FloatVector**)ValueOf<true>(L, 1, KIND_VECTOR);
        FloatVector* v = slot ? *slot : 0;
        if (!v)
            return 0;
        if (v->m_Count > 0)
            free(v->m_Values);
        free(v);
        *slot = 0;
        return 0;
    }

    static const luaL_Reg VECTOR_META[] =
    {
        {"__gc", Vector_gc},
        {"__tostring", Vector_tostring},
        {"__len", Vector_len},
        {"__index", Vector_index},
        {"__newindex", Vector_newindex},
        {0, 0},
    };

    // -- Math helpers following the module's definitions --

    static inline float ArgFloat(lua_State* L, int index)
    {
        return (float)luaL_checknumber(L, index);
    }

    // The rotation matrix of a (unit) quaternion.
    static Matrix4 RotationMatrix(const Quat& q)
    {
        // Each Vector4 below is a column, the image of one axis. For a quarter turn about z, z = w
        // = 0.7071 and the first column is (1 - 2 * 0.5, 2 * 0.5, 0) = (0, 1, 0), so x turns into
        // y. The formula holds only for a unit quaternion.
        const float x = q.getX(), y = q.getY(), z = q.getZ(), w = q.getW();
        return Matrix4(Vector4(1 - 2 * y * y - 2 * z * z, 2 * x * y + 2 * w * z, 2 * x * z - 2 * w * y, 0),
                       Vector4(2 * x * y - 2 * w * z, 1 - 2 * x * x - 2 * z * z, 2 * y * z + 2 * w * x, 0),
                       Vector4(2 * x * z + 2 * w * y, 2 * y * z - 2 * w * x, 1 - 2 * x * x - 2 * y * y, 0),
                       Vector4(0, 0, 0, 1));
    }

    // The quaternion of a 3x3 rotation with columns cx, cy, cz.
    static Quat QuatFromBasis(const Vector3& cx, const Vector3& cy, const Vector3& cz)
    {
        // cAB: component A of column B
        float cxx = cx.getX(), cyx = cx.getY(), czx = cx.getZ();
        float cxy = cy.getX(), cyy = cy.getY(), czy = cy.getZ();
        float cxz = cz.getX(), cyz = cz.getY(), czz = cz.getZ();
        // For a rotation the trace is 4 * w * w - 1. When it is negative w is small and dividing
        // by it would lose precision, so signs are flipped to solve for the component with the
        // largest diagonal element, and the swaps at the end put that component in its place.
        const float trace = cxx + cyy + czz;
        const bool negative = trace < 0.0f;
        // The flags are true in pairs: p and r when the x diagonal is largest, p and q for y, q
        // and r for z. Without a negative trace none is true.
        const bool p = negative && !(czz > cxx && czz > cyy);
        const bool q = negative && (czz > cxx || cyy > cxx);
        const bool r = negative && (czz > cyy || !(cyy > cxx));
        if (p) { czz = -czz; cxy = -cxy; }
        if (q) { cxx = -cxx; cyz = -cyz; }
        if (r) { cyy = -cyy; czx = -czx; }
        // rr is four times the square of the component solved for, which makes d the size of that
        // component. For a half turn about x the diagonal 1, -1, -1 becomes 1, 1, 1, giving rr =
        // 4, s = 0.25 and d = 1.
        const float rr = cxx + cyy + czz + 1.0f;
        const float s = 0.5f / sqrtf(rr);
        float a = (czy - cyz) * s, b = (cxz - czx) * s, c = (cyx - cxy) * s, d = rr * s;
        // Moves d from the w place to the component that was solved for: in the half turn about x
        // only this swap runs, and (0, 0, 0, 1) becomes (1, 0, 0, 0).
        if (p)
        {
            float t0 = a, t1 = b, t2 = c, t3 = d;
            a = t3; b = t2; c = t1; d = t0;
        }
        if (q)
        {
            float t0 = a, t2 = c;
            a = b; b = t0; c = d; d = t2;
        }
        return Quat(a, b, c, d);
    }

    static void WarnZeroNear(lua_State* L)
    {
        // Level 1 is the function that called into vmath, so the log line carries the script's
        // position. This only warns; the caller goes on to build its matrix.
        luaL_where(L, 1);
        dmLogWarning("%sperspective projection invalid, znear = 0", lua_tostring(L, -1));
        lua_pop(L, 1);
    }

    // -- The vmath module --

    static int Vmath_Vector(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        if (lua_gettop(L) == 0)
        {
            PushVectorOf<true>(L, 0);
            return 1;
        }
        luaL_checktype(L, 1, LUA_TTABLE);
        int32_t count = (int32_t)lua_objlen(L, 1);
        FloatVector* v = PushVectorOf<true>(L, count);
        for (int32_t i = 0; i < count; ++i)
        {
            lua_rawgeti(L, 1, i + 1);
            // lua_tonumber gives 0 for an entry that is not a number, so such entries do not raise
            // an error.
            v->m_Values[i] = (float)lua_tonumber(L, -1);
            lua_pop(L, 1);
        }
        return 1;
    }

    // Picks the form by argument count: none gives zeros, one number fills all components, one
    // vector3 is copied, and more need three numbers. vmath.vector3(1, 2) therefore raises an
    // error for argument 3.
    static int Vmath_Vector3(lua_State* L)
    {
        int n = lua_gettop(L);
        if (n == 0)
            Push<Vector3>(L, Vector3(0.0f));
        else if (n == 1 && lua_type(L, 1) == LUA_TNUMBER)
            Push<Vector3>(L, Vector3((float)lua_tonumber(L, 1)));
        else if (n == 1)
            Push<Vector3>(L, *CheckVector3Of<true>(L, -1));
        else
            Push<Vector3>(L, Vector3(ArgFloat(L, 1), ArgFloat(L, 2), ArgFloat(L, 3)));
        return 1;
    }

    static int Vmath_Vector4(lua_State* L)
    {
        int n = lua_gettop(L);
        if (n == 0)
            Push<Vector4>(L, Vector4(0.0f));
        else if (n == 1 && lua_type(L, 1) == LUA_TNUMBER)
            Push<Vector4>(L, Vector4((float)lua_tonumber(L, 1)));
        else if (n == 1)
            Push<Vector4>(L, *CheckVector4Of<true>(L, -1));
        else
            Push<Vector4>(L, Vector4(ArgFloat(L, 1), ArgFloat(L, 2), ArgFloat(L, 3), ArgFloat(L, 4)));
        return 1;
    }

    // No arguments give the rotation that does nothing, (0, 0, 0, 1). A single number is not
    // accepted, since one argument must be a quat.
    static int Vmath_Quat(lua_State* L)
    {
        int n = lua_gettop(L);
        if (n == 0)
            Push<Quat>(L, Quat::identity());
        else if (n == 1)
            Push<Quat>(L, *CheckQuatOf<true>(L, 1));
        else
            Push<Quat>(L, Quat(ArgFloat(L, 1), ArgFloat(L, 2), ArgFloat(L, 3), ArgFloat(L, 4)));
        return 1;
    }

    static int Vmath_Matrix4(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        int n = lua_gettop(L);
        if (n == 0)
            Push<Matrix4>(L, Matrix4::identity());
        else if (n == 1)
            Push<Matrix4>(L, *CheckMatrix4Of<true>(L, -1));
        else
            return luaL_error(L, "A %s.%s can only be constructed with empty argument list or from another %s.", LIB_NAME, MATRIX4, MATRIX4);
        return 1;
    }

    static int Vmath_QuatFromTo(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Vector3 v0 = *CheckVector3Of<true>(L, 1);
        Vector3 v1 = *CheckVector3Of<true>(L, 2);
        // For unit vectors dot is the cosine of the angle between them, and s is twice the cosine
        // of half that angle. From x to y dot is 0 and s = 1.4142, so the result is (0, 0, 0.7071,
        // 0.7071), a quarter turn about z.
        float s = sqrtf(2.0f * (1.0f + dot(v0, v1)));
        Push<Quat>(L, Quat(cross(v0, v1) / s, s * 0.5f));
        return 1;
    }

    static int Vmath_QuatAxisAngle(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Vector3 axis = *CheckVector3Of<true>(L, 1);
        float angle = ArgFloat(L, 2);
        // The angle is in radians and the axis must have length 1; rotation takes them in the
        // opposite order from the script call.
        Push<Quat>(L, Quat::rotation(angle, axis));
        return 1;
    }

    // The arguments are the rotated x, y and z axes and serve as matrix columns. They must have
    // unit length and stand at right angles, as QuatFromBasis relies on this without a test.
    static int Vmath_QuatBasis(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Vector3 x = *CheckVector3Of<true>(L, 1);
        Vector3 y = *CheckVector3Of<true>(L, 2);
        Vector3 z = *CheckVector3Of<true>(L, 3);
        Push<Quat>(L, QuatFromBasis(x, y, z));
        return 1;
    }

    // Angles here and in the y and z versions are in radians, unlike quat_to_euler, which answers
    // in degrees.
    static int Vmath_QuatRotationX(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Push<Quat>(L, Quat::rotationX(ArgFloat(L, 1)));
        return 1;
    }
    static int Vmath_QuatRotationY(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Push<Quat>(L, Quat::rotationY(ArgFloat(L, 1)));
        return 1;
    }
    static int Vmath_QuatRotationZ(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Push<Quat>(L, Quat::rotationZ(ArgFloat(L, 1)));
        return 1;
    }

    static int Vmath_Matrix4Frustum(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        float l = ArgFloat(L, 1), r = ArgFloat(L, 2), b = ArgFloat(L, 3), t = ArgFloat(L, 4), n = ArgFloat(L, 5), f = ArgFloat(L, 6);
        if (n == 0.0f)
            WarnZeroNear(L);
        // The camera looks down negative z, and depth runs from -1 at the near plane to 1 at the
        // far one. With n = 1 and f = 3 the depth terms are -2 and -3: z = -1 gives -1 / 1, and z
        // = -3 gives 3 / 3.
        Push<Matrix4>(L,
                      Matrix4(Vector4(2 * n / (r - l), 0, 0, 0), Vector4(0, 2 * n / (t - b), 0, 0),
                              Vector4((r + l) / (r - l), (t + b) / (t - b), (n + f) / (n - f), -1), Vector4(0, 0, 2 * n * f / (n - f), 0)));
        return 1;
    }

    static int Vmath_Matrix4LookAt(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Vector3 eye = *CheckVector3Of<true>(L, 1);
        Vector3 target = *CheckVector3Of<true>(L, 2);
        Vector3 up = *CheckVector3Of<true>(L, 3);
        // z points from the target back to the eye, because the camera looks along its negative z.
        // The first cross gives the axis to the right and the second the true up, so the up
        // argument need not be at right angles to the view, only not parallel to it.
        Vector3 z = normalize(eye - target);
        Vector3 x = normalize(cross(normalize(up), z));
        Vector3 y = cross(z, x);
        // This is the inverse of the camera's placement: the axes are written as rows, and the
        // last column moves the eye to the origin.
        Push<Matrix4>(L, Matrix4(Vector4(x.getX(), y.getX(), z.getX(), 0), Vector4(x.getY(), y.getY(), z.getY(), 0),
                                 Vector4(x.getZ(), y.getZ(), z.getZ(), 0), Vector4(-dot(x, eye), -dot(y, eye), -dot(z, eye), 1)));
        return 1;
    }

    static int Vmath_Matrix4Orthographic(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        float l = ArgFloat(L, 1), r = ArgFloat(L, 2), b = ArgFloat(L, 3), t = ArgFloat(L, 4), n = ArgFloat(L, 5), f = ArgFloat(L, 6);
        // Maps each range linearly onto -1 to 1 while w stays 1. For l = 0 and r = 800 the x terms
        // are 0.0025 and -1, so x = 0 gives -1 and x = 800 gives 1. Depth runs along negative z: z
        // = -n gives -1.
        Push<Matrix4>(L, Matrix4(Vector4(2 / (r - l), 0, 0, 0), Vector4(0, 2 / (t - b), 0, 0), Vector4(0, 0, 2 / (n - f), 0),
                                 Vector4(-(r + l) / (r - l), -(t + b) / (t - b), (n + f) / (n - f), 1)));
        return 1;
    }

    static int Vmath_Matrix4Perspective(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        float fov = ArgFloat(L, 1), aspect = ArgFloat(L, 2), n = ArgFloat(L, 3), f = ArgFloat(L, 4);
        if (n == 0.0f)
            WarnZeroNear(L);
        // 1.5707964 is half of pi, so t is the cotangent of half the vertical field of view, given
        // in radians. A 90-degree view gives t = 1.
        float t = tanf(1.5707964f - 0.5f * fov);
        Push<Matrix4>(L, Matrix4(Vector4(t / aspect, 0, 0, 0), Vector4(0, t, 0, 0), Vector4(0, 0, (n + f) / (n - f), -1),
                                 Vector4(0, 0, 2 * n * f / (n - f), 0)));
        return 1;
    }

    static int Vmath_Matrix4Quat(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Push<Matrix4>(L, RotationMatrix(*CheckQuatOf<true>(L, 1)));
        return 1;
    }

    static int Vmath_Matrix4AxisAngle(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Vector3 axis = *CheckVector3Of<true>(L, 1);
        float angle = ArgFloat(L, 2);
        // Rodrigues' rotation formula, which needs a unit axis. For axis (0, 0, 1) the first
        // column shrinks to (c, s, 0), the same as in the z rotation below.
        const float c = cosf(angle), s = sinf(angle), t = 1.0f - c;
        const float x = axis.getX(), y = axis.getY(), z = axis.getZ();
        Push<Matrix4>(L, Matrix4(Vector4(x * x * t + c, x * y * t + z * s, x * z * t - y * s, 0),
                                 Vector4(x * y * t - z * s, y * y * t + c, y * z * t + x * s, 0),
                                 Vector4(x * z * t + y * s, y * z * t - x * s, z * z * t + c, 0), Vector4(0, 0, 0, 1)));
        return 1;
    }

    static int Vmath_Matrix4RotationX(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        float a = ArgFloat(L, 1), c = cosf(a), s = sinf(a);
        Matrix4 m = Matrix4::identity();
        // A positive angle turns y toward z: at a quarter turn this column is (0, 0, 1). Columns 0
        // and 3 stay as identity left them.
        m.setCol1(Vector4(0, c, s, 0));
        m.setCol2(Vector4(0, -s, c, 0));
        Push<Matrix4>(L, m);
        return 1;
    }

    static int Vmath_Matrix4RotationY(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        float a = ArgFloat(L, 1), c = cosf(a), s = sinf(a);
        Matrix4 m = Matrix4::identity();
        // The minus sign sits in the first of the two columns, unlike in the x and z versions,
        // since a positive turn about y takes z toward x.
        m.setCol0(Vector4(c, 0, -s, 0));
        m.setCol2(Vector4(s, 0, c, 0));
        Push<Matrix4>(L, m);
        return 1;
    }

    static int Vmath_Matrix4RotationZ(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        float a = ArgFloat(L, 1), c = cosf(a), s = sinf(a);
        Matrix4 m = Matrix4::identity();
        m.setCol0(Vector4(c, s, 0, 0));
        m.setCol1(Vector4(-s, c, 0, 0));
        Push<Matrix4>(L, m);
        return 1;
    }

    // The x, y and z of a vector3 or vector4 argument; false for other kinds.
    static bool CheckTranslation(lua_State* L, int index, Vector3* out)
    {
        void* value = 0;
        // For a value that is not userdata CheckUserData logs a line before this returns false, so
        // a wrong argument can give both a log line and the caller's Lua error.
        VmathKind kind = CheckUserData(L, index, &value);
        if (kind == KIND_VECTOR3)
            *out = *(Vector3*)value;
        else if (kind == KIND_VECTOR4)
            *out = ((Vector4*)value)->getXYZ();
        else
            return false;
        return true;
    }

    static int Vmath_Matrix4Translation(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Vector3 t;
        if (!CheckTranslation(L, 1, &t))
            return luaL_error(L, "%s.%s accepts (%s|%s) as arguments.", LIB_NAME, "matrix4_translation", VECTOR3, VECTOR4);
        Push<Matrix4>(L, Matrix4::translation(t));
        return 1;
    }

    // Classifies two arguments that must be of one kind; name is the
    // function for the errors of dot and mul_per_elem.
    static VmathKind CheckPair(lua_State* L, const char* name, void** a, void** b)
    {
        VmathKind ka = CheckUserData(L, 1, a);
        VmathKind kb = CheckUserData(L, 2, b);
        // Two unusable arguments both give KIND_NONE and pass this test, so the next one rejects
        // them. luaL_error does not return, hence a caller gets back only KIND_VECTOR3 or
        // KIND_VECTOR4, with both pointers set.
        if (ka != kb)
            luaL_error(L, "%s.%s Arguments needs to be of same type!", LIB_NAME, name);
        if (ka != KIND_VECTOR3 && ka != KIND_VECTOR4)
            luaL_error(L, "%s.%s accepts (%s|%s) as arguments.", LIB_NAME, name, VECTOR3, VECTOR4);
        return ka;
    }

    static int Vmath_Dot(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        void *a, *b;
        if (CheckPair(L, "dot", &a, &b) == KIND_VECTOR3)
            lua_pushnumber(L, dot(*(Vector3*)a, *(Vector3*)b));
        else
            lua_pushnumber(L, dot(*(Vector4*)a, *(Vector4*)b));
        return 1;
    }

    static int Vmath_MulPerElem(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        void *a, *b;
        if (CheckPair(L, "mul_per_elem", &a, &b) == KIND_VECTOR3)
            Push<Vector3>(L, mulPerElem(*(Vector3*)a, *(Vector3*)b));
        else
            Push<Vector4>(L, mulPerElem(*(Vector4*)a, *(Vector4*)b));
        return 1;
    }

    // The four components of a vector3 (w = 0), vector4 or quat argument.
    static VmathKind CheckComponents(lua_State* L, int index, const char* name, const char* expect, Vector4* out)
    {
        void* value = 0;
        VmathKind kind = CheckUserData(L, index, &value);
        // Widening a vector3 with w = 0 adds nothing to a sum of squares, so length and normalize
        // can work on four components for all three kinds.
        switch (kind)
        {
            case KIND_VECTOR3: *out = Vector4(*(Vector3*)value, 0.0f); break;
            case KIND_VECTOR4: *out = *(Vector4*)value; break;
            case KIND_QUAT:    *out = Vector4(*(Quat*)value); break;
            default:
                luaL_error(L, expect, LIB_NAME, name, VECTOR3, VECTOR4, QUAT);
        }
        return kind;
    }

    static const char ACCEPTS_ONE_OF_THREE[] = "%s.%s accepts (%s|%s|%s) as argument.";

    static int Vmath_LengthSqr(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Vector4 v;
        CheckComponents(L, 1, "lengthSqr", ACCEPTS_ONE_OF_THREE, &v);
        lua_pushnumber(L, lengthSqr(v));
        return 1;
    }

    static int Vmath_Length(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Vector4 v;
        CheckComponents(L, 1, "length", ACCEPTS_ONE_OF_THREE, &v);
        lua_pushnumber(L, length(v));
        return 1;
    }

    // Pushes components as a value of kind.
    static void PushKind(lua_State* L, VmathKind kind, const Vector4& v)
    {
        // Undoes the widening: a vector3 loses its w again. The default stands for quat, so
        // callers must have ruled out the other kinds first.
        switch (kind)
        {
        case KIND_VECTOR3: Push<Vector3>(L, v.getXYZ()); break;
        case KIND_VECTOR4: Push<Vector4>(L, v); break;
        default: Push<Quat>(L, Quat(v)); break;
        }
    }

    static int Vmath_Normalize(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Vector4 v;
        VmathKind kind = CheckComponents(L, 1, "normalize", ACCEPTS_ONE_OF_THREE, &v);
        // Scales by 1 / length: (3, 0, 4) has squared length 25, factor 0.2 and result (0.6, 0,
        // 0.8). A zero vector makes the factor infinite and the components NaN, which the Check
        // functions refuse when the result is passed to them.
        PushKind(L, kind, v * (1.0f / sqrtf(lengthSqr(v))));
        return 1;
    }

    static int Vmath_Cross(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Vector3* a = CheckVector3Of<true>(L, 1);
        Vector3* b = CheckVector3Of<true>(L, 2);
        Push<Vector3>(L, cross(*a, *b));
        return 1;
    }

    static int Vmath_Lerp(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        float t = ArgFloat(L, 1);
        // Two numbers are interpolated in double after narrowing to float. t is not limited to 0
        // to 1: t = 1.5 from 0 to 10 gives 15.
        if (lua_isnumber(L, 2) && lua_isnumber(L, 3))
        {
            double a = (float)lua_tonumber(L, 2);
            double b = (float)lua_tonumber(L, 3);
            lua_pushnumber(L, a + (double)t * (b - a));
            return 1;
        }
        void *a = 0, *b = 0;
        VmathKind ka = CheckUserData(L, 2, &a);
        VmathKind kb = CheckUserData(L, 3, &b);
        // Two unusable arguments compare equal as KIND_NONE, so the kind itself is tested as well.
        if (ka != kb || (ka != KIND_VECTOR3 && ka != KIND_VECTOR4 && ka != KIND_QUAT))
            return luaL_error(L, "%s.%s takes one number and a pair of either %s.%ss, %s.%ss, %s.%ss or numbers as arguments.",
                              LIB_NAME, "lerp", LIB_NAME, VECTOR3, LIB_NAME, VECTOR4, LIB_NAME, QUAT);
        if (ka == KIND_VECTOR3)
            Push<Vector3>(L, lerp(t, *(Vector3*)a, *(Vector3*)b));
        else if (ka == KIND_VECTOR4)
            Push<Vector4>(L, lerp(t, *(Vector4*)a, *(Vector4*)b));
        else
            Push<Quat>(L, lerp(t, *(Quat*)a, *(Quat*)b));
        return 1;
    }

    static int Vmath_Slerp(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        void *pa = 0, *pb = 0;
        VmathKind ka = CheckUserData(L, 2, &pa);
        VmathKind kb = CheckUserData(L, 3, &pb);
        if (ka != kb || (ka != KIND_VECTOR3 && ka != KIND_VECTOR4 && ka != KIND_QUAT))
            return luaL_error(L, "%s.%s takes one number and either two %s.%s or two %s.%s as arguments.",
                              LIB_NAME, "slerp", LIB_NAME, VECTOR3, LIB_NAME, QUAT);
        float t = ArgFloat(L, 1);
        Vector4 a, b;
        if (ka == KIND_VECTOR3)
        {
            a = Vector4(*(Vector3*)pa, 0.0f);
            b = Vector4(*(Vector3*)pb, 0.0f);
        }
        else if (ka == KIND_VECTOR4)
        {
            a = *(Vector4*)pa;
            b = *(Vector4*)pb;
        }
        else
        {
            a = Vector4(*(Quat*)pa);
            b = Vector4(*(Quat*)pb);
        }
        float c = dot(a, b);
        // q and -q are the same rotation, so with a negative cosine one end is negated to take the
        // shorter way round. At t = 0 the result is then -a, which still stands for the rotation
        // a. Vectors have no such twin and keep their sign.
        if (ka == KIND_QUAT && c < 0.0f)
        {
            a = -a;
            c = -c;
        }
        float s0, s1;
        // For unit inputs at right angles theta is half of pi, and t = 0.5 gives both weights
        // 0.7071, so the result has unit length again. Near c = 1 sin_theta approaches 0 and the
        // division loses precision, so nearly equal inputs are interpolated linearly.
        if (c < 0.999f)
        {
            float theta = acosf(c);
            float sin_theta = sinf(theta);
            s0 = sinf((1.0f - t) * theta) / sin_theta;
            s1 = sinf(t * theta) / sin_theta;
        }
        else
        {
            s0 = 1.0f - t;
            s1 = t;
        }
        PushKind(L, ka, a * s0 + b * s1);
        return 1;
    }

    static int Vmath_Conj(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        // conj negates x, y and z, which for a unit quat is the opposite rotation.
        Push<Quat>(L, conj(*CheckQuatOf<true>(L, 1)));
        return 1;
    }

    static int Vmath_Rotate(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Quat* q = CheckQuatOf<true>(L, 1);
        Vector3* v = CheckVector3Of<true>(L, 2);
        Push<Vector3>(L, rotate(*q, *v));
        return 1;
    }

    static int Vmath_Project(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Vector3* a = CheckVector3Of<true>(L, 1);
        Vector3* b = CheckVector3Of<true>(L, 2);
        float bb = dot(*b, *b);
        if (bb == 0.0f)
            return luaL_error(L, "The second %s.%s to %s.%s must have a length larger than 0.", LIB_NAME, VECTOR3, LIB_NAME, "project");
        // The result is a fraction of b, not a length: a = (2, 2, 0) on b = (4, 0, 0) gives 8 / 16
        // = 0.5, so b times the result is the projected point.
        lua_pushnumber(L, dot(*a, *b) / bb);
        return 1;
    }

    static int Vmath_Inv(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Push<Matrix4>(L, inverse(*CheckMatrix4Of<true>(L, 1)));
        return 1;
    }

    static int Vmath_OrthoInv(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        // orthoInverse relies on the rotation part being orthonormal, so the matrix must hold only
        // rotation and translation; a matrix with scale or projection needs inv.
        Push<Matrix4>(L, orthoInverse(*CheckMatrix4Of<true>(L, 1)));
        return 1;
    }

    static int Vmath_QuatMatrix4(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Matrix4* m = CheckMatrix4Of<true>(L, 1);
        // Only the upper-left 3x3 is used, so translation is dropped. Scale is not divided out, so
        // the columns must have unit length.
        Push<Quat>(L, QuatFromBasis(m->getCol0().getXYZ(), m->getCol1().getXYZ(), m->getCol2().getXYZ()));
        return 1;
    }

    static int Vmath_Matrix4Compose(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Vector3 t;
        if (!CheckTranslation(L, 1, &t))
            return luaL_error(L, "%s.%s accepts (%s|%s) as first argument.", LIB_NAME, "matrix4_compose", VECTOR3, VECTOR4);
        Quat q = *CheckQuatOf<true>(L, 2);
        Vector3 s = *CheckVector3Of<true>(L, 3);
        Matrix4 r = RotationMatrix(q);
        // Scaling the rotation's columns is the product R * S, and t as the last column puts the
        // translation after both: a point is scaled, then rotated, then moved.
        Push<Matrix4>(L, Matrix4(r.getCol0() * s.getX(), r.getCol1() * s.getY(), r.getCol2() * s.getZ(), Vector4(t, 1.0f)));
        return 1;
    }

    static int Vmath_Matrix4Scale(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Vector3 s;
        if (lua_isnumber(L, 1))
        {
            // Exactly three arguments give a scale per axis; with any other count the first number
            // is used for all three.
            if (lua_gettop(L) == 3)
                s = Vector3(ArgFloat(L, 1), ArgFloat(L, 2), ArgFloat(L, 3));
            else
                s = Vector3((float)lua_tonumber(L, 1));
        }
        else
        {
            s = *CheckVector3Of<true>(L, 1);
        }
        Push<Matrix4>(L, Matrix4::scale(s));
        return 1;
    }

    // A clamp bound: a number for every component, or a value of v's kind.
    template <typename T> static T ClampBound(lua_State* L, int index)
    {
        // A number fills every component, so clamp(v, 0, 1) limits each one to the same range.
        if (lua_type(L, index) == LUA_TNUMBER)
            return T((float)lua_tonumber(L, index));
        return *Traits<T>::Check(L, index);
    }

    template <typename T> static T ClampValue(const T& v, const T& lo, const T& hi)
    {
        T r = v;
        // The lower bound is tested first, so it wins when v is below it even if the bounds are
        // crossed: v = 3 with lo = 5 and hi = 1 gives 5.
        for (int i = 0; i < Traits<T>::N; ++i)
            r[i] = lo[i] > v[i] ? lo[i] : (v[i] > hi[i] ? hi[i] : v[i]);
        return r;
    }

    static int Vmath_Clamp(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        if (lua_type(L, 1) == LUA_TNUMBER)
        {
            float v = (float)lua_tonumber(L, 1);
            float lo = ArgFloat(L, 2);
            float hi = ArgFloat(L, 3);
            lua_pushnumber(L, v < lo ? lo : (v > hi ? hi : v));
            return 1;
        }
        void* value = 0;
        VmathKind kind = CheckUserData(L, 1, &value);
        if (kind == KIND_VECTOR3)
        {
            Vector3 v = *(Vector3*)value;
            Vector3 lo = ClampBound<Vector3>(L, 2);
            Vector3 hi = ClampBound<Vector3>(L, 3);
            Push<Vector3>(L, ClampValue(v, lo, hi));
        }
        else if (kind == KIND_VECTOR4)
        {
            Vector4 v = *(Vector4*)value;
            Vector4 lo = ClampBound<Vector4>(L, 2);
            Vector4 hi = ClampBound<Vector4>(L, 3);
            Push<Vector4>(L, ClampValue(v, lo, hi));
        }
        else
        {
            return luaL_error(L, ACCEPTS_ONE_OF_THREE, LIB_NAME, "clamp", "number", VECTOR3, VECTOR4);
        }
        return 1;
    }

    static int Vmath_QuatToEuler(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 3);
        const float RAD_TO_DEG = 57.29578f;
        Quat q = *CheckQuatOf<true>(L, 1);
        const float x = q.getX(), y = q.getY(), z = q.getZ(), w = q.getW();
        float ex = 0.0f, ey = 0.0f, ez = 0.0f;
        int nonzero = (x != 0.0f) + (y != 0.0f) + (z != 0.0f);
        if (nonzero == 1)
        {
            // With one axis component set, the sum x + y + z is that component, and atan2 of it
            // and w is half the angle. x = w = 0.7071 gives 2 * 45 = 90 degrees in ex. A turn
            // about z can exceed 90 degrees here, which asin in the general case cannot give.
            float angle = 2.0f * atan2f(x + y + z, w) * RAD_TO_DEG;
            if (x != 0.0f) ex = angle;
            else if (y != 0.0f) ey = angle;
            else ez = angle;
        }
        else if (nonzero > 1)
        {
            // 2 * u is the sine of the z angle. Near 1 or -1 that angle is 90 or -90 degrees and
            // the x and y turns share one axis, so only their combination is known: ey takes it
            // all and ex stays 0.
            float u = x * y + z * w;
            if (u > 0.4999f)
            {
                ey = 2.0f * atan2f(x, w) * RAD_TO_DEG;
                ez = 90.0f;
            }
            else if (u < -0.4999f)
            {
                ey = -2.0f * atan2f(x, w) * RAD_TO_DEG;
                ez = -90.0f;
            }
            else
            {
                ex = atan2f(2 * x * w - 2 * y * z, 1 - 2 * x * x - 2 * z * z) * RAD_TO_DEG;
                ey = atan2f(2 * y * w - 2 * x * z, 1 - 2 * y * y - 2 * z * z) * RAD_TO_DEG;
                ez = asinf(2 * u) * RAD_TO_DEG;
            }
        }
        // Lua receives three separate numbers and not a vector3; euler_to_quat accepts them in
        // that form.
        lua_pushnumber(L, ex);
        lua_pushnumber(L, ey);
        lua_pushnumber(L, ez);
        return 3;
    }

    static int Vmath_EulerToQuat(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Vector3 degrees;
        // A number in first place means three separate numbers, so a missing second or third one
        // raises an error.
        if (lua_type(L, 1) == LUA_TNUMBER)
            degrees = Vector3(ArgFloat(L, 1), ArgFloat(L, 2), ArgFloat(L, 3));
        else
            degrees = *CheckVector3Of<true>(L, 1);
        Push<Quat>(L, EulerToQuat(degrees));
        return 1;
    }

    // These functions find and make values through their upvalues, so the list only works when
    // opened with the metatables pushed, as InitializeVmath does.
    static const luaL_Reg VMATH_FUNCTIONS[] =
    {
        {"vector", Vmath_Vector},
        {"vector3", Vmath_Vector3},
        {"vector4", Vmath_Vector4},
        {"quat", Vmath_Quat},
        {"matrix4", Vmath_Matrix4},
        {"quat_from_to", Vmath_QuatFromTo},
        {"quat_axis_angle", Vmath_QuatAxisAngle},
        {"quat_basis", Vmath_QuatBasis},
        {"quat_rotation_x", Vmath_QuatRotationX},
        {"quat_rotation_y", Vmath_QuatRotationY},
        {"quat_rotation_z", Vmath_QuatRotationZ},
        {"matrix4_frustum", Vmath_Matrix4Frustum},
        {"matrix4_look_at", Vmath_Matrix4LookAt},
        {"matrix4_orthographic", Vmath_Matrix4Orthographic},
        {"matrix4_perspective", Vmath_Matrix4Perspective},
        {"matrix4_quat", Vmath_Matrix4Quat},
        {"matrix4_axis_angle", Vmath_Matrix4AxisAngle},
        {"matrix4_rotation_x", Vmath_Matrix4RotationX},
        {"matrix4_rotation_y", Vmath_Matrix4RotationY},
        {"matrix4_rotation_z", Vmath_Matrix4RotationZ},
        {"matrix4_translation", Vmath_Matrix4Translation},
        {"dot", Vmath_Dot},
        {"length_sqr", Vmath_LengthSqr},
        {"length", Vmath_Length},
        {"normalize", Vmath_Normalize},
        {"cross", Vmath_Cross},
        {"lerp", Vmath_Lerp},
        {"slerp", Vmath_Slerp},
        {"conj", Vmath_Conj},
        {"rotate", Vmath_Rotate},
        {"project", Vmath_Project},
        {"inv", Vmath_Inv},
        {"ortho_inv", Vmath_OrthoInv},
        {"mul_per_elem", Vmath_MulPerElem},
        {"quat_matrix4", Vmath_QuatMatrix4},
        {"matrix4_compose", Vmath_Matrix4Compose},
        {"matrix4_scale", Vmath_Matrix4Scale},
        {"clamp", Vmath_Clamp},
        {"quat_to_euler", Vmath_QuatToEuler},
        {"euler_to_quat", Vmath_EulerToQuat},
        {0, 0},
    };

    static const luaL_Reg NO_METHODS[] =
    {
        {0, 0},
    };

    // Pushes the kinds' metatables, the closures' upvalues.
    static void PushMetatables(lua_State* L)
    {
        // This order is what the kind + 1 upvalue index relies on, and the metatables must already
        // be registered under their names.
        for (int kind = 0; kind < METATABLE_UPVALUES; ++kind)
            luaL_getmetatable(L, TYPE_NAMES[kind]);
    }

    void InitializeVmath(lua_State* L)
    {
        int top = lua_gettop(L);
        const luaL_Reg* metas[KIND_NONE];
        metas[KIND_VECTOR] = VECTOR_META;
        metas[KIND_VECTOR3] = VectorMeta<Vector3>();
        metas[KIND_VECTOR4] = VectorMeta<Vector4>();
        metas[KIND_QUAT] = QUAT_META;
        metas[KIND_MATRIX4] = MATRIX4_META;
        // All five kinds must be registered before the next loop, because every closure takes all
        // five metatables as upvalues.
        for (int kind = 0; kind < KIND_NONE; ++kind)
            TYPE_HASHES[kind] = RegisterUserType(L, TYPE_NAMES[kind], NO_METHODS, metas[kind]);
        for (int kind = 0; kind < KIND_NONE; ++kind)
        {
            lua_pushlightuserdata(L, &METATABLE_KEYS[kind]);
            luaL_getmetatable(L, TYPE_NAMES[kind]);
            lua_rawset(L, LUA_REGISTRYINDEX);
            // The metamethods again, as closures over the metatables.
            luaL_getmetatable(L, TYPE_NAMES[kind]);
            PushMetatables(L);
            // With a null library name luaL_openlib fills the table lying under the upvalues and
            // pops the upvalues, so one lua_pop then removes the metatable. The closures overwrite
            // the plain functions of the same names, which have no upvalues to compare with.
            luaL_openlib(L, 0, metas[kind], METATABLE_UPVALUES);
            lua_pop(L, 1);
        }
        PushMetatables(L);
        // Given a name, luaL_openlib finds or makes the global table vmath and leaves it on the
        // stack for the pop below.
        luaL_openlib(L, LIB_NAME, VMATH_FUNCTIONS, METATABLE_UPVALUES);
        lua_pop(L, 1);
        dmAssertMsg(top == lua_gettop(L), "top == lua_gettop(L)");
    }
}
