// Timers: delayed and repeating script callbacks per world. Main thread.

#define DLIB_LOG_DOMAIN "SCRIPT"

#include "script/script_timer.h"
#include "script/script_private.h"

#include "dlib/array.h"
#include "dlib/dm_assert.h"
#include "dlib/hash.h"
#include "dlib/log.h"
#include "dlib/object_pool.h"

#include <math.h>
#include <new>

namespace dmScript
{
    // Keeps a pool of timers for each script world and calls each one back when its countdown runs
    // out, either once or repeatedly. The Lua functions look up the world through the running
    // instance's context table and create, cancel, trigger or inspect timers in it, while the
    // script extension hooks create, update and delete the world. A timer ends in two steps: it is
    // first marked dead and its slot is freed later, because a running callback or update may
    // still be using it. Whoever ends the outermost update or Lua callback does the postponed
    // freeing.
    static const uint32_t INITIAL_TIMER_CAPACITY = 8;
    static const uint32_t TIMER_CAPACITY_GROWTH = 16;

    // One pool slot. Growing the pool can move it, so a Timer pointer must be fetched again after
    // anything that may add a timer.
    struct Timer
    {
        TimerCallback m_Callback;
        // Compared for equality only; KillTimers uses it to find the timers of one owner. Lua
        // timers store the script instance id here.
        uintptr_t     m_Owner;
        // For timers using LuaTimerCallback this is a LuaCallbackInfo that the timer owns and
        // FreeTimer destroys.
        uintptr_t     m_UserData;
        HTimer        m_Handle;
        // Seconds until the next call. It drops to zero or below when the timer is due, and the
        // overshoot is used to work out the elapsed time and the next period.
        float         m_Remaining;
        float         m_Delay;
        // The part of the current period that had already passed at the last call and was reported
        // then. It is subtracted from the next elapsed time so that no time is counted twice.
        float         m_Carried;
        uint32_t      m_Repeat : 1;
        // Cleared to end the timer. The slot stays allocated and in m_Live until FreeTimer runs,
        // so code walking the live set must test this bit.
        uint32_t      m_IsAlive : 1;
    };

    struct TimerWorld
    {
        dmObjectPool<Timer> m_Timers;
        dmArray<uint16_t>   m_Live;     // sorted logical indices of allocated timers
        dmArray<uint16_t>   m_Scratch;  // copy of m_Live walked by an update
        // Upper 16 bits of the handles AddTimer hands out. Raising it lets a reused slot give a
        // handle different from its earlier one.
        uint16_t            m_Version;
        // A counter and not a flag, since a Lua callback can trigger another timer and nest. Dead
        // timers may be freed only once it is back at zero.
        uint16_t            m_CallbackInvocationDepth;
        uint8_t             m_InUpdate : 1;
        // Set when a slot is allocated or freed; the next update then raises m_Version once,
        // however many changes there were.
        uint8_t             m_Changed : 1;
        // Tells the end of an update or of the outermost Lua callback that cancelled or killed
        // timers are waiting to be freed.
        uint8_t             m_KillPending : 1;
    };

    // 32-bit hash of "__dm_timer_world__": the key of the world in the
    // script world's and the instances' context tables.
    static const uint32_t TIMER_WORLD_KEY = dmHashBufferNoReverse32("__dm_timer_world__", 18);

    static void LuaTimerCallback(HTimerWorld world, TimerEventType event_type, HTimer handle, float time_elapsed,
                                 uintptr_t owner, uintptr_t user_data);

    // Position of index in the live set, or -1.
    static int32_t FindLive(const TimerWorld* world, uint16_t index)
    {
        // Binary search, which relies on m_Live staying sorted. With an empty set high starts at
        // -1, so the loop is skipped and -1 is returned.
        int32_t low = 0;
        int32_t high = (int32_t)world->m_Live.Size() - 1;
        while (low <= high)
        {
            int32_t mid = (low + high) / 2;
            uint16_t value = world->m_Live[mid];
            if (value == index)
                return mid;
            if (value < index)
                low = mid + 1;
            else
                high = mid - 1;
        }
        return -1;
    }

    static void InsertLive(TimerWorld* world, uint16_t index)
    {
        // Keeps the array sorted by shifting larger entries up. Inserting 3 into {0, 2, 5} stops
        // at position 2, moves 5 to position 3 and gives {0, 2, 3, 5}. The array is not grown
        // here, so AddTimer must keep its capacity in step with the pool's.
        dmArray<uint16_t>& live = world->m_Live;
        dmAssert(!live.Full());
        uint32_t position = live.Size();
        while (position > 0 && live[position - 1] > index)
            --position;
        live.SetSize(live.Size() + 1);
        for (uint32_t i = live.Size() - 1; i > position; --i)
            live[i] = live[i - 1];
        live[position] = index;
    }

    static void RemoveLive(TimerWorld* world, uint32_t position)
    {
        // Closes the gap by shifting and not by swapping in the last entry, which would break the
        // order FindLive depends on.
        dmArray<uint16_t>& live = world->m_Live;
        for (uint32_t i = position; i + 1 < live.Size(); ++i)
            live[i] = live[i + 1];
        live.SetSize(live.Size() - 1);
    }

    // Resolves a handle to a living timer, or 0. The handle may be any number a script passed in,
    // so the index is looked up in the live set before the pool is touched. The full handle is
    // then compared, which rejects a slot that now holds a timer of another version.
    static Timer* GetTimer(TimerWorld* world, HTimer handle)
    {
        uint16_t index = (uint16_t)(handle & 0xffff);
        if (FindLive(world, index) < 0)
            return 0;
        Timer* timer = &world->m_Timers.Get(index);
        if (timer->m_Handle != handle || !timer->m_IsAlive)
            return 0;
        return timer;
    }

    // Releases the slot and, for Lua timers, the callback it owns. The timer must already be
    // marked dead and still be in the live set. Other callback types keep ownership of their user
    // data.
    static void FreeTimer(TimerWorld* world, uint16_t index)
    {
        Timer* timer = &world->m_Timers.Get(index);
        dmAssertMsg(timer->m_IsAlive == 0, "timer->m_IsAlive == 0");
        if (timer->m_Callback == LuaTimerCallback && timer->m_UserData)
            DestroyCallback((LuaCallbackInfo*)timer->m_UserData);
        int32_t position = FindLive(world, index);
        dmAssert(position >= 0);
        RemoveLive(world, (uint32_t)position);
        world->m_Timers.Free(index, true);
        world->m_Changed = 1;
    }

    // Frees every dead timer of the live set; returns how many.
    static uint32_t FreeDeadTimers(TimerWorld* world)
    {
        uint32_t freed = 0;
        // Runs from the end because FreeTimer removes the entry at i - 1, which shifts only
        // entries already visited.
        for (uint32_t i = world->m_Live.Size(); i > 0; --i)
        {
            uint16_t index = world->m_Live[i - 1];
            if (!world->m_Timers.Get(index).m_IsAlive)
            {
                FreeTimer(world, index);
                ++freed;
            }
        }
        return freed;
    }

    // True while an update is walking the timers or a Lua callback is running. Freeing then could
    // destroy the callback being executed, or let a new timer take an index the update has yet to
    // visit.
    static inline bool FreeingDeferred(const TimerWorld* world)
    {
        return world->m_InUpdate || world->m_CallbackInvocationDepth > 0;
    }

    HTimerWorld NewTimerWorld()
    {
        TimerWorld* world = new (std::nothrow) TimerWorld();
        dmAssert(world);
        world->m_Timers.SetCapacity(INITIAL_TIMER_CAPACITY);
        world->m_Live.SetCapacity(INITIAL_TIMER_CAPACITY);
        world->m_Version = 0;
        world->m_CallbackInvocationDepth = 0;
        world->m_InUpdate = 0;
        world->m_Changed = 0;
        world->m_KillPending = 0;
        return world;
    }

    // Must not be called from inside an update or a timer callback. Remaining timers are marked
    // dead and freed without a cancel event, which also destroys their Lua callbacks.
    void DeleteTimerWorld(HTimerWorld world)
    {
        dmAssert(!world->m_InUpdate);
        dmAssert(world->m_CallbackInvocationDepth == 0);
        for (uint32_t i = 0; i < world->m_Live.Size(); ++i)
            world->m_Timers.Get(world->m_Live[i]).m_IsAlive = 0;
        FreeDeadTimers(world);
        delete world;
    }

    // Starts a timer and returns its handle, or INVALID_TIMER_HANDLE when the pool is at its
    // maximum. On failure user_data is not taken over, so the caller must release it. A timer
    // added during an update is not in that update's snapshot and starts counting down in the next
    // one.
    HTimer AddTimer(HTimerWorld world, float delay, bool repeat, TimerCallback callback, uintptr_t owner, uintptr_t user_data)
    {
        dmAssert(world);
        dmAssert(callback);
        dmAssert(delay >= 0.0f);
        dmObjectPool<Timer>& timers = world->m_Timers;
        if (timers.Full())
        {
            if (timers.Capacity() >= MAX_TIMER_COUNT)
            {
                dmLogError("Timer could not be stored since the timer buffer is full (%d).", (int)MAX_TIMER_COUNT);
                return INVALID_TIMER_HANDLE;
            }
            // Capacity goes 8, 24, 40 and so on, clamped to MAX_TIMER_COUNT. The live array grows
            // by the same amount because it holds one entry for each allocated slot.
            uint32_t capacity = timers.Capacity() + TIMER_CAPACITY_GROWTH;
            if (capacity > MAX_TIMER_COUNT)
                capacity = MAX_TIMER_COUNT;
            timers.SetCapacity(capacity);
            world->m_Live.SetCapacity(capacity);
        }
        uint16_t index = (uint16_t)timers.Alloc();
        InsertLive(world, index);

        Timer* timer = &timers.Get(index);
        // Version in the upper half, slot index in the lower: version 3 and index 5 give
        // 0x00030005.
        timer->m_Handle = ((uint32_t)world->m_Version << 16) | index;
        timer->m_Owner = owner;
        timer->m_Callback = callback;
        timer->m_UserData = user_data;
        timer->m_Remaining = delay;
        timer->m_Delay = delay;
        timer->m_Carried = 0.0f;
        timer->m_Repeat = repeat;
        timer->m_IsAlive = 1;
        world->m_Changed = 1;
        return timer->m_Handle;
    }

    // Ends one timer and sends it TIMER_EVENT_CANCELLED. Returns false if the handle finds no
    // living timer, so a second cancel of the same timer does nothing.
    bool CancelTimer(HTimerWorld world, HTimer handle)
    {
        Timer* timer = GetTimer(world, handle);
        if (!timer)
            return false;
        // Cleared before the callback so that a nested cancel of the same handle finds no timer.
        timer->m_IsAlive = 0;
        uint16_t index = (uint16_t)(handle & 0xffff);
        timer->m_Callback(world, TIMER_EVENT_CANCELLED, handle, 0.0f, timer->m_Owner, timer->m_UserData);
        if (FreeingDeferred(world))
        {
            world->m_KillPending = 1;
        }
        else
        {
            FreeTimer(world, index);
            ++world->m_Version;
        }
        return true;
    }

    // Ends the timers of one owner without calling them, unlike CancelTimer. Timers already dead
    // are not counted in the result.
    uint32_t KillTimers(HTimerWorld world, uintptr_t owner)
    {
        uint32_t killed = 0;
        bool deferred = FreeingDeferred(world);
        for (uint32_t i = world->m_Live.Size(); i > 0; --i)
        {
            uint16_t index = world->m_Live[i - 1];
            Timer* timer = &world->m_Timers.Get(index);
            if (timer->m_Owner != owner)
                continue;
            if (timer->m_IsAlive)
                ++killed;
            timer->m_IsAlive = 0;
            if (deferred)
                world->m_KillPending = 1;
            else
                FreeTimer(world, index);
        }
        return killed;
    }

    // Advances the timers by dt and calls those that are due, at most once each. They are called
    // in order of slot index, not of due time.
    void UpdateTimers(HTimerWorld world, float dt)
    {
        world->m_InUpdate = 1;
        dmArray<uint16_t>& scratch = world->m_Scratch;
        // Walks a copy because callbacks may add timers, which shifts entries in m_Live and can
        // reallocate it.
        uint32_t count = world->m_Live.Size();
        if (scratch.Capacity() < count)
            scratch.SetCapacity(count);
        scratch.SetSize(count);
        for (uint32_t i = 0; i < count; ++i)
            scratch[i] = world->m_Live[i];

        dmObjectPool<Timer>& timers = world->m_Timers;
        for (uint32_t i = 0; i < count; ++i)
        {
            uint16_t index = scratch[i];
            if (!timers.IsAllocated(index))
                continue;
            Timer* timer = &timers.Get(index);
            if (!timer->m_IsAlive)
                continue;
            timer->m_Remaining -= dt;
            if (timer->m_Remaining > 0.0f)
                continue;

            // Time since the previous call, or since the start for the first one. With delay 1.0,
            // remaining -0.25 and nothing carried it is 1.25.
            float elapsed = timer->m_Delay - timer->m_Remaining - timer->m_Carried;
            timer->m_Callback(world, timer->m_Repeat ? TIMER_EVENT_TRIGGER_WILL_REPEAT : TIMER_EVENT_TRIGGER_WILL_DIE,
                              timer->m_Handle, elapsed, timer->m_Owner, timer->m_UserData);

            // The callback may have added timers and so moved this one.
            dmAssertMsg(timers.IsAllocated(index), "timer vanished during its callback");
            timer = &timers.Get(index);
            // The callback may have cancelled its own timer or killed its owner's timers; such a
            // timer must not be rearmed.
            if (!timer->m_IsAlive)
                continue;
            if (!timer->m_Repeat)
            {
                timer->m_IsAlive = 0;
                continue;
            }
            float delay = timer->m_Delay;
            // A repeating timer without delay fires at each update. It is handled apart because
            // the formula below divides by the delay.
            if (delay == 0.0f)
            {
                timer->m_Remaining = 0.0f;
                timer->m_Carried = 0.0f;
                continue;
            }
            // Adds as many whole periods as are needed to get above zero, so a long frame yields
            // one call and keeps the rhythm. With delay 1.0 and remaining -2.25, floorf(3.25) adds
            // 3 periods: 0.75 remains and 0.25 is carried. If the next update takes 0.75, the
            // elapsed time is 1.0 - 0.0 - 0.25 = 0.75.
            timer->m_Remaining += delay * floorf(1.0f - timer->m_Remaining / delay);
            timer->m_Carried = delay - timer->m_Remaining;
            // Rounding can leave the sum slightly below zero; a full period is then started with
            // nothing carried.
            if (timer->m_Remaining < 0.0f)
            {
                timer->m_Remaining = delay;
                timer->m_Carried = 0.0f;
            }
        }
        world->m_InUpdate = 0;

        // Frees expired one-shot timers, which do not set m_KillPending, along with snapshot
        // timers that callbacks ended.
        for (uint32_t i = 0; i < count; ++i)
        {
            uint16_t index = scratch[i];
            if (timers.IsAllocated(index) && !timers.Get(index).m_IsAlive)
                FreeTimer(world, index);
        }
        // Catches timers outside the snapshot, such as one both added and cancelled by callbacks
        // in this update.
        if (world->m_KillPending)
        {
            world->m_KillPending = 0;
            FreeDeadTimers(world);
        }
        if (world->m_Changed)
        {
            // Raised after the freeing, so timers that take over these slots get handles unlike
            // those of the timers just freed.
            ++world->m_Version;
            world->m_Changed = 0;
        }
    }

    uint32_t GetTimerCount(HTimerWorld world)
    {
        // Counts allocated slots, so a dead timer is included until it is freed.
        return world->m_Live.Size();
    }

    // -- Lua timers --

    struct TimerArguments
    {
        HTimer m_Handle;
        float  m_Elapsed;
    };

    static void PushTimerArguments(lua_State* L, void* user_data)
    {
        TimerArguments* args = (TimerArguments*)user_data;
        lua_pushinteger(L, (lua_Integer)args->m_Handle);
        lua_pushnumber(L, args->m_Elapsed);
    }

    // Runs the Lua function behind a timer, both from UpdateTimers and from timer.trigger. Cancel
    // events do not reach Lua, and a callback that is no longer valid is skipped.
    static void LuaTimerCallback(HTimerWorld world, TimerEventType event_type, HTimer handle, float time_elapsed,
                                 uintptr_t owner, uintptr_t user_data)
    {
        LuaCallbackInfo* callback = (LuaCallbackInfo*)user_data;
        if (event_type == TIMER_EVENT_CANCELLED || !IsCallbackValid(callback))
            return;
        ++world->m_CallbackInvocationDepth;
        TimerArguments args = {handle, time_elapsed};
        InvokeCallback(callback, PushTimerArguments, &args);
        dmAssert(world->m_CallbackInvocationDepth > 0);
        --world->m_CallbackInvocationDepth;
        // Applies when the outermost callback came from timer.trigger outside an update. During an
        // update the freeing is left to UpdateTimers, which is still using the slots.
        if (world->m_CallbackInvocationDepth == 0 && world->m_KillPending && !world->m_InUpdate)
        {
            world->m_KillPending = 0;
            if (FreeDeadTimers(world) > 0)
                ++world->m_Version;
        }
    }

    static void PushTimerWorldKey(lua_State* L)
    {
        lua_pushnumber(L, (lua_Number)TIMER_WORLD_KEY);
    }

    // The timer world of the running instance; raises without one.
    static TimerWorld* GetInstanceTimerWorld(lua_State* L)
    {
        PushTimerWorldKey(L);
        GetInstanceContextValue(L);
        TimerWorld* world = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? (TimerWorld*)lua_touserdata(L, -1) : 0;
        lua_pop(L, 1);
        // luaL_error does not return, so callers can use the result without a null check.
        if (!world)
            luaL_error(L, "Unable to trigger callback, the lua context does not have a timer world");
        return world;
    }

    // A non-numeric argument raises a Lua error, while a number outside the 32-bit range becomes
    // INVALID_TIMER_HANDLE.
    static inline HTimer CheckHandle(lua_State* L, int index)
    {
        // A number that names no handle finds no timer.
        int64_t whole = 0;
        return ToIntegerInRange(luaL_checknumber(L, index), 0, UINT32_MAX, &whole) == INTEGER_OK ? (HTimer)whole : INVALID_TIMER_HANDLE;
    }

    static int Timer_Delay(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        luaL_checktype(L, 1, LUA_TNUMBER);
        luaL_checktype(L, 2, LUA_TBOOLEAN);
        luaL_checktype(L, 3, LUA_TFUNCTION);
        double delay = lua_tonumber(L, 1);
        // Written as a negated comparison so that NaN is rejected as well.
        if (!(delay >= 0.0))
            return DM_LUA_ERROR("timer.delay does not support negative delay times");
        bool repeat = lua_toboolean(L, 2) != 0;
        // Looked up before the callback is created, since this call can raise and would otherwise
        // leave the callback without an owner.
        TimerWorld* world = GetInstanceTimerWorld(L);
        uintptr_t owner = GetInstanceId(L);

        HTimer handle = INVALID_TIMER_HANDLE;
        LuaCallbackInfo* callback = CreateCallback(L, 3);
        if (callback)
        {
            handle = AddTimer(world, (float)delay, repeat, LuaTimerCallback, owner, (uintptr_t)callback);
            // AddTimer took no ownership, so the callback is destroyed here. The script receives
            // INVALID_TIMER_HANDLE.
            if (handle == INVALID_TIMER_HANDLE)
                DestroyCallback(callback);
        }
        lua_pushinteger(L, (lua_Integer)handle);
        return 1;
    }

    static int Timer_Cancel(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        HTimer handle = CheckHandle(L, 1);
        TimerWorld* world = GetInstanceTimerWorld(L);
        lua_pushboolean(L, CancelTimer(world, handle));
        return 1;
    }

    // Calls a Lua timer at once without changing its countdown or marking it dead, so a one-shot
    // timer still fires when due unless it is cancelled. Returns whether a callback was run.
    static int Timer_Trigger(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        HTimer handle = CheckHandle(L, 1);
        TimerWorld* world = GetInstanceTimerWorld(L);
        Timer* timer = GetTimer(world, handle);
        bool called = false;
        if (timer && timer->m_Callback == LuaTimerCallback && IsCallbackValid((LuaCallbackInfo*)timer->m_UserData))
        {
            LuaTimerCallback(world, timer->m_Repeat ? TIMER_EVENT_TRIGGER_WILL_REPEAT : TIMER_EVENT_TRIGGER_WILL_DIE, handle,
                             timer->m_Delay - timer->m_Remaining, timer->m_Owner, timer->m_UserData);
            called = true;
        }
        lua_pushboolean(L, called);
        return 1;
    }

    static int Timer_GetInfo(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        HTimer handle = CheckHandle(L, 1);
        TimerWorld* world = GetInstanceTimerWorld(L);
        Timer* timer = GetTimer(world, handle);
        if (!timer)
        {
            lua_pushnil(L);
            return 1;
        }
        lua_createtable(L, 0, 3);
        dmScript::SetField(L, "time_remaining", timer->m_Remaining);
        dmScript::SetField(L, "delay", timer->m_Delay);
        dmScript::SetField(L, "repeating", timer->m_Repeat != 0);
        return 1;
    }

    static const luaL_Reg TIMER_FUNCTIONS[] =
    {
        {"delay", Timer_Delay},
        {"cancel", Timer_Cancel},
        {"trigger", Timer_Trigger},
        {"get_info", Timer_GetInfo},
        {0, 0},
    };

    // -- Script extension --

    static void TimerInitialize(HContext context)
    {
        lua_State* L = GetLuaState(context);
        DM_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "timer", TIMER_FUNCTIONS);
        dmScript::SetField(L, "INVALID_TIMER_HANDLE", (lua_Number)INVALID_TIMER_HANDLE);
        // luaL_register left the module table on the stack, where SetField used it.
        lua_pop(L, 1);
    }

    // Returns 0 if the slot holds no light userdata or holds a null pointer, so callers check the
    // result.
    HTimerWorld GetTimerWorld(HScriptWorld world)
    {
        lua_State* L = GetLuaState(GetScriptWorldContext(world));
        DM_LUA_STACK_CHECK(L, 0);
        PushTimerWorldKey(L);
        GetScriptWorldContextValue(world);
        TimerWorld* timer_world = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? (TimerWorld*)lua_touserdata(L, -1) : 0;
        lua_pop(L, 1);
        return timer_world;
    }

    static void TimerNewScriptWorld(HScriptWorld world)
    {
        dmAssert(world);
        lua_State* L = GetLuaState(GetScriptWorldContext(world));
        dmAssert(L);
        DM_LUA_STACK_CHECK(L, 0);
        PushTimerWorldKey(L);
        // Only the raw pointer is stored. Lua does not manage its lifetime, so
        // TimerDeleteScriptWorld has to delete the world.
        lua_pushlightuserdata(L, NewTimerWorld());
        SetScriptWorldContextValue(world);
    }

    static void TimerDeleteScriptWorld(HScriptWorld world)
    {
        dmAssert(world);
        TimerWorld* timer_world = GetTimerWorld(world);
        lua_State* L = GetLuaState(GetScriptWorldContext(world));
        DM_LUA_STACK_CHECK(L, 0);
        // The slot is cleared before the world is deleted, so later lookups through the script
        // world get 0 and not a dangling pointer.
        PushTimerWorldKey(L);
        lua_pushlightuserdata(L, 0);
        SetScriptWorldContextValue(world);
        if (timer_world)
            DeleteTimerWorld(timer_world);
    }

    static void TimerUpdateScriptWorld(HScriptWorld world, float dt)
    {
        TimerWorld* timer_world = GetTimerWorld(world);
        if (timer_world)
            UpdateTimers(timer_world, dt);
    }

    // Copies the world pointer into the instance's own context table, where the Lua functions look
    // it up.
    static void TimerInitializeScriptInstance(HScriptWorld world)
    {
        TimerWorld* timer_world = GetTimerWorld(world);
        lua_State* L = GetLuaState(GetScriptWorldContext(world));
        DM_LUA_STACK_CHECK(L, 0);
        PushTimerWorldKey(L);
        lua_pushlightuserdata(L, timer_world);
        SetInstanceContextValue(L);
    }

    static void TimerFinalizeScriptInstance(HScriptWorld world)
    {
        TimerWorld* timer_world = GetTimerWorld(world);
        lua_State* L = GetLuaState(GetScriptWorldContext(world));
        DM_LUA_STACK_CHECK(L, 0);
        // The id must be the one timer.delay recorded as owner, so this has to run while the same
        // instance is current. Its timers end without a last call.
        if (timer_world)
            KillTimers(timer_world, GetInstanceId(L));
        PushTimerWorldKey(L);
        lua_pushnil(L);
        SetInstanceContextValue(L);
    }

    // Filled by position, so the entries must follow the field order of ScriptExtension; 0 marks a
    // hook that is not used.
    static ScriptExtension g_TimerExtension =
    {
        TimerInitialize,
        0,
        0,
        TimerNewScriptWorld,
        TimerDeleteScriptWorld,
        TimerUpdateScriptWorld,
        0,
        TimerInitializeScriptInstance,
        TimerFinalizeScriptInstance,
    };

    void InitializeTimer(HContext context)
    {
        RegisterScriptExtension(context, &g_TimerExtension);
    }
}
