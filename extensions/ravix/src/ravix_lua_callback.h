#ifndef RAVIX_LUA_CALLBACK_H
#define RAVIX_LUA_CALLBACK_H

// A script callback kept by native code beyond the Lua call that handed it
// over: the callable and the script instance current at binding, held as
// registry references. Main thread only.

#include <stdint.h>

struct lua_State;

namespace ravix
{
namespace Lua
{
    // The values a callback receives after the script instance. PushToStack
    // returns how many it pushed, or -1 with an error text on top.
    class CallbackParams
    {
    public:
        virtual ~CallbackParams() {}
        virtual int32_t PushToStack(lua_State* L) = 0;
    };

    class Callback
    {
    public:
        Callback(lua_State* L, int index);
        Callback(Callback&& other);
        ~Callback();

        Callback(const Callback&) = delete;
        Callback& operator=(const Callback&) = delete;
        Callback& operator=(Callback&&) = delete;

        // Binds to the table or function at index (anything else leaves the
        // record empty); a bound record is released first.
        void setup(lua_State* L, int index);
        void release();
        // callable(instance, values of params...); errors are logged.
        void invoke(CallbackParams& params);

        bool IsBound() const { return m_lua != 0; }

    private:
        void Clear();
        static int pushInvocation(lua_State* L, void* user_data);

        lua_State* m_lua;
        int32_t    m_FunctionRef;
        int32_t    m_InstanceRef;
    };
}
}

#endif
