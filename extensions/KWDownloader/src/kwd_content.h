#ifndef KWD_CONTENT_H
#define KWD_CONTENT_H

// One download: what to fetch and how, its block table and state, its
// descriptor file <id>.dtor, its write buffer and cache file <id>.dat.
// State changes made with updateState post "KWD_ContentUpdated".

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dlib/thread_queue.h"

#include "kwd_settings.h"
#include "kwd_value.h"

class NSURLSessionDataTask;

enum KWDContentState : uint32_t
{
    KWDContentStateInQueue     = 0,
    KWDContentStateGettingInfo = 1,
    KWDContentStateDownloading = 2,
    KWDContentStateCompleted   = 3,
    KWDContentStateError       = 4,
    KWDContentStateRemoved     = 5,
    KWDContentStateMD5Error    = 6,
    KWDContentStateAuthError   = 7,
};

inline bool KWD_IsWorkingState(uint32_t state)
{
    return state < 3;
}

// Lua-facing resource states.
enum KWDResourceState : int32_t
{
    RESOURCE_IN_QUEUE    = 2,
    RESOURCE_IN_PROGRESS = 1,
    RESOURCE_COMPLETED   = 0,
    RESOURCE_ERROR       = -1,
    RESOURCE_MD5_ERROR   = -4,
};

extern const char* const KWD_ContentUpdated;

class KWDContent
{
public:
    KWDContent(const std::string& content_id, const std::string& url, const std::string& checksum, uint64_t block_size,
               uint64_t block_timeout, uint64_t net_timeout, uint64_t tries_block_number, uint64_t tries_pause,
               const std::string& user, const std::string& password, const KWDStringDict& headers, uint64_t priority);
    // Restores from a parsed descriptor; numbers get the settings' clamps.
    explicit KWDContent(const KWDValue& json);
    // A record that only names its files (for removing them).
    static std::shared_ptr<KWDContent> WithNameId(const std::string& content_id);
    ~KWDContent();

    KWDContent(const KWDContent&) = delete;
    KWDContent& operator=(const KWDContent&) = delete;

    // Whether a descriptor's block table fits its length and block size
    // (checked for the states that resume from the table).
    static bool DescriptorBlocksMatch(const KWDValue& json);

    const std::string& nameId() const { return m_NameId; }
    const std::string& urlString() const { return m_UrlString; }
    std::string checksum() const;
    void setChecksum(const std::string& checksum);
    const KWDStringDict& headers() const { return m_Headers; }
    const std::string& user() const { return m_User; }
    const std::string& password() const { return m_Password; }
    uint64_t blockSize() const { return m_BlockSize; }
    uint64_t contentLength() const { return m_ContentLength.load(); }
    void setContentLength(uint64_t length) { m_ContentLength = length; }
    uint64_t netTimeout() const { return m_NetTimeout; }
    uint64_t blockTimeout() const { return m_BlockTimeout; }
    uint64_t triesBlockNumber() const { return m_TriesBlockNumber; }
    uint64_t triesPause() const { return m_TriesPause; }
    uint64_t priority() const { return m_Priority; }
    // Validators: false when absent.
    bool lastModified(std::string* value) const;
    bool etag(std::string* value) const;
    void setValidators(const std::string* last_modified, const std::string* etag);

    uint32_t state() const { return m_State.load(); }
    void setState(uint32_t state) { m_State = state; }
    void updateState(uint32_t state);
    // Posts the progress notification.
    void progressUpdated();
    int32_t calcGettingStateWith(const std::string& checksum) const;
    float getProgress() const;

    uint64_t totalBlocksCount() const { return m_TotalBlocksCount.load(); }
    uint64_t downloadedBlocksCount() const { return m_DownloadedBlocksCount.load(); }

    // The descriptor's JSON object, and writing it to <id>.dtor.
    KWDValue descriptorJson();
    void saveToDescriptor();

    // Block table.
    void configureBlocks();
    std::vector<uint64_t> waitingBlocksWithLimit(uint64_t limit);
    void markBlocksAsDownloaded(const std::vector<uint64_t>& blocks);
    void markAsNotStartedBlockNumber(uint64_t block);
    uint64_t triesCounterForBlockNumber(uint64_t block);
    void incrementTriesCounterForBlockNumber(uint64_t block);
    std::vector<uint8_t> blocksSnapshot();

    // Pause after a failed block.
    void resumeDownloading();
    void setTriesPauseTimer(int64_t ms) { m_TriesPauseTimer = ms; }
    void updatePauseWithDelta(double seconds, bool resume);
    bool isPausedByTimer() const { return m_TriesPauseTimer.load() > 0; }

    // Failed HEADs since the last successful one.
    uint64_t incrementTriesBlockCounter() { return ++m_TriesBlockCounter; }
    void resetTriesBlockCounter() { m_TriesBlockCounter = 0; }

    // Network and file work.
    void addHeadersToUrlRequest(class NSMutableURLRequest* request) const;
    // Fails a working content (7 for status 401, else 4); false, changing
    // nothing, when it is no longer working, so that it fails once.
    bool failStateByHTTPCode(int32_t status);
    // Retained; returns false (and cancels the task) when the content has
    // stopped already.
    bool addBlockTask(NSURLSessionDataTask* task);
    void stopDownloading();
    bool writeBlockData(const std::vector<uint8_t>& data, uint64_t block);
    bool flushWriteBuffer();
    bool openCacheFile();
    void closeCacheFile();
    void finishIfCompleted();
    // True once, for the caller that is to file the completed content.
    bool takeFinishReport() { return state() == KWDContentStateCompleted && !m_FinishReported.exchange(true); }

    // Marks the content removed, stops it and deletes its files.
    bool remove();
    bool removeFiles();

private:
    struct BufferedBlock
    {
        uint64_t             blockNumber;
        uint64_t             offset;
        std::vector<uint8_t> data;
    };

    KWDContent();
    void postStateNotification();
    uint64_t writeBufferSize();

    std::string   m_NameId;
    std::string   m_UrlString;
    std::string   m_Checksum;
    KWDStringDict m_Headers;
    std::string   m_User;
    std::string   m_Password;
    uint64_t      m_BlockSize;
    uint64_t      m_NetTimeout;
    uint64_t      m_BlockTimeout;
    uint64_t      m_TriesBlockNumber;
    uint64_t      m_TriesPause;
    uint64_t      m_Priority;
    std::string   m_LastModified;
    std::string   m_Etag;
    bool          m_HasLastModified;
    bool          m_HasEtag;
    mutable std::mutex m_FieldsMutex; // checksum and validators

    std::atomic<uint64_t> m_ContentLength;
    std::atomic<uint32_t> m_State;
    std::atomic<uint64_t> m_TotalBlocksCount;
    std::atomic<uint64_t> m_DownloadedBlocksCount;
    std::atomic<int64_t>  m_TriesPauseTimer;
    std::atomic<uint64_t> m_TriesBlockCounter;
    std::atomic<bool>     m_FinishReported;

    // "com.kwd.blocks.<id>": the block table and tries counters.
    std::mutex            m_BlocksQueue;
    std::vector<uint8_t>  m_Blocks;
    std::vector<uint64_t> m_BlockTriesCounters;

    std::mutex                         m_TasksMutex;
    std::vector<NSURLSessionDataTask*> m_BlockTasks; // retained
    bool                               m_Stopped;

    // The write buffer; the file lock serialises writes, flushes and the
    // handle, so the size follows the queue.
    dmThreadQueue<BufferedBlock> m_BufferedBlocks;
    std::atomic<uint64_t> m_WriteBufferSize;
    uint64_t m_WriteBufferThreshold;
    std::recursive_mutex m_FileMutex;
    int m_CacheFileHandle;
};

#endif
