// One downloadable content: its descriptor, block table, block tasks and cache-file write buffer.
// Block answers arrive on the worker threads; the state and counters are atomic or locked.

#include "kwd_content.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/foundation.h"
#include "urlsession/urlsession.h"

#include "kwd_log.h"
#include "kwd_messages.h"
#include "kwd_utils.h"

// Name of the notification for both state and progress changes; the info dictionary says which
// field changed, its new value and the content id.
const char* const KWD_ContentUpdated = "KWD_ContentUpdated";

// Blocks are gathered in memory up to 4 MiB before they are written, which saves an fsync and a
// descriptor save for each block.
static const uint64_t WRITE_BUFFER_THRESHOLD = 4194304;

// The other constructors delegate to this one, so each starts from these values. A handle of -1
// means that the cache file is closed.
KWDContent::KWDContent()
: m_BlockSize(1024)
, m_NetTimeout(1)
, m_BlockTimeout(1)
, m_TriesBlockNumber(1)
, m_TriesPause(1)
, m_Priority(0)
, m_HasLastModified(false)
, m_HasEtag(false)
, m_ContentLength(0)
, m_State(KWDContentStateInQueue)
, m_TotalBlocksCount(0)
, m_DownloadedBlocksCount(0)
, m_TriesPauseTimer(0)
, m_TriesBlockCounter(0)
, m_FinishReported(false)
, m_Stopped(false)
, m_WriteBufferSize(0)
, m_WriteBufferThreshold(WRITE_BUFFER_THRESHOLD)
, m_CacheFileHandle(-1)
{
}

// Takes the settings as they are, without clamping. The block size must not be 0, as the block
// count is found by dividing by it.
KWDContent::KWDContent(const std::string& content_id, const std::string& url, const std::string& checksum,
                       uint64_t block_size, uint64_t block_timeout, uint64_t net_timeout, uint64_t tries_block_number,
                       uint64_t tries_pause, const std::string& user, const std::string& password,
                       const KWDStringDict& headers, uint64_t priority)
: KWDContent()
{
    m_NameId = content_id;
    m_UrlString = url;
    m_Checksum = checksum;
    m_BlockSize = block_size;
    m_BlockTimeout = block_timeout;
    m_NetTimeout = net_timeout;
    m_TriesBlockNumber = tries_block_number;
    m_TriesPause = tries_pause;
    m_User = user;
    m_Password = password;
    m_Headers = headers;
    m_Priority = priority;
}

// A missing key reads as 0, which the callers either clamp or take as the default.
static uint64_t UnsignedMember(const KWDValue& json, const char* key, uint64_t limit)
{
    const KWDValue* v = json.Find(key);
    return v ? v->AsUnsigned(limit) : 0;
}

// An empty stored validator counts as absent.
static void ReadValidator(const KWDValue& json, const char* key, std::string* value, bool* present)
{
    *value = json.StringMember(key);
    *present = !value->empty();
}

// Rounds up: 2500 bytes in blocks of 1024 give (2500 + 1023) / 1024 = 3. An empty content still
// counts one block, so it passes through the same request, flush and finish steps as the rest.
static uint64_t BlockCountFor(uint64_t length, uint64_t block_size)
{
    return length == 0 ? 1 : (length + block_size - 1) / block_size;
}

// Restores a content from its saved descriptor. Settings are clamped because the text may hold
// anything, including a block size of 0. The user and password are not part of the descriptor and
// stay empty here.
KWDContent::KWDContent(const KWDValue& json)
: KWDContent()
{
    m_NameId = json.StringMember("content_id");
    m_UrlString = json.StringMember("url");
    m_Checksum = json.StringMember("checksum");
    m_BlockSize = KWDSettings::ClampBlockSize(UnsignedMember(json, "blockSize", UINT64_MAX));
    m_ContentLength = UnsignedMember(json, "contentLength", UINT64_MAX);
    m_NetTimeout = KWDSettings::ClampAtLeastOne(UnsignedMember(json, "netTimeout", UINT32_MAX));
    m_BlockTimeout = KWDSettings::ClampAtLeastOne(UnsignedMember(json, "blockTimeout", UINT32_MAX));
    m_TriesBlockNumber = KWDSettings::ClampAtLeastOne(UnsignedMember(json, "triesBlockNumber", UINT32_MAX));
    m_TriesPause = KWDSettings::ClampAtLeastOne(UnsignedMember(json, "triesPause", UINT32_MAX));
    uint32_t state = (uint32_t)UnsignedMember(json, "state", UINT32_MAX);
    // A HEAD request does not survive a restart, so it is queued to be asked again. A content that
    // ended in error returns to downloading, which gives its remaining blocks another chance.
    if (state == KWDContentStateGettingInfo)
        state = KWDContentStateInQueue;
    else if (state == KWDContentStateError)
        state = KWDContentStateDownloading;
    m_State = state;

    std::string blocks = json.StringMember("blocks");
    m_TotalBlocksCount = blocks.size();
    // A completed content is saved without block digits, so both counts are 0 here; getProgress
    // reports 1 from the state alone.
    if (state == KWDContentStateCompleted)
        m_DownloadedBlocksCount = blocks.size();
    else
    {
        // One digit per block: "2102" becomes the table 2, 0, 0, 2 with two blocks downloaded. The
        // 1 was in flight when saved, and its bytes may never have reached the file.
        uint64_t downloaded = 0;
        for (char c : blocks)
        {
            // Only downloaded blocks are kept; everything else is asked again.
            uint8_t entry = c == '2' ? 2 : 0;
            downloaded += entry == 2 ? 1 : 0;
            m_Blocks.push_back(entry);
        }
        m_DownloadedBlocksCount = downloaded;
    }
    // Failed tries are not saved, so each block starts with its full number of them.
    m_BlockTriesCounters.assign(m_Blocks.size(), 0);

    const KWDValue* headers = json.Find("headers");
    if (headers && headers->IsObject())
        for (const auto& h : headers->Members())
            if (h.second.IsString())
                m_Headers[h.first] = h.second.AsString();
    ReadValidator(json, "lastModified", &m_LastModified, &m_HasLastModified);
    ReadValidator(json, "etag", &m_Etag, &m_HasEtag);
    m_Priority = UnsignedMember(json, "priority", UINT32_MAX);

    // Beyond the queue there must be a file, either the final one or the cache. A queued content
    // has none yet, because the cache file is made only after the HEAD answer.
    if (state != KWDContentStateInQueue && !PathUtils::isContentFileExistsFor(m_NameId) &&
        !PathUtils::isCacheFileExistsFor(m_NameId))
    {
        m_State = KWDContentStateError;
        KWDValue payload = KWDValue::MakeObject();
        payload.Set("content_id", KWDValue::String(m_NameId));
        KWDMessages::sendMessage(Downloader::ERROR, -7, &payload);
        KWDMessages::sendMessage(Downloader::ERROR, -8, &payload);
    }
}

// Creates a content that has only its id and the default settings, without touching any file.
std::shared_ptr<KWDContent> KWDContent::WithNameId(const std::string& content_id)
{
    std::shared_ptr<KWDContent> content(new KWDContent());
    content->m_NameId = content_id;
    return content;
}

KWDContent::~KWDContent()
{
    // Blocks still in memory would be lost here. The flush can also finish the content, including
    // its checksum test and the move to the final file.
    if (writeBufferSize() > 0)
    {
        LogUtils::D("Flushing buffer in dealloc for %s", m_NameId.c_str());
        flushWriteBuffer();
    }
    closeCacheFile();
    // Gives up the references taken in addBlockTask; after stopDownloading the list is already
    // empty.
    for (NSURLSessionDataTask* task : m_BlockTasks)
        task->Release();
}

// Tells whether the saved block table fits the saved length, to be asked before a content is built
// from the descriptor. With 2500 bytes and blocks of 1024 the text must have 3 digits; with
// another number, digits would stand for the wrong byte ranges. Other states do not resume from
// the table and pass unchecked.
bool KWDContent::DescriptorBlocksMatch(const KWDValue& json)
{
    uint64_t state = UnsignedMember(json, "state", UINT32_MAX);
    if (state != KWDContentStateDownloading && state != KWDContentStateError)
        return true;
    // Clamped just as the constructor does it, so that both reckon with the same block size.
    uint64_t block_size = KWDSettings::ClampBlockSize(UnsignedMember(json, "blockSize", UINT64_MAX));
    uint64_t length = UnsignedMember(json, "contentLength", UINT64_MAX);
    return json.StringMember("blocks").size() == BlockCountFor(length, block_size);
}

// -- Fields --

std::string KWDContent::checksum() const
{
    std::lock_guard<std::mutex> lock(m_FieldsMutex);
    return m_Checksum;
}

// Locked because finishIfCompleted can replace the checksum on a worker thread while the main
// thread reads it.
void KWDContent::setChecksum(const std::string& checksum)
{
    std::lock_guard<std::mutex> lock(m_FieldsMutex);
    m_Checksum = checksum;
}

// The result tells whether a value is held at all, which the copied text alone cannot show.
bool KWDContent::lastModified(std::string* value) const
{
    std::lock_guard<std::mutex> lock(m_FieldsMutex);
    *value = m_LastModified;
    return m_HasLastModified;
}

bool KWDContent::etag(std::string* value) const
{
    std::lock_guard<std::mutex> lock(m_FieldsMutex);
    *value = m_Etag;
    return m_HasEtag;
}

// A null pointer means that the server did not send the header; onBlock then leaves that validator
// out of its comparison.
void KWDContent::setValidators(const std::string* last_modified, const std::string* etag)
{
    std::lock_guard<std::mutex> lock(m_FieldsMutex);
    m_HasLastModified = last_modified != 0;
    m_LastModified = last_modified ? *last_modified : std::string();
    m_HasEtag = etag != 0;
    m_Etag = etag ? *etag : std::string();
}

// -- State --

void KWDContent::updateState(uint32_t state)
{
    // Overwrites whatever state is there. Where several threads may end the content at once,
    // failStateByHTTPCode is used, which changes only a working state.
    m_State = state;
    postStateNotification();
}

void KWDContent::progressUpdated()
{
    NSStringDictionary info;
    info["KWD_ContentParamChangedField"] = "progress";
    info["KWD_ContentParamChangedValue"] = NSNumberText((double)getProgress());
    info["content_id"] = m_NameId;
    NSNotificationCenter::DefaultCenter()->PostNotificationName(KWD_ContentUpdated, 0, info);
}

void KWDContent::postStateNotification()
{
    NSStringDictionary info;
    info["KWD_ContentParamChangedField"] = "state";
    // Listeners receive the outward result code and not the internal state. Asking with the
    // content's own checksum rules out a mismatch, so only a real checksum failure shows as one.
    info["KWD_ContentParamChangedValue"] = NSNumberText((int64_t)calcGettingStateWith(checksum()));
    info["content_id"] = m_NameId;
    NSNotificationCenter::DefaultCenter()->PostNotificationName(KWD_ContentUpdated, 0, info);
}

// Maps the internal state to the code given to callers. The order matters: a queued content
// answers as queued whatever checksum is asked for, and a checksum mismatch wins over completed,
// error and in progress.
int32_t KWDContent::calcGettingStateWith(const std::string& asked) const
{
    uint32_t state = m_State.load();
    if (state == KWDContentStateInQueue)
        return RESOURCE_IN_QUEUE;
    // A checksum failure is never reported as completed.
    if (asked != checksum() || state == KWDContentStateMD5Error)
        return RESOURCE_MD5_ERROR;
    switch (state)
    {
    case KWDContentStateCompleted:
        // The final file may have been deleted since the download, so completed is reported only
        // while it exists.
        return PathUtils::isContentFileExistsFor(m_NameId) ? RESOURCE_COMPLETED : RESOURCE_ERROR;
    case KWDContentStateError:
    case KWDContentStateAuthError:
        return RESOURCE_ERROR;
    default:
        return RESOURCE_IN_PROGRESS;
    }
}

float KWDContent::getProgress() const
{
    uint32_t state = m_State.load();
    if (state == KWDContentStateCompleted)
        return 1.0f;
    uint64_t total = m_TotalBlocksCount.load();
    uint64_t done = m_DownloadedBlocksCount.load();
    // A total of 0 is caught here before the division. In the other states the share of blocks
    // written counts: 3 of 4 gives 0.75, also after an error.
    if (state == KWDContentStateInQueue || state == KWDContentStateGettingInfo || total == 0 || done == 0)
        return 0.0f;
    return (float)done / (float)total;
}

// -- Descriptor --

KWDValue KWDContent::descriptorJson()
{
    uint32_t state = m_State.load();
    std::vector<uint8_t> blocks = blocksSnapshot();
    std::string digits;
    // Each table entry becomes one digit, 0 waiting, 1 in flight or 2 downloaded. For a completed
    // content the text stays empty, as its final file says enough.
    if (state != KWDContentStateCompleted)
        for (uint8_t b : blocks)
            digits.push_back((char)('0' + b));

    std::string last_modified, tag;
    // The results are ignored because an absent validator is saved as an empty text, which reads
    // back as absent.
    lastModified(&last_modified);
    etag(&tag);
    KWDValue json = KWDValue::MakeObject();
    json.Set("content_id", KWDValue::String(m_NameId));
    json.Set("url", KWDValue::String(m_UrlString));
    json.Set("checksum", KWDValue::String(checksum()));
    KWDValue headers = KWDValue::MakeObject();
    for (const auto& h : m_Headers)
        headers.Set(h.first, KWDValue::String(h.second));
    json.Set("headers", headers);
    json.Set("lastModified", KWDValue::String(last_modified));
    json.Set("etag", KWDValue::String(tag));
    json.Set("blocks", KWDValue::String(digits));
    json.Set("blockSize", KWDValue::Integer((int64_t)m_BlockSize));
    json.Set("netTimeout", KWDValue::Integer((int64_t)m_NetTimeout));
    json.Set("blockTimeout", KWDValue::Integer((int64_t)m_BlockTimeout));
    json.Set("triesBlockNumber", KWDValue::Integer((int64_t)m_TriesBlockNumber));
    json.Set("triesPause", KWDValue::Integer((int64_t)m_TriesPause));
    json.Set("contentLength", KWDValue::Integer((int64_t)m_ContentLength.load()));
    json.Set("state", KWDValue::Integer(state));
    json.Set("priority", KWDValue::Integer((int64_t)m_Priority));
    return json;
}

void KWDContent::saveToDescriptor()
{
    // A removed content leaves no descriptor behind.
    if (m_State.load() == KWDContentStateRemoved)
        return;
    KWDValue json = descriptorJson();
    std::string path = PathUtils::urlToDescriptorById(m_NameId);
    // Written atomically so that a crash in the middle leaves a whole descriptor behind.
    if (!KWDUtils::WriteFileAtomically(path, KWDWriteJson(json)))
        LogUtils::E("Failed to create file mapping: %s", path.c_str());
}

// -- Block table --

void KWDContent::configureBlocks()
{
    // Starts the block table anew and forgets earlier progress, so the content length must be set
    // before this call.
    uint64_t count = BlockCountFor(m_ContentLength.load(), m_BlockSize);
    {
        std::lock_guard<std::mutex> lock(m_BlocksQueue);
        m_Blocks.assign(count, 0);
        m_BlockTriesCounters.assign(count, 0);
    }
    m_TotalBlocksCount = count;
    m_DownloadedBlocksCount = 0;
    saveToDescriptor();
}

// Hands out up to limit waiting blocks, lowest number first, and marks them in flight under the
// same lock, so two callers never get the same block. With the table 2, 0, 1, 0 and a limit of 1
// it returns block 1 and leaves 2, 1, 1, 0.
std::vector<uint64_t> KWDContent::waitingBlocksWithLimit(uint64_t limit)
{
    std::vector<uint64_t> taken;
    std::lock_guard<std::mutex> lock(m_BlocksQueue);
    for (size_t i = 0; i < m_Blocks.size() && taken.size() < limit; ++i)
    {
        if (m_Blocks[i] == 0)
        {
            m_Blocks[i] = 1;
            taken.push_back(i);
        }
    }
    return taken;
}

void KWDContent::markBlocksAsDownloaded(const std::vector<uint64_t>& blocks)
{
    uint64_t marked = 0;
    {
        std::lock_guard<std::mutex> lock(m_BlocksQueue);
        for (uint64_t b : blocks)
        {
            // A block already marked is skipped, so the downloaded counter cannot count it twice
            // and pass the total.
            if (b < m_Blocks.size() && m_Blocks[b] != 2)
            {
                m_Blocks[b] = 2;
                ++marked;
            }
        }
    }
    m_DownloadedBlocksCount += marked;
}

// For blocks in flight only: the downloaded counter is not lowered, so a block at 2 must not be
// passed.
void KWDContent::markAsNotStartedBlockNumber(uint64_t block)
{
    std::lock_guard<std::mutex> lock(m_BlocksQueue);
    if (block < m_Blocks.size())
        m_Blocks[block] = 0;
}

uint64_t KWDContent::triesCounterForBlockNumber(uint64_t block)
{
    std::lock_guard<std::mutex> lock(m_BlocksQueue);
    // An unknown block answers with the largest value, which retryBlock takes as no tries left.
    return block < m_BlockTriesCounters.size() ? m_BlockTriesCounters[block] : UINT64_MAX;
}

void KWDContent::incrementTriesCounterForBlockNumber(uint64_t block)
{
    std::lock_guard<std::mutex> lock(m_BlocksQueue);
    if (block < m_BlockTriesCounters.size())
        ++m_BlockTriesCounters[block];
}

std::vector<uint8_t> KWDContent::blocksSnapshot()
{
    std::lock_guard<std::mutex> lock(m_BlocksQueue);
    return m_Blocks;
}

// -- Pause and resume --

void KWDContent::resumeDownloading()
{
    LogUtils::D("Resume downloading: %s", m_NameId.c_str());
    size_t count;
    {
        std::lock_guard<std::mutex> lock(m_BlocksQueue);
        // The requests behind these blocks are gone, and no answer would ever move them on, so
        // they are handed out again.
        for (uint8_t& b : m_Blocks)
            if (b == 1)
                b = 0;
        count = m_Blocks.size();
    }
    // Without a block table the HEAD answer never came, so the content goes back to the queue to
    // be asked for it.
    updateState(count ? KWDContentStateDownloading : KWDContentStateInQueue);
    m_TriesPauseTimer = 0;
}

void KWDContent::updatePauseWithDelta(double seconds, bool resume)
{
    // The timer counts in milliseconds: 5000 less 0.5 seconds leaves 4500. It stops at 0, and
    // resume ends the pause at once.
    int64_t timer = (int64_t)((double)m_TriesPauseTimer.load() - seconds * 1000.0);
    if (resume || timer < 0)
        timer = 0;
    m_TriesPauseTimer = timer;
}

// -- Requests --

void KWDContent::addHeadersToUrlRequest(NSMutableURLRequest* request) const
{
    for (const auto& h : m_Headers)
        request->AddValueForHTTPHeaderField(h.second, h.first);
}

// Ends a working content with an authorization error for 401 and a general error for other codes.
// Returns true only to the caller that made the change, which lets callers send their message
// once.
bool KWDContent::failStateByHTTPCode(int32_t status)
{
    uint32_t target = status == 401 ? KWDContentStateAuthError : KWDContentStateError;
    // When another thread changes the state first, the exchange fails and reloads current. The
    // loop then checks again, so a removed or completed content is never overwritten.
    uint32_t current = m_State.load();
    do
    {
        if (!KWD_IsWorkingState(current))
            return false;
    } while (!m_State.compare_exchange_weak(current, target));
    postStateNotification();
    // The message for 401 is sent here, so onMetadata leaves out its own for that code.
    if (status == 401)
    {
        KWDValue payload = KWDValue::MakeObject();
        payload.Set("content_id", KWDValue::String(m_NameId));
        KWDMessages::sendMessage(Downloader::ERROR, -5, &payload);
    }
    return true;
}

bool KWDContent::addBlockTask(NSURLSessionDataTask* task)
{
    // Shares its lock with the swap in stopDownloading, so a task is either in the list that gets
    // cancelled or refused here; none slips through between the two.
    std::lock_guard<std::mutex> lock(m_TasksMutex);
    if (m_Stopped)
        return false;
    task->Retain();
    m_BlockTasks.push_back(task);
    return true;
}

void KWDContent::stopDownloading()
{
    // Blocks received so far are written first, so they need not be downloaded again.
    if (writeBufferSize() > 0)
    {
        LogUtils::D("Flushing buffer before stopping download for %s", m_NameId.c_str());
        flushWriteBuffer();
    }
    std::vector<NSURLSessionDataTask*> tasks;
    {
        std::lock_guard<std::mutex> lock(m_TasksMutex);
        m_Stopped = true;
        // The list is moved out so that Cancel runs without the lock held, in case it leads back
        // into this content.
        tasks.swap(m_BlockTasks);
    }
    for (NSURLSessionDataTask* task : tasks)
    {
        task->Cancel();
        task->Release();
    }
    closeCacheFile();
}

// -- Write buffer and cache file --

uint64_t KWDContent::writeBufferSize()
{
    return m_WriteBufferSize.load();
}

// Takes one received block into the buffer and flushes when needed. True means that the block was
// accepted, which may be before it is on disk.
bool KWDContent::writeBlockData(const std::vector<uint8_t>& data, uint64_t block)
{
    // Recursive because the functions called from here (openCacheFile, flushWriteBuffer and,
    // through it, finishIfCompleted and closeCacheFile) take the same mutex again.
    std::lock_guard<std::recursive_mutex> file_lock(m_FileMutex);
    if (m_State.load() != KWDContentStateDownloading)
        return false;
    if (m_CacheFileHandle < 0 && !openCacheFile())
    {
        LogUtils::E("writeBlockData() Cannot open cache file for %s", m_NameId.c_str());
        return false;
    }
    uint64_t k = m_BufferedBlocks.Push(BufferedBlock{block, block * m_BlockSize, data});
    uint64_t buffered = m_WriteBufferSize += data.size();
    uint64_t total = m_TotalBlocksCount.load(), done = m_DownloadedBlocksCount.load();
    // Blocks neither written nor waiting in the buffer: with 10 in total, 6 written and 4
    // buffered, nothing remains.
    uint64_t remaining = total > done + k ? total - done - k : 0;
    LogUtils::D("Buffered block %llu for %s, buffer size: %llu/%llu, remaining blocks: %llu", (unsigned long long)block,
                m_NameId.c_str(), (unsigned long long)buffered, (unsigned long long)m_WriteBufferThreshold,
                (unsigned long long)remaining);
    // The second condition flushes the tail. Once no more blocks are to come, the buffer might
    // never reach the threshold and the content would not finish.
    if (buffered < m_WriteBufferThreshold && remaining != 0)
        return true;
    if (!flushWriteBuffer())
    {
        LogUtils::E("writeBlockData() Failed to flush buffer for %s", m_NameId.c_str());
        return false;
    }
    return true;
}

// Writes the buffered blocks to the cache file, then updates the table, the progress and the
// descriptor, and finishes the content if that was the last of them. An empty buffer is a success.
bool KWDContent::flushWriteBuffer()
{
    std::lock_guard<std::recursive_mutex> file_lock(m_FileMutex);
    if (m_BufferedBlocks.Size() == 0)
        return true;
    if (m_CacheFileHandle < 0 && !openCacheFile())
    {
        LogUtils::E("flushWriteBuffer() Cannot open cache file for %s", m_NameId.c_str());
        return false;
    }
    std::vector<BufferedBlock> taken;
    // The buffer is emptied and its size lowered before any writing, so the nested calls further
    // down find nothing left and do not flush the same blocks again.
    m_BufferedBlocks.TakeAll(&taken);
    // Blocks pushed after the take stay counted.
    uint64_t taken_size = 0;
    for (const BufferedBlock& record : taken)
        taken_size += record.data.size();
    m_WriteBufferSize -= taken_size;
    // Blocks arrive in any order; sorted by offset, they are written front to back.
    std::sort(taken.begin(), taken.end(),
              [](const BufferedBlock& a, const BufferedBlock& b) { return a.offset < b.offset; });
    std::vector<uint64_t> written;
    uint64_t bytes = 0;
    for (const BufferedBlock& record : taken)
    {
        // An empty record (the whole of an empty content) has nothing to
        // write and is done all the same.
        size_t done = 0;
        // pwrite may take fewer bytes than asked for, so it is repeated from where it stopped,
        // with the file offset moved by the same amount.
        while (done < record.data.size())
        {
            ssize_t w = pwrite(m_CacheFileHandle, record.data.data() + done, record.data.size() - done,
                               (off_t)(record.offset + done));
            if (w <= 0)
                break;
            done += (size_t)w;
        }
        if (done != record.data.size())
        {
            fprintf(stderr, "Error writing block %lu: %s\n", (unsigned long)record.blockNumber, strerror(errno));
            // A block that was not written whole stays out of the written list and so is not
            // counted as downloaded.
            continue;
        }
        written.push_back(record.blockNumber);
        bytes += record.data.size();
    }
    // The data goes to disk before the descriptor that lists these blocks as downloaded. The other
    // way round, a crash could leave a descriptor naming blocks the file lacks.
    fsync(m_CacheFileHandle);
    LogUtils::D("Flushed write buffer for %s, wrote %llu bytes", m_NameId.c_str(), (unsigned long long)bytes);
    markBlocksAsDownloaded(written);
    progressUpdated();
    saveToDescriptor();
    // Comes last because it compares the counter that markBlocksAsDownloaded has just raised.
    finishIfCompleted();
    return true;
}

bool KWDContent::openCacheFile()
{
    std::lock_guard<std::recursive_mutex> file_lock(m_FileMutex);
    if (m_CacheFileHandle >= 0)
        return true;
    // Opened without O_CREAT, so the file must exist already; onMetadata creates it at its full
    // length. Existing bytes are kept, which lets a restored content go on.
    int fd = open(PathUtils::urlToCacheFileById(m_NameId).c_str(), O_WRONLY);
    if (fd < 0)
    {
        LogUtils::E("openCacheFile() Cannot open file handle for %s: %s", m_NameId.c_str(), strerror(errno));
        return false;
    }
    m_CacheFileHandle = fd;
    LogUtils::D("Cache file opened for %s", m_NameId.c_str());
    return true;
}

void KWDContent::closeCacheFile()
{
    std::lock_guard<std::recursive_mutex> file_lock(m_FileMutex);
    if (m_CacheFileHandle < 0)
        return;
    if (writeBufferSize() > 0)
    {
        LogUtils::D("Flushing remaining buffer before closing file for %s", m_NameId.c_str());
        flushWriteBuffer();
    }
    // Tested again because the flush may have completed the content, whose own closeCacheFile call
    // has then closed the handle.
    if (m_CacheFileHandle >= 0)
    {
        close(m_CacheFileHandle);
        m_CacheFileHandle = -1;
        LogUtils::D("Cache file closed for %s", m_NameId.c_str());
    }
}

// Runs after each flush and acts once all blocks are written: it compares the MD5 of the cache
// file with the expected checksum, then moves the file to its final name or ends the content with
// an error.
void KWDContent::finishIfCompleted()
{
    std::lock_guard<std::recursive_mutex> file_lock(m_FileMutex);
    if (m_State.load() != KWDContentStateDownloading || m_DownloadedBlocksCount.load() != m_TotalBlocksCount.load())
        return;
    if (writeBufferSize() > 0)
    {
        LogUtils::D("Flushing final buffer before completing %s", m_NameId.c_str());
        if (!flushWriteBuffer())
        {
            LogUtils::E("Failed to flush final buffer for %s", m_NameId.c_str());
            updateState(KWDContentStateError);
            return;
        }
        if (m_State.load() != KWDContentStateDownloading)
            return; // the flush completed the content
    }
    // Closed before the file is hashed and renamed. The buffer is empty by now, so closing does
    // not start another flush.
    closeCacheFile();
    std::string cache = PathUtils::urlToCacheFileById(m_NameId);
    std::string digest;
    bool readable = KWDUtils::md5OnFile(cache, &digest);
    std::string expected = checksum();
    KWDValue payload = KWDValue::MakeObject();
    payload.Set("content_id", KWDValue::String(m_NameId));
    if (readable && digest == expected)
    {
        // The final name first: a completed content always has its file.
        if (rename(cache.c_str(), PathUtils::urlToContentById(m_NameId).c_str()) != 0)
        {
            LogUtils::E("Failed to move %s to its final file: %s", m_NameId.c_str(), strerror(errno));
            updateState(KWDContentStateError);
            KWDMessages::sendMessage(Downloader::ERROR, -8, &payload);
        }
        else
        {
            LogUtils::M("%s has been downloaded", m_NameId.c_str());
            updateState(KWDContentStateCompleted);
        }
    }
    else
    {
        updateState(KWDContentStateMD5Error);
        LogUtils::E("Invalid Failed to verify resource checksum: %s/%s", digest.c_str(), expected.c_str());
        KWDMessages::sendMessage(Downloader::ERROR, -4, &payload);
        // The digest really found replaces the expected one and goes into the descriptor saved
        // below. An unreadable file has no digest, so the old checksum stays.
        if (readable)
            setChecksum(digest);
    }
    saveToDescriptor();
}

// -- Removal --

bool KWDContent::remove()
{
    // Set first, because stopDownloading flushes the buffer: in this state the flush can neither
    // complete the content nor write a descriptor, and late blocks are turned away by
    // writeBlockData.
    setState(KWDContentStateRemoved);
    stopDownloading();
    closeCacheFile();
    return removeFiles();
}

// Tries all three files even after a failure. A file that does not exist counts as a failure too,
// so true means that all three were there and are gone.
bool KWDContent::removeFiles()
{
    bool all = true;
    const std::string paths[] = {PathUtils::urlToContentById(m_NameId), PathUtils::urlToCacheFileById(m_NameId),
                                 PathUtils::urlToDescriptorById(m_NameId)};
    for (const std::string& path : paths)
    {
        if (unlink(path.c_str()) == 0)
            LogUtils::D("File removed: %s", path.c_str());
        else
        {
            LogUtils::E("Failed to remove file: %s", path.c_str());
            all = false;
        }
    }
    return all;
}
