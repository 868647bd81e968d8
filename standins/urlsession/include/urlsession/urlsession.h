#ifndef URLSESSION_URLSESSION_H
#define URLSESSION_URLSESSION_H

// URL requests, HTTP responses, cookies and the shared URL session: data
// tasks run on the session's callback threads over the engine's HTTP client
// (keep-alive pool, TLS with chain and host verification) and end in one
// completion call on such a thread. Tests inject a status, a delay or a
// failure per request.

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/foundation.h"

// Error codes of the URL loading domain used here.
enum NSURLErrorCode : int64_t
{
    NSURLErrorUnknown                 = -1,
    NSURLErrorCancelled               = -999,
    NSURLErrorBadURL                  = -1000,
    NSURLErrorTimedOut                = -1001,
    NSURLErrorUnsupportedURL          = -1002,
    NSURLErrorCannotFindHost          = -1003,
    NSURLErrorCannotConnectToHost     = -1004,
    NSURLErrorNetworkConnectionLost   = -1005,
    NSURLErrorBadServerResponse       = -1011,
    NSURLErrorSecureConnectionFailed  = -1200,
};

struct NSError
{
    int64_t     m_Code;
    std::string m_Domain;      // "NSURLErrorDomain"
    std::string m_Description; // the localized description
};

typedef std::vector<std::pair<std::string, std::string> > NSHTTPHeaderFields;

// The value of the named field (case-insensitive name), or null.
const std::string* NSHTTPHeaderFieldValue(const NSHTTPHeaderFields& fields, const char* name);

class NSMutableURLRequest
{
public:
    explicit NSMutableURLRequest(const std::string& url) : m_URL(url), m_Method("GET"), m_TimeoutInterval(60.0) {}

    const std::string& URL() const { return m_URL; }
    const std::string& HTTPMethod() const { return m_Method; }
    void SetHTTPMethod(const std::string& method) { m_Method = method; }
    double TimeoutInterval() const { return m_TimeoutInterval; }
    void SetTimeoutInterval(double seconds) { m_TimeoutInterval = seconds; }

    const NSHTTPHeaderFields& AllHTTPHeaderFields() const { return m_Fields; }
    // Replaces every field of the request.
    void SetAllHTTPHeaderFields(const NSHTTPHeaderFields& fields) { m_Fields = fields; }
    // Replaces the field's value (adds it when absent).
    void SetValueForHTTPHeaderField(const std::string& value, const std::string& name);
    // A field already present gets ", " and the value appended.
    void AddValueForHTTPHeaderField(const std::string& value, const std::string& name);
    const std::string* ValueForHTTPHeaderField(const char* name) const { return NSHTTPHeaderFieldValue(m_Fields, name); }

private:
    std::string        m_URL;
    std::string        m_Method;
    double             m_TimeoutInterval;
    NSHTTPHeaderFields m_Fields;
};

struct NSHTTPURLResponse
{
    std::string        m_URL;
    int32_t            m_StatusCode;
    NSHTTPHeaderFields m_HeaderFields;

    const std::string* ValueForHTTPHeaderField(const char* name) const { return NSHTTPHeaderFieldValue(m_HeaderFields, name); }
};

struct NSHTTPCookie
{
    std::string m_Name;
    std::string m_Value;
    std::string m_Domain;
    std::string m_Path;

    // The cookies the "Set-Cookie" fields set for the URL (attributes
    // other than Domain and Path are read past).
    static std::vector<NSHTTPCookie> CookiesWithResponseHeaderFields(const NSHTTPHeaderFields& fields, const std::string& url);
    // {"Cookie": "a=1; b=2"}, or nothing for no cookies.
    static NSHTTPHeaderFields RequestHeaderFieldsWithCookies(const std::vector<NSHTTPCookie>& cookies);
};

// Called on a callback thread once per task: the body (empty for HEAD), the
// response (null without one) and the error (null on success; a response
// with any status is a success at this level).
typedef std::function<void(const std::vector<uint8_t>& data, const NSHTTPURLResponse* response, const NSError* error)>
    NSURLSessionCompletion;

class NSURLSessionDataTask : public NSObject
{
public:
    enum State
    {
        STATE_SUSPENDED,
        STATE_RUNNING,
        STATE_CANCELING,
        STATE_COMPLETED,
    };

    // Queues the task on the session's callback threads (once).
    void Resume();
    // The completion runs (once, on a callback thread) with
    // NSURLErrorCancelled; bytes still arriving for the task are dropped.
    void Cancel();
    State GetState() const { return (State)m_State.load(); }
    const NSMutableURLRequest& OriginalRequest() const { return m_Request; }

private:
    friend class NSURLSession;
    friend struct NSURLSessionWorker;
    NSURLSessionDataTask(const NSMutableURLRequest& request, const NSURLSessionCompletion& completion);
    void Run();
    void Complete(const std::vector<uint8_t>& data, const NSHTTPURLResponse* response, const NSError* error);

    NSMutableURLRequest    m_Request;
    NSURLSessionCompletion m_Completion;
    std::atomic<int>       m_State;
    std::atomic<bool>      m_Completed;
};

class NSURLSession
{
public:
    static NSURLSession* SharedSession();
    // A new suspended task; the caller owns the returned reference.
    NSURLSessionDataTask* DataTaskWithRequest(const NSMutableURLRequest& request, const NSURLSessionCompletion& completion);
};

// What a test makes of one request before it is sent.
struct NSURLSessionInjection
{
    uint32_t m_DelayMs;      // wait before sending (or before answering)
    int32_t  m_Status;       // > 0: answer with this status and no body, without the network
    int64_t  m_ErrorCode;    // != 0: fail with this error code, without the network
};

// Called on the callback thread for each request before it is sent; fills
// the injection (zeroed beforehand). Null removes the injector.
typedef std::function<void(const NSMutableURLRequest& request, NSURLSessionInjection* injection)> NSURLSessionInjector;
void NSURLSessionStandinSetInjector(const NSURLSessionInjector& injector);

#endif
