// The register of contents: adding, queueing by priority, finished descriptors and progress.
// Called from the main thread and the background pass; its tables are guarded by a shared lock.

#include "kwd_content_manager.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "kwd_log.h"
#include "kwd_messages.h"
#include "kwd_utils.h"

// Carries a download from request to finished file. A request waits in m_QueueForAdding until a
// running pass turns it into a KWDContent in m_Contents with a row in m_ProgressCacheInfo; once
// complete it is kept as a descriptor in m_FinishedContentsData. Notices from contents keep the
// row current, and queries read the row first, then the finished descriptor. Each table has its
// own guard, the sorted id list sharing that of m_Contents, and no method here enters one of these
// guards while inside another. Descriptors left on disk come in through loadContentsFromCacheDir,
// into work or into the finished table.
const char* const KWD_CheckMainWorkerRunning = "CheckMainWorkerRunning";

// Results of adding and removing, not to be mixed with KWDResourceState, whose numbers overlap: 1
// is ALREADY_DOWNLOADED here but RESOURCE_IN_PROGRESS there, and -1 is NOT_FOUND here but
// RESOURCE_ERROR there. Only 0 and -4 are close in meaning in both.
enum ResultCode : int32_t
{
    CODE_SUCCESS       = 0,
    ALREADY_DOWNLOADED = 1,
    NOT_FOUND          = -1,
    MD5_ERROR          = -4,
    EXCEPTION          = -7,
};

KWDContentManager::KWDContentManager(std::shared_ptr<KWDSettings> settings)
: m_IsSortedContentsIdsDirty(true)
, m_Settings(settings)
, m_ContentsQueue("com.kwdownloader.contentmanager.contents", DispatchQueue::KIND_CONCURRENT)
, m_ProgressQueue("com.kwdownloader.contentmanager.progress", DispatchQueue::KIND_CONCURRENT)
, m_FinishedQueue("com.kwdownloader.contentmanager.finished", DispatchQueue::KIND_CONCURRENT)
, m_AddingQueue("com.kwdownloader.contentmanager.adding", DispatchQueue::KIND_CONCURRENT)
{
    // The observer holds a plain pointer to this object, so the destructor must take it off again
    // before the tables go away.
    m_Observer = NSNotificationCenter::DefaultCenter()->AddObserverForName(KWD_ContentUpdated, 0, HandleContentUpdated, this);
}

KWDContentManager::~KWDContentManager()
{
    NSNotificationCenter::DefaultCenter()->RemoveObserver(m_Observer);
}

// Copies the key's value out of a table in a shared section of its guard.
template <typename Map>
static bool CopyOut(DispatchQueue& guard, const Map& table, const std::string& key, typename Map::mapped_type* out)
{
    // A missing key leaves *out as it was, so callers must test the result before they use it. The
    // copy lets them work on the value after the guard is released; find is used because a shared
    // section must not insert.
    bool found = false;
    guard.Sync([&] {
        auto it = table.find(key);
        if (it != table.end())
        {
            *out = it->second;
            found = true;
        }
    });
    return found;
}

// Finds contents in work only; finishContentFor and the removals erase the row.
bool KWDContentManager::progressEntry(const std::string& id, ProgressEntry* entry)
{
    return CopyOut(m_ProgressQueue, m_ProgressCacheInfo, id, entry);
}

bool KWDContentManager::finishedDescriptor(const std::string& id, KWDValue* descriptor)
{
    return CopyOut(m_FinishedQueue, m_FinishedContentsData, id, descriptor);
}

// -- Adding --

int32_t KWDContentManager::tryToAddInQueue(const std::string& id, const std::string& url, const std::string& checksum,
                                           const KWDStringDict& headers, const KWDStringDict& params, uint64_t priority)
{
    // An id that is already known is settled here without queueing. With a finished checksum of
    // "abc", a request for "abc" returns 1 and one for "def" returns -4, and the stored file is
    // left alone in both cases.
    ProgressEntry entry;
    KWDValue descriptor;
    bool found = progressEntry(id, &entry);
    // A finished descriptor is brought into the form of a progress row, so that the checks below
    // serve both sources.
    if (!found && finishedDescriptor(id, &descriptor))
    {
        found = true;
        entry.checksum = descriptor.StringMember("checksum");
        entry.state = RESOURCE_COMPLETED;
    }
    if (found)
    {
        // Short of completion, whatever the state, the request counts as accepted: neither its
        // checksum nor its parameters are compared with those of the content in work.
        if (entry.state != RESOURCE_COMPLETED)
            return CODE_SUCCESS;
        if (entry.checksum == checksum)
        {
            LogUtils::E("File already downloaded, skip task: %s", id.c_str());
            return ALREADY_DOWNLOADED;
        }
        LogUtils::E("Resource checksum differs: %s/%s", entry.checksum.c_str(), checksum.c_str());
        return MD5_ERROR;
    }
    if (!verifyParams(params))
        return EXCEPTION;
    // The check and the append are one section, so one id waits once.
    bool queued = false;
    // The return inside the loop leaves only the lambda, with queued still false. A repeated
    // request then gets CODE_SUCCESS without a second entry or another wake-up.
    m_AddingQueue.BarrierSync([&] {
        for (const KWDAddingData& waiting : m_QueueForAdding)
            if (waiting.contentId == id)
                return;
        LogUtils::M("addContent() %s %s %s", LogUtils::Url(url).c_str(), id.c_str(), checksum.c_str());
        m_QueueForAdding.push_back(KWDAddingData{id, url, checksum, headers, params, priority});
        queued = true;
    });
    // Posted after the barrier has ended, so an observer that calls back into the manager does not
    // meet a guard held by its own thread.
    if (queued)
        NSNotificationCenter::DefaultCenter()->PostNotificationName(KWD_CheckMainWorkerRunning, 0);
    return CODE_SUCCESS;
}

// Tests only that the values are number text; their ranges are not judged here. An absent key
// passes. The loop goes on after a bad value so that each one is logged.
bool KWDContentManager::verifyParams(const KWDStringDict& params)
{
    static const char* const KEYS[] = {"block_size", "net_timeout", "block_timeout", "tries_block_number", "tries_pause"};
    bool ok = true;
    for (const char* key : KEYS)
    {
        auto it = params.find(key);
        if (it != params.end() && !KWDUtils::IsDecimalNumberText(it->second))
        {
            LogUtils::E("Failed to parse parameters %s: %s", key, it->second.c_str());
            ok = false;
        }
    }
    return ok;
}

std::shared_ptr<KWDContent> KWDContentManager::contentWithRequest(const KWDAddingData& r) const
{
    const KWDSettings& s = *m_Settings;
    // The block timeout comes before the net timeout, as in the constructor. Both are uint64_t, so
    // swapping them would compile without a word and exchange the two limits.
    return std::make_shared<KWDContent>(r.contentId, r.urlString, r.checksum, s.getBlockSizeWith(r.params),
                                        s.getBlockTimeoutWith(r.params), s.getNetTimeoutWith(r.params),
                                        s.getTriesBlockNumberWith(r.params), s.getTriesPauseWith(r.params),
                                        s.getUserWith(r.params), s.getPassWith(r.params), r.headers, r.priority);
}

void KWDContentManager::enqueueContents()
{
    std::vector<KWDAddingData> taken;
    // The swap empties the queue in one short barrier. Contents are then built without holding it,
    // and requests that arrive meanwhile wait for the next pass.
    m_AddingQueue.BarrierSync([&] { taken.swap(m_QueueForAdding); });
    if (taken.empty())
        return;
    std::map<std::string, std::shared_ptr<KWDContent> > batch;
    for (const KWDAddingData& request : taken)
    {
        std::shared_ptr<KWDContent> c = contentWithRequest(request);
        // Keyed by id, so should one id occur twice in the batch, the later request replaces the
        // earlier one.
        batch[request.contentId] = c;
        LogUtils::D("Created content with name: %s url: %s checksum: %s blockSize: %llu netTimeout: %llu "
                    "blockTimeout: %llu triesBlockNumber: %llu triesPause: %llu",
                    c->nameId().c_str(), LogUtils::Url(c->urlString()).c_str(), c->checksum().c_str(), (unsigned long long)c->blockSize(),
                    (unsigned long long)c->netTimeout(), (unsigned long long)c->blockTimeout(), (unsigned long long)c->triesBlockNumber(),
                    (unsigned long long)c->triesPause());
    }
    for (auto& entry : batch)
    {
        // An id already in work keeps its content: one id is never in work twice.
        if (getContent(entry.first))
            continue;
        implAddContent(entry.second);
    }
    NSNotificationCenter::DefaultCenter()->PostNotificationName(KWD_CheckMainWorkerRunning, 0);
}

void KWDContentManager::implAddContent(const std::shared_ptr<KWDContent>& content)
{
    // The row starts from the content's present values, because a restored content may already
    // have progress. The caller's checksum is compared later, in getStateFor.
    ProgressEntry entry = {content->getProgress(), content->calcGettingStateWith(content->checksum()), content->checksum()};
    // Adds to m_Contents but not to m_SortedContentsIds; the difference in size is what makes
    // sortAndRefreshContentIDs rebuild the order.
    m_ContentsQueue.BarrierSync([&] { m_Contents[content->nameId()] = content; });
    // The row must exist before updates count: handleContentUpdated drops notices for an id
    // without one.
    m_ProgressQueue.BarrierSync([&] { m_ProgressCacheInfo[content->nameId()] = entry; });
    content->saveToDescriptor();
}

// Null when the id is not in work. The shared pointer keeps the content alive for the caller even
// if it is taken out of the table meanwhile.
std::shared_ptr<KWDContent> KWDContentManager::getContent(const std::string& id)
{
    std::shared_ptr<KWDContent> content;
    m_ContentsQueue.Sync([&] {
        auto it = m_Contents.find(id);
        if (it != m_Contents.end())
            content = it->second;
    });
    return content;
}

// Counts whatever is in m_Contents, failed contents included, and then requests not yet taken up
// by a pass.
bool KWDContentManager::hasDownloadingContents()
{
    bool any = false;
    m_ContentsQueue.Sync([&] { any = !m_Contents.empty(); });
    if (!any)
        m_AddingQueue.Sync([&] { any = !m_QueueForAdding.empty(); });
    return any;
}

void KWDContentManager::HandleContentUpdated(NSNotification* notification, void* user_data)
{
    ((KWDContentManager*)user_data)->handleContentUpdated(notification->UserInfo());
}

// Notices carry their values as text. A "state" value is stored as the Lua-facing number, so "-4"
// becomes RESOURCE_MD5_ERROR; fields other than state and progress change nothing.
void KWDContentManager::handleContentUpdated(const NSStringDictionary& info)
{
    auto id = info.find("content_id");
    auto field = info.find("KWD_ContentParamChangedField");
    auto value = info.find("KWD_ContentParamChangedValue");
    if (id == info.end() || field == info.end() || value == info.end())
        return;
    // A barrier, since the row is changed in place while other threads may be copying it.
    m_ProgressQueue.BarrierSync([&] {
        auto it = m_ProgressCacheInfo.find(id->second);
        // No row is created here. A late notice from a content that was removed or finished must
        // not bring its id back.
        if (it == m_ProgressCacheInfo.end())
            return;
        if (field->second == "state")
            it->second.state = atoi(value->second.c_str());
        else if (field->second == "progress")
            it->second.progress = (float)atof(value->second.c_str());
    });
}

// Keeps the order of the remaining ids, so a list sorted by priority stays sorted; an id that is
// not in it is no error.
static void EraseId(std::vector<std::string>* ids, const std::string& id)
{
    ids->erase(std::remove(ids->begin(), ids->end(), id), ids->end());
}

// Looks among the contents in work first and among the finished ones only if that fails.
// *out_checksum is written only on success.
int32_t KWDContentManager::removeContentById(const std::string& id, std::string* out_checksum)
{
    std::shared_ptr<KWDContent> content;
    m_ContentsQueue.BarrierSync([&] {
        auto it = m_Contents.find(id);
        if (it == m_Contents.end())
            return;
        content = it->second;
        // The content and its sorted id go in the same barrier. This keeps both sizes equal, so
        // the existing order stays valid without a new sort.
        m_Contents.erase(it);
        EraseId(&m_SortedContentsIds, id);
    });
    if (content)
        m_ProgressQueue.BarrierSync([&] { m_ProgressCacheInfo.erase(id); });
    KWDValue descriptor;
    bool finished = false;
    if (!content)
    {
        // Find and erase share one barrier, so of two callers removing the same finished id only
        // one gets the descriptor.
        m_FinishedQueue.BarrierSync([&] {
            auto it = m_FinishedContentsData.find(id);
            if (it == m_FinishedContentsData.end())
                return;
            descriptor = it->second;
            finished = true;
            m_FinishedContentsData.erase(it);
        });
    }
    if (content)
    {
        // Stopping and deleting files happen after the tables are updated and with no guard held,
        // so slow file work does not block queries.
        content->remove();
        *out_checksum = content->checksum();
        return CODE_SUCCESS;
    }
    if (finished)
    {
        // A temporary content built from the descriptor gives the finished case the same removal
        // and checksum calls as one in work.
        KWDContent record(descriptor);
        record.remove();
        *out_checksum = record.checksum();
        return CODE_SUCCESS;
    }
    return NOT_FOUND;
}

void KWDContentManager::batchRemoveContents(const std::vector<std::string>& ids,
                                            const std::function<void(const std::vector<std::string>&)>& completion)
{
    // Ids found in neither table are passed over. The checksums handed to completion list contents
    // in work first and finished ones after them, not in the order of ids.
    std::vector<std::shared_ptr<KWDContent> > contents;
    std::vector<std::string> checksums;
    std::vector<std::string> finished_ids;
    std::vector<std::string> finished_checksums;
    // Contents are collected in a shared section and erased later in a barrier; the pointers kept
    // here are what remove() is called on once the table no longer holds them.
    m_ContentsQueue.Sync([&] {
        for (const std::string& id : ids)
        {
            auto it = m_Contents.find(id);
            if (it != m_Contents.end())
            {
                contents.push_back(it->second);
                checksums.push_back(it->second->checksum());
            }
        }
    });
    m_FinishedQueue.Sync([&] {
        for (const std::string& id : ids)
        {
            auto it = m_FinishedContentsData.find(id);
            if (it == m_FinishedContentsData.end())
                continue;
            finished_ids.push_back(id);
            // A finished descriptor without a text checksum is still removed but adds nothing to
            // the list, so completion can receive fewer checksums than contents removed.
            if (const KWDValue* c = it->second.Find("checksum"))
                if (c->IsString())
                    finished_checksums.push_back(c->AsString());
        }
    });
    m_ContentsQueue.BarrierSync([&] {
        for (const auto& c : contents)
        {
            m_Contents.erase(c->nameId());
            EraseId(&m_SortedContentsIds, c->nameId());
        }
    });
    m_ProgressQueue.BarrierSync([&] {
        for (const std::string& id : ids)
            m_ProgressCacheInfo.erase(id);
    });
    m_FinishedQueue.BarrierSync([&] {
        for (const std::string& id : finished_ids)
            m_FinishedContentsData.erase(id);
    });
    for (const auto& c : contents)
        c->remove();
    // Finished contents have nothing to stop, so a record that knows just the id is enough to
    // delete their files.
    for (const std::string& id : finished_ids)
        KWDContent::WithNameId(id)->removeFiles();
    checksums.insert(checksums.end(), finished_checksums.begin(), finished_checksums.end());
    // Called before this method returns, with an empty list when nothing matched.
    if (completion)
        completion(checksums);
}

// -- Restore and clean-up --

bool KWDContentManager::isShouldBeRemoved(const std::string& id, uint32_t state, uint64_t length)
{
    // Length 0 means not known yet, so sizes are not compared. Otherwise any file present must
    // have exactly that size: for a length of 1000, a content or cache file of 400 bytes condemns
    // the id. A missing file passes here and is left to the state check.
    if (length != 0)
    {
        uint64_t size;
        if (PathUtils::FileSize(PathUtils::urlToContentById(id), &size) && size != length)
            return true;
        if (PathUtils::FileSize(PathUtils::urlToCacheFileById(id), &size) && size != length)
            return true;
    }
    switch (state)
    {
    // A started download resumes into its cache file, so without that file its block table
    // describes data that is gone.
    case KWDContentStateDownloading:
        if (!PathUtils::isCacheFileExistsFor(id))
        {
            LogUtils::M("restoreSavedTasks() Remove working or completed descriptor without file: %s", id.c_str());
            return true;
        }
        return false;
    case KWDContentStateCompleted:
        if (!PathUtils::isContentFileExistsFor(id))
        {
            LogUtils::M("restoreSavedTasks() Remove working or completed descriptor without file: %s", id.c_str());
            return true;
        }
        return false;
    case KWDContentStateError:
    case KWDContentStateMD5Error:
    case KWDContentStateAuthError:
        LogUtils::M("restoreSavedTasks() Remove descriptor with error state: %s", id.c_str());
        return true;
    // Queued contents and those still getting their info need no file yet, so they are kept.
    default:
        return false;
    }
}

// Gives "b.c" for "/a.x/b.c.dtor": the directory is cut off first, so a dot in it does not count,
// and only the last extension is dropped.
static std::string FileStem(const std::string& path)
{
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

void KWDContentManager::loadContentsFromCacheDir()
{
    LogUtils::M("restoreSavedTasks()");
    // Each descriptor passes its checks in a fixed order: readable, names its own file, block
    // table fits, files agree with state. Later steps build paths from the id and rely on the
    // earlier ones.
    for (const std::string& path : PathUtils::getDescriptorsPaths())
    {
        std::string stem = FileStem(path);
        KWDValue json;
        if (!KWDUtils::LoadJsonByURL(path, &json))
        {
            LogUtils::E("restoreSavedTasks() Failed to continue task: %s", stem.c_str());
            // With no readable JSON the file name is the only source of an id. Unless it is a
            // valid one, just this file is deleted and no other path is built from it.
            if (KWDUtils::isValidContentId(stem))
                PathUtils::removeDescriptorAndContentById(stem);
            else
                unlink(path.c_str());
            continue;
        }
        std::string id = json.StringMember("content_id");
        // Only a valid id that names this very file may name other files.
        if (!KWDUtils::isValidContentId(id) || id != stem)
        {
            LogUtils::E("restoreSavedTasks() Descriptor %s does not name its content; dropped", path.c_str());
            unlink(path.c_str());
            continue;
        }
        const KWDValue* state_value = json.Find("state");
        // A descriptor without a state counts as in queue (0), and below one without a length as
        // 0, which turns the size comparison off.
        uint32_t state = state_value ? (uint32_t)state_value->AsUnsigned(UINT32_MAX) : 0;
        const KWDValue* length_value = json.Find("contentLength");
        uint64_t length = length_value ? length_value->AsUnsigned(UINT64_MAX) : 0;
        // Checked before a content is built, because resuming with a table of the wrong size would
        // assign blocks to the wrong parts of the file.
        if (!KWDContent::DescriptorBlocksMatch(json))
        {
            LogUtils::E("restoreSavedTasks() Block table of %s does not fit its length; dropped", id.c_str());
            PathUtils::removeDescriptorAndContentById(id);
            continue;
        }
        if (isShouldBeRemoved(id, state, length))
        {
            PathUtils::removeDescriptorAndContentById(id);
            continue;
        }
        // Completed downloads stay as plain descriptors: they get no KWDContent and no progress
        // row, and queries answer for them from the finished table.
        if (state == KWDContentStateCompleted)
        {
            m_FinishedQueue.BarrierSync([&] { m_FinishedContentsData[id] = json; });
            LogUtils::M("restoreSavedTasks() finished task: %s", id.c_str());
            continue;
        }
        implAddContent(std::make_shared<KWDContent>(json));
        LogUtils::M("restoreSavedTasks() adding task to work: %s state: %u", id.c_str(), state);
    }
}

void KWDContentManager::removeImproperContents()
{
    std::vector<std::string> ids;
    m_FinishedQueue.Sync([&] {
        for (const auto& entry : m_FinishedContentsData)
        {
            const KWDValue* state = entry.second.Find("state");
            const KWDValue* length = entry.second.Find("contentLength");
            if (isShouldBeRemoved(entry.first, state ? (uint32_t)state->AsUnsigned(UINT32_MAX) : 0,
                                  length ? length->AsUnsigned(UINT64_MAX) : 0))
                ids.push_back(entry.first);
        }
    });
    m_ContentsQueue.Sync([&] {
        for (const auto& entry : m_Contents)
            if (isShouldBeRemoved(entry.first, entry.second->state(), entry.second->contentLength()))
                ids.push_back(entry.first);
    });
    // Both shared sections have ended by now. batchRemoveContents enters barriers on the same
    // guards and could not be called from inside them.
    if (ids.empty())
        return;
    batchRemoveContents(ids, [](const std::vector<std::string>& checksums) {
        LogUtils::M("removeImproperContents() batch removed %zu contents", checksums.size());
    });
}

// A float progress as the number whose shortest text reads back as it.
static KWDValue ProgressValue(float progress)
{
    char text[32];
    // Tries more digits until the text reads back as the same float; nine are enough for any
    // finite one. For 0.25 one digit gives "0.2", which differs, and two give "0.25". Widening
    // 0.1f directly would report 0.10000000149 instead of 0.1.
    for (int precision = 1; precision <= 9; ++precision)
    {
        snprintf(text, sizeof(text), "%.*g", precision, (double)progress);
        if (strtof(text, 0) == progress)
            break;
    }
    return KWDValue::Real(strtod(text, 0));
}

static KWDValue HeadersObject(const KWDStringDict& headers)
{
    KWDValue object = KWDValue::MakeObject();
    for (const auto& h : headers)
        object.Set(h.first, KWDValue::String(h.second));
    return object;
}

KWDValue KWDContentManager::getContentsInfo()
{
    KWDValue result = KWDValue::MakeObject();
    m_ContentsQueue.Sync([&] {
        for (const auto& entry : m_Contents)
        {
            const KWDContent& c = *entry.second;
            // Leaves out contents that have completed, failed or been removed but are still in the
            // table.
            if (!KWD_IsWorkingState(c.state()))
                continue;
            KWDValue info = KWDValue::MakeObject();
            info.Set("headers", HeadersObject(c.headers()));
            info.Set("url", KWDValue::String(c.urlString()));
            info.Set("checksum", KWDValue::String(c.checksum()));
            info.Set("priority", KWDValue::Integer((int64_t)c.priority()));
            result.Set(entry.first, info);
        }
    });
    return result;
}

// -- Pass support --

void KWDContentManager::updateWithMainWorkerRunning(bool running)
{
    // New requests come in before the sort, so they take their place by priority in this same
    // pass. When not running they stay in the queue, and only the order is refreshed.
    if (running)
        enqueueContents();
    sortAndRefreshContentIDs();
}

void KWDContentManager::sortAndRefreshContentIDs()
{
    m_ContentsQueue.BarrierSync([&] {
        // Equal sizes mean an unchanged set, because additions touch only m_Contents while
        // removals touch both. Code that swaps one id for another without changing the size would
        // have to set the dirty flag.
        if (!m_IsSortedContentsIdsDirty && m_SortedContentsIds.size() == m_Contents.size())
            return;
        m_IsSortedContentsIdsDirty = false;
        m_SortedContentsIds.clear();
        for (const auto& entry : m_Contents)
            m_SortedContentsIds.push_back(entry.first);
        // Highest priority first: 1, 9, 5 becomes 9, 5, 1. Equal priorities keep the order in
        // which m_Contents lists them. The lookups by [] insert nothing, as the ids were taken
        // from the table in this same barrier.
        std::stable_sort(m_SortedContentsIds.begin(), m_SortedContentsIds.end(),
                         [&](const std::string& a, const std::string& b) {
                             return m_Contents[a]->priority() > m_Contents[b]->priority();
                         });
    });
}

// A copy as of the last sort. An id in it may be removed while the caller walks the list, so
// getContent can return null for it.
std::vector<std::string> KWDContentManager::copySortedContentsIds()
{
    std::vector<std::string> ids;
    m_ContentsQueue.Sync([&] { ids = m_SortedContentsIds; });
    return ids;
}

// Moves a content from work to finished. The descriptor is stored before the progress row is
// erased, so a reader that no longer finds the row finds the descriptor; the other order would
// leave a moment in which the id seems unknown.
void KWDContentManager::finishContentFor(const std::string& id)
{
    std::string checksum;
    ProgressEntry entry;
    KWDValue descriptor;
    // Read before the tables change, because the row that holds the checksum is erased below and
    // the report still needs it.
    if (progressEntry(id, &entry))
        checksum = entry.checksum;
    else if (finishedDescriptor(id, &descriptor))
        checksum = descriptor.StringMember("checksum");

    std::shared_ptr<KWDContent> content = getContent(id);
    m_FinishedQueue.BarrierSync([&] {
        KWDValue json;
        std::string path = PathUtils::urlToDescriptorById(id);
        if (!KWDUtils::LoadJsonByURL(path, &json) && content)
        {
            // An unreadable descriptor is written again from the content.
            LogUtils::E("Descriptor of %s could not be read back; rebuilt", id.c_str());
            // Written to disk as well as kept in memory, so that the next start can restore the
            // finished download.
            content->saveToDescriptor();
            json = content->descriptorJson();
        }
        m_FinishedContentsData[id] = json;
    });
    m_ContentsQueue.BarrierSync([&] {
        m_Contents.erase(id);
        EraseId(&m_SortedContentsIds, id);
    });
    m_ProgressQueue.BarrierSync([&] { m_ProgressCacheInfo.erase(id); });
    LogUtils::D("Moved content: %s to finished tasks", id.c_str());

    // Has the same shape as an entry of getProgressInfo, which no longer lists this id. Sent after
    // the move, so a receiver that asks back at once gets the completed state.
    KWDValue progress = KWDValue::MakeObject();
    progress.Set("progress", KWDValue::Real(1.0));
    progress.Set("state", KWDValue::Integer(RESOURCE_COMPLETED));
    progress.Set("checksum", KWDValue::String(checksum));
    KWDValue report = KWDValue::MakeObject();
    report.Set(id, progress);
    KWDMessages::sendMessage(Downloader::CORE, 2, &report);
    KWDValue notice = KWDValue::MakeObject();
    notice.Set("content_id", KWDValue::String(id));
    KWDMessages::sendMessage(Downloader::ERROR, 0, &notice);
}

// A waiting request outranks both tables. Otherwise the stored state is returned only if the
// checksums agree: a row with "abc" in state 1 gives 1 for "abc" and -4 for "xyz". An unknown id
// gives -4 too.
int32_t KWDContentManager::getStateFor(const std::string& id, const std::string& checksum)
{
    bool waiting = false;
    m_AddingQueue.Sync([&] {
        for (const KWDAddingData& r : m_QueueForAdding)
            waiting = waiting || r.contentId == id;
    });
    int32_t result;
    if (waiting)
        result = RESOURCE_IN_QUEUE;
    else
    {
        ProgressEntry entry;
        KWDValue descriptor;
        bool found = progressEntry(id, &entry);
        if (!found && finishedDescriptor(id, &descriptor))
        {
            found = true;
            entry.checksum = descriptor.StringMember("checksum");
            entry.state = RESOURCE_COMPLETED;
        }
        result = found && entry.checksum == checksum ? entry.state : RESOURCE_MD5_ERROR;
    }
    logState(result, id, checksum);
    return result;
}

void KWDContentManager::logState(int32_t state, const std::string& id, const std::string& checksum)
{
    // Looks the id up again just for the log text, since the state alone does not tell a differing
    // checksum from an unknown id. Nothing here affects the result.
    ProgressEntry entry;
    KWDValue descriptor;
    bool in_work = progressEntry(id, &entry);
    bool finished = !in_work && finishedDescriptor(id, &descriptor);
    if (state == RESOURCE_MD5_ERROR)
    {
        std::string stored = in_work ? entry.checksum : finished ? descriptor.StringMember("checksum") : "(none)";
        LogUtils::D("getState() %s != %s", stored.c_str(), checksum.c_str());
    }
    else if (state == RESOURCE_ERROR)
    {
        // For an id in neither table the text depends on whether a content file exists; the id is
        // validated before a path is made from it.
        if (in_work || finished)
            LogUtils::E("getState() resource content not found: %s", id.c_str());
        else if (KWDUtils::isValidContentId(id) && PathUtils::isContentFileExistsFor(id))
            LogUtils::E("getState() resource download error: %s", id.c_str());
        else
            LogUtils::E("getState() resource not found: %s", id.c_str());
    }
    LogUtils::D("getState() contentId: '%s' state %d", id.c_str(), state);
}

bool KWDContentManager::getProgressFor(const std::string& id, float* progress)
{
    ProgressEntry entry;
    KWDValue descriptor;
    if (progressEntry(id, &entry))
    {
        LogUtils::D("1. getProgressFor() %s: %g", id.c_str(), entry.progress);
        *progress = entry.progress;
        return true;
    }
    // Presence in the finished table is enough for full progress; the descriptor itself is not
    // consulted. For an unknown id *progress stays untouched.
    if (finishedDescriptor(id, &descriptor))
    {
        LogUtils::D("2. getProgressFor() %s: %d", id.c_str(), 0);
        *progress = 1.0f;
        return true;
    }
    return false;
}

bool KWDContentManager::getChecksumFor(const std::string& id, std::string* checksum)
{
    ProgressEntry entry;
    KWDValue descriptor;
    if (progressEntry(id, &entry))
    {
        *checksum = entry.checksum;
        return true;
    }
    if (finishedDescriptor(id, &descriptor))
    {
        const KWDValue* c = descriptor.Find("checksum");
        // A finished descriptor without a text checksum counts as not found, so true means that a
        // real value was delivered.
        if (c && c->IsString())
        {
            *checksum = c->AsString();
            return true;
        }
    }
    return false;
}

// Ids that are neither in work nor finished are left out of the result rather than reported with
// an error state.
KWDValue KWDContentManager::getInfo(const std::vector<std::string>& ids)
{
    KWDValue result = KWDValue::MakeObject();
    for (const std::string& id : ids)
    {
        ProgressEntry entry;
        KWDValue descriptor;
        std::string checksum;
        int32_t state;
        if (progressEntry(id, &entry))
        {
            checksum = entry.checksum;
            state = entry.state;
        }
        else if (finishedDescriptor(id, &descriptor))
        {
            checksum = descriptor.StringMember("checksum");
            state = RESOURCE_COMPLETED;
        }
        else
            continue;
        KWDValue file = KWDValue::MakeObject();
        file.Set("checksum", KWDValue::String(checksum));
        // The path is worked out from the id and given for contents in work too, so callers must
        // look at the state before they open the file.
        file.Set("path", KWDValue::String(PathUtils::makePathReadableForSystem(PathUtils::urlToContentById(id))));
        KWDValue info = KWDValue::MakeObject();
        info.Set("fileInfo", file);
        info.Set("state", KWDValue::Integer(state));
        result.Set(id, info);
    }
    return result;
}

KWDValue KWDContentManager::getProgressInfo()
{
    KWDValue report = KWDValue::MakeObject();
    // One shared section covers all rows, so no update can fall between two entries of the report.
    // Finished contents are not part of it.
    m_ProgressQueue.Sync([&] {
        for (const auto& entry : m_ProgressCacheInfo)
        {
            KWDValue e = KWDValue::MakeObject();
            e.Set("progress", ProgressValue(entry.second.progress));
            e.Set("state", KWDValue::Integer(entry.second.state));
            e.Set("checksum", KWDValue::String(entry.second.checksum));
            report.Set(entry.first, e);
        }
    });
    return report;
}
