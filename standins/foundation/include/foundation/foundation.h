#ifndef FOUNDATION_FOUNDATION_H
#define FOUNDATION_FOUNDATION_H

// The small object runtime the platform objects are built on: reference
// counted objects, selectors, message sending with forwarding, an
// autorelease pool, UTF-16 strings, the main bundle, thread queries, the
// notification centre, number texts, task queues and the main run loop's
// queue and timers. Everything here may be used from any thread unless said.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdint.h>
#include <string>
#include <thread>
#include <vector>

// A selector is its name ("application:didFinishLaunchingWithOptions:");
// two selectors are equal when their names are.
typedef const char* SEL;
bool sel_isEqual(SEL a, SEL b);

class NSObject;
struct NSInvocation;

// A method implementation: reads its arguments from the invocation and
// writes its result there.
typedef void (*IMP)(NSObject* self, NSInvocation* invocation);

struct NSMethodSignature
{
    // self, the selector and one argument per ':' of the selector name.
    uint32_t m_NumberOfArguments;
};

// One message: selector, target, up to six word-sized arguments and the
// word-sized result (BOOL results are 0 or 1).
struct NSInvocation
{
    static const uint32_t MAX_ARGUMENTS = 6;

    SEL       m_Selector;
    NSObject* m_Target;
    intptr_t  m_Arguments[MAX_ARGUMENTS];
    uint32_t  m_ArgumentCount;
    intptr_t  m_ReturnValue;

    // Sends the message to the target (objc_msgSend) and stores the result.
    void Invoke();
    void InvokeWithTarget(NSObject* target);

    template <typename T> T Argument(uint32_t index) const { return (T)m_Arguments[index]; }
};

NSInvocation NSInvocationMake(SEL selector, NSObject* target);
NSInvocation NSInvocationMake(SEL selector, NSObject* target, intptr_t a0);
NSInvocation NSInvocationMake(SEL selector, NSObject* target, intptr_t a0, intptr_t a1);
NSInvocation NSInvocationMake(SEL selector, NSObject* target, intptr_t a0, intptr_t a1, intptr_t a2);

// Sends the invocation to its target: the target class's own method when it
// has one, otherwise forwarding (method signature, then ForwardInvocation);
// a target without a signature for the selector is a fatal
// unrecognised-selector failure. A null target answers 0.
intptr_t objc_msgSend(NSInvocation* invocation);

// Convenience forms that build the invocation.
intptr_t objc_send(NSObject* target, SEL selector);
intptr_t objc_send(NSObject* target, SEL selector, intptr_t a0);
intptr_t objc_send(NSObject* target, SEL selector, intptr_t a0, intptr_t a1);
intptr_t objc_send(NSObject* target, SEL selector, intptr_t a0, intptr_t a1, intptr_t a2);

class NSObject
{
public:
    NSObject();
    virtual ~NSObject();

    NSObject(const NSObject&) = delete;
    NSObject& operator=(const NSObject&) = delete;

    // Reference counting: a new object holds one reference; the last
    // Release deletes it.
    NSObject* Retain();
    void Release();
    uint32_t RetainCount() const;
    // Hands the caller's reference to the current autorelease pool.
    NSObject* Autorelease();

    // The object's class name (demangled C++ class name).
    std::string ClassName() const;

    // The implementation the object's own class (or a base class) has for
    // the selector, or null. Classes that answer messages override this.
    virtual IMP MethodForSelector(SEL selector) const;
    virtual bool RespondsToSelector(SEL selector) const;
    // Fills the signature and answers true when the object can take the
    // message (itself or by forwarding).
    virtual bool MethodSignatureForSelector(SEL selector, NSMethodSignature* signature) const;
    // Called for messages the class has no method for; the default is the
    // unrecognised-selector failure.
    virtual void ForwardInvocation(NSInvocation* invocation);
    [[noreturn]] void DoesNotRecognizeSelector(SEL selector) const;

private:
    std::atomic<uint32_t> m_RetainCount;
};

// Strong-reference store: retains the new value, releases the old one.
template <typename T>
inline void objc_storeStrong(T** slot, T* value)
{
    if (*slot == value)
        return;
    if (value)
        value->Retain();
    T* old = *slot;
    *slot = value;
    if (old)
        old->Release();
}

// Fills a signature record for a selector name.
NSMethodSignature NSMethodSignatureForSelectorName(SEL selector);

// Objects handed to Autorelease are released when the innermost pool of the
// calling thread ends. The run loop drains one pool per iteration.
class NSAutoreleasePool
{
public:
    NSAutoreleasePool();
    ~NSAutoreleasePool();
    void Drain();

    NSAutoreleasePool(const NSAutoreleasePool&) = delete;
    NSAutoreleasePool& operator=(const NSAutoreleasePool&) = delete;

private:
    size_t m_Mark;
};

struct NSRange
{
    uint32_t location;
    uint32_t length;
};

static const uint32_t NSNotFound = 0xFFFFFFFFu;

inline NSRange NSMakeRange(uint32_t location, uint32_t length)
{
    NSRange range = {location, length};
    return range;
}

// A UTF-16 string value (also used where the platform has a mutable string).
class NSString
{
public:
    NSString() {}
    static NSString FromUTF8(const char* text);
    static NSString FromUnits(const char16_t* units, uint32_t count);

    uint32_t Length() const { return (uint32_t)m_Units.size(); }
    char16_t CharacterAtIndex(uint32_t index) const { return m_Units[index]; }
    const char16_t* Units() const { return m_Units.data(); }

    // Characters of the range, clipped to the string.
    NSString SubstringWithRange(NSRange range) const;
    void SetString(const NSString& other) { m_Units = other.m_Units; }
    void ReplaceCharactersInRange(NSRange range, const NSString& text);
    void AppendString(const NSString& other) { m_Units += other.m_Units; }

    // UTF-8 form: a surrogate pair becomes one 4-byte sequence; a surrogate
    // without its partner is left out.
    std::string UTF8String() const;

    bool IsEqualToString(const NSString& other) const { return m_Units == other.m_Units; }

private:
    std::u16string m_Units;
};

// Appends the UTF-8 form of a code point.
void NSAppendUTF8(std::string* out, uint32_t code_point);
// Appends a file's whole contents; false when it cannot be read.
bool NSReadFileContents(const char* path, std::string* out);

// True on the process's main thread.
bool NSThreadIsMainThread();

// The user's documents folder: $XDG_DOCUMENTS_DIR when set, else
// $HOME/Documents (not created here).
std::string NSDocumentDirectoryPath();

// Seconds since 2001-01-01 00:00:00 UTC.
double CFAbsoluteTimeGetCurrent();

// The application bundle: its information dictionary holds text values set
// by the platform layer (the UIKit stand-in's parameters).
class NSBundle : public NSObject
{
public:
    static NSBundle* MainBundle();
    // The text for the key, or null when the dictionary has none. The text
    // stays valid until the key is set again.
    const char* ObjectForInfoDictionaryKey(const char* key) const;
    // A null value removes the key.
    void SetObjectForInfoDictionaryKey(const char* key, const char* value);

    // The info key "CFBundleIdentifier", "" when it is not set.
    std::string BundleIdentifier() const;
    // Where the store receipt of the application lives (the file may not
    // exist): the path set last, else "<Documents>/StoreKit/receipt".
    std::string AppStoreReceiptPath() const;
    // An empty path goes back to the default.
    void SetAppStoreReceiptPath(const char* path);

private:
    mutable std::mutex                 m_Mutex;
    std::map<std::string, std::string> m_Info;
    std::string                        m_ReceiptPath;
};

// Sets the information keys of the JSON object in the file named by
// VK_BUNDLE_INFO (texts as they are, numbers in their text form, booleans
// "1" and "0"); called once when the main bundle is made. An unreadable
// file or one that is not such an object ends the program with a line
// naming it.
NSBundle* NSBundleLoadInfoFile(NSBundle* bundle);
// The platform's boolean reading of a text: true when, after blanks and
// an optional sign or zeros, it starts with 1-9, Y, y, T or t.
bool NSStringBoolValue(const char* text);

// The folder shared by the applications of an application group:
// $VK_APP_GROUP_CONTAINERS/<identifier>, "" when the variable is unset or
// that folder does not exist.
std::string NSFileManagerContainerPathForApplicationGroup(const char* identifier);

// Whether a URL object can be made from the text: not empty, and only the
// characters a URL may hold ('%' followed by two hexadecimal digits).
bool NSURLStringIsValid(const char* text);

// The text form of a platform number: integers in decimal, other values in
// the shortest form that reads back ("0.25"), booleans "1" and "0".
std::string NSNumberText(int64_t value);
std::string NSNumberText(uint64_t value);
std::string NSNumberText(double value);
std::string NSNumberTextBool(bool value);

// A locale identifier's currency ("en_US@currency=USD" -> "USD"; without
// a currency keyword, the region's: "de_DE" -> "EUR"); "" when unknown.
std::string NSLocaleCurrencyCode(const std::string& locale_identifier);
// A number formatter in currency style for the locale: "$0.99" (en_US),
// "£0.99" (en_GB), "0,99 €" (de_DE, fr_FR), "¥120" (ja_JP), "9,90 kr"
// (sv_SE); other locales give the currency code and the amount, "CHF 1.00".
std::string NSNumberFormatterCurrencyString(double value, const std::string& locale_identifier);

// Text keys to text values: the user information of notifications.
typedef std::map<std::string, std::string> NSStringDictionary;

// A posted notification: its name, the object that posted it and its user
// information.
class NSNotification : public NSObject
{
public:
    NSNotification(const char* name, NSObject* object, const NSStringDictionary& user_info)
    : m_Name(name), m_Object(object), m_UserInfo(user_info) {}
    const char* Name() const { return m_Name.c_str(); }
    NSObject* Object() const { return m_Object; }
    const NSStringDictionary& UserInfo() const { return m_UserInfo; }

private:
    std::string        m_Name;
    NSObject*          m_Object;
    NSStringDictionary m_UserInfo;
};

typedef void (*NSNotificationHandler)(NSNotification* notification, void* user_data);

// Observers of named notifications. Observers run on the posting thread,
// during the post, in registration order; posts may come from any thread.
// An observer removed while a post runs on another thread may still be
// called by that post once.
class NSNotificationCenter : public NSObject
{
public:
    static NSNotificationCenter* DefaultCenter();

    // Calls handler for each notification of the name (and, when object is
    // set, only those that object posts). The returned token stays valid
    // until RemoveObserver.
    NSObject* AddObserverForName(const char* name, NSObject* object, NSNotificationHandler handler, void* user_data);
    void RemoveObserver(NSObject* token);
    void PostNotificationName(const char* name, NSObject* object);
    void PostNotificationName(const char* name, NSObject* object, const NSStringDictionary& user_info);

private:
    struct Observer
    {
        NSObject*             m_Token;
        std::string           m_Name;
        NSObject*             m_Object;
        NSNotificationHandler m_Handler;
        void*                 m_UserData;
    };
    std::mutex            m_Mutex;
    std::vector<Observer> m_Observers;
};

// A task queue. A serial queue runs one section at a time; a concurrent
// queue runs shared sections together and an exclusive (barrier) section
// alone. The sections here are synchronous: the caller waits for its turn
// and runs the section itself. Sections must not re-enter their own queue.
class DispatchQueue
{
public:
    enum Kind
    {
        KIND_SERIAL,
        KIND_CONCURRENT,
    };

    DispatchQueue(const std::string& label, Kind kind) : m_Label(label), m_Kind(kind) {}
    const std::string& Label() const { return m_Label; }

    // On a serial queue both run alone.
    void Sync(const std::function<void()>& section);
    void BarrierSync(const std::function<void()>& section);

    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

private:
    std::string       m_Label;
    Kind              m_Kind;
    std::shared_mutex m_Lock;
};

// Work for the main thread: blocks added to the main queue and timers on the
// main run loop run when the run loop turns (NSRunLoopRunMainTurn), on the
// main thread, in the order they became due.
void DispatchAsyncMain(const std::function<void()>& block);

// Where a stand-in service answers: before the call returns, on a new
// background thread, or in a block on the main queue.
enum DispatchTarget : int32_t
{
    DISPATCH_CALLING_THREAD = 0,
    DISPATCH_BACKGROUND     = 1,
    DISPATCH_MAIN_QUEUE     = 2,
};
void DispatchOn(int32_t target, const std::function<void()>& block);

// DispatchOn whose background blocks run on threads kept until Wait joins
// them (stand-ins that answer on a thread of their own and let tests wait).
class DispatchWaitGroup
{
public:
    DispatchWaitGroup() {}
    ~DispatchWaitGroup() { Wait(); }
    DispatchWaitGroup(const DispatchWaitGroup&) = delete;
    DispatchWaitGroup& operator=(const DispatchWaitGroup&) = delete;

    void On(int32_t target, const std::function<void()>& block);
    // Joins every background block started so far.
    void Wait();

private:
    std::mutex               m_Mutex;
    std::vector<std::thread> m_Threads;
};

class NSTimer : public NSObject
{
public:
    // Schedules a timer on the main run loop that first fires interval
    // seconds from now, then every interval seconds when repeats is set.
    // The run loop keeps the timer until it is invalidated (or, without
    // repeats, has fired); the returned pointer is not retained for the
    // caller.
    static NSTimer* ScheduledTimer(double interval, bool repeats, const std::function<void(NSTimer*)>& block);
    void Invalidate();
    bool IsValid() const { return m_Valid.load(); }

private:
    friend void NSRunLoopRunMainTurn();
    NSTimer(double interval, bool repeats, const std::function<void(NSTimer*)>& block);

    double                        m_Interval;
    bool                          m_Repeats;
    std::function<void(NSTimer*)> m_Block;
    double                        m_FireAt;   // CFAbsoluteTime
    std::atomic<bool>             m_Valid;
};

// One turn of the main run loop: runs the blocks queued on the main queue
// so far and every timer that is due. Called by the application shell on
// the main thread each turn.
void NSRunLoopRunMainTurn();

#endif
