// The downloader's Lua-facing calls over the one downloader object: init, head requests, downloads,
// queries and removal. Main thread.

#include "kwd_bridge.h"

#include <vector>

#include "kwd_downloader.h"
#include "kwd_log.h"
#include "kwd_utils.h"

namespace Downloader
{
    namespace
    {
        // Null until the first InitExtension; the calls below that need the downloader test it
        // through Initialized.
        KWDDownloader* iosDownloader = 0;

        bool Initialized()
        {
            if (!iosDownloader)
                LogUtils::E("Transport is not initialized");
            return iosDownloader != 0;
        }

        // A 32-bit value widened with its sign.
        uint64_t Widen(int32_t value)
        {
            // For example, -1 becomes 0xFFFFFFFFFFFFFFFF and not 0x00000000FFFFFFFF.
            return (uint64_t)(int64_t)value;
        }

        // The map is allocated here and no pointer to it is kept, so the caller owns it.
        PayloadMap* ToPayload(const KWDValue& value)
        {
            PayloadMap* map = new PayloadMap();
            KWDUtils::Convert(value, map);
            return map;
        }
    }

    void InitExtension(int32_t block_size, int32_t send_work_callbacks_time, int32_t net_timeout, int32_t block_timeout,
                       int32_t tries_block_number, int32_t tries_pause, int32_t thread_count, const std::string& user,
                       const std::string& password)
    {
        // A repeated init keeps the existing downloader and its contents. The new settings and
        // credentials are ignored, and only the init callback is sent again.
        if (iosDownloader)
        {
            iosDownloader->sendInitCallback();
            return;
        }
        iosDownloader = new KWDDownloader(Widen(block_size), (double)send_work_callbacks_time, Widen(net_timeout),
                                          Widen(block_timeout), Widen(tries_block_number), Widen(tries_pause),
                                          Widen(thread_count), user, password);
    }

    void HeadRequest(const std::string& content_id, const std::string& url, const KWDStringDict& headers)
    {
        if (Initialized())
            iosDownloader->headRequest(content_id, url, headers);
    }

    int32_t DownloadContent(const std::string& url, const std::string& content_id, const std::string& checksum,
                            const KWDStringDict& headers, const KWDStringDict& params, int32_t priority)
    {
        // -13 is the answer for a missing downloader here and in GetState and RemoveContent.
        if (!Initialized())
            return -13;
        // The order changes here: the downloader takes the content id before the URL, and both are
        // strings, so the compiler would not notice a swap.
        return iosDownloader->downloadContent(content_id, url, checksum, headers, params, (uint64_t)priority);
    }

    int32_t GetNetworkType()
    {
        // Needs no downloader, so it works before init, as do GetEmptySpace and
        // GetHttpStoragePath.
        return KWDUtils::connectionType();
    }

    int32_t GetEmptySpace()
    {
        double mib = KWDUtils::freeDiskSpace();
        // Capped at the largest int32_t before the cast, because converting a double beyond that
        // range is undefined.
        return mib >= 2147483647.0 ? 2147483647 : (int32_t)mib;
    }

    void RecheckFreeSpace()
    {
        if (Initialized())
            iosDownloader->recheckFreeSpace();
    }

    void CheatNotEnoughSpace()
    {
        if (Initialized())
            iosDownloader->cheatNotEnoughSpace();
    }

    float GetProgress(const std::string& content_id, const std::string& checksum)
    {
        // Before init the answer is 0, which a caller cannot tell from a content that has not
        // started.
        return Initialized() ? iosDownloader->getProgressWith(content_id, checksum) : 0.0f;
    }

    int32_t GetState(const std::string& content_id, const std::string& checksum)
    {
        return Initialized() ? iosDownloader->getStateWith(content_id, checksum) : -13;
    }

    int32_t RemoveContent(const std::string& content_id)
    {
        return Initialized() ? iosDownloader->removeContentById(content_id) : -13;
    }

    PayloadMap* GetFileInfo(const std::string& content_id)
    {
        return Initialized() ? ToPayload(iosDownloader->getFileInfoByContentId(content_id)) : 0;
    }

    // Splits the ids at commas and asks for all of them in one call. The caller gets a null
    // pointer before init.
    PayloadMap* GetInfo(const std::string& content_ids)
    {
        if (!Initialized())
            return 0;
        std::vector<std::string> ids;
        size_t start = 0;
        for (;;)
        {
            size_t comma = content_ids.find(',', start);
            // Empty parts are kept and spaces are not trimmed: "a,,b" gives "a", "" and "b", and a
            // text without a comma gives one id.
            ids.push_back(content_ids.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        return ToPayload(iosDownloader->getInfo(ids));
    }

    std::string GetHttpStoragePath()
    {
        return PathUtils::makePathReadableForSystem(PathUtils::urlToCacheDirAndMakeItIfNeed());
    }
}
