#ifndef KWD_CONTENT_MANAGER_H
#define KWD_CONTENT_MANAGER_H

// The registry of contents: requests waiting to be taken into work,
// contents in work with their last reported progress, finished contents
// with their descriptors. Each table has its own reader/writer guard.

#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/foundation.h"

#include "kwd_content.h"
#include "kwd_settings.h"
#include "kwd_value.h"

extern const char* const KWD_CheckMainWorkerRunning;

class KWDContentManager
{
public:
    explicit KWDContentManager(std::shared_ptr<KWDSettings> settings);
    ~KWDContentManager();

    KWDContentManager(const KWDContentManager&) = delete;
    KWDContentManager& operator=(const KWDContentManager&) = delete;

    // Adding and removing.
    int32_t tryToAddInQueue(const std::string& content_id, const std::string& url, const std::string& checksum,
                            const KWDStringDict& headers, const KWDStringDict& params, uint64_t priority);
    static bool verifyParams(const KWDStringDict& params);
    std::shared_ptr<KWDContent> contentWithRequest(const KWDAddingData& request) const;
    void enqueueContents();
    void implAddContent(const std::shared_ptr<KWDContent>& content);
    std::shared_ptr<KWDContent> getContent(const std::string& content_id);
    bool hasDownloadingContents();
    int32_t removeContentById(const std::string& content_id, std::string* out_checksum);
    void batchRemoveContents(const std::vector<std::string>& ids,
                             const std::function<void(const std::vector<std::string>&)>& completion);

    // Restore and clean-up.
    void loadContentsFromCacheDir();
    bool isShouldBeRemoved(const std::string& content_id, uint32_t state, uint64_t content_length);
    void removeImproperContents();
    KWDValue getContentsInfo();

    // Pass support, finishing and queries.
    void updateWithMainWorkerRunning(bool running);
    void sortAndRefreshContentIDs();
    std::vector<std::string> copySortedContentsIds();
    void setSortedContentsIdsDirty() { m_IsSortedContentsIdsDirty = true; }
    void finishContentFor(const std::string& content_id);
    int32_t getStateFor(const std::string& content_id, const std::string& checksum);
    bool getProgressFor(const std::string& content_id, float* progress);
    bool getChecksumFor(const std::string& content_id, std::string* checksum);
    KWDValue getInfo(const std::vector<std::string>& ids);
    KWDValue getProgressInfo();

private:
    struct ProgressEntry
    {
        float       progress;
        int32_t     state;
        std::string checksum;
    };

    static void HandleContentUpdated(NSNotification* notification, void* user_data);
    void handleContentUpdated(const NSStringDictionary& info);
    void logState(int32_t state, const std::string& content_id, const std::string& checksum);
    bool progressEntry(const std::string& content_id, ProgressEntry* entry);
    bool finishedDescriptor(const std::string& content_id, KWDValue* descriptor);

    std::atomic<bool>                                    m_IsSortedContentsIdsDirty;
    std::map<std::string, std::shared_ptr<KWDContent> > m_Contents;
    std::vector<std::string>                             m_SortedContentsIds;
    std::vector<KWDAddingData>                           m_QueueForAdding;
    std::map<std::string, KWDValue>                      m_FinishedContentsData;
    std::map<std::string, ProgressEntry>                 m_ProgressCacheInfo;
    std::shared_ptr<KWDSettings>                         m_Settings;
    DispatchQueue                                        m_ContentsQueue;
    DispatchQueue                                        m_ProgressQueue;
    DispatchQueue                                        m_FinishedQueue;
    DispatchQueue                                        m_AddingQueue;
    NSObject*                                            m_Observer;
};

#endif
