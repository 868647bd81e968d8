// The downloader's settings, with the per-content values that override them. Any thread (read-only).

#include "kwd_settings.h"

#include "kwd_utils.h"

// Holds the defaults given at init and answers lookups in which a content's own params come before
// them. Numbers pass the same clamp functions when the defaults are stored and when a param is
// read, so an override cannot bring in a value the constructor would have changed. The getters are
// const and modify nothing, so they need no lock. A progress interval of zero or less becomes 1.0.
KWDSettings::KWDSettings(const std::string& user, const std::string& password, uint64_t net_timeout, uint64_t block_timeout,
                         uint64_t tries_block_number, uint64_t tries_pause, uint64_t block_size, double send_work_callbacks_time)
: m_User(user)
, m_Password(password)
, m_NetTimeout(ClampAtLeastOne(net_timeout))
, m_BlockTimeout(ClampAtLeastOne(block_timeout))
, m_TriesBlockNumber(ClampAtLeastOne(tries_block_number))
, m_TriesPause(ClampAtLeastOne(tries_pause))
, m_BlockSize(ClampBlockSize(block_size))
, m_SendProgressTime(send_work_callbacks_time <= 0 ? 1.0 : send_work_callbacks_time)
{
}

// Only a missing key falls back to the default: a key present with an empty text wins and returns
// the empty text.
static std::string TextWith(const KWDStringDict& params, const char* key, const std::string& fallback)
{
    auto it = params.find(key);
    return it == params.end() ? fallback : it->second;
}

// User and password are looked up separately, so a content that brings only "user" is paired with
// the default password.
std::string KWDSettings::getUserWith(const KWDStringDict& params) const
{
    return TextWith(params, "user", m_User);
}

std::string KWDSettings::getPassWith(const KWDStringDict& params) const
{
    return TextWith(params, "password", m_Password);
}

uint64_t KWDSettings::getBlockSizeWith(const KWDStringDict& params) const
{
    return ClampBlockSize(KWDUtils::NSUIntegerFromDict(params, "block_size", m_BlockSize));
}

uint64_t KWDSettings::getNetTimeoutWith(const KWDStringDict& params) const
{
    return ClampAtLeastOne(KWDUtils::NSUIntegerFromDict(params, "net_timeout", m_NetTimeout));
}

uint64_t KWDSettings::getBlockTimeoutWith(const KWDStringDict& params) const
{
    return ClampAtLeastOne(KWDUtils::NSUIntegerFromDict(params, "block_timeout", m_BlockTimeout));
}

uint64_t KWDSettings::getTriesBlockNumberWith(const KWDStringDict& params) const
{
    return ClampAtLeastOne(KWDUtils::NSUIntegerFromDict(params, "tries_block_number", m_TriesBlockNumber));
}

uint64_t KWDSettings::getTriesPauseWith(const KWDStringDict& params) const
{
    return ClampAtLeastOne(KWDUtils::NSUIntegerFromDict(params, "tries_pause", m_TriesPause));
}
