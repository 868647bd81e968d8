#ifndef UIKIT_SHELL_FOUNDATION_H
#define UIKIT_SHELL_FOUNDATION_H

// The small object runtime the platform objects are built on: reference
// counted objects, selectors, message sending with forwarding, an
// autorelease pool, UTF-16 strings, the main bundle and thread queries.

#include <atomic>
#include <stdint.h>
#include <string>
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

// True on the process's main thread.
bool NSThreadIsMainThread();

// Seconds since 2001-01-01 00:00:00 UTC.
double CFAbsoluteTimeGetCurrent();

// The application bundle: its information dictionary holds text values set
// by the stand-in's parameters.
class NSBundle : public NSObject
{
public:
    static NSBundle* MainBundle();
    // The text for the key, or null when the dictionary has none.
    const char* ObjectForInfoDictionaryKey(const char* key) const;
};

// System bundles looked up by identifier; "com.apple.opengles" is the GL ES
// library when one is present.
typedef struct __CFBundle* CFBundleRef;
CFBundleRef CFBundleGetBundleWithIdentifier(const char* identifier);
void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, const char* name);

#endif
