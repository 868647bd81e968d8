// The object runtime: reference counting, selectors, messages, strings, the
// main bundle.

#include "foundation/foundation.h"

#include <cxxabi.h>
#include <stdio.h>
#include <stdlib.h>
#include <stddef.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <thread>
#include <typeinfo>
#include <unistd.h>

// Sends messages between reference counted objects and provides the strings, bundle, number texts,
// notifications, queues and run loop around them. A message travels as an NSInvocation:
// objc_msgSend asks the target for a method, else forwards, and the result comes back in the same
// record. Autoreleased objects sit on one stack per thread that nested pools share, so pools must
// end on their own thread, innermost first. Main-thread work collects in one record and runs when
// NSRunLoopRunMainTurn is called. Notification handlers and run loop blocks run with the mutex
// released, so they may call back in.
bool sel_isEqual(SEL a, SEL b)
{
    return a == b || (a && b && strcmp(a, b) == 0);
}

NSMethodSignature NSMethodSignatureForSelectorName(SEL selector)
{
    // Starts at 2 for self and the selector: "application:didFinishLaunchingWithOptions:" has two
    // colons and gives 4. A null selector gives 2.
    NSMethodSignature signature = {2};
    for (const char* c = selector; c && *c; ++c)
        signature.m_NumberOfArguments += *c == ':' ? 1 : 0;
    return signature;
}

// Invocations -----------------------------------------------------------------

static NSInvocation MakeInvocation(SEL selector, NSObject* target, uint32_t count, const intptr_t* args)
{
    NSInvocation invocation;
    // Zeroing everything makes the unused arguments 0 and gives a result of 0 when the method
    // writes none. The count must not exceed MAX_ARGUMENTS, which is not checked here.
    memset(&invocation, 0, sizeof(invocation));
    invocation.m_Selector = selector;
    invocation.m_Target = target;
    invocation.m_ArgumentCount = count;
    for (uint32_t i = 0; i < count; ++i)
        invocation.m_Arguments[i] = args[i];
    return invocation;
}

NSInvocation NSInvocationMake(SEL selector, NSObject* target)
{
    return MakeInvocation(selector, target, 0, 0);
}

NSInvocation NSInvocationMake(SEL selector, NSObject* target, intptr_t a0)
{
    intptr_t args[] = {a0};
    return MakeInvocation(selector, target, 1, args);
}

NSInvocation NSInvocationMake(SEL selector, NSObject* target, intptr_t a0, intptr_t a1)
{
    intptr_t args[] = {a0, a1};
    return MakeInvocation(selector, target, 2, args);
}

NSInvocation NSInvocationMake(SEL selector, NSObject* target, intptr_t a0, intptr_t a1, intptr_t a2)
{
    intptr_t args[] = {a0, a1, a2};
    return MakeInvocation(selector, target, 3, args);
}

void NSInvocation::Invoke()
{
    objc_msgSend(this);
}

void NSInvocation::InvokeWithTarget(NSObject* target)
{
    m_Target = target;
    objc_msgSend(this);
}

// Tries the target's own method first and forwards only when there is none. A class that forwards
// must therefore override MethodSignatureForSelector as well as ForwardInvocation: the base
// version knows only selectors that have a method, and answering false here ends the program.
intptr_t objc_msgSend(NSInvocation* invocation)
{
    NSObject* target = invocation->m_Target;
    if (!target)
    {
        invocation->m_ReturnValue = 0;
        return 0;
    }
    IMP imp = target->MethodForSelector(invocation->m_Selector);
    if (imp)
    {
        imp(target, invocation);
        return invocation->m_ReturnValue;
    }
    NSMethodSignature signature;
    if (!target->MethodSignatureForSelector(invocation->m_Selector, &signature))
        target->DoesNotRecognizeSelector(invocation->m_Selector);
    target->ForwardInvocation(invocation);
    return invocation->m_ReturnValue;
}

intptr_t objc_send(NSObject* target, SEL selector)
{
    NSInvocation invocation = NSInvocationMake(selector, target);
    return objc_msgSend(&invocation);
}

intptr_t objc_send(NSObject* target, SEL selector, intptr_t a0)
{
    NSInvocation invocation = NSInvocationMake(selector, target, a0);
    return objc_msgSend(&invocation);
}

intptr_t objc_send(NSObject* target, SEL selector, intptr_t a0, intptr_t a1)
{
    NSInvocation invocation = NSInvocationMake(selector, target, a0, a1);
    return objc_msgSend(&invocation);
}

intptr_t objc_send(NSObject* target, SEL selector, intptr_t a0, intptr_t a1, intptr_t a2)
{
    NSInvocation invocation = NSInvocationMake(selector, target, a0, a1, a2);
    return objc_msgSend(&invocation);
}

// Objects ---------------------------------------------------------------------

NSObject::NSObject()
: m_RetainCount(1)
{
}

NSObject::~NSObject()
{
}

NSObject* NSObject::Retain()
{
    m_RetainCount.fetch_add(1);
    return this;
}

// fetch_sub returns the count before the subtraction, so exactly one thread sees 1 and deletes.
// The caller must not touch the object afterwards unless it holds another reference.
void NSObject::Release()
{
    if (m_RetainCount.fetch_sub(1) == 1)
        delete this;
}

uint32_t NSObject::RetainCount() const
{
    return m_RetainCount.load();
}

std::string NSObject::ClassName() const
{
    // NSObject has virtual methods, so typeid gives the class of the actual object, not NSObject.
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, 0, 0, &status);
    std::string name = (status == 0 && demangled) ? demangled : mangled;
    // __cxa_demangle allocates its result with malloc, so it is freed here, after name has copied
    // it. On failure it is null, which free accepts.
    free(demangled);
    return name;
}

IMP NSObject::MethodForSelector(SEL selector) const
{
    return 0;
}

bool NSObject::RespondsToSelector(SEL selector) const
{
    return MethodForSelector(selector) != 0;
}

bool NSObject::MethodSignatureForSelector(SEL selector, NSMethodSignature* signature) const
{
    if (!MethodForSelector(selector))
        return false;
    *signature = NSMethodSignatureForSelectorName(selector);
    return true;
}

// Reached through objc_msgSend when a class promises a signature but does not override this
// method; it does not return.
void NSObject::ForwardInvocation(NSInvocation* invocation)
{
    DoesNotRecognizeSelector(invocation->m_Selector);
}

void NSObject::DoesNotRecognizeSelector(SEL selector) const
{
    fprintf(stderr, "-[%s %s]: unrecognized selector sent to instance %p\n", ClassName().c_str(), selector, (const void*)this);
    fflush(stderr);
    abort();
}

// Autorelease pools -------------------------------------------------------------

static thread_local std::vector<NSObject*>* t_Autoreleased = 0;
// Number of pools alive on this thread. The stack above exists exactly while this is not 0.
static thread_local uint32_t t_PoolDepth = 0;

// Takes no extra reference: the caller's own one moves to the pool, whose Drain releases it. With
// no pool the reference stays in place and the object lives on.
NSObject* NSObject::Autorelease()
{
    if (t_PoolDepth == 0)
    {
        fprintf(stderr, "Object %p of class %s autoreleased with no pool in place - just leaking\n", (void*)this, ClassName().c_str());
        return this;
    }
    t_Autoreleased->push_back(this);
    return this;
}

NSAutoreleasePool::NSAutoreleasePool()
{
    if (!t_Autoreleased)
        t_Autoreleased = new std::vector<NSObject*>();
    ++t_PoolDepth;
    // Objects from this index on belong to this pool. If an outer pool already holds two objects,
    // the mark is 2 and draining this pool leaves those two alone.
    m_Mark = t_Autoreleased->size();
}

void NSAutoreleasePool::Drain()
{
    // Releasing can autorelease more objects; they belong to this pool too.
    while (t_Autoreleased->size() > m_Mark)
    {
        NSObject* object = t_Autoreleased->back();
        // Popped before the Release: a destructor may autorelease another object, and popping
        // afterwards would drop that new entry instead of this one.
        t_Autoreleased->pop_back();
        object->Release();
    }
}

NSAutoreleasePool::~NSAutoreleasePool()
{
    // Drains while the depth still counts this pool, so that objects autoreleased by destructors
    // find a pool in place. Only the outermost pool then frees the stack, and the next pool on the
    // thread makes a new one.
    Drain();
    if (--t_PoolDepth == 0)
    {
        delete t_Autoreleased;
        t_Autoreleased = 0;
    }
}

// Strings ---------------------------------------------------------------------

NSString NSString::FromUnits(const char16_t* units, uint32_t count)
{
    NSString s;
    s.m_Units.assign(units, count);
    return s;
}

// Decodes up to the terminating zero; null gives an empty string. The lead byte tells how many
// continuation bytes follow, and each adds six bits: E2 82 AC starts as 2, becomes 0x82, then
// 0x20AC.
NSString NSString::FromUTF8(const char* text)
{
    NSString s;
    const unsigned char* p = (const unsigned char*)text;
    while (p && *p)
    {
        uint32_t c = *p;
        uint32_t extra = 0;
        if (c >= 0xF0 && c < 0xF8)      { c &= 0x07; extra = 3; }
        else if (c >= 0xE0)             { c &= 0x0F; extra = 2; }
        else if (c >= 0xC0)             { c &= 0x1F; extra = 1; }
        else if (c >= 0x80)             { ++p; continue; } // stray continuation byte
        ++p;
        uint32_t i = 0;
        // The terminator is not a continuation byte, so a sequence cut by the end of the text
        // stops here without reading past it. After a cut sequence p stands on the byte that broke
        // it, which is decoded next: E2 82 41 gives just "A".
        for (; i < extra && (*p & 0xC0) == 0x80; ++i, ++p)
            c = (c << 6) | (*p & 0x3F);
        if (i < extra)
            continue; // cut sequence
        if (c >= 0x10000 && c <= 0x10FFFF)
        {
            // Splits the 20 bits above 0x10000 into two halves of ten: 0x1F600 leaves 0xF600,
            // which gives the pair D83D DE00.
            c -= 0x10000;
            s.m_Units.push_back((char16_t)(0xD800 + (c >> 10)));
            s.m_Units.push_back((char16_t)(0xDC00 + (c & 0x3FF)));
        }
        else if (c < 0x10000 && !(c >= 0xD800 && c <= 0xDFFF))
        {
            s.m_Units.push_back((char16_t)c);
        }
    }
    return s;
}

NSString NSString::SubstringWithRange(NSRange range) const
{
    NSString s;
    uint32_t length = Length();
    if (range.location >= length)
        return s;
    uint32_t count = range.length;
    // Compares with what is left rather than adding location and length, a sum that could wrap
    // around in 32 bits. Location 3 and length 10 in a string of 5 gives 2 characters.
    if (count > length - range.location)
        count = length - range.location;
    s.m_Units = m_Units.substr(range.location, count);
    return s;
}

void NSString::ReplaceCharactersInRange(NSRange range, const NSString& text)
{
    uint32_t length = Length();
    // A location past the end becomes the end, so the text is appended. A count of 0 inserts
    // without removing anything.
    uint32_t location = range.location > length ? length : range.location;
    uint32_t count = range.length > length - location ? length - location : range.length;
    m_Units.replace(location, count, text.m_Units);
}

// Picks the length by the size of the code point and puts six bits in each byte after the first:
// 0xA3 becomes C2 A3. Surrogates and values above 0x10FFFF are not filtered here; UTF8String drops
// lone surrogates before calling.
void NSAppendUTF8(std::string* out, uint32_t c)
{
    if (c < 0x80)
    {
        out->push_back((char)c);
    }
    else if (c < 0x800)
    {
        out->push_back((char)(0xC0 | (c >> 6)));
        out->push_back((char)(0x80 | (c & 0x3F)));
    }
    else if (c < 0x10000)
    {
        out->push_back((char)(0xE0 | (c >> 12)));
        out->push_back((char)(0x80 | ((c >> 6) & 0x3F)));
        out->push_back((char)(0x80 | (c & 0x3F)));
    }
    else
    {
        out->push_back((char)(0xF0 | (c >> 18)));
        out->push_back((char)(0x80 | ((c >> 12) & 0x3F)));
        out->push_back((char)(0x80 | ((c >> 6) & 0x3F)));
        out->push_back((char)(0x80 | (c & 0x3F)));
    }
}

std::string NSString::UTF8String() const
{
    std::string out;
    uint32_t length = Length();
    for (uint32_t i = 0; i < length; ++i)
    {
        uint32_t unit = m_Units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF)
        {
            if (i + 1 < length && m_Units[i + 1] >= 0xDC00 && m_Units[i + 1] <= 0xDFFF)
            {
                // Reverses the split made in FromUTF8: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600. The low half is then skipped so that the loop does not meet it as a
                // lone surrogate.
                NSAppendUTF8(&out, 0x10000 + ((unit - 0xD800) << 10) + (m_Units[i + 1] - 0xDC00));
                ++i;
            }
            continue;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            continue;
        NSAppendUTF8(&out, unit);
    }
    return out;
}

// Process ---------------------------------------------------------------------

bool NSThreadIsMainThread()
{
    // On Linux the first thread of a process has a thread id equal to the process id; other
    // threads have different ones.
    return (pid_t)syscall(SYS_gettid) == getpid();
}

std::string NSDocumentDirectoryPath()
{
    const char* documents = getenv("XDG_DOCUMENTS_DIR");
    if (documents && documents[0])
        return documents;
    const char* home = getenv("HOME");
    return std::string(home && home[0] ? home : ".") + "/Documents";
}

// Reads the system's wall clock, so the due times of NSTimer, which are kept in this scale, follow
// changes to the system time.
double CFAbsoluteTimeGetCurrent()
{
    // 978307200: seconds from 1970-01-01 to 2001-01-01.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (double)now.tv_sec - 978307200.0 + now.tv_nsec * 1e-9;
}

NSBundle* NSBundle::MainBundle()
{
    // Made on first use, with concurrent first callers waiting for the information file to be
    // loaded. The bundle is never deleted, so the pointer stays valid until the process ends.
    static NSBundle* bundle = NSBundleLoadInfoFile(new NSBundle());
    return bundle;
}

const char* NSBundle::ObjectForInfoDictionaryKey(const char* key) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Info.find(key);
    return it == m_Info.end() ? 0 : it->second.c_str();
}

void NSBundle::SetObjectForInfoDictionaryKey(const char* key, const char* value)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (value)
        m_Info[key] = value;
    else
        m_Info.erase(key);
}

std::string NSBundle::BundleIdentifier() const
{
    // The getter takes m_Mutex itself, and that mutex is not recursive, so it must not be held
    // here.
    const char* identifier = ObjectForInfoDictionaryKey("CFBundleIdentifier");
    return identifier ? identifier : "";
}

std::string NSBundle::AppStoreReceiptPath() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_ReceiptPath.empty() ? NSDocumentDirectoryPath() + "/StoreKit/receipt" : m_ReceiptPath;
}

void NSBundle::SetAppStoreReceiptPath(const char* path)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_ReceiptPath = path ? path : "";
}

// Currency texts ----------------------------------------------------------------

namespace
{
    struct CurrencyStyle
    {
        const char* m_Region;   // "US" of "en_US"
        const char* m_Currency;
        const char* m_Prefix;
        const char* m_Suffix;
        int         m_Decimals;
        char        m_DecimalMark;
    };

    // One row for each known region. Both the currency lookup and the formatter read it, so a new
    // row changes both.
    const CurrencyStyle CURRENCY_STYLES[] = {
        {"US", "USD", "$", "", 2, '.'},
        {"GB", "GBP", "\xC2\xA3", "", 2, '.'},
        {"DE", "EUR", "", " \xE2\x82\xAC", 2, ','},
        {"FR", "EUR", "", " \xE2\x82\xAC", 2, ','},
        {"JP", "JPY", "\xC2\xA5", "", 0, '.'},
        {"SE", "SEK", "", " kr", 2, ','},
    };

    // Cuts off the keywords from '@' on, then takes what follows the first underscore:
    // "en_US@currency=USD" gives "US". Without an underscore the region is empty and matches no
    // style.
    std::string LocaleRegion(const std::string& locale)
    {
        std::string base = locale.substr(0, locale.find('@'));
        size_t underscore = base.find('_');
        return underscore == std::string::npos ? std::string() : base.substr(underscore + 1);
    }

    const CurrencyStyle* StyleForRegion(const std::string& region)
    {
        for (const CurrencyStyle& style : CURRENCY_STYLES)
            if (region == style.m_Region)
                return &style;
        return 0;
    }
}

std::string NSLocaleCurrencyCode(const std::string& locale_identifier)
{
    const std::string keyword = "@currency=";
    size_t at = locale_identifier.find(keyword);
    // An explicit keyword wins over the region, and the three characters after it are taken as
    // they stand.
    if (at != std::string::npos)
        return locale_identifier.substr(at + keyword.size(), 3);
    const CurrencyStyle* style = StyleForRegion(LocaleRegion(locale_identifier));
    return style ? style->m_Currency : "";
}

std::string NSNumberFormatterCurrencyString(double value, const std::string& locale_identifier)
{
    std::string currency = NSLocaleCurrencyCode(locale_identifier);
    const CurrencyStyle* style = StyleForRegion(LocaleRegion(locale_identifier));
    char amount[64];
    // The region's style fits only its own currency: 5 for "en_US@currency=EUR" comes out as "EUR
    // 5.00", without the dollar sign. "XXX" stands in when no currency is known.
    if (!style || currency != style->m_Currency)
    {
        snprintf(amount, sizeof(amount), "%.2f", value);
        return (currency.empty() ? std::string("XXX") : currency) + " " + amount;
    }
    snprintf(amount, sizeof(amount), "%.*f", style->m_Decimals, value);
    for (char* c = amount; *c; ++c)
        if (*c == '.')
            *c = style->m_DecimalMark;
    return std::string(style->m_Prefix) + amount + style->m_Suffix;
}

// Number texts ----------------------------------------------------------------

std::string NSNumberText(int64_t value)
{
    return std::to_string(value);
}

std::string NSNumberText(uint64_t value)
{
    return std::to_string(value);
}

std::string NSNumberText(double value)
{
    // Range first: converting a value outside int64_t is undefined.
    if (value > -9.2e18 && value < 9.2e18 && value == (double)(int64_t)value)
        return std::to_string((int64_t)value);
    char text[32];
    // Tries more digits until the text reads back as the same value: 0.25 prints as "0.2" with one
    // digit and as "0.25" with two. 17 significant digits are enough for any finite double, so the
    // loop ends there.
    for (int precision = 1; precision <= 17; ++precision)
    {
        snprintf(text, sizeof(text), "%.*g", precision, value);
        if (strtod(text, 0) == value)
            break;
    }
    return text;
}

std::string NSNumberTextBool(bool value)
{
    return value ? "1" : "0";
}

// Notifications ---------------------------------------------------------------

NSNotificationCenter* NSNotificationCenter::DefaultCenter()
{
    static NSNotificationCenter* center = new NSNotificationCenter();
    return center;
}

NSObject* NSNotificationCenter::AddObserverForName(const char* name, NSObject* object, NSNotificationHandler handler,
                                                   void* user_data)
{
    // The token's first reference belongs to the observer list and is dropped by RemoveObserver.
    // The observed object is kept as a plain pointer, without a Retain.
    Observer observer = {new NSObject(), name, object, handler, user_data};
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Observers.push_back(observer);
    return observer.m_Token;
}

// Finds the token by address alone, so an unknown or null one changes nothing. The token is a
// plain NSObject, so deleting it under the lock runs no code that needs the lock.
void NSNotificationCenter::RemoveObserver(NSObject* token)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (size_t i = 0; i < m_Observers.size(); ++i)
    {
        if (m_Observers[i].m_Token == token)
        {
            m_Observers.erase(m_Observers.begin() + (ptrdiff_t)i);
            token->Release();
            return;
        }
    }
}

void NSNotificationCenter::PostNotificationName(const char* name, NSObject* object)
{
    PostNotificationName(name, object, NSStringDictionary());
}

void NSNotificationCenter::PostNotificationName(const char* name, NSObject* object, const NSStringDictionary& user_info)
{
    NSNotification* notification = new NSNotification(name, object, user_info);
    // Observers added during the post wait for the next one; removed ones
    // are not called. Handlers run without the lock.
    std::vector<Observer> matching;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const Observer& observer : m_Observers)
        {
            if (observer.m_Name == name && (!observer.m_Object || observer.m_Object == object))
            {
                // Keeps the token alive until its turn. Otherwise a removed token's address could
                // be reused for a new observer, and the check by address below would take one for
                // the other.
                observer.m_Token->Retain();
                matching.push_back(observer);
            }
        }
    }
    for (const Observer& observer : matching)
    {
        // Looked up afresh before each handler, because an earlier handler of this same post may
        // have removed this observer.
        bool listed = false;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            for (const Observer& o : m_Observers)
                listed = listed || o.m_Token == observer.m_Token;
        }
        if (listed)
            observer.m_Handler(notification, observer.m_UserData);
        observer.m_Token->Release();
    }
    // Drops the post's own reference; a handler that wants the notification for longer must have
    // retained it.
    notification->Release();
}

// Task queues -----------------------------------------------------------------

void DispatchQueue::Sync(const std::function<void()>& section)
{
    if (m_Kind == KIND_SERIAL)
    {
        BarrierSync(section);
        return;
    }
    std::shared_lock<std::shared_mutex> lock(m_Lock);
    section();
}

void DispatchQueue::BarrierSync(const std::function<void()>& section)
{
    std::unique_lock<std::shared_mutex> lock(m_Lock);
    section();
}

// Main queue and timers -------------------------------------------------------

namespace
{
    struct MainRunLoop
    {
        std::mutex                         m_Mutex;
        std::vector<std::function<void()>> m_Blocks;
        std::vector<NSTimer*>              m_Timers; // retained
    };

    MainRunLoop& GetMainRunLoop()
    {
        // Never deleted, so threads still running while the process exits can go on queueing
        // blocks and timers.
        static MainRunLoop* loop = new MainRunLoop();
        return *loop;
    }
}

void DispatchAsyncMain(const std::function<void()>& block)
{
    MainRunLoop& loop = GetMainRunLoop();
    std::lock_guard<std::mutex> lock(loop.m_Mutex);
    loop.m_Blocks.push_back(block);
}

NSTimer::NSTimer(double interval, bool repeats, const std::function<void(NSTimer*)>& block)
: m_Interval(interval), m_Repeats(repeats), m_Block(block), m_FireAt(CFAbsoluteTimeGetCurrent() + interval), m_Valid(true)
{
}

NSTimer* NSTimer::ScheduledTimer(double interval, bool repeats, const std::function<void(NSTimer*)>& block)
{
    NSTimer* timer = new NSTimer(interval, repeats, block);
    MainRunLoop& loop = GetMainRunLoop();
    std::lock_guard<std::mutex> lock(loop.m_Mutex);
    // The reference from the constructor passes to this list, and the run loop releases it once
    // the timer is no longer valid.
    loop.m_Timers.push_back(timer);
    return timer;
}

void NSTimer::Invalidate()
{
    // Only sets the flag, so it can be called from inside the timer's own block. The run loop
    // removes the timer at the end of a turn.
    m_Valid = false;
}

void DispatchOn(int32_t target, const std::function<void()>& block)
{
    switch (target)
    {
        case DISPATCH_CALLING_THREAD:
            block();
            break;
        case DISPATCH_MAIN_QUEUE:
            DispatchAsyncMain(block);
            break;
        // Covers DISPATCH_BACKGROUND and any unknown value. The thread gets its own copy of the
        // block, but what the block refers to must outlive the call, since nothing joins the
        // thread.
        default:
            std::thread(block).detach();
            break;
    }
}

void DispatchWaitGroup::On(int32_t target, const std::function<void()>& block)
{
    if (target != DISPATCH_BACKGROUND)
    {
        // Blocks sent this way are not tracked, so Wait does not wait for one queued for the main
        // thread.
        DispatchOn(target, block);
        return;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Threads.emplace_back(block);
}

void DispatchWaitGroup::Wait()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Takes the threads out under the lock and joins them without it, so a running block can
        // still call On. Threads started meanwhile stay for the next Wait. A block must not call
        // Wait on its own group, as a thread cannot join itself.
        threads.swap(m_Threads);
    }
    for (std::thread& thread : threads)
        thread.join();
}

void NSRunLoopRunMainTurn()
{
    MainRunLoop& loop = GetMainRunLoop();
    std::vector<std::function<void()>> blocks;
    std::vector<NSTimer*> timers;
    {
        std::lock_guard<std::mutex> lock(loop.m_Mutex);
        // Works on a snapshot: blocks and timers added while this turn runs wait for the next one,
        // so a block that queues itself again cannot keep the turn from ending.
        blocks.swap(loop.m_Blocks);
        timers = loop.m_Timers;
        for (NSTimer* timer : timers)
            timer->Retain();
    }
    for (const std::function<void()>& block : blocks)
        block();
    // Read once, after the blocks, so all timers of this turn are measured against the same
    // moment.
    double now = CFAbsoluteTimeGetCurrent();
    for (NSTimer* timer : timers)
    {
        // Validity is tested just before firing, so a timer invalidated by a block or an earlier
        // timer of this turn stays silent.
        if (timer->IsValid() && now >= timer->m_FireAt)
        {
            // A repeating timer late by several periods fires once.
            timer->m_FireAt = now + (timer->m_Interval > 0 ? timer->m_Interval : 0);
            // Invalidated before its block runs, so the block already sees IsValid answer false.
            if (!timer->m_Repeats)
                timer->Invalidate();
            timer->m_Block(timer);
        }
    }
    {
        std::lock_guard<std::mutex> lock(loop.m_Mutex);
        for (size_t i = 0; i < loop.m_Timers.size();)
        {
            if (!loop.m_Timers[i]->IsValid())
            {
                // Gives up the list's reference. A timer from the snapshot survives until the last
                // loop, which runs without the lock, so destroying its block there may use the run
                // loop again.
                loop.m_Timers[i]->Release();
                loop.m_Timers.erase(loop.m_Timers.begin() + (ptrdiff_t)i);
            }
            else
                ++i;
        }
    }
    for (NSTimer* timer : timers)
        timer->Release();
}
