// The server's answer to the upgrade request: status line, headers and
// the first frames after them, checked against a fixed client key.

#include <stdint.h>
#include <string.h>

#include "websocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static dmWebsocket::Context context;
    context.m_BufferSize = 4096;
    dmWebsocket::WebsocketConnection* conn = dmWebsocket::CreateConnection(&context, "ws://localhost:8080/chat");
    strcpy(conn->m_KeyBase64, "dGhlIHNhbXBsZSBub25jZQ==");
    size_t n = size < conn->m_BufferSize - 1 ? size : conn->m_BufferSize - 1;
    memcpy(conn->m_Buffer, data, n);
    conn->m_Buffer[n] = 0;
    conn->m_BufferLength = (int32_t)n;
    dmWebsocket::VerifyHeaders(conn);
    dmWebsocket::DestroyConnection(conn);
    return 0;
}
