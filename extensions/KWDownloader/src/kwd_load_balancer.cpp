// Counts the block workers in use against the configured number; any thread (atomic counter).

#include "kwd_load_balancer.h"

#include "kwd_content.h"
#include "kwd_content_manager.h"
#include "kwd_log.h"

// Keeps the number of requests in flight and turns the unused part of the budget into shares
// weighted by priority. A share is only a number: working it out leaves the counter alone, which
// moves only in retainWorker and releaseWorker, so these have to be called in pairs. Both of them
// and the share-out take m_Lock, so the counter stands still while shares are computed; the plain
// queries read the atomic without the lock. A budget of 0 is raised to 1.
KWDLoadBalancer::KWDLoadBalancer(uint64_t workers_amount)
: m_WorkersAmount(workers_amount <= 1 ? 1 : workers_amount)
, m_WorkersCounter(0)
{
}

uint64_t KWDLoadBalancer::countFreeWorkers() const
{
    uint64_t counter = m_WorkersCounter.load();
    // The comparison comes first because the subtraction is unsigned and retainWorker can count
    // past the budget.
    return counter >= m_WorkersAmount ? 0 : m_WorkersAmount - counter;
}

bool KWDLoadBalancer::hasFreeWorkers() const
{
    return m_WorkersCounter.load() < m_WorkersAmount;
}

void KWDLoadBalancer::retainWorker()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Going over the budget is logged but still counted, so that the matching releaseWorker brings
    // the counter back to the right value.
    if (m_WorkersCounter.load() >= m_WorkersAmount)
        LogUtils::E("Workers counter is greater than workers amount");
    ++m_WorkersCounter;
}

void KWDLoadBalancer::releaseWorker()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // A decrement at zero would wrap the unsigned counter to a huge value, and no worker would
    // ever look free again.
    if (m_WorkersCounter.load() == 0)
    {
        LogUtils::E("Workers counter is already zero");
        return;
    }
    --m_WorkersCounter;
}

std::map<std::string, uint64_t> KWDLoadBalancer::calculateWorkersDistributionBy(const std::vector<std::string>& ids,
                                                                                KWDContentManager* manager)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<std::shared_ptr<KWDContent> > contents;
    uint64_t total = 0;
    for (const std::string& id : ids)
    {
        std::shared_ptr<KWDContent> content = manager->getContent(id);
        contents.push_back(content);
        if (content && KWD_IsWorkingState(content->state()))
            total += content->priority() + 1;
    }
    std::map<std::string, uint64_t> result;
    uint64_t free = countFreeWorkers();
    uint64_t remaining = free;
    for (size_t i = 0; i < ids.size(); ++i)
    {
        const std::shared_ptr<KWDContent>& content = contents[i];
        if (!content || !KWD_IsWorkingState(content->state()) || total == 0 || remaining == 0)
            continue;
        // The weight is priority + 1, so priority 0 still counts. With 6 free workers and
        // priorities 0 and 2, total is 4 and the shares are 1.5 and 4.5, cut to 1 and 4; the
        // worker left over is not assigned in this pass.
        uint64_t share = (uint64_t)((double)(content->priority() + 1) / (double)total * (double)free);
        if (share <= 1)
            share = 1;
        // Raising small shares to 1 can push the sum past the free workers, hence the cap. Once
        // remaining reaches 0, later ids get no entry, so the order of ids matters.
        if (share > remaining)
            share = remaining;
        result[ids[i]] = share;
        remaining -= share;
    }
    return result;
}
