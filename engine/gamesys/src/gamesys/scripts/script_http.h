#ifndef DM_GAMESYS_SCRIPT_HTTP_H
#define DM_GAMESYS_SCRIPT_HTTP_H

// The http Lua module (http.request), opened by the extension "ScriptHttp",
// which also creates the engine's shared HTTP service.

#include <stdint.h>

#include "ddf/ddf.h"
#include "dlib/configfile.h"
#include "script/script.h"

#include "dlib/message.h"

struct HttpRequest;
struct HttpResponseInfo;

namespace dmGameSystem
{
    struct HttpRequestRecord;

    // Registers the global table "http"; the default time-out comes from
    // "network.http_timeout".
    void ScriptHttpRegister(lua_State* L, HConfigFile config_file);

    // The table of an "http_response" message; writes the body to its
    // "path" when one was asked for.
    dmScript::Result HttpResponseDecoder(lua_State* L, const dmDDF::Descriptor* descriptor, const char* data);
    // Pushes the table of header name (lower case) to value.
    void PushHttpHeaders(lua_State* L, const char* text, uint32_t length);

    // The record of a request of the calling script (requester), holding a
    // reference to the callback at callback_index, as http.request makes it.
    HttpRequestRecord* NewRequestRecord(lua_State* L, const dmMessage::URL& requester, int callback_index);
    // The request callback of http.request, on the service's workers, with
    // the record as user_data; the completion posts exactly one message to
    // the callback (the response, or status 0 and "error" when there is
    // none) and frees the record.
    int ResponseCallback(HttpRequest* request, void* user_data, const HttpResponseInfo* info);

    // The most body bytes a response may carry (0: the longest Lua string,
    // the default); longer ones end their request with the body-overflow
    // error. Set before requests are made.
    void SetHttpBodyLimit(uint32_t limit);
}

// Registers the extension "ScriptHttp".
void ScriptHttp();

#endif
