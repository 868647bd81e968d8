// Input bindings: triggers evaluated into actions every frame. Main thread.

#define DLIB_LOG_DOMAIN "INPUT"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/hash.h"
#include "dlib/log.h"

#include "input/input_ddf.h"
#include "input/input_private.h"

namespace dmInput
{
    // The length is also the limit SetBinding passes for key triggers, so table and range check
    // stay in step. InitKeyMap writes without a bounds check, so its ranges together must not
    // exceed this size.
    static const uint32_t KEY_MAP_SIZE = 125;
    static const uint32_t MOUSE_BUTTON_MAP_SIZE = 13;
    // The bucket count affects lookup cost only. How many connections can wait is set by the
    // capacity given in NewContext.
    static const uint32_t PENDING_CONNECTION_BUCKETS = 7;

    // From trigger input values to device keys and buttons.
    static uint32_t KEY_MAP[KEY_MAP_SIZE];
    // Wheel inputs get no entry from InitKeyMap, because UpdateMouse handles them before it looks
    // at this table.
    static uint32_t MOUSE_BUTTON_MAP[MOUSE_BUTTON_MAP_SIZE];
    static bool g_Init = false;

    // Packs separate ranges of device codes into consecutive slots, so a slot number is the
    // trigger input value. The order of the loops is therefore part of the mapping: moving or
    // extending one shifts every key after it.
    static void InitKeyMap()
    {
        uint32_t value = 0;
        for (uint32_t code = 32; code <= 36; ++code)
            KEY_MAP[value++] = code;
        // Code 37 is skipped, so slots and codes drift apart here: the first range fills slots 0
        // to 4 with 32 to 36, and slot 5 holds 38.
        for (uint32_t code = 38; code <= 96; ++code)
            KEY_MAP[value++] = code;
        // The two ranges above fill 5 + 59 = 64 slots, so code 123 lands in slot 64 and KEY_ESC,
        // after these four, in slot 68.
        for (uint32_t code = 123; code <= 126; ++code)
            KEY_MAP[value++] = code;
        for (uint32_t code = dmHID::KEY_ESC; code <= dmHID::KEY_BACK; ++code)
            KEY_MAP[value++] = code;

        MOUSE_BUTTON_MAP[dmInputDDF::MOUSE_BUTTON_LEFT] = dmHID::MOUSE_BUTTON_LEFT;
        MOUSE_BUTTON_MAP[dmInputDDF::MOUSE_BUTTON_MIDDLE] = dmHID::MOUSE_BUTTON_MIDDLE;
        MOUSE_BUTTON_MAP[dmInputDDF::MOUSE_BUTTON_RIGHT] = dmHID::MOUSE_BUTTON_RIGHT;
        // The numbered buttons map straight to their device index, so MOUSE_BUTTON_1 + 2 reads
        // button 2. The highest numbered button must still fall inside MOUSE_BUTTON_MAP_SIZE.
        for (uint32_t i = 0; i < dmHID::MAX_MOUSE_BUTTON_COUNT; ++i)
            MOUSE_BUTTON_MAP[dmInputDDF::MOUSE_BUTTON_1 + i] = i;
    }

    // The caller owns the result and releases it with DeleteContext. The HID context is only
    // borrowed and must stay valid until then, since DeleteContext still detaches the callback
    // from it.
    HContext NewContext(const NewContextParams& params)
    {
        // The tables are static and shared by every context, so the first call fills them and
        // later calls reuse them.
        if (!g_Init)
        {
            InitKeyMap();
            g_Init = true;
        }
        Context* context = new Context();
        // Entries are keyed by gamepad index, so one slot per possible gamepad is enough however
        // often a gamepad connects and disconnects.
        context->m_PendingConnections.SetCapacity(PENDING_CONNECTION_BUCKETS, dmHID::MAX_GAMEPAD_COUNT);
        context->m_HidContext = params.m_HidContext;
        context->m_RepeatDelay = params.m_RepeatDelay;
        context->m_RepeatInterval = params.m_RepeatInterval;
        context->m_PressedThreshold = 0.9f;
        context->m_GamepadDeadZone = params.m_GamepadDeadZone;
        return context;
    }

    // Accepts null. Bindings are not deleted here, and DeleteBinding writes to its context, so
    // delete them first.
    void DeleteContext(HContext context)
    {
        if (!context)
            return;
        // The connectivity callback casts its user data to a Context, so it is removed before the
        // context is freed. Otherwise a later event could reach freed memory.
        if (context->m_HidContext)
            dmHID::SetGamepadConnectivityCallback(context->m_HidContext, 0, 0);
        FreeGamepadConfigs(context);
        delete context;
    }

    static void ApplyPendingConnection(HBinding* binding, const uint32_t* gamepad_index, bool* connected)
    {
        MapGamePad(*binding, *gamepad_index, *connected);
    }

    // Replays the connection changes that GamepadConnectivityCallback stored while no binding was
    // active. Without an active binding they stay queued for a later call.
    void Update(HContext context)
    {
        if (context->m_PendingConnections.Empty() || !context->m_ActiveBinding)
            return;
        HBinding binding = context->m_ActiveBinding;
        context->m_PendingConnections.Iterate(ApplyPendingConnection, &binding);
        // Clearing after the replay ensures that a stored change is applied only once.
        context->m_PendingConnections.Clear();
    }

    // Applies the change at once when a binding is active, otherwise stores it for Update. Only
    // the last state per gamepad is kept: a connect followed by a disconnect before any binding
    // exists is replayed as a single disconnect.
    bool GamepadConnectivityCallback(uint32_t gamepad_index, bool connected, void* user_data)
    {
        Context* context = (Context*)user_data;
        // The bound also protects the pending table: with indices below MAX_GAMEPAD_COUNT there
        // can never be more distinct keys than its capacity.
        dmAssert(gamepad_index < dmHID::MAX_GAMEPAD_COUNT);
        if (context->m_ActiveBinding)
        {
            MapGamePad(context->m_ActiveBinding, gamepad_index, connected);
            return true;
        }
        // A full table refuses even an overwrite, so update in place.
        bool* pending = context->m_PendingConnections.Get(gamepad_index);
        if (pending)
            *pending = connected;
        else
            context->m_PendingConnections.Put(gamepad_index, connected);
        return true;
    }

    // The new binding becomes the active one immediately, before SetBinding has given it any
    // triggers. A previously active binding is replaced but not deleted, so its owner must still
    // release it.
    HBinding NewBinding(HContext context)
    {
        Binding* binding = new Binding();
        binding->m_Context = context;
        binding->m_GamepadBindings.SetCapacity(dmHID::MAX_GAMEPAD_COUNT);
        context->m_ActiveBinding = binding;
        return binding;
    }

    // Appends the triggers whose input lies below limit and puts a zeroed
    // action under each of their ids. Other inputs are dropped with a log
    // line: they would index past the device tables.
    template <typename T>
    static void AddTriggers(HBinding binding, dmArray<Trigger>* triggers, const T* ddf_triggers, uint32_t count,
                            uint32_t limit, const char* kind)
    {
        // Emptying the array without shrinking it lets a repeated SetBinding reuse the storage and
        // drop the old triggers.
        triggers->SetSize(0);
        if (triggers->Capacity() < count)
            triggers->SetCapacity(count);
        Action zero;
        memset(&zero, 0, sizeof(zero));
        for (uint32_t i = 0; i < count; ++i)
        {
            const T& ddf = ddf_triggers[i];
            uint32_t input = EnumValue(ddf.m_Input);
            const char* action = ddf.m_Action ? ddf.m_Action : "";
            if (input >= limit)
            {
                dmLogWarning("The %s trigger input %u of action '%s' is out of range and is ignored.", kind, input, action);
                continue;
            }
            Trigger trigger;
            trigger.m_Input = input;
            trigger.m_ActionId = dmHashString64(action);
            triggers->Push(trigger);
            // Triggers that name the same action share one entry, since a second Put only writes
            // zeros over zeros. UpdateKeyboard and UpdateMouse then combine their values through
            // FoldValue.
            binding->m_Actions.Put(trigger.m_ActionId, zero);
        }
    }

    // Keeps a device record only while the device has triggers, so the update functions can take a
    // null record to mean there is nothing to do. If all triggers are out of range the record
    // still exists, with an empty list.
    template <typename Record, typename T>
    static void SetDeviceTriggers(HBinding binding, Record** record, const T* ddf_triggers, uint32_t count,
                                  uint32_t limit, const char* kind)
    {
        if (count == 0)
        {
            delete *record;
            *record = 0;
            return;
        }
        // An existing record is reused together with its packets, so the mouse keeps its previous
        // packet and its deltas continue across a new SetBinding.
        if (!*record)
            *record = new Record();
        AddTriggers(binding, &(*record)->m_Triggers, ddf_triggers, count, limit, kind);
    }

    // The action names come from strdup, so they are released with free. Resetting the size
    // afterwards prevents a second call from freeing them again.
    static void FreeGamepadTriggers(HBinding binding)
    {
        for (uint32_t i = 0; i < binding->m_GamepadTriggers.Size(); ++i)
            free(binding->m_GamepadTriggers[i].m_Action);
        binding->m_GamepadTriggers.SetSize(0);
    }

    static void DeleteGamepadBindings(HBinding binding)
    {
        for (uint32_t i = 0; i < binding->m_GamepadBindings.Size(); ++i)
            DeleteGamepadBinding(binding->m_GamepadBindings[i]);
        binding->m_GamepadBindings.SetSize(0);
    }

    static void SetGamepadTriggers(HBinding binding, const dmInputDDF::InputBinding* ddf)
    {
        FreeGamepadTriggers(binding);
        uint32_t count = ddf->m_GamepadTrigger.m_ArrayCount;
        if (binding->m_GamepadTriggers.Capacity() < count)
            binding->m_GamepadTriggers.SetCapacity(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            const dmInputDDF::GamepadTrigger& trigger = ddf->m_GamepadTrigger.m_Data[i];
            const char* action = trigger.m_Action ? trigger.m_Action : "";
            uint32_t input = EnumValue(trigger.m_Input);
            if (input >= MAX_GAMEPAD_INPUT_COUNT)
            {
                dmLogWarning("The gamepad trigger input %u of action '%s' is out of range and is ignored.", input, action);
                continue;
            }
            GamepadTriggerCopy copy;
            copy.m_Input = input;
            // The binding owns this copy until FreeGamepadTriggers, so the name does not depend on
            // ddf staying alive.
            copy.m_Action = strdup(action);
            binding->m_GamepadTriggers.Push(copy);
        }
        if (count == 0)
            return;
        // Old gamepad bindings go first because the list has room for MAX_GAMEPAD_COUNT entries,
        // which the loop below may fill completely.
        DeleteGamepadBindings(binding);
        for (uint32_t i = 0; i < dmHID::MAX_GAMEPAD_COUNT; ++i)
        {
            GamepadBinding* gamepad_binding = NewGamepadBinding(binding, i);
            // Skipping null results keeps the list free of holes, so UpdateBinding and
            // ForEachActive can use its entries unchecked. A position in the list is therefore not
            // necessarily the gamepad index.
            if (gamepad_binding)
                binding->m_GamepadBindings.Push(gamepad_binding);
        }
    }

    // Replaces the triggers of a binding and may be called repeatedly. The action table is sized
    // and cleared before the device triggers are added, because AddTriggers puts its actions
    // straight into it.
    void SetBinding(HBinding binding, const dmInputDDF::InputBinding* ddf)
    {
        Context* context = binding->m_Context;
        dmHID::HContext hid = context->m_HidContext;

        // One extra slot is for the action with id 0, the other keeps the table from ever filling
        // up, as a full table refuses even an overwrite. Gamepad triggers are not counted, since
        // gamepad actions live in each gamepad binding. With 3 key, 2 mouse and 1 touch trigger, n
        // is 8 and the table gets 5 buckets.
        uint32_t n = ddf->m_KeyTrigger.m_ArrayCount + ddf->m_MouseTrigger.m_ArrayCount +
                     ddf->m_TouchTrigger.m_ArrayCount + ddf->m_TextTrigger.m_ArrayCount + 2;
        if (binding->m_Actions.Capacity() < n)
        {
            uint32_t buckets = 2 * n / 3;
            binding->m_Actions.SetCapacity(buckets > 0 ? buckets : 1, n);
        }
        // This also forgets previous values, so a key held down across the call counts as newly
        // pressed at the next update.
        binding->m_Actions.Clear();
        Action zero;
        memset(&zero, 0, sizeof(zero));
        // Id 0 belongs to no trigger. It carries mouse movement and acceleration, which
        // UpdateMouse and UpdateAccelerometer write to it.
        binding->m_Actions.Put(0, zero);

        SetDeviceTriggers(binding, &binding->m_KeyboardBinding, ddf->m_KeyTrigger.m_Data,
                          ddf->m_KeyTrigger.m_ArrayCount, KEY_MAP_SIZE, "key");
        if (binding->m_KeyboardBinding)
            binding->m_KeyboardBinding->m_Keyboard = dmHID::GetKeyboard(hid, 0);

        SetDeviceTriggers(binding, &binding->m_MouseBinding, ddf->m_MouseTrigger.m_Data,
                          ddf->m_MouseTrigger.m_ArrayCount, MOUSE_BUTTON_MAP_SIZE, "mouse");
        if (binding->m_MouseBinding)
            binding->m_MouseBinding->m_Mouse = dmHID::GetMouse(hid, 0);

        SetGamepadTriggers(binding, ddf);

        // Touch and text inputs never index a device table, so the limit is set as high as it
        // goes.
        SetDeviceTriggers(binding, &binding->m_TouchDeviceBinding, ddf->m_TouchTrigger.m_Data,
                          ddf->m_TouchTrigger.m_ArrayCount, 0xFFFFFFFF, "touch");
        if (binding->m_TouchDeviceBinding)
            binding->m_TouchDeviceBinding->m_TouchDevice = dmHID::GetTouchDevice(hid, 0);

        SetDeviceTriggers(binding, &binding->m_TextBinding, ddf->m_TextTrigger.m_Data,
                          ddf->m_TextTrigger.m_ArrayCount, 0xFFFFFFFF, "text");

        // Acceleration has no triggers of its own, so the record is created regardless of ddf and
        // kept until DeleteBinding.
        if (!binding->m_AccelerationBinding)
            binding->m_AccelerationBinding = new AccelerationBinding();
    }

    // The context must still be alive here. Once its active binding is cleared, connectivity
    // changes are queued again until the next NewBinding.
    void DeleteBinding(HBinding binding)
    {
        binding->m_Context->m_ActiveBinding = 0;
        delete binding->m_KeyboardBinding;
        delete binding->m_MouseBinding;
        delete binding->m_TouchDeviceBinding;
        delete binding->m_TextBinding;
        delete binding->m_AccelerationBinding;
        DeleteGamepadBindings(binding);
        FreeGamepadTriggers(binding);
        delete binding;
    }

    // Moves the current value to the previous one and resets what the devices report anew each
    // frame. It must run once per frame before the devices: a second run would set the previous
    // value to 0 and lose the press and release edges. The repeat timer survives, as it spans
    // frames.
    void ClearActionFrame(Action* action)
    {
        action->m_PrevValue = action->m_Value;
        action->m_Value = 0.0f;
        action->m_Count = 0;
        action->m_GamepadDisconnected = 0;
        action->m_GamepadConnected = 0;
        action->m_HasGamepadPacket = 0;
        action->m_PositionSet = 0;
        action->m_AccelerationSet = 0;
        action->m_HasText = 0;
    }

    // Derives the press, release and repeat flags from this frame's value and the last one.
    // Calling it again after another trigger has raised the value recomputes the flags, so for a
    // shared action the last call decides.
    void EvaluateAction(Context* context, Action* action, float dt)
    {
        float threshold = context->m_PressedThreshold;
        float value = action->m_Value;
        float previous = action->m_PrevValue;
        // Only crossing the threshold counts. With 0.9, going from 0.5 to 0.95 is a press, staying
        // at 0.95 is neither, and falling to 0.8 is a release.
        action->m_Pressed = value >= threshold && previous < threshold;
        action->m_Released = value < threshold && previous >= threshold;
        action->m_Repeated = 0;
        if (value <= 0.0f)
            return;
        if (action->m_Pressed)
        {
            // The first repeat waits for the full delay, counted from the frame of the press.
            action->m_RepeatTimer = context->m_RepeatDelay;
            return;
        }
        action->m_RepeatTimer -= dt;
        if (action->m_RepeatTimer <= 0.0f)
        {
            action->m_Repeated = 1;
            // Adding the interval instead of assigning it carries the overshoot along, so the
            // average rate holds. With delay 0.5, interval 0.2 and dt 0.25, the second held frame
            // brings the timer to 0 and repeats, leaving 0.2. The next reaches -0.05, repeats
            // again and leaves 0.15.
            action->m_RepeatTimer += context->m_RepeatInterval;
        }
    }

    // Keeps the strongest of several triggers on one action, so a released key cannot cancel
    // another that is held. This relies on ClearActionFrame having reset the value to 0.
    static void FoldValue(Action* action, float value)
    {
        if (fabsf(action->m_Value) < value)
            action->m_Value = value;
    }

    static void ClearActionFrameEntry(void*, const HashValue64*, Action* action)
    {
        ClearActionFrame(action);
    }

    static void UpdateKeyboard(HBinding binding, float dt)
    {
        KeyboardBinding* keyboard = binding->m_KeyboardBinding;
        if (!keyboard || !dmHID::GetKeyboardPacket(keyboard->m_Keyboard, &keyboard->m_Packet))
            return;
        for (uint32_t i = 0; i < keyboard->m_Triggers.Size(); ++i)
        {
            const Trigger& trigger = keyboard->m_Triggers[i];
            // The index needs no check here because AddTriggers dropped every key input at or
            // above KEY_MAP_SIZE.
            float value = dmHID::GetKey(&keyboard->m_Packet, KEY_MAP[trigger.m_Input]) ? 1.0f : 0.0f;
            Action* action = binding->m_Actions.Get(trigger.m_ActionId);
            if (!action)
                continue;
            FoldValue(action, value);
            EvaluateAction(binding->m_Context, action, dt);
        }
    }

    // Cuts the text at MAX_CHAR_COUNT bytes and adds no terminator, so readers must take the
    // length from m_Count.
    static void SetActionText(Action* action, const char* text, uint32_t size)
    {
        if (size > dmHID::MAX_CHAR_COUNT)
            size = dmHID::MAX_CHAR_COUNT;
        memcpy(action->m_Text, text, size);
        action->m_Count = (int16_t)size;
    }

    // Text actions get no value and are not evaluated here. ForEachActive reports them through
    // m_HasText and m_Count instead.
    static void UpdateText(HBinding binding)
    {
        TextBinding* text = binding->m_TextBinding;
        if (!text)
            return;
        dmHID::HContext hid = binding->m_Context->m_HidContext;
        if (dmHID::GetTextPacket(hid, &text->m_Packet))
        {
            for (uint32_t i = 0; i < text->m_Triggers.Size(); ++i)
            {
                const Trigger& trigger = text->m_Triggers[i];
                Action* action = binding->m_Actions.Get(trigger.m_ActionId);
                if (trigger.m_Input != dmInputDDF::TEXT || !action)
                    continue;
                SetActionText(action, text->m_Packet.m_Text, text->m_Packet.m_Size);
                action->m_HasText = action->m_Count > 0;
            }
        }
        if (dmHID::GetMarkedTextPacket(hid, &text->m_MarkedPacket))
        {
            for (uint32_t i = 0; i < text->m_Triggers.Size(); ++i)
            {
                const Trigger& trigger = text->m_Triggers[i];
                Action* action = binding->m_Actions.Get(trigger.m_ActionId);
                if (trigger.m_Input != dmInputDDF::MARKED_TEXT || !action)
                    continue;
                SetActionText(action, text->m_MarkedPacket.m_Text, text->m_MarkedPacket.m_Size);
                // A change to empty marked text must be reported too, or a listener would keep
                // showing the old text. In that case m_HasText is set while m_Count is 0.
                action->m_HasText = action->m_Count > 0 || text->m_MarkedPacket.m_Changed;
            }
        }
    }

    static void SetMousePosition(Action* action, const dmHID::MousePacket* packet, const dmHID::MousePacket* previous)
    {
        action->m_PositionSet = 1;
        action->m_X = (int16_t)packet->m_PositionX;
        action->m_Y = (int16_t)packet->m_PositionY;
        // The difference is taken between the packet positions before narrowing: from 100 to 112
        // gives 12.
        action->m_DX = (int16_t)(packet->m_PositionX - previous->m_PositionX);
        action->m_DY = (int16_t)(packet->m_PositionY - previous->m_PositionY);
    }

    static void UpdateMouse(HBinding binding, float dt)
    {
        MouseBinding* mouse = binding->m_MouseBinding;
        if (!mouse || !dmHID::GetMousePacket(mouse->m_Mouse, &mouse->m_Packet))
            return;
        const dmHID::MousePacket* packet = &mouse->m_Packet;
        const dmHID::MousePacket* previous = &mouse->m_PreviousPacket;
        for (uint32_t i = 0; i < mouse->m_Triggers.Size(); ++i)
        {
            const Trigger& trigger = mouse->m_Triggers[i];
            float value;
            // The wheel is read as a running total, so its movement is the difference between two
            // packets. Up and down are the same difference with opposite signs.
            if (trigger.m_Input == dmInputDDF::MOUSE_WHEEL_UP)
                value = (float)(packet->m_Wheel - previous->m_Wheel);
            else if (trigger.m_Input == dmInputDDF::MOUSE_WHEEL_DOWN)
                value = (float)(previous->m_Wheel - packet->m_Wheel);
            else
                value = dmHID::GetMouseButton(packet, MOUSE_BUTTON_MAP[trigger.m_Input]) ? 1.0f : 0.0f;
            // Limits wheel steps to the range of a button and removes the opposite direction. A
            // wheel going from 3 to 5 gives 2, clamped to 1, for up and -2, clamped to 0, for
            // down.
            value = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
            Action* action = binding->m_Actions.Get(trigger.m_ActionId);
            if (!action)
                continue;
            FoldValue(action, value);
            SetMousePosition(action, packet, previous);
            EvaluateAction(binding->m_Context, action, dt);
        }
        // Movement is also recorded under id 0, so it can be reported while no bound button is
        // down.
        Action* movement = binding->m_Actions.Get(0);
        if (movement)
            SetMousePosition(movement, packet, previous);
        // This must come last, since the wheel values and deltas above compare against the old
        // packet. When no packet could be read it is not reached, so the next delta covers the
        // gap.
        mouse->m_PreviousPacket = mouse->m_Packet;
    }

    static void UpdateTouch(HBinding binding, float dt)
    {
        TouchDeviceBinding* touch = binding->m_TouchDeviceBinding;
        if (!touch || !dmHID::GetTouchDevicePacket(touch->m_TouchDevice, &touch->m_Packet))
            return;
        const dmHID::TouchDevicePacket* packet = &touch->m_Packet;
        // The count is capped before it sizes the copy and bounds the loop over the touches.
        uint32_t count = packet->m_TouchCount < dmHID::MAX_TOUCH_COUNT ? packet->m_TouchCount : dmHID::MAX_TOUCH_COUNT;
        for (uint32_t i = 0; i < touch->m_Triggers.Size(); ++i)
        {
            Action* action = binding->m_Actions.Get(touch->m_Triggers[i].m_ActionId);
            if (!action)
                continue;
            action->m_Value = 0.0f;
            if (count >= 1)
            {
                const dmHID::Touch& first = packet->m_Touches[0];
                action->m_X = first.m_X;
                action->m_Y = first.m_Y;
                action->m_DX = first.m_DX;
                action->m_DY = first.m_DY;
                action->m_PositionSet = 1;
                memcpy(action->m_Touch, packet->m_Touches, count * sizeof(dmHID::Touch));
                for (uint32_t t = 0; t < count; ++t)
                {
                    dmHID::Phase phase = packet->m_Touches[t].m_Phase;
                    // One finger still down is enough for the value 1. If all touches have ended
                    // or been cancelled it stays 0, which evaluates as a release, while the
                    // touches themselves are still passed on.
                    if (phase == dmHID::PHASE_BEGAN || phase == dmHID::PHASE_MOVED || phase == dmHID::PHASE_STATIONARY)
                        action->m_Value = 1.0f;
                }
            }
            EvaluateAction(binding->m_Context, action, dt);
            action->m_Count = (int16_t)count;
        }
    }

    static void UpdateAccelerometer(HBinding binding)
    {
        dmHID::HContext hid = binding->m_Context->m_HidContext;
        Action* action = binding->m_Actions.Get(0);
        if (!binding->m_AccelerationBinding || !dmHID::IsAccelerometerConnected(hid) || !action)
            return;
        dmHID::AccelerationPacket* packet = &binding->m_AccelerationBinding->m_Packet;
        dmHID::GetAccelerationPacket(hid, packet);
        action->m_AccX = packet->m_X;
        action->m_AccY = packet->m_Y;
        action->m_AccZ = packet->m_Z;
        action->m_AccelerationSet = 1;
    }

    // Runs one frame: clears the binding's actions, then lets each device write into them. Touch
    // comes after the mouse, so an action bound to both gets the position of the first touch
    // whenever there is one. Call ForEachActive afterwards to read the result.
    void UpdateBinding(HBinding binding, float dt)
    {
        binding->m_Actions.Iterate<void>(ClearActionFrameEntry, 0);
        UpdateKeyboard(binding, dt);
        UpdateText(binding);
        UpdateMouse(binding, dt);
        for (uint32_t i = 0; i < binding->m_GamepadBindings.Size(); ++i)
            UpdateGamepadBinding(binding, binding->m_GamepadBindings[i], dt);
        UpdateTouch(binding, dt);
        UpdateAccelerometer(binding);
    }

    // Iterate hands a single pointer to its function, so the callback and its user data travel
    // together in this struct.
    struct ForEachActiveContext
    {
        ActionCallback m_Callback;
        void*          m_UserData;
    };

    // A release must count by itself because the value may already be 0 in that frame. Movement
    // and acceleration count only for id 0, otherwise moving the mouse would report every mouse
    // action without a button being down.
    static bool IsActive(HashValue64 id, const Action* action)
    {
        return action->m_Value != 0.0f || action->m_Pressed || action->m_Released ||
               action->m_GamepadDisconnected || action->m_GamepadConnected || action->m_HasGamepadPacket ||
               action->m_HasText || action->m_GamepadAxisChanged || action->m_Count > 0 ||
               (id == 0 && (action->m_DX != 0 || action->m_DY != 0 || action->m_AccelerationSet));
    }

    static void ForEachActiveEntry(ForEachActiveContext* context, const HashValue64* id, Action* action)
    {
        if (IsActive(*id, action))
            context->m_Callback(*id, action, context->m_UserData);
    }

    // Reports the binding's own actions first, then those of each gamepad, so one id can arrive
    // several times in a frame. The callback receives the stored action itself and must not call
    // SetBinding or DeleteBinding on this binding, as they clear or free the tables being walked.
    void ForEachActive(HBinding binding, ActionCallback callback, void* user_data)
    {
        ForEachActiveContext context = {callback, user_data};
        binding->m_Actions.Iterate(ForEachActiveEntry, &context);
        for (uint32_t i = 0; i < binding->m_GamepadBindings.Size(); ++i)
            binding->m_GamepadBindings[i]->m_Actions.Iterate(ForEachActiveEntry, &context);
    }
}
