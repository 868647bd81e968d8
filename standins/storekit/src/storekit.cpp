// The store framework stand-in: products, the payment queue, restoring and the
// review prompt.

#include "storekit/storekit.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace
{
    // One purchase or unfinished transaction as the store keeps it.
    struct Record
    {
        // Identity within the store, from 1 upwards. A purchase and its unfinished transaction
        // carry the same number in their two lists, so finishing the one leaves the other to be
        // restored later.
        uint64_t                  m_Serial;
        std::string               m_ProductIdentifier;
        int32_t                   m_Quantity;
        SKPaymentTransactionState m_State;
        std::string               m_TransactionIdentifier;
        double                    m_Date;
        bool                      m_HasError;
        SKError                   m_Error;
        // Set on restored records. Only the purchase's identifier and date are kept here; Snapshot
        // takes product and quantity of the original from the record itself.
        bool                      m_HasOriginal;
        std::string               m_OriginalIdentifier;
        double                    m_OriginalDate;
    };

    // The store's thread: tasks in the order they were posted.
    class SerialQueue
    {
    public:
        // The first task starts the thread, and the check is under the lock so that two callers
        // cannot start two. The thread is detached and loops for good, so the queue must live as
        // long as the process.
        void Post(const std::function<void()>& task)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (!m_Started)
            {
                std::thread([this]() { Run(); }).detach();
                m_Started = true;
            }
            m_Tasks.push_back(task);
            m_Changed.notify_all();
        }

        void WaitIdle()
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            // Both conditions are needed: a task leaves the list before it runs, so the list can
            // be empty while work goes on. Called from within a task this would wait forever,
            // because m_Running stays true until that task returns.
            m_Changed.wait(lock, [this]() { return m_Tasks.empty() && !m_Running; });
        }

    private:
        void Run()
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            for (;;)
            {
                m_Changed.wait(lock, [this]() { return !m_Tasks.empty(); });
                std::function<void()> task = m_Tasks.front();
                m_Tasks.pop_front();
                m_Running = true;
                // Tasks run without the lock, so they can post further tasks. An observer that
                // calls FinishTransaction from its callback does just that.
                lock.unlock();
                task();
                lock.lock();
                m_Running = false;
                m_Changed.notify_all();
            }
        }

        std::mutex                        m_Mutex;
        std::condition_variable           m_Changed;
        std::deque<std::function<void()>> m_Tasks;
        bool                              m_Started = false;
        bool                              m_Running = false;
    };

    struct Store
    {
        // Guards the store's data, apart from the observers and the queue, which have locks of
        // their own. It must not be held while observers or delegates are called, as they may call
        // back into functions that lock it.
        std::mutex                                 m_Mutex;
        std::vector<SKProduct>                     m_Products;
        std::string                                m_ProductsFailure;
        std::map<std::string, SKStandinOutcome>    m_Outcomes;
        std::string                                m_Storefront = "USA";
        std::string                                m_File;
        std::vector<Record>                        m_Unfinished;
        // Grows with each purchase and is what restoring reads. Finishing a transaction does not
        // touch it, nor does restoring add to it.
        std::vector<Record>                        m_Purchases;
        uint64_t                                   m_NextSerial = 1;
        uint64_t m_FileLines = 0; // lines in the file now
        // Written to the file as a "next" line whenever numbers have been used up, so a later run
        // goes on from there instead of handing out an identifier twice.
        uint64_t                                   m_NextIdentifier = 1000000000000001ull;
        uint32_t                                   m_ReviewRequests = 0;
        uint32_t                                   m_AdNetworkRegistrations = 0;
        uint32_t                                   m_Finished = 0;
        uint32_t                                   m_PaymentDelayMs = 0;
        // Observer calls run under this lock, so removal waits for them.
        std::recursive_mutex                       m_ObserverMutex;
        std::vector<SKPaymentTransactionObserver*> m_Observers;
        SerialQueue                                m_Queue;
    };

    void LoadLocked(Store& store);

    Store& GetStore()
    {
        static Store* store = 0;
        static std::once_flag once;
        std::call_once(once, []() {
            // Allocated and not deleted, because the detached store thread goes on using it until
            // the process ends. No lock is needed for the load here: other callers wait in
            // call_once until it is done.
            store = new Store();
            store->m_File = NSDocumentDirectoryPath() + "/StoreKit/transactions";
            LoadLocked(*store);
        });
        return *store;
    }

    double Now()
    {
        // CFAbsoluteTime counts from the start of 2001; 978307200 is the number of seconds from
        // 1970 to then.
        return CFAbsoluteTimeGetCurrent() + 978307200.0;
    }

    // File: a journal of changes, one a line, fields separated by tabs.
    // Records: kind ("unfinished" or "purchase"), state, transaction id,
    // date, error code, error text, original id, original date, quantity,
    // record number, product id (files of older builds have no record
    // number). "finished" lines name the record number of an unfinished
    // record that went; "next" lines hold the next transaction number. Each
    // change appends its lines; the file is written anew only once it holds
    // many more lines than records. Lines that do not read are skipped.
    std::string RecordLine(const char* kind, const Record& r)
    {
        // The fixed buffers take the kind and the numbers, while texts of any length are joined as
        // strings. A first purchase of one "coins" has state 1, identifier 1000000000000001, error
        // code -1, empty error text and original, quantity 1, record number 1 and "coins" last.
        char head[256];
        snprintf(head, sizeof(head), "%s\t%d\t", kind, (int)r.m_State);
        char middle[160];
        // -1 stands for no error. 0 would not do, since it is the code of SKErrorUnknown.
        snprintf(middle, sizeof(middle), "\t%.3f\t%lld\t", r.m_Date, (long long)(r.m_HasError ? r.m_Error.m_Code : -1));
        char tail[96];
        snprintf(tail, sizeof(tail), "\t%.3f\t%d\t%llu\t", r.m_OriginalDate, r.m_Quantity, (unsigned long long)r.m_Serial);
        return head + r.m_TransactionIdentifier + middle + r.m_Error.m_LocalizedDescription + "\t" +
               (r.m_HasOriginal ? r.m_OriginalIdentifier : std::string()) + tail + r.m_ProductIdentifier + "\n";
    }

    std::string GoneLine(const char* kind, const Record& r)
    {
        // Names the record number, not the transaction identifier, because failed and deferred
        // records have no identifier.
        return std::string(kind) + "\t" + std::to_string(r.m_Serial) + "\n";
    }

    std::string NextLine(const Store& store)
    {
        return "next\t" + std::to_string(store.m_NextIdentifier) + "\n";
    }

    // The search starts behind a leading slash, and each later slash ends one folder: "/a/b/file"
    // makes "/a", then "/a/b". Results of mkdir are ignored, as it fails for folders that are
    // there already.
    void MakeFolders(const Store& store)
    {
        // The folders up to the file; existing ones stay as they are.
        for (size_t slash = store.m_File.find('/', 1); slash != std::string::npos; slash = store.m_File.find('/', slash + 1))
            mkdir(store.m_File.substr(0, slash).c_str(), 0755);
    }

    void SaveLocked(Store& store);

    // Appends the lines of one change (lines of them).
    void AppendLocked(Store& store, const std::string& text, uint64_t lines)
    {
        // With 3 unfinished records and 2 purchases the limit is 2 * 5 + 64 = 74 lines. Past it
        // the whole file is written anew from memory and text is dropped, so callers must have
        // changed the lists before they call this.
        if (store.m_FileLines + lines > 2 * (store.m_Unfinished.size() + store.m_Purchases.size()) + 64)
        {
            SaveLocked(store);
            return;
        }
        MakeFolders(store);
        FILE* file = fopen(store.m_File.c_str(), "ab");
        if (!file || fwrite(text.data(), 1, text.size(), file) != text.size())
            fprintf(stderr, "StoreKit: cannot write %s: %s\n", store.m_File.c_str(), strerror(errno));
        if (file)
            fclose(file);
        store.m_FileLines += lines;
    }

    void SaveLocked(Store& store)
    {
        MakeFolders(store);
        // Written beside the real file and then renamed over it, so the old content stays in place
        // until the new one is complete. When opening or writing fails, the old file is kept.
        std::string temp = store.m_File + ".tmp";
        FILE* file = fopen(temp.c_str(), "wb");
        if (!file)
        {
            fprintf(stderr, "StoreKit: cannot write %s: %s\n", temp.c_str(), strerror(errno));
            return;
        }
        std::string text = NextLine(store);
        for (const Record& r : store.m_Unfinished)
            text += RecordLine("unfinished", r);
        for (const Record& r : store.m_Purchases)
            text += RecordLine("purchase", r);
        bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
        // fclose stands first so that the file is closed even after a short write. Its result
        // counts as well, because buffered data may be written only then.
        ok = fclose(file) == 0 && ok;
        // One "next" line plus one line per record, matching the text built above.
        store.m_FileLines = 1 + store.m_Unfinished.size() + store.m_Purchases.size();
        if (!ok || rename(temp.c_str(), store.m_File.c_str()) != 0)
            fprintf(stderr, "StoreKit: cannot write %s: %s\n", store.m_File.c_str(), strerror(errno));
    }

    // Empty fields are kept, and n tabs give n + 1 fields. Even an empty line gives one field, so
    // LoadLocked can look at f[0] without a check.
    std::vector<std::string> SplitTabs(const std::string& line)
    {
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start))
        {
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        fields.push_back(line.substr(start));
        return fields;
    }

    bool ParseRecord(const std::vector<std::string>& f, Record* r, uint64_t* serial)
    {
        // Ten fields is the form without a record number, eleven the one with it. The number sits
        // just before the product, so fields 0 to 8 have the same place in both and the product is
        // the last one either way. A serial of 0 tells the caller that the line had none.
        if ((f.size() != 10 && f.size() != 11) || f.back().empty())
            return false;
        *serial = f.size() == 11 ? strtoull(f[9].c_str(), 0, 10) : 0;
        int state = atoi(f[1].c_str());
        // Checked before the cast, so that a damaged line cannot bring in a state outside the
        // enum.
        if (state < SKPaymentTransactionStatePurchasing || state > SKPaymentTransactionStateDeferred)
            return false;
        r->m_State = (SKPaymentTransactionState)state;
        r->m_TransactionIdentifier = f[2];
        r->m_Date = atof(f[3].c_str());
        long long code = atoll(f[4].c_str());
        // Reverses RecordLine: -1 reads as no error, 0 and above as an error with that code.
        r->m_HasError = code >= 0;
        r->m_Error = SKError{code, f[5]};
        r->m_HasOriginal = !f[6].empty();
        r->m_OriginalIdentifier = f[6];
        r->m_OriginalDate = atof(f[7].c_str());
        r->m_Quantity = atoi(f[8].c_str());
        r->m_ProductIdentifier = f.back();
        return true;
    }

    // Drops the record numbered serial; false when there is none.
    bool Drop(std::vector<Record>& records, uint64_t serial)
    {
        for (size_t i = 0; i < records.size(); ++i)
        {
            if (records[i].m_Serial == serial)
            {
                records.erase(records.begin() + i);
                return true;
            }
        }
        return false;
    }

    // Replays the journal from top to bottom. The lines "unfinished" 5, "purchase" 5 and
    // "finished" 5 leave purchase 5 alone, with nothing unfinished. A file that cannot be opened
    // leaves both lists empty; the counters for record numbers and identifiers are not set back.
    void LoadLocked(Store& store)
    {
        store.m_Unfinished.clear();
        store.m_Purchases.clear();
        store.m_FileLines = 0;
        FILE* file = fopen(store.m_File.c_str(), "rb");
        if (!file)
            return;
        char* buffer = 0;
        size_t capacity = 0;
        ssize_t length;
        while ((length = getline(&buffer, &capacity, file)) >= 0)
        {
            std::string line(buffer, (size_t)length);
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            std::vector<std::string> f = SplitTabs(line);
            ++store.m_FileLines;
            Record r;
            uint64_t serial = 0;
            if (f.size() == 2 && f[0] == "next")
                store.m_NextIdentifier = strtoull(f[1].c_str(), 0, 10);
            else if (f.size() == 2 && f[0] == "finished")
                Drop(store.m_Unfinished, strtoull(f[1].c_str(), 0, 10));
            else if ((f[0] == "unfinished" || f[0] == "purchase") && ParseRecord(f, &r, &serial))
            {
                // Numbers of this run follow those of the file.
                if (serial == 0)
                    serial = store.m_NextSerial;
                r.m_Serial = serial;
                // Keeps the counter above each number read: a record 7 read while the counter is
                // at 3 moves it to 8. A new payment then cannot share its number with a loaded
                // record.
                if (serial >= store.m_NextSerial)
                    store.m_NextSerial = serial + 1;
                (f[0] == "purchase" ? store.m_Purchases : store.m_Unfinished).push_back(r);
            }
        }
        free(buffer);
        fclose(file);
        // The same limit as in AppendLocked, applied here so that a file grown long by many
        // finished transactions shrinks on loading.
        if (store.m_FileLines > 2 * (store.m_Unfinished.size() + store.m_Purchases.size()) + 64)
            SaveLocked(store);
    }

    // The caller owns the one reference returned and must release it. An original is owned by the
    // transaction it hangs on, whose destructor releases it.
    SKPaymentTransaction* Snapshot(const Record& r)
    {
        SKPaymentTransaction* t = new SKPaymentTransaction();
        t->m_Serial = r.m_Serial;
        t->m_ProductIdentifier = r.m_ProductIdentifier;
        t->m_Quantity = r.m_Quantity;
        t->m_State = r.m_State;
        t->m_TransactionIdentifier = r.m_TransactionIdentifier;
        // A purchasing transaction has no date yet; it gets one when its outcome is applied.
        t->m_HasDate = r.m_State != SKPaymentTransactionStatePurchasing;
        t->m_Date = r.m_Date;
        t->m_HasError = r.m_HasError;
        t->m_Error = r.m_Error;
        if (r.m_HasOriginal)
        {
            // The original keeps the serial 0 of its constructor. Records are numbered from 1, so
            // passing an original to FinishTransaction finds nothing and changes nothing.
            SKPaymentTransaction* original = new SKPaymentTransaction();
            original->m_ProductIdentifier = r.m_ProductIdentifier;
            original->m_Quantity = r.m_Quantity;
            original->m_State = SKPaymentTransactionStatePurchased;
            original->m_TransactionIdentifier = r.m_OriginalIdentifier;
            original->m_HasDate = true;
            original->m_Date = r.m_OriginalDate;
            t->m_Original = original;
        }
        return t;
    }

    // Gives up the references that Snapshot made. An observer that wants a transaction beyond its
    // callback has to retain it there.
    void Release(std::vector<SKPaymentTransaction*>& transactions)
    {
        for (SKPaymentTransaction* t : transactions)
            t->Release();
        transactions.clear();
    }

    enum Change
    {
        CHANGE_UPDATED,
        CHANGE_REMOVED,
    };

    // On the store's thread: the observers given (null: all) hear of the
    // records.
    void Notify(Change change, const std::vector<Record>& records, SKPaymentTransactionObserver* only)
    {
        Store& store = GetStore();
        // Recursive, since a callback on this thread may itself add or remove observers. Callbacks
        // may also take m_Mutex while this lock is held, so the order is this one first: calling
        // Notify with m_Mutex held could deadlock.
        std::lock_guard<std::recursive_mutex> lock(store.m_ObserverMutex);
        std::vector<SKPaymentTransactionObserver*> observers = store.m_Observers;
        for (SKPaymentTransactionObserver* observer : observers)
        {
            // The pointer is compared, not followed. An observer that was removed before its first
            // delivery ran is no longer in the list and is passed over here.
            if (only && observer != only)
                continue;
            std::vector<SKPaymentTransaction*> transactions;
            // Snapshots are made anew for each observer, so what one of them does to its objects
            // does not show in another's.
            for (const Record& r : records)
                transactions.push_back(Snapshot(r));
            if (change == CHANGE_UPDATED)
                observer->PaymentQueueUpdatedTransactions(SKPaymentQueue::DefaultQueue(), transactions);
            else
                observer->PaymentQueueRemovedTransactions(SKPaymentQueue::DefaultQueue(), transactions);
            Release(transactions);
        }
    }

    std::string NextIdentifierLocked(Store& store)
    {
        return std::to_string(store.m_NextIdentifier++);
    }

    // A product set for the store or one given an outcome.
    bool KnowsProductLocked(const Store& store, const std::string& product_identifier)
    {
        for (const SKProduct& product : store.m_Products)
            if (product.m_ProductIdentifier == product_identifier)
                return true;
        // Setting an outcome is enough for a product to be sold, even when it is not among the
        // store's products.
        return store.m_Outcomes.count(product_identifier) != 0;
    }

    // Applies the product's outcome to a purchasing record.
    void Resolve(Record* r, SKStandinOutcome outcome, Store& store)
    {
        r->m_Date = Now();
        switch (outcome)
        {
            case SK_OUTCOME_CANCELLED:
                r->m_State = SKPaymentTransactionStateFailed;
                r->m_HasError = true;
                r->m_Error = SKError{SKErrorPaymentCancelled, "Payment cancelled."};
                break;
            case SK_OUTCOME_FAILED:
                r->m_State = SKPaymentTransactionStateFailed;
                r->m_HasError = true;
                r->m_Error = SKError{SKErrorPaymentNotAllowed, "Payments are not allowed on this device."};
                break;
            case SK_OUTCOME_DEFERRED:
                r->m_State = SKPaymentTransactionStateDeferred;
                break;
            // The one branch that draws an identifier, so failed and deferred records keep an
            // empty one. The first purchase of a fresh store gets 1000000000000001 and leaves the
            // counter one higher.
            default:
                r->m_State = SKPaymentTransactionStatePurchased;
                r->m_TransactionIdentifier = NextIdentifierLocked(store);
                break;
        }
    }

    // A purchasing record takes its product's outcome and is kept, in
    // memory and in the file, until it is finished.
    void ResolveAndKeepLocked(Record* r, Store& store)
    {
        auto outcome = store.m_Outcomes.find(r->m_ProductIdentifier);
        Resolve(r, outcome == store.m_Outcomes.end() ? SK_OUTCOME_PURCHASED : outcome->second, store);
        // Failed and deferred records are kept as well as purchased ones: each has to be finished
        // before it stops coming to new observers.
        store.m_Unfinished.push_back(*r);
        std::string text = RecordLine("unfinished", *r);
        uint64_t lines = 1;
        if (r->m_State == SKPaymentTransactionStatePurchased)
        {
            // The same record, number included, goes into the purchases. The change then makes
            // three lines: unfinished, purchase, and the "next" line for the identifier used.
            store.m_Purchases.push_back(*r);
            text += RecordLine("purchase", *r) + NextLine(store);
            lines += 2;
        }
        AppendLocked(store, text, lines);
    }

    // A payment for a product the store does not sell fails and is not
    // kept, so what the store holds stays bounded by what it sells.
    void Refuse(Record* r)
    {
        r->m_Date = Now();
        r->m_State = SKPaymentTransactionStateFailed;
        r->m_HasError = true;
        r->m_Error = SKError{SKErrorStoreProductNotAvailable, "The product is not available in this store."};
    }
}

SKPaymentTransaction::SKPaymentTransaction()
: m_Quantity(1), m_State(SKPaymentTransactionStatePurchasing), m_HasDate(false), m_Date(0), m_HasError(false),
  m_Error{0, ""}, m_Original(0), m_Serial(0)
{
}

SKPaymentTransaction::~SKPaymentTransaction()
{
    if (m_Original)
        m_Original->Release();
}

void SKProductsRequest::Start()
{
    Store& store = GetStore();
    // Paired with the Release at the end of the task. It keeps the request alive for the lambda
    // even if the caller gives up its reference right after Start.
    Retain();
    store.m_Queue.Post([this, &store]() {
        SKProductsResponse response;
        std::string failure;
        {
            // The answer is put together under the lock and delivered after it, so a delegate can
            // call store functions from its callbacks. Products and failure are those set when the
            // task runs, not those at the time of Start.
            std::lock_guard<std::mutex> lock(store.m_Mutex);
            failure = store.m_ProductsFailure;
            // A set holds each identifier once and is walked in sorted order, so both lists of the
            // response come out sorted by identifier.
            for (const std::string& id : m_Identifiers)
            {
                bool found = false;
                for (const SKProduct& product : store.m_Products)
                {
                    if (product.m_ProductIdentifier == id)
                    {
                        response.m_Products.push_back(product);
                        found = true;
                        break;
                    }
                }
                if (!found)
                    response.m_InvalidProductIdentifiers.push_back(id);
            }
        }
        if (m_Delegate)
        {
            if (!failure.empty())
            {
                m_Delegate->RequestDidFailWithError(this, SKError{SKErrorUnknown, failure});
            }
            else
            {
                m_Delegate->ProductsRequestDidReceiveResponse(this, response);
                m_Delegate->RequestDidFinish(this);
            }
        }
        // This may drop the last reference and delete the request, so it has to stay the last use
        // of it in the task.
        Release();
    });
}

SKPaymentQueue* SKPaymentQueue::DefaultQueue()
{
    static SKPaymentQueue* queue = new SKPaymentQueue();
    return queue;
}

void SKPaymentQueue::AddTransactionObserver(SKPaymentTransactionObserver* observer)
{
    Store& store = GetStore();
    {
        std::lock_guard<std::recursive_mutex> lock(store.m_ObserverMutex);
        store.m_Observers.push_back(observer);
    }
    // What is unfinished now; later changes reach the observer as updates.
    std::vector<uint64_t> serials;
    {
        std::lock_guard<std::mutex> lock(store.m_Mutex);
        for (const Record& r : store.m_Unfinished)
            serials.push_back(r.m_Serial);
    }
    store.m_Queue.Post([observer, serials, &store]() {
        std::vector<Record> unfinished;
        {
            std::lock_guard<std::mutex> lock(store.m_Mutex);
            // Takes records that were unfinished at the call and still are. If 4 and 5 were
            // waiting, 4 is finished and 6 is bought before this runs, the observer gets 5 here
            // and 6 through that payment's own update.
            for (const Record& r : store.m_Unfinished)
                if (std::find(serials.begin(), serials.end(), r.m_Serial) != serials.end())
                    unfinished.push_back(r);
        }
        if (!unfinished.empty())
            Notify(CHANGE_UPDATED, unfinished, observer);
    });
}

void SKPaymentQueue::RemoveTransactionObserver(SKPaymentTransactionObserver* observer)
{
    Store& store = GetStore();
    std::lock_guard<std::recursive_mutex> lock(store.m_ObserverMutex);
    std::vector<SKPaymentTransactionObserver*>& observers = store.m_Observers;
    for (size_t i = 0; i < observers.size(); ++i)
    {
        // One entry goes per call, so an observer added twice needs removing twice. An observer
        // that is not in the list is ignored.
        if (observers[i] == observer)
        {
            observers.erase(observers.begin() + i);
            break;
        }
    }
}

void SKPaymentQueue::AddPayment(const std::string& product_identifier, int32_t quantity)
{
    Store& store = GetStore();
    // The parentheses zero the plain fields, which Record does not initialise itself.
    Record r = Record();
    r.m_ProductIdentifier = product_identifier;
    r.m_Quantity = quantity;
    r.m_State = SKPaymentTransactionStatePurchasing;
    r.m_Error = SKError{0, ""};
    {
        std::lock_guard<std::mutex> lock(store.m_Mutex);
        // Drawn once per payment, so the purchasing update and the outcome that follows carry the
        // same serial and an observer can match the two snapshots.
        r.m_Serial = store.m_NextSerial++;
    }
    store.m_Queue.Post([r, &store]() mutable {
        // The purchasing state is told to observers but not stored. Transactions does not list it,
        // and FinishTransaction finds no record for it.
        Notify(CHANGE_UPDATED, {r}, 0);
        uint32_t delay = 0;
        {
            std::lock_guard<std::mutex> lock(store.m_Mutex);
            delay = store.m_PaymentDelayMs;
        }
        // Sleeps on the store's thread without m_Mutex. Later tasks wait their turn behind it,
        // while calls such as SKStandinSetOutcome go through and still affect this payment.
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        {
            std::lock_guard<std::mutex> lock(store.m_Mutex);
            if (KnowsProductLocked(store, r.m_ProductIdentifier))
                ResolveAndKeepLocked(&r, store);
            else
                Refuse(&r);
        }
        Notify(CHANGE_UPDATED, {r}, 0);
    });
}

void SKPaymentQueue::FinishTransaction(SKPaymentTransaction* transaction)
{
    if (!transaction)
        return;
    Store& store = GetStore();
    Record removed;
    {
        std::lock_guard<std::mutex> lock(store.m_Mutex);
        std::vector<Record>& unfinished = store.m_Unfinished;
        size_t i = 0;
        // Looks up by serial because the caller holds a snapshot, not the record itself.
        while (i < unfinished.size() && unfinished[i].m_Serial != transaction->m_Serial)
            ++i;
        // Reached for a purchasing or refused payment, for an original, and for a transaction
        // finished before. None of these is counted, written or reported.
        if (i == unfinished.size())
            return;
        removed = unfinished[i];
        unfinished.erase(unfinished.begin() + i);
        ++store.m_Finished;
        AppendLocked(store, GoneLine("finished", removed), 1);
    }
    // Posted, not called directly, so observers hear of the removal on the store's thread. When a
    // callback finishes a transaction, the removal comes after that callback has returned.
    store.m_Queue.Post([removed]() { Notify(CHANGE_REMOVED, {removed}, 0); });
}

void SKPaymentQueue::RestoreCompletedTransactions()
{
    Store& store = GetStore();
    store.m_Queue.Post(
        [&store]()
        {
            std::vector<Record> restored, replaced;
            {
                std::lock_guard<std::mutex> lock(store.m_Mutex);
                std::string text;
                uint64_t lines = 0;
                for (const Record& purchase : store.m_Purchases)
                {
                    // The purchase's restore not finished yet gives way to this one.
                    std::vector<Record>& unfinished = store.m_Unfinished;
                    for (size_t i = 0; i < unfinished.size(); ++i)
                    {
                        // Matches an earlier restore of this same purchase; the purchase's own
                        // unfinished transaction has another state and stays. Since each restore
                        // replaces the one before, there is at most one to find.
                        if (unfinished[i].m_State == SKPaymentTransactionStateRestored && unfinished[i].m_HasOriginal &&
                            unfinished[i].m_OriginalIdentifier == purchase.m_TransactionIdentifier)
                        {
                            text += GoneLine("finished", unfinished[i]);
                            ++lines;
                            replaced.push_back(unfinished[i]);
                            unfinished.erase(unfinished.begin() + i);
                            break;
                        }
                    }
                    // Purchase 1000000000000001 with record number 1 comes back as record 2,
                    // identifier 1000000000000002, original 1000000000000001. A second restore
                    // drops record 2 and adds record 3 with identifier 1000000000000003.
                    Record r = purchase;
                    r.m_Serial = store.m_NextSerial++;
                    r.m_State = SKPaymentTransactionStateRestored;
                    r.m_TransactionIdentifier = NextIdentifierLocked(store);
                    r.m_Date = Now();
                    r.m_HasOriginal = true;
                    r.m_OriginalIdentifier = purchase.m_TransactionIdentifier;
                    r.m_OriginalDate = purchase.m_Date;
                    store.m_Unfinished.push_back(r);
                    restored.push_back(r);
                    text += RecordLine("unfinished", r);
                    ++lines;
                }
                // Without purchases nothing is written and no observer is called. A second restore
                // of one purchase writes three lines: finished, unfinished and next.
                if (lines)
                    AppendLocked(store, text + NextLine(store), lines + 1);
            }
            // Removals are told first, so observers can let go of the old restored transaction
            // before its successor arrives.
            if (!replaced.empty())
                Notify(CHANGE_REMOVED, replaced, 0);
            if (!restored.empty())
                Notify(CHANGE_UPDATED, restored, 0);
        });
}

// Fresh snapshots, each with a reference that the caller must release. They do not change when the
// store's records do.
std::vector<SKPaymentTransaction*> SKPaymentQueue::Transactions()
{
    Store& store = GetStore();
    std::lock_guard<std::mutex> lock(store.m_Mutex);
    std::vector<SKPaymentTransaction*> transactions;
    for (const Record& r : store.m_Unfinished)
        transactions.push_back(Snapshot(r));
    return transactions;
}

bool SKPaymentQueue::Storefront(SKStorefront* storefront)
{
    Store& store = GetStore();
    std::lock_guard<std::mutex> lock(store.m_Mutex);
    // Written even when the answer is false; the country code is then the empty string.
    storefront->m_CountryCode = store.m_Storefront;
    return !store.m_Storefront.empty();
}

void SKStoreReviewControllerRequestReview()
{
    Store& store = GetStore();
    std::lock_guard<std::mutex> lock(store.m_Mutex);
    ++store.m_ReviewRequests;
}

void SKAdNetworkRegisterAppForAdNetworkAttribution()
{
    Store& store = GetStore();
    std::lock_guard<std::mutex> lock(store.m_Mutex);
    ++store.m_AdNetworkRegistrations;
}

void SKStandinSetProducts(const std::vector<SKProduct>& products)
{
    Store& store = GetStore();
    std::lock_guard<std::mutex> lock(store.m_Mutex);
    store.m_Products = products;
}

void SKStandinSetProductsFailure(const std::string& failure)
{
    Store& store = GetStore();
    std::lock_guard<std::mutex> lock(store.m_Mutex);
    store.m_ProductsFailure = failure;
}

void SKStandinSetOutcome(const std::string& product_identifier, SKStandinOutcome outcome)
{
    Store& store = GetStore();
    std::lock_guard<std::mutex> lock(store.m_Mutex);
    // Read when a payment is resolved, so it also applies to payments already queued. It makes the
    // product known to the store as well.
    store.m_Outcomes[product_identifier] = outcome;
}

void SKStandinSetPaymentDelay(uint32_t milliseconds)
{
    Store& store = GetStore();
    std::lock_guard<std::mutex> lock(store.m_Mutex);
    store.m_PaymentDelayMs = milliseconds;
}

void SKStandinSetStorefront(const std::string& country_code)
{
    Store& store = GetStore();
    std::lock_guard<std::mutex> lock(store.m_Mutex);
    store.m_Storefront = country_code;
}

void SKStandinSetTransactionsFile(const std::string& path)
{
    Store& store = GetStore();
    std::lock_guard<std::mutex> lock(store.m_Mutex);
    store.m_File = path;
    // Replaces the unfinished records and purchases with those of the new file. Products,
    // outcomes, observers and the finished count stay as they are.
    LoadLocked(store);
}

void SKStandinReset()
{
    Store& store = GetStore();
    std::lock_guard<std::mutex> lock(store.m_Mutex);
    // Empties the lists and the finished count, then writes a file with just its "next" line.
    // Record numbers and identifiers carry on, so a transaction kept from before does not match a
    // new record. Products, outcomes, observers and the other counters are left alone.
    store.m_Unfinished.clear();
    store.m_Purchases.clear();
    store.m_Finished = 0;
    SaveLocked(store);
}

void SKStandinWaitIdle()
{
    // Waits without holding m_Mutex, which the tasks need in order to finish.
    GetStore().m_Queue.WaitIdle();
}

uint32_t SKStandinReviewRequests()
{
    Store& store = GetStore();
    std::lock_guard<std::mutex> lock(store.m_Mutex);
    return store.m_ReviewRequests;
}

uint32_t SKStandinAdNetworkRegistrations()
{
    Store& store = GetStore();
    std::lock_guard<std::mutex> lock(store.m_Mutex);
    return store.m_AdNetworkRegistrations;
}

uint32_t SKStandinFinishedCount()
{
    Store& store = GetStore();
    std::lock_guard<std::mutex> lock(store.m_Mutex);
    return store.m_Finished;
}
