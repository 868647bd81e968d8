// Gamepad GUIDs built from a device's identity. Any thread.

#include <string.h>

#include "hid/hid.h"

namespace dmHID
{
    // Builds a gamepad's GUID bytes from its bus, vendor and product numbers and its names, and
    // turns such bytes into hex text. CRC-16 checksums of the names fill two of the fields; each
    // call takes the previous checksum as its start, so several strings hash like one joined
    // string. Every 16-bit field is stored low byte first, whatever the byte order of the machine.
    uint16_t Crc16(uint16_t crc, const void* data, uint32_t size)
    {
        const uint8_t* bytes = (const uint8_t*)data;
        for (uint32_t i = 0; i < size; ++i)
        {
            crc ^= bytes[i];
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0xA001) : (uint16_t)(crc >> 1);
        }
        return crc;
    }

    static uint16_t Crc16String(uint16_t crc, const char* text)
    {
        return text ? Crc16(crc, text, (uint32_t)strlen(text)) : crc;
    }

    static void Put16(GamepadGuid* guid, uint32_t offset, uint16_t value)
    {
        guid->m_Data[offset] = (uint8_t)(value & 0xFF);
        guid->m_Data[offset + 1] = (uint8_t)(value >> 8);
    }

    GamepadGuid CreateGUIDFromIdentity(uint16_t bus, const GamepadIdentity* identity, const char* name,
                                       const char* const* first_names, uint32_t first_count,
                                       const char* const* second_names, uint32_t second_count, uint16_t value)
    {
        uint16_t crc = value;
        if (first_count > 0 || second_count > 0)
        {
            // With at least one extra name, a checksum over all the names replaces value; a null
            // name leaves the checksum unchanged.
            crc = Crc16String(0, name);
            for (uint32_t i = 0; i < first_count; ++i)
                crc = Crc16String(crc, first_names[i]);
            for (uint32_t i = 0; i < second_count; ++i)
                crc = Crc16String(crc, second_names[i]);
        }

        GamepadGuid guid;
        memset(&guid, 0, sizeof(guid));
        Put16(&guid, 0, bus);
        Put16(&guid, 2, Crc16String(0, name));
        // Bytes that neither branch fills stay zero from the memset. With a vendor of 0, up to 11
        // characters of the name take the place of the numbers.
        if (identity->m_Vendor != 0)
        {
            Put16(&guid, 4, identity->m_Vendor);
            Put16(&guid, 8, identity->m_Product);
            Put16(&guid, 12, crc);
        }
        else if (name)
        {
            for (uint32_t i = 0; i < 11 && name[i]; ++i)
                guid.m_Data[4 + i] = (uint8_t)name[i];
        }
        return guid;
    }

    // text needs room for two characters per GUID byte plus the terminator; the byte 0x5E becomes
    // "5e".
    void FormatGamepadGuid(const GamepadGuid* guid, char* text)
    {
        static const char HEX[] = "0123456789abcdef";
        for (uint32_t i = 0; i < sizeof(guid->m_Data); ++i)
        {
            text[i * 2] = HEX[guid->m_Data[i] >> 4];
            text[i * 2 + 1] = HEX[guid->m_Data[i] & 0xF];
        }
        text[sizeof(guid->m_Data) * 2] = 0;
    }

    const char* GetGamepadIdentityName(const GamepadIdentity* identity, const char* name)
    {
        return (name && name[0]) ? name : "Game Controller";
    }
}
