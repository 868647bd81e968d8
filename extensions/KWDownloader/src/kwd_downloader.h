#ifndef KWD_DOWNLOADER_H
#define KWD_DOWNLOADER_H

// The one downloader object: settings, registry, worker budget and cookie
// table; the background pass every 0.1 s, the network check, the
// not-enough-space flag, periodic progress, the script's queries and its
// stand-alone HEAD requests; the HEAD and block requests of contents.

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "urlsession/urlsession.h"

#include "kwd_content.h"
#include "kwd_content_manager.h"
#include "kwd_load_balancer.h"
#include "kwd_settings.h"

class KWDDownloader
{
public:
    KWDDownloader(uint64_t block_size, double send_work_callbacks_time, uint64_t net_timeout, uint64_t block_timeout,
                  uint64_t tries_block_number, uint64_t tries_pause, uint64_t workers_amount, const std::string& user,
                  const std::string& password);

    void sendInitCallback();
    void runMainWorker();
    void stopMainWorker();
    void performContentTasks();
    void recheckFreeSpace();
    void cheatNotEnoughSpace();
    void checkConnectionType();

    void headRequest(const std::string& content_id, const std::string& url, const KWDStringDict& headers);
    int32_t downloadContent(const std::string& content_id, const std::string& url, const std::string& checksum,
                            const KWDStringDict& headers, const KWDStringDict& params, uint64_t priority);
    int32_t getStateWith(const std::string& content_id, const std::string& checksum);
    float getProgressWith(const std::string& content_id, const std::string& checksum);
    int32_t removeContentById(const std::string& content_id);
    KWDValue getFileInfoByContentId(const std::string& content_id);
    KWDValue getInfo(const std::vector<std::string>& ids);

    // "Basic <Base64 of user:password>", or false when either is empty.
    static bool baseAuthForRequest(const std::string& user, const std::string& password, std::string* value);
    // Sets the "Authorization" field when there are credentials. Over plain
    // http they would travel in clear: refused with an error line naming the
    // URL, nothing set, false; the caller sends no request.
    static bool addBaseAuthToURLRequest(NSMutableURLRequest* request, const std::string& user, const std::string& password);

private:
    static void OnCheckMainWorkerRunning(NSNotification* notification, void* user_data);
    static void BackgroundWorkerLoop(KWDDownloader* self);
    void processContentsWithStateCheck();
    void processContent(const std::shared_ptr<KWDContent>& content, double dt, bool resume, uint64_t available);
    double calcDeltaTime();
    void runSendProgressTimer();
    void sendWholeProgress();

    // Block download.
    void askMetadataForContent(const std::shared_ptr<KWDContent>& content);
    void onMetadata(const std::shared_ptr<KWDContent>& content, const NSHTTPURLResponse* response, const NSError* error);
    void downloadBlockForContent(const std::shared_ptr<KWDContent>& content, uint64_t block, uint64_t block_size);
    void onBlock(const std::shared_ptr<KWDContent>& content, uint64_t block, uint64_t worker, bool last_block,
                 const std::vector<uint8_t>& data, const NSHTTPURLResponse* response, const NSError* error);
    void retryBlock(const std::shared_ptr<KWDContent>& content, uint64_t block, uint64_t worker, int32_t status);
    void saveCookiesWithURLResponse(const NSHTTPURLResponse& response);
    void setHeaderCookiesWithURL(const std::string& url, NSMutableURLRequest* request);
    void removeCookiesForContent(const KWDContent& content);

    std::shared_ptr<KWDSettings>        m_Settings;
    std::unique_ptr<KWDContentManager>  m_ContentManager;
    std::unique_ptr<KWDLoadBalancer>    m_LoadBalancer;
    std::mutex                          m_CookiesMutex;
    std::map<std::string, std::vector<NSHTTPCookie> > m_Cookies;

    std::atomic<bool>    m_IsMainWorkerRunning;
    std::atomic<bool>    m_IsNeedToResume;
    std::atomic<bool>    m_IsNotEnoughSpace;
    std::atomic<int32_t> m_ConnectionType;
    std::mutex           m_DateMutex;
    double               m_PrevDate;
    std::mutex           m_LoopMutex;  // the run flag's changes and the loop thread's life
    bool                 m_LoopAlive;
};

#endif
