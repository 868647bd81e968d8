/*
 * Holds the values a download falls back on: credentials, timeouts, retry count and pause, block
 * size and progress interval. The plain getters return those defaults, while the getters ending in
 * With also take a request's params. KWDAddingData carries such params together with the address,
 * checksum, headers and priority of one request. The fields are private and have no setters, so
 * only assigning a whole object changes them.
 */
#ifndef KWD_SETTINGS_H
#define KWD_SETTINGS_H

// The downloader's defaults for every content, clamped at creation, with
// the per-content overrides of a request's params.

#include <stdint.h>

#include <map>
#include <string>

typedef std::map<std::string, std::string> KWDStringDict;

class KWDSettings
{
public:
    KWDSettings(const std::string& user, const std::string& password, uint64_t net_timeout, uint64_t block_timeout,
                uint64_t tries_block_number, uint64_t tries_pause, uint64_t block_size, double send_work_callbacks_time);

    // Returns a reference into this object, so it must not outlive the settings; getUserWith
    // returns a copy.
    const std::string& user() const { return m_User; }
    const std::string& password() const { return m_Password; }
    uint64_t netTimeout() const { return m_NetTimeout; }
    uint64_t blockTimeout() const { return m_BlockTimeout; }
    uint64_t triesBlockNumber() const { return m_TriesBlockNumber; }
    uint64_t triesPause() const { return m_TriesPause; }
    uint64_t blockSize() const { return m_BlockSize; }
    double sendProgressTime() const { return m_SendProgressTime; }

    std::string getUserWith(const KWDStringDict& params) const;
    std::string getPassWith(const KWDStringDict& params) const;
    uint64_t getBlockSizeWith(const KWDStringDict& params) const;
    uint64_t getNetTimeoutWith(const KWDStringDict& params) const;
    uint64_t getBlockTimeoutWith(const KWDStringDict& params) const;
    uint64_t getTriesBlockNumberWith(const KWDStringDict& params) const;
    uint64_t getTriesPauseWith(const KWDStringDict& params) const;

    // The clamps, also applied to values restored from descriptors.
    static uint64_t ClampBlockSize(uint64_t value) { return value < 1024 ? 1024 : value; }
    // Only 0 changes, to 1. Neither clamp has an upper bound: ClampBlockSize turns 100 into 1024
    // but keeps 5000000.
    static uint64_t ClampAtLeastOne(uint64_t value) { return value == 0 ? 1 : value; }

private:
    std::string m_User;
    std::string m_Password;
    uint64_t    m_NetTimeout;
    uint64_t    m_BlockTimeout;
    uint64_t    m_TriesBlockNumber;
    uint64_t    m_TriesPause;
    uint64_t    m_BlockSize;
    double      m_SendProgressTime;
};

// One accepted download request waiting to be taken into work.
struct KWDAddingData
{
    std::string   contentId;
    std::string   urlString;
    std::string   checksum;
    KWDStringDict headers;
    KWDStringDict params;
    // Has no initial value here, so whoever fills the struct must set it.
    uint64_t      priority;
};

#endif
