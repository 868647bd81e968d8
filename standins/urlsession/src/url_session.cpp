// The shared URL session: data tasks over the engine's HTTP client.

#include "urlsession/urlsession.h"

#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "dlib/dmtime.h"
#include "dlib/http_client.h"
#include "dlib/socket.h"
#include "dlib/uri.h"

namespace
{
    // Callback threads: one per task in flight, at most this many; further
    // tasks wait for a thread.
    const uint32_t MAX_CALLBACK_THREADS = 32;

    // Guards the injector, which tests replace while callback threads may be reading it.
    std::mutex           g_InjectorMutex;
    NSURLSessionInjector g_Injector;

    NSError MakeError(int64_t code, const std::string& description)
    {
        NSError error = {code, "NSURLErrorDomain", description};
        return error;
    }

    // One HTTP exchange over the engine's client.
    struct Exchange
    {
        const NSMutableURLRequest* m_Request;
        NSURLSessionDataTask*      m_Task;
        NSHTTPURLResponse          m_Response;
        std::vector<uint8_t>       m_Body;
        bool                       m_HaveStatus;
    };

    // Runs once per header line; user_data is the exchange on the stack of Perform. Repeated names
    // stay separate entries, so several Set-Cookie fields all survive.
    void OnHeader(dmHttpClient::HResponse, void* user_data, int status_code, const char* key, const char* value)
    {
        Exchange* x = (Exchange*)user_data;
        x->m_HaveStatus = true;
        x->m_Response.m_StatusCode = status_code;
        x->m_Response.m_HeaderFields.push_back(std::make_pair(std::string(key), std::string(value)));
    }

    // Called for each piece of the body. The status is recorded here as well, so a response counts
    // as seen even if no header callback came before it.
    void OnContent(dmHttpClient::HResponse, void* user_data, int status_code, const void* data, uint32_t size,
                   int32_t, uint32_t, uint32_t, uint32_t, const char*)
    {
        Exchange* x = (Exchange*)user_data;
        x->m_HaveStatus = true;
        x->m_Response.m_StatusCode = status_code;
        // Bytes of a cancelled task are not kept.
        if (size && x->m_Task->GetState() == NSURLSessionDataTask::STATE_RUNNING)
            x->m_Body.insert(x->m_Body.end(), (const uint8_t*)data, (const uint8_t*)data + size);
    }

    // The first header that cannot be written ends the loop, and its result goes back to the
    // client.
    dmHttpClient::Result OnWriteHeaders(dmHttpClient::HResponse response, void* user_data)
    {
        Exchange* x = (Exchange*)user_data;
        for (const auto& field : x->m_Request->AllHTTPHeaderFields())
        {
            dmHttpClient::Result r = dmHttpClient::WriteHeader(response, field.first.c_str(), field.second.c_str());
            if (r != dmHttpClient::RESULT_OK)
                return r;
        }
        return dmHttpClient::RESULT_OK;
    }

    // The error of a failed exchange, told by the client's results.
    NSError FailureOf(dmHttpClient::Result result, dmSocket::Result socket_result, bool timed_out)
    {
        // Checked first because running out of time can also show up as a socket error, which
        // would otherwise be reported as a lost connection.
        if (timed_out)
            return MakeError(NSURLErrorTimedOut, "The request timed out.");
        if (result == dmHttpClient::RESULT_HANDSHAKE_FAILED)
            return MakeError(NSURLErrorSecureConnectionFailed, "An SSL error has occurred and a secure connection to the server cannot be made.");
        // Has to precede the general socket error test, or a refused connection would be reported
        // as a lost one.
        if (socket_result == dmSocket::RESULT_CONNREFUSED)
            return MakeError(NSURLErrorCannotConnectToHost, "Could not connect to the server.");
        if (result == dmHttpClient::RESULT_SOCKET_ERROR || result == dmHttpClient::RESULT_UNEXPECTED_EOF ||
            result == dmHttpClient::RESULT_PARTIAL_CONTENT)
            return MakeError(NSURLErrorNetworkConnectionLost, "The network connection was lost.");
        return MakeError(NSURLErrorBadServerResponse, std::string("The server response could not be read: ") +
                                                          dmHttpClient::ResultToString(result));
    }

    // Runs the whole exchange on the calling thread and blocks until it ends. On return either
    // have_response is true and body and response are filled, or it is false and error is set.
    void Perform(NSURLSessionDataTask* task, const NSMutableURLRequest& request, std::vector<uint8_t>* body,
                 NSHTTPURLResponse* response, bool* have_response, NSError* error)
    {
        *have_response = false;
        dmURI::Parts uri;
        // A URL may parse and still have no host, so that is tested separately.
        if (dmURI::Parse(request.URL().c_str(), &uri) != dmURI::RESULT_OK || !uri.m_Hostname[0])
        {
            *error = MakeError(NSURLErrorBadURL, "unsupported URL");
            return;
        }
        if (strcmp(uri.m_Scheme, "http") != 0 && strcmp(uri.m_Scheme, "https") != 0)
        {
            *error = MakeError(NSURLErrorUnsupportedURL, "unsupported URL");
            return;
        }
        // The client's callbacks write to this local through a raw pointer, so the client is
        // deleted before the function returns.
        Exchange x;
        x.m_Request = &request;
        x.m_Task = task;
        x.m_Response.m_URL = request.URL();
        x.m_Response.m_StatusCode = 0;
        x.m_HaveStatus = false;

        dmHttpClient::NewParams params;
        dmHttpClient::SetDefaultParams(&params);
        params.m_Userdata = &x;
        params.m_HttpHeader = OnHeader;
        params.m_HttpContent = OnContent;
        params.m_HttpWriteHeaders = OnWriteHeaders;
        params.m_MaxGetRetries = 1;
        double timeout = request.TimeoutInterval();
        // Seconds become microseconds, capped to fit 32 bits: 60 gives 60000000, while 5000 would
        // be 5e9 and is cut to 4e9. Zero or a negative interval gives 0, which also switches off
        // the elapsed-time checks below.
        params.m_RequestTimeout = timeout > 0 ? (uint32_t)(timeout * 1e6 < 4e9 ? timeout * 1e6 : 4e9) : 0;

        // Taken before the client is created, so time spent there counts towards the timeout.
        uint64_t start = dmTime::GetMonotonicTime();
        int cancel = 0;
        dmHttpClient::HClient client = dmHttpClient::New(&params, &uri, &cancel);
        bool timed_out = params.m_RequestTimeout && dmTime::GetMonotonicTime() - start >= params.m_RequestTimeout;
        // No client means either that time ran out or that the host was not found; in the first
        // case FailureOf looks at the flag before the two results, so their values are irrelevant.
        if (!client)
        {
            *error = timed_out ? FailureOf(dmHttpClient::RESULT_SOCKET_ERROR, dmSocket::RESULT_OK, true)
                               : MakeError(NSURLErrorCannotFindHost, "A server with the specified hostname could not be found.");
            return;
        }
        dmHttpClient::SetOptionInt(client, dmHttpClient::OPTION_REQUEST_IGNORE_CACHE, 1);
        const char* path = uri.m_Path[0] ? uri.m_Path : "/";
        dmHttpClient::Result result = dmHttpClient::Request(client, request.HTTPMethod().c_str(), path);
        // Must be read before Delete, as it belongs to the client.
        dmSocket::Result socket_result = dmHttpClient::GetLastSocketResult(client);
        dmHttpClient::Delete(client);
        timed_out = params.m_RequestTimeout && dmTime::GetMonotonicTime() - start >= params.m_RequestTimeout;

        // A status such as 404 still counts as an answer. A status followed by a broken transfer
        // does not, so a partial body is never handed out as a response.
        bool answered = x.m_HaveStatus && (result == dmHttpClient::RESULT_OK || result == dmHttpClient::RESULT_NOT_200_OK);
        if (!answered)
        {
            *error = FailureOf(result, socket_result, timed_out);
            return;
        }
        *response = x.m_Response;
        // Swapping moves the body out without copying it.
        body->swap(x.m_Body);
        *have_response = true;
    }
}

// Callback threads ----------------------------------------------------------

struct NSURLSessionWorker
{
    // Guards the queue and both counters; it is not held while a task runs.
    std::mutex                         m_Mutex;
    std::condition_variable            m_Wake;
    std::deque<NSURLSessionDataTask*>  m_Queue; // retained
    uint32_t                           m_Threads = 0;
    uint32_t                           m_Idle = 0;

    static NSURLSessionWorker& Get()
    {
        // Never deleted, because the detached threads may still use it while the process is
        // exiting.
        static NSURLSessionWorker* worker = new NSURLSessionWorker();
        return *worker;
    }

    // The queue takes its own reference, so the caller may release the task straight after Resume;
    // Loop drops that reference after the run.
    void Enqueue(NSURLSessionDataTask* task)
    {
        task->Retain();
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Queue.push_back(task);
        // A thread is started only if none is counted as idle and the limit is not reached. At the
        // limit the notification may find nobody waiting, but a busy thread checks the queue again
        // before it sleeps.
        if (m_Idle == 0 && m_Threads < MAX_CALLBACK_THREADS)
        {
            ++m_Threads;
            std::thread(&NSURLSessionWorker::Loop, this).detach();
        }
        else
            m_Wake.notify_one();
    }

    // Threads never leave this loop, so m_Threads only grows, up to the limit.
    void Loop()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        for (;;)
        {
            // The queue is tested again after each wake-up, since a wake-up may be spurious or
            // another thread may have taken the task.
            while (m_Queue.empty())
            {
                ++m_Idle;
                m_Wake.wait(lock);
                --m_Idle;
            }
            NSURLSessionDataTask* task = m_Queue.front();
            m_Queue.pop_front();
            // Running without the lock lets other threads work and lets a completion resume
            // another task, which needs this same mutex.
            lock.unlock();
            {
                // The inner scope ends the pool after each task, so autoreleased objects do not
                // pile up on a thread that never exits.
                NSAutoreleasePool pool;
                task->Run();
            }
            task->Release();
            lock.lock();
        }
    }
};

// Tasks -------------------------------------------------------------------------

NSURLSessionDataTask::NSURLSessionDataTask(const NSMutableURLRequest& request, const NSURLSessionCompletion& completion)
: m_Request(request), m_Completion(completion), m_State(STATE_SUSPENDED), m_Completed(false)
{
}

// The exchange succeeds only from the suspended state, so a second Resume, or one after Cancel,
// queues nothing.
void NSURLSessionDataTask::Resume()
{
    int expected = STATE_SUSPENDED;
    if (m_State.compare_exchange_strong(expected, STATE_RUNNING))
        NSURLSessionWorker::Get().Enqueue(this);
}

// A running task is already queued or executing, so changing its state is enough and Complete
// reports the cancellation. The exchange under way is not interrupted, so the completion may come
// later. A task already cancelling or completed is left alone.
void NSURLSessionDataTask::Cancel()
{
    int expected = STATE_RUNNING;
    if (!m_State.compare_exchange_strong(expected, STATE_CANCELING))
    {
        // The failed exchange overwrote expected with the actual state, so it has to be set again.
        expected = STATE_SUSPENDED;
        if (!m_State.compare_exchange_strong(expected, STATE_CANCELING))
            return;
        // Never resumed: complete on a callback thread all the same.
        NSURLSessionWorker::Get().Enqueue(this);
    }
}

void NSURLSessionDataTask::Complete(const std::vector<uint8_t>& data, const NSHTTPURLResponse* response, const NSError* error)
{
    // Whoever sets the flag first delivers the completion; any later call returns here.
    if (m_Completed.exchange(true))
        return;
    // A cancel that arrived during the exchange replaces even a good response with the cancelled
    // error.
    if (m_State.load() == STATE_CANCELING)
    {
        NSError cancelled = MakeError(NSURLErrorCancelled, "cancelled");
        m_Completion(std::vector<uint8_t>(), 0, &cancelled);
    }
    else
        m_Completion(data, response, error);
    // Set after the callback returns, so a completion that asks for the task's state does not yet
    // see it as completed.
    m_State = STATE_COMPLETED;
    // Dropping the function frees what it captured, even while someone still holds the task; a
    // completion that captured its own task would otherwise keep it alive.
    m_Completion = NSURLSessionCompletion();
}

void NSURLSessionDataTask::Run()
{
    std::vector<uint8_t> body;
    // Cancelled before a thread picked it up: neither injector nor network is used, and Complete
    // supplies the error itself.
    if (m_State.load() == STATE_CANCELING)
    {
        Complete(body, 0, 0);
        return;
    }
    // All zero means no injection, so an injector that leaves it untouched lets the request go out
    // normally.
    NSURLSessionInjection injection = {0, 0, 0};
    {
        // Held during the injector call too, so injector calls run one at a time and an injector
        // must not set a new injector itself.
        std::lock_guard<std::mutex> lock(g_InjectorMutex);
        if (g_Injector)
            g_Injector(m_Request, &injection);
    }
    // Waits outside the lock, so one delayed request does not hold up the others; 250 ms becomes
    // 250000 microseconds.
    if (injection.m_DelayMs)
        usleep(injection.m_DelayMs * 1000u);
    // An error takes precedence when the injector sets both an error code and a status.
    if (injection.m_ErrorCode)
    {
        NSError error = MakeError(injection.m_ErrorCode, "injected failure");
        Complete(body, 0, &error);
        return;
    }
    if (injection.m_Status > 0)
    {
        NSHTTPURLResponse response = {m_Request.URL(), injection.m_Status, NSHTTPHeaderFields()};
        Complete(body, &response, 0);
        return;
    }
    NSHTTPURLResponse response;
    bool have_response = false;
    NSError error = {0, "", ""};
    Perform(this, m_Request, &body, &response, &have_response, &error);
    // Passes either the response or the error, with null for the other, which is how the
    // completion tells the outcomes apart.
    Complete(body, have_response ? &response : 0, have_response ? 0 : &error);
}

NSURLSession* NSURLSession::SharedSession()
{
    // Initialised once even if several threads ask first, and never deleted.
    static NSURLSession* session = new NSURLSession();
    return session;
}

NSURLSessionDataTask* NSURLSession::DataTaskWithRequest(const NSMutableURLRequest& request, const NSURLSessionCompletion& completion)
{
    return new NSURLSessionDataTask(request, completion);
}

void NSURLSessionStandinSetInjector(const NSURLSessionInjector& injector)
{
    // Waits for an injector call in progress, so once this returns the previous injector is no
    // longer running.
    std::lock_guard<std::mutex> lock(g_InjectorMutex);
    g_Injector = injector;
}
