#ifndef KWD_BRIDGE_H
#define KWD_BRIDGE_H

// The plain functions between the Lua module and the downloader object,
// which the first init creates and which lives for the rest of the process.

#include <stdint.h>

#include <string>

#include "kwd_messages.h"
#include "kwd_settings.h"

namespace Downloader
{
    void InitExtension(int32_t block_size, int32_t send_work_callbacks_time, int32_t net_timeout, int32_t block_timeout,
                       int32_t tries_block_number, int32_t tries_pause, int32_t thread_count, const std::string& user,
                       const std::string& password);
    void HeadRequest(const std::string& content_id, const std::string& url, const KWDStringDict& headers);
    int32_t DownloadContent(const std::string& url, const std::string& content_id, const std::string& checksum,
                            const KWDStringDict& headers, const KWDStringDict& params, int32_t priority);
    int32_t GetNetworkType();
    int32_t GetEmptySpace();
    void RecheckFreeSpace();
    void CheatNotEnoughSpace();
    float GetProgress(const std::string& content_id, const std::string& checksum);
    int32_t GetState(const std::string& content_id, const std::string& checksum);
    int32_t RemoveContent(const std::string& content_id);
    // Null before init.
    PayloadMap* GetFileInfo(const std::string& content_id);
    PayloadMap* GetInfo(const std::string& content_ids);
    std::string GetHttpStoragePath();
}

#endif
