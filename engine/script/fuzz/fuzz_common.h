#ifndef DM_SCRIPT_FUZZ_COMMON_H
#define DM_SCRIPT_FUZZ_COMMON_H

#include "script/script.h"

#include "dlib/log.h"

// One script context for the fuzz targets, renewed now and then so that
// interned hashes do not pile up.
inline lua_State* FuzzLuaState()
{
    static dmScript::HContext context = 0;
    static uint32_t runs = 0;
    if (context && ++runs % 10000 == 0)
    {
        dmScript::Finalize(context);
        dmScript::DeleteContext(context);
        context = 0;
    }
    if (!context)
    {
        dmLogSetLevel(LOG_SEVERITY_FATAL);  // malformed input is the normal case
        context = dmScript::NewContext(dmScript::ContextParams());
        dmScript::Initialize(context);
    }
    return dmScript::GetLuaState(context);
}

#endif
