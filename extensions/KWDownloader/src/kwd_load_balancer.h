#ifndef KWD_LOAD_BALANCER_H
#define KWD_LOAD_BALANCER_H

// The budget of requests in flight and its share-out among the working
// contents by priority, once per pass.

#include <stdint.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class KWDContentManager;

class KWDLoadBalancer
{
public:
    explicit KWDLoadBalancer(uint64_t workers_amount);

    uint64_t workersAmount() const { return m_WorkersAmount; }
    uint64_t workersCounter() const { return m_WorkersCounter.load(); }
    uint64_t countFreeWorkers() const;
    bool hasFreeWorkers() const;
    void retainWorker();
    void releaseWorker();
    std::map<std::string, uint64_t> calculateWorkersDistributionBy(const std::vector<std::string>& ids,
                                                                   KWDContentManager* manager);

private:
    uint64_t              m_WorkersAmount;
    std::atomic<uint64_t> m_WorkersCounter;
    std::mutex            m_Lock;
};

#endif
