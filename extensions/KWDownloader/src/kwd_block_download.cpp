// The HEAD and ranged block requests of contents, their completions, Basic
// authorization and the cookie table of the downloader.

#include "kwd_downloader.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "dlib/crypt.h"
#include "dlib/http_client.h"
#include "foundation/foundation.h"

#include "kwd_log.h"
#include "kwd_messages.h"
#include "kwd_utils.h"

static KWDValue ContentPayload(const KWDContent& content)
{
    KWDValue payload = KWDValue::MakeObject();
    payload.Set("content_id", KWDValue::String(content.nameId()));
    return payload;
}

// Builds the header value "Basic " plus the encoded "user:password". Returns false and leaves
// value untouched when either part is empty or the encoding fails.
bool KWDDownloader::baseAuthForRequest(const std::string& user, const std::string& password, std::string* value)
{
    if (user.empty() || password.empty())
        return false;
    std::string plain = user + ":" + password;
    uint32_t size = 0;
    // The first call has no output buffer and only asks for the size; the second one encodes into
    // a buffer of that size.
    dmCrypt::Base64Encode((const uint8_t*)plain.data(), (uint32_t)plain.size(), 0, &size);
    std::vector<uint8_t> encoded(size);
    if (!dmCrypt::Base64Encode((const uint8_t*)plain.data(), (uint32_t)plain.size(), encoded.data(), &size))
        return false;
    *value = "Basic " + std::string((const char*)encoded.data(), size);
    return true;
}

// Compares the first five characters without regard to case. "https:" does not match, as its fifth
// character is 's' and not ':'.
static bool IsPlainHttp(const std::string& url)
{
    return url.size() >= 5 && strncasecmp(url.c_str(), "http:", 5) == 0;
}

// The result tells whether the request may be sent, not whether a header was added: without
// credentials it is true and the request goes out plain. It is false only when there are
// credentials and the URL is plain HTTP.
bool KWDDownloader::addBaseAuthToURLRequest(NSMutableURLRequest* request, const std::string& user, const std::string& password)
{
    std::string value;
    if (!baseAuthForRequest(user, password, &value))
        return true;
    if (IsPlainHttp(request->URL()))
    {
        LogUtils::E("Basic authorization refused without TLS, nothing sent to %s", LogUtils::Url(request->URL()).c_str());
        return false;
    }
    request->SetValueForHTTPHeaderField(value, "Authorization");
    return true;
}

// Error codes of the messages sent here.
static const int32_t BLOCK_ERROR_CODE = -9;
static const int32_t HEAD_REQUEST_ERROR_CODE = -14;

// A header HTTP cannot carry would go without it, or stop the request: the
// content ends with its error (code) and a line naming the header and why.
static bool HeadersAllowed(const std::shared_ptr<KWDContent>& content, int32_t code)
{
    for (const auto& h : content->headers())
    {
        const char* problem =
            dmHttpClient::RequestHeaderProblem(h.first.c_str(), (uint32_t)h.first.size(), h.second.c_str(), (uint32_t)h.second.size());
        if (!problem)
            continue;
        // Only a token is shown: a name may hold the very bytes refused.
        std::string name = dmHttpClient::IsToken(h.first.c_str()) ? h.first : std::string("(not a token)");
        std::string why = "Refused the request header '" + name + "' " + problem;
        LogUtils::E("%s for %s", why.c_str(), content->nameId().c_str());
        // Status 0 selects the general error state. The call returns true only for the caller that
        // moved the content out of a working state, so several refused block requests of one
        // content give one message.
        if (content->failStateByHTTPCode(0))
        {
            KWDValue payload = ContentPayload(*content);
            payload.Set("error", KWDValue::String(why));
            KWDMessages::sendMessage(Downloader::ERROR, code, &payload);
        }
        return false;
    }
    return true;
}

// -- HEAD --

void KWDDownloader::askMetadataForContent(const std::shared_ptr<KWDContent>& content)
{
    if (!HeadersAllowed(content, HEAD_REQUEST_ERROR_CODE))
        return;
    NSMutableURLRequest request(content->urlString());
    request.SetHTTPMethod("HEAD");
    request.SetTimeoutInterval((double)content->netTimeout() / 1000.0);
    if (!addBaseAuthToURLRequest(&request, content->user(), content->password()))
    {
        // As the server's 401 would end it.
        content->failStateByHTTPCode(401);
        return;
    }
    content->addHeadersToUrlRequest(&request);
    // Paired with the releaseWorker at the top of onMetadata. The early returns above come before
    // it, so a refused request takes no worker.
    m_LoadBalancer->retainWorker();
    // The lambda holds the shared pointer, which keeps the content alive until the answer comes
    // even if the manager drops it. It also holds the bare downloader pointer, so the downloader
    // must outlive its requests.
    NSURLSessionDataTask* task = NSURLSession::SharedSession()->DataTaskWithRequest(
        request, [this, content](const std::vector<uint8_t>&, const NSHTTPURLResponse* response, const NSError* error) {
            onMetadata(content, response, error);
        });
    // Set before Resume, because onMetadata may run on another thread at once and goes on only
    // from this state.
    content->updateState(KWDContentStateGettingInfo);
    task->Resume();
    task->Release();
}

// Gives 0 for a missing, empty or malformed length, such as "120x". The minus sign is checked by
// hand because strtoull accepts "-1" and wraps it to a huge number.
static uint64_t ParseLength(const std::string* text)
{
    if (!text || text->empty())
        return 0;
    char* end = 0;
    unsigned long long value = strtoull(text->c_str(), &end, 10);
    return end && *end == 0 && (*text)[0] != '-' ? (uint64_t)value : 0;
}

// Handles the answer to the HEAD request: a failure is queued again or ends the content, a success
// sets up the block table and the cache file so that block requests can begin.
void KWDDownloader::onMetadata(const std::shared_ptr<KWDContent>& content, const NSHTTPURLResponse* response,
                               const NSError* error)
{
    // Given back before the state check, so that a content removed in the meantime still frees its
    // worker.
    m_LoadBalancer->releaseWorker();
    if (!KWD_IsWorkingState(content->state()))
        return;
    int32_t status = response ? response->m_StatusCode : 0;
    if (error || !KWDUtils::isHTTPCodeOkey(status))
    {
        LogUtils::E("Failed to get Header: %s", LogUtils::Url(content->urlString()).c_str());
        LogUtils::E("HEAD:onFail: %d", status);
        uint64_t tries = content->incrementTriesBlockCounter();
        // With three tries allowed, the first and second failures go back to the queue and the
        // third ends the content.
        if (tries < content->triesBlockNumber())
        {
            // The next pass asks again after the downloader's pause.
            content->setTriesPauseTimer((int64_t)content->triesPause());
            content->updateState(KWDContentStateInQueue);
            return;
        }
        LogUtils::E("HEAD failed for %s with status %d, out of tries %llu/%llu", content->nameId().c_str(), status,
                    (unsigned long long)tries, (unsigned long long)content->triesBlockNumber());
        // A 401 sends its own error.
        if (content->failStateByHTTPCode(status) && status != 401)
        {
            KWDValue payload = ContentPayload(*content);
            payload.Set("code", KWDValue::String(NSNumberText((int64_t)status)));
            KWDMessages::sendMessage(Downloader::ERROR, HEAD_REQUEST_ERROR_CODE, &payload);
        }
        return;
    }
    content->resetTriesBlockCounter();
    uint64_t length = ParseLength(response->ValueForHTTPHeaderField("Content-Length"));
    const std::string* last_modified = response->ValueForHTTPHeaderField("Last-Modified");
    const std::string* etag = response->ValueForHTTPHeaderField("Etag");
    saveCookiesWithURLResponse(*response);
    // The content may have been removed, or replaced by another under the same id, while the
    // request ran. The pointer is compared below, before anything is set up.
    std::shared_ptr<KWDContent> listed = m_ContentManager->getContent(content->nameId());

    double free_mib = KWDUtils::freeDiskSpace();
    // The free space is in MiB and is capped before the cast, as converting a double beyond the
    // range of uint32_t is undefined.
    uint32_t free = free_mib >= 4294967295.0 ? 0xFFFFFFFFu : (uint32_t)free_mib;
    // Whole MiB, rounded down: 5767168 bytes (5.5 MiB) count as 5.
    uint64_t needed64 = length / 1048576u;
    uint32_t needed = needed64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)needed64;
    if (free < needed)
    {
        // Lack of space is not an error of the content: it returns to the queue and the flag
        // records the reason.
        m_IsNotEnoughSpace = true;
        content->updateState(KWDContentStateInQueue);
        LogUtils::E("Warning: No free space available for download '%s': %d/%d", content->nameId().c_str(), (int)free,
                    (int)needed);
        KWDValue payload = ContentPayload(*content);
        payload.Set("free_space", KWDValue::String(NSNumberText((uint64_t)free)));
        payload.Set("required_space", KWDValue::String(NSNumberText((uint64_t)needed)));
        KWDMessages::sendMessage(Downloader::LOW_SPACE, (int32_t)free, &payload);
        return;
    }
    if (listed != content || content->state() != KWDContentStateGettingInfo)
        return;
    // The length, validators and state are set before configureBlocks, which computes the block
    // count from the length and saves all of them to the descriptor.
    content->setContentLength(length);
    content->setValidators(last_modified, etag);
    content->updateState(KWDContentStateDownloading);
    content->configureBlocks();
    // The file has to be created here because openCacheFile opens it without creating it.
    if (!KWDUtils::CreateEmptyFileWith(PathUtils::urlToCacheFileById(content->nameId()), length))
    {
        LogUtils::E("File mapping: RandomAccessFile failed");
        content->updateState(KWDContentStateError);
        KWDValue payload = ContentPayload(*content);
        KWDMessages::sendMessage(Downloader::ERROR, -8, &payload);
    }
}

// -- Blocks --

void KWDDownloader::downloadBlockForContent(const std::shared_ptr<KWDContent>& content, uint64_t block, uint64_t block_size)
{
    if (!HeadersAllowed(content, BLOCK_ERROR_CODE))
        return;
    // The last block may be shorter than the others, so onBlock is told to skip the size check for
    // it.
    bool last_block = block + 1 == content->totalBlocksCount();
    NSMutableURLRequest request(content->urlString());
    // Comes before the other headers are added: it hands over a whole header table at once, which
    // could drop those set earlier.
    setHeaderCookiesWithURL(request.URL(), &request);
    if (!addBaseAuthToURLRequest(&request, content->user(), content->password()))
    {
        content->failStateByHTTPCode(401);
        return;
    }
    char range[64];
    // HTTP ranges include both ends: block 2 of 1024 bytes asks for bytes=2048-3071. For the last
    // block the range may run past the end of the file, and a server then answers with the bytes
    // that are left.
    snprintf(range, sizeof(range), "bytes=%llu-%llu", (unsigned long long)(block * block_size),
             (unsigned long long)(block * block_size + block_size - 1));
    request.AddValueForHTTPHeaderField(range, "Range");
    request.SetTimeoutInterval((double)content->blockTimeout() / 1000.0);
    content->addHeadersToUrlRequest(&request);
    m_LoadBalancer->retainWorker();
    // A snapshot of the counter, used to tell requests apart in the log and for nothing else.
    uint64_t worker = m_LoadBalancer->workersCounter();
    NSURLSessionDataTask* task = NSURLSession::SharedSession()->DataTaskWithRequest(
        request, [this, content, block, worker, last_block](const std::vector<uint8_t>& data,
                                                            const NSHTTPURLResponse* response, const NSError* error) {
            onBlock(content, block, worker, last_block, data, response, error);
        });
    // Refused once stopDownloading has run, in which case the task is cancelled without being
    // started. An accepted task is retained by the content, so the Release below gives up only the
    // reference held here.
    if (content->addBlockTask(task))
        task->Resume();
    else
        task->Cancel();
    task->Release();
}

// Puts a failed block back for waitingBlocksWithLimit to hand out again after the pause, or ends
// the content when the block has used up its tries.
void KWDDownloader::retryBlock(const std::shared_ptr<KWDContent>& content, uint64_t block, uint64_t worker, int32_t status)
{
    LogUtils::E("Worker %llu error, releasing %llu", (unsigned long long)worker, (unsigned long long)block);
    content->incrementTriesCounterForBlockNumber(block);
    content->setTriesPauseTimer((int64_t)content->triesPause());
    content->markAsNotStartedBlockNumber(block);
    uint64_t tries = content->triesCounterForBlockNumber(block);
    // The state is changed only when no tries are left, and just one thread gets true from that
    // change. Other blocks failing at the same moment return here without a second message.
    if (tries < content->triesBlockNumber() || !content->failStateByHTTPCode(status))
        return;
    LogUtils::F("Block %llu out of tries %llu/%llu. Aborting task", (unsigned long long)block, (unsigned long long)tries,
                (unsigned long long)content->triesBlockNumber());
    KWDValue payload = ContentPayload(*content);
    KWDMessages::sendMessage(Downloader::ERROR, -2, &payload);
}

// The response's validator matches the held one (an absent held one always does).
static bool ValidatorMatches(bool held, const std::string& value, const std::string* answered)
{
    return !held || (answered && *answered == value);
}

// Checks a block's answer in turn for a failed request, a wrong size and a changed file, and sends
// the block to retryBlock in each case. Only then are the bytes passed to writeBlockData.
void KWDDownloader::onBlock(const std::shared_ptr<KWDContent>& content, uint64_t block, uint64_t worker, bool last_block,
                            const std::vector<uint8_t>& data, const NSHTTPURLResponse* response, const NSError* error)
{
    m_LoadBalancer->releaseWorker();
    if (!KWD_IsWorkingState(content->state()))
        return;
    int32_t status = response ? response->m_StatusCode : 0;
    if (error || !KWDUtils::isHTTPCodeOkey(status))
    {
        KWDValue payload = ContentPayload(*content);
        payload.Set("error", KWDValue::String(error ? error->m_Description : std::string()));
        KWDMessages::sendMessage(Downloader::ERROR, -9, &payload);
        LogUtils::E("Failure %d length %d", status, (int)data.size());
        if (error && error->m_Code == NSURLErrorTimedOut)
            LogUtils::E("Worker %llu timeout, releasing %llu", (unsigned long long)worker, (unsigned long long)block);
        retryBlock(content, block, worker, status);
        return;
    }
    // Offsets are computed as block times block size, so a short or long block in the middle would
    // leave a gap or overwrite its neighbour.
    if (data.size() != content->blockSize() && !last_block)
    {
        LogUtils::E("Block %llu is corrupted, reorder", (unsigned long long)block);
        LogUtils::D("Incoming block's size is %zu", data.size());
        retryBlock(content, block, worker, status);
        return;
    }
    const std::string* last_modified = response->ValueForHTTPHeaderField("Last-Modified");
    const std::string* etag = response->ValueForHTTPHeaderField("Etag");
    saveCookiesWithURLResponse(*response);
    // The values held come from the HEAD answer. A different one here means the file changed on
    // the server, and mixing blocks of two versions would spoil the result. A validator the HEAD
    // answer lacked is not checked.
    std::string held_date, held_etag;
    bool has_date = content->lastModified(&held_date);
    bool has_etag = content->etag(&held_etag);
    if (!ValidatorMatches(has_date, held_date, last_modified) || !ValidatorMatches(has_etag, held_etag, etag))
    {
        LogUtils::M("Worker %llu etag/date error: %s/%s", (unsigned long long)worker, held_etag.c_str(),
                    etag ? etag->c_str() : "(none)");
        KWDValue payload = ContentPayload(*content);
        KWDMessages::sendMessage(Downloader::ERROR, -6, &payload);
        retryBlock(content, block, worker, status);
        return;
    }
    if (!content->writeBlockData(data, block))
    {
        LogUtils::E("copyBlock() IOException");
        return;
    }
    // The write above can flush the buffer and complete the content on this very thread, so the
    // finish is looked for right after it.
    if (content->takeFinishReport())
        m_ContentManager->finishContentFor(content->nameId());
    removeCookiesForContent(*content);
}

// -- Cookies --

void KWDDownloader::saveCookiesWithURLResponse(const NSHTTPURLResponse& response)
{
    std::vector<NSHTTPCookie> cookies = NSHTTPCookie::CookiesWithResponseHeaderFields(response.m_HeaderFields, response.m_URL);
    std::lock_guard<std::mutex> lock(m_CookiesMutex);
    // A new answer from the same URL replaces the whole earlier list, even with an empty one.
    m_Cookies[response.m_URL] = cookies;
}

void KWDDownloader::setHeaderCookiesWithURL(const std::string& url, NSMutableURLRequest* request)
{
    std::vector<NSHTTPCookie> cookies;
    bool found = false;
    {
        // The list is copied under the lock so that the header text can be built without holding
        // up other threads.
        std::lock_guard<std::mutex> lock(m_CookiesMutex);
        auto it = m_Cookies.find(url);
        if (it != m_Cookies.end())
        {
            cookies = it->second;
            found = true;
        }
    }
    if (found)
        request->SetAllHTTPHeaderFields(NSHTTPCookie::RequestHeaderFieldsWithCookies(cookies));
}

void KWDDownloader::removeCookiesForContent(const KWDContent& content)
{
    // Cookies stay while the content is still working, since its later block requests send them.
    if (KWD_IsWorkingState(content.state()))
        return;
    std::lock_guard<std::mutex> lock(m_CookiesMutex);
    m_Cookies.erase(content.urlString());
}
