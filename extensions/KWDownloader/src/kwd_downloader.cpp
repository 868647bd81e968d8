// The downloader: its settings, the background pass that starts block tasks, network and free-space
// checks. Lua calls come on the main thread; the pass runs on its own thread.

#include "kwd_downloader.h"

#include <stdio.h>
#include <unistd.h>

#include <thread>

#include "foundation/foundation.h"

#include "kwd_log.h"
#include "kwd_messages.h"
#include "kwd_utils.h"

KWDDownloader::KWDDownloader(uint64_t block_size, double send_work_callbacks_time, uint64_t net_timeout,
                             uint64_t block_timeout, uint64_t tries_block_number, uint64_t tries_pause,
                             uint64_t workers_amount, const std::string& user, const std::string& password)
: m_IsMainWorkerRunning(false)
, m_IsNeedToResume(false)
, m_IsNotEnoughSpace(false)
, m_ConnectionType(0)
, m_PrevDate(CFAbsoluteTimeGetCurrent())
, m_LoopAlive(false)
{
    m_Settings = std::make_shared<KWDSettings>(user, password, net_timeout, block_timeout, tries_block_number,
                                               tries_pause, block_size, send_work_callbacks_time);
    m_ContentManager.reset(new KWDContentManager(m_Settings));
    m_LoadBalancer.reset(new KWDLoadBalancer(workers_amount));
    m_ConnectionType = KWDUtils::connectionType();
    m_ContentManager->loadContentsFromCacheDir();
    LogUtils::M("Init iOS. blockSize: %llu netTimeout: %llu blockTimeout: %llu triesBlockNumber: %llu triesPause: %llu "
                "sendWorkCallbacksTime: %d workersAmount: %llu",
                (unsigned long long)m_Settings->blockSize(), (unsigned long long)m_Settings->netTimeout(),
                (unsigned long long)m_Settings->blockTimeout(), (unsigned long long)m_Settings->triesBlockNumber(),
                (unsigned long long)m_Settings->triesPause(), (int)m_Settings->sendProgressTime(),
                (unsigned long long)workers_amount);
    performContentTasks();
    // The one network check: it is re-armed only while the loop runs, and
    // the loop has not started yet.
    checkConnectionType();
    sendInitCallback();
    runSendProgressTimer();
    runMainWorker();
    NSNotificationCenter::DefaultCenter()->AddObserverForName(KWD_CheckMainWorkerRunning, 0, OnCheckMainWorkerRunning, this);
}

void KWDDownloader::sendInitCallback()
{
    m_ContentManager->removeImproperContents();
    KWDValue info = m_ContentManager->getContentsInfo();
    KWDMessages::sendMessage(Downloader::CORE, 0, &info);
}

// -- Background loop --

void KWDDownloader::runMainWorker()
{
    std::lock_guard<std::mutex> lock(m_LoopMutex);
    if (m_IsMainWorkerRunning)
        return;
    LogUtils::M("MainWorker has been runned in background");
    m_IsMainWorkerRunning = true;
    // A loop still in its last sleep sees the flag again and goes on.
    if (!m_LoopAlive)
    {
        m_LoopAlive = true;
        std::thread(BackgroundWorkerLoop, this).detach();
    }
}

// The pass that found nothing to do may have looked before a content was
// added: the check is made again under the loop lock, which the added
// content's wake-up takes too, so one of them sees the other.
void KWDDownloader::stopMainWorker()
{
    std::lock_guard<std::mutex> lock(m_LoopMutex);
    if (m_ContentManager->hasDownloadingContents())
        return;
    LogUtils::M("MainWorker has been stopped");
    m_IsMainWorkerRunning = false;
}

void KWDDownloader::OnCheckMainWorkerRunning(NSNotification*, void* user_data)
{
    ((KWDDownloader*)user_data)->runMainWorker();
}

void KWDDownloader::BackgroundWorkerLoop(KWDDownloader* self)
{
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(self->m_LoopMutex);
            if (!self->m_IsMainWorkerRunning)
            {
                self->m_LoopAlive = false;
                return;
            }
        }
        self->performContentTasks();
        usleep(100000);
    }
}

void KWDDownloader::performContentTasks()
{
    if (!m_IsMainWorkerRunning)
        return;
    m_ContentManager->updateWithMainWorkerRunning(true);
    processContentsWithStateCheck();
}

void KWDDownloader::processContentsWithStateCheck()
{
    if (!m_IsMainWorkerRunning)
        return;
    bool resume = m_IsNeedToResume;
    double dt = calcDeltaTime();
    std::vector<std::string> ids = m_ContentManager->copySortedContentsIds();
    std::map<std::string, uint64_t> shares = m_LoadBalancer->calculateWorkersDistributionBy(ids, m_ContentManager.get());
    bool all_done = true;
    for (const std::string& id : ids)
    {
        std::shared_ptr<KWDContent> content = m_ContentManager->getContent(id);
        if (!content)
        {
            m_ContentManager->setSortedContentsIdsDirty();
            all_done = false;
            continue;
        }
        auto share = shares.find(id);
        processContent(content, dt, resume, share == shares.end() ? 0 : share->second);
        if (all_done)
            all_done = content->state() == KWDContentStateCompleted;
    }
    if (resume)
        m_IsNeedToResume = false;
    if (all_done && !m_ContentManager->hasDownloadingContents())
        stopMainWorker();
}

void KWDDownloader::processContent(const std::shared_ptr<KWDContent>& content, double dt, bool resume, uint64_t available)
{
    switch (content->state())
    {
    case KWDContentStateInQueue:
        // A failed HEAD is asked again after the pause.
        if (content->isPausedByTimer())
        {
            content->updatePauseWithDelta(dt, resume);
            break;
        }
        if (!m_IsNotEnoughSpace && m_LoadBalancer->hasFreeWorkers())
            askMetadataForContent(content);
        break;
    case KWDContentStateDownloading:
        if (content->isPausedByTimer())
        {
            content->updatePauseWithDelta(dt, resume);
            break;
        }
        if (m_LoadBalancer->hasFreeWorkers())
            for (uint64_t block : content->waitingBlocksWithLimit(available))
                downloadBlockForContent(content, block, content->blockSize());
        break;
    case KWDContentStateCompleted:
        break;
    default:
        if (resume && content->state() == KWDContentStateError)
            content->resumeDownloading();
        break;
    }
}

double KWDDownloader::calcDeltaTime()
{
    std::lock_guard<std::mutex> lock(m_DateMutex);
    double now = CFAbsoluteTimeGetCurrent();
    double dt = now - m_PrevDate > 0 ? now - m_PrevDate : 0;
    m_PrevDate = now;
    return dt;
}

// -- Network type, space and progress --

void KWDDownloader::checkConnectionType()
{
    int32_t type = KWDUtils::connectionType();
    if (type == m_ConnectionType)
        return;
    m_ConnectionType = type;
    LogUtils::M("onConnectionChanged %d", type);
    if (type == -1)
        LogUtils::M("Network lost, releasing workers");
    else
        m_IsNeedToResume = true;
    KWDMessages::sendMessage(Downloader::NETWORK_TYPE, type, 0);
}

void KWDDownloader::recheckFreeSpace()
{
    m_IsNotEnoughSpace = false;
    if (!m_IsMainWorkerRunning)
        runMainWorker();
}

void KWDDownloader::cheatNotEnoughSpace()
{
    m_IsNotEnoughSpace = true;
}

void KWDDownloader::runSendProgressTimer()
{
    NSTimer::ScheduledTimer(m_Settings->sendProgressTime(), true, [this](NSTimer*) { sendWholeProgress(); });
}

void KWDDownloader::sendWholeProgress()
{
    KWDValue report = m_ContentManager->getProgressInfo();
    if (!report.Members().empty())
        KWDMessages::sendMessage(Downloader::CORE, 2, &report);
}

// -- Script requests --

void KWDDownloader::headRequest(const std::string& content_id, const std::string& url, const KWDStringDict& headers)
{
    NSMutableURLRequest request(url);
    request.SetHTTPMethod("HEAD");
    request.SetTimeoutInterval((double)m_Settings->netTimeout() / 1000.0);
    if (!addBaseAuthToURLRequest(&request, m_Settings->user(), m_Settings->password()))
    {
        // As the server's 401 would answer.
        KWDValue payload = KWDValue::MakeObject();
        payload.Set("content_id", KWDValue::String(content_id));
        payload.Set("code", KWDValue::String(NSNumberText((int64_t)401)));
        KWDMessages::sendMessage(Downloader::HEAD, 1, &payload);
        return;
    }
    for (const auto& h : headers)
        request.AddValueForHTTPHeaderField(h.second, h.first);
    NSURLSessionDataTask* task = NSURLSession::SharedSession()->DataTaskWithRequest(
        request, [content_id, url](const std::vector<uint8_t>&, const NSHTTPURLResponse* response, const NSError* error) {
            int32_t status = response ? response->m_StatusCode : 0;
            KWDValue payload = KWDValue::MakeObject();
            payload.Set("content_id", KWDValue::String(content_id));
            if (!error && KWDUtils::isHTTPCodeOkey(status))
            {
                KWDValue fields = KWDValue::MakeObject();
                for (const auto& field : response->m_HeaderFields)
                    fields.Set(field.first, KWDValue::String(field.second));
                payload.Set("headers", fields);
                KWDMessages::sendMessage(Downloader::HEAD, 0, &payload);
                return;
            }
            LogUtils::E("Failed to get Header: %s", LogUtils::Url(url).c_str());
            LogUtils::E("HEAD:onFail: %d", status);
            payload.Set("code", KWDValue::String(NSNumberText((int64_t)status)));
            KWDMessages::sendMessage(Downloader::HEAD, 1, &payload);
        });
    task->Resume();
    task->Release();
}

int32_t KWDDownloader::downloadContent(const std::string& content_id, const std::string& url, const std::string& checksum,
                                       const KWDStringDict& headers, const KWDStringDict& params, uint64_t priority)
{
    if (!KWDUtils::isValidUrlStr(url))
    {
        LogUtils::E("Invalid URL format %s", LogUtils::Url(url).c_str());
        return -11;
    }
    if (!KWDUtils::isValidContentId(content_id))
    {
        LogUtils::E("Invalid content_id format %s", content_id.c_str());
        return -12;
    }
    return m_ContentManager->tryToAddInQueue(content_id, url, checksum, headers, params, priority);
}

int32_t KWDDownloader::getStateWith(const std::string& content_id, const std::string& checksum)
{
    return m_ContentManager->getStateFor(content_id, checksum);
}

float KWDDownloader::getProgressWith(const std::string& content_id, const std::string&)
{
    float progress = 0;
    m_ContentManager->getProgressFor(content_id, &progress);
    LogUtils::D("GetProgress() %s progress %.02f", content_id.c_str(), progress);
    return progress;
}

int32_t KWDDownloader::removeContentById(const std::string& content_id)
{
    std::string checksum;
    int32_t result = m_ContentManager->removeContentById(content_id, &checksum);
    if (result != 0)
    {
        LogUtils::E("removeContent() resource not found: %s", content_id.c_str());
        return result;
    }
    LogUtils::M("removeContent() successful %s", content_id.c_str());
    KWDValue payload = KWDValue::MakeObject();
    payload.Set("content_id", KWDValue::String(content_id));
    payload.Set("checksum", KWDValue::String(checksum));
    KWDMessages::sendMessage(Downloader::CORE, 1, &payload);
    return result;
}

KWDValue KWDDownloader::getFileInfoByContentId(const std::string& content_id)
{
    KWDValue info = KWDValue::MakeObject();
    // Only ids that name a file of the storage folder are looked up.
    if (!KWDUtils::isValidContentId(content_id))
        return info;
    std::string path = PathUtils::urlToContentById(content_id);
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
    {
        LogUtils::D("GetFileInfo() resource not found: %s, error: %s", content_id.c_str(), "No such file");
        return info;
    }
    fclose(file);
    std::string checksum;
    if (!m_ContentManager->getChecksumFor(content_id, &checksum))
        LogUtils::E("GetFileInfo() Coudn't get checksum");
    info.Set("path", KWDValue::String(PathUtils::makePathReadableForSystem(path)));
    info.Set("checksum", KWDValue::String(checksum));
    return info;
}

KWDValue KWDDownloader::getInfo(const std::vector<std::string>& ids)
{
    return m_ContentManager->getInfo(ids);
}
