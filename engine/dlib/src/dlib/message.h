/*
 * Declares what users of the message bus share: result codes, size limits, the hashed URL that
 * routes a message and the header in front of each payload. A caller creates a socket, puts its
 * handle in a receiver URL and posts; the message is copied into the socket and stays there until
 * a dispatch or Consume drains it in posting order. ParseURL only splits text, so hashing the
 * parts into a URL is left to the caller.
 */
#ifndef DM_MESSAGE_H
#define DM_MESSAGE_H

// Message sockets and URLs: posted from any thread, dispatched by the socket's owner.

#include <stdint.h>
#include <stddef.h>
#include "hash_types.h"

// In-process message bus: named sockets that any thread posts to and whose
// owner dispatches them on its own thread.
namespace dmMessage
{
    enum Result : int32_t
    {
        MESSAGE_RESULT_OK                       = 0,
        MESSAGE_RESULT_SOCKET_EXISTS            = -1,
        MESSAGE_RESULT_SOCKET_NOT_FOUND         = -2,
        MESSAGE_RESULT_SOCKET_OUT_OF_RESOURCES  = -3,
        MESSAGE_RESULT_INVALID_SOCKET_NAME      = -4,
        MESSAGE_RESULT_MALFORMED_URL            = -5,
        // The name is well formed and GetSocket has written its handle, but no such socket is
        // registered.
        MESSAGE_RESULT_NAME_OK_SOCKET_NOT_FOUND = -6,
    };

    const char* ResultToString(Result result);

    // A socket handle is the 64-bit hash of the socket's name.
    typedef HashValue64 HSocket;

    const uint32_t DM_MESSAGE_PAGE_SIZE = 4096;
    const uint32_t MESSAGE_HEADER_SIZE = 128;
    // 4096 - 128 = 3968 bytes, since a message has to fit in one page together with its header.
    const uint32_t MAX_PAYLOAD_SIZE = DM_MESSAGE_PAGE_SIZE - MESSAGE_HEADER_SIZE;
    const uint32_t MAX_SOCKET_COUNT = 256;
    const uint32_t MAX_SOCKET_NAME_LENGTH = 63;

    struct URL
    {
        HSocket     m_Socket;
        uint64_t    _reserved;
        HashValue64 m_Path;
        HashValue64 m_Fragment;
    };

    // Pointers into the parsed text, not terminated copies: use the sizes, and keep the text
    // alive. A missing socket or fragment is null with size 0.
    struct StringURL
    {
        const char* m_Socket;
        uint32_t    m_SocketSize;
        const char* m_Path;
        uint32_t    m_PathSize;
        const char* m_Fragment;
        uint32_t    m_FragmentSize;
    };

    struct Message;
    typedef void (*MessageDestroyCallback)(Message* message);
    typedef void (*DispatchCallback)(Message* message, void* user_ptr);

    struct Message
    {
        URL                    m_Sender;
        URL                    m_Receiver;
        HashValue64            m_Id;
        uintptr_t              m_UserData1;
        uintptr_t              m_UserData2;
        uintptr_t              m_Descriptor;
        uint32_t               m_DataSize;
        Message*               m_Next;
        MessageDestroyCallback m_DestroyCallback;
        // The payload follows the header directly in the page; m_DataSize gives its length. Both
        // are reused after dispatch, so a callback must copy what it wants to keep.
        alignas(16) uint8_t    m_Data[0];
    };

    Result NewSocket(const char* name, HSocket* socket);
    Result DeleteSocket(HSocket socket);
    Result GetSocket(const char* name, HSocket* socket);
    const char* GetSocketName(HSocket socket);
    HashValue64 GetSocketNameHash(HSocket socket);
    bool IsSocketValid(HSocket socket);
    bool HasMessages(HSocket socket);

    Result Post(const URL* sender, const URL* receiver, HashValue64 message_id,
                uintptr_t user_data1, uintptr_t user_data2, uintptr_t descriptor,
                const void* message_data, uint32_t message_data_size,
                MessageDestroyCallback destroy_callback);
    Result Post(const URL* sender, const URL* receiver, HashValue64 message_id,
                uintptr_t user_data, uintptr_t descriptor,
                const void* message_data, uint32_t message_data_size,
                MessageDestroyCallback destroy_callback);

    uint32_t Dispatch(HSocket socket, DispatchCallback callback, void* user_ptr);
    uint32_t DispatchBlocking(HSocket socket, DispatchCallback callback, void* user_ptr);
    uint32_t Consume(HSocket socket);

    Result ParseURL(const char* text, StringURL* out);
    void ResetURL(URL* url);
}

#endif
