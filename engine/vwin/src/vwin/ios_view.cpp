// The engine view: display link, touches into the windowing core's slots
// (the first touch is the mouse) and the on-screen keyboard's text input.

#include "vwin/vwin_ios.h"

#include <algorithm>
#include <string>

// Turns what UIKit reports into state and calls of the windowing core. A display link calls
// NewFrame, which asks the application delegate for an engine update while the scene is active.
// Touches fill slots in _vwinInput, and one of them at a time also acts as the mouse. Composed
// keyboard text waits in m_MarkedText, and finished characters go out as character events. Enter
// and backspace are pressed at once and released by a countdown that _vwinPlatformPollEvents
// ticks.
BaseView* g_BaseView = 0;

// The keyboard reports text but no key release, so one is produced after this many polls: a press
// is followed by its release on the tenth tick.
static const int TEXT_KEY_HOLD_POLLS = 10;

// -- Text positions and ranges --

IndexedPosition* IndexedPosition::PositionWithIndex(uint32_t index)
{
    IndexedPosition* position = new IndexedPosition();
    position->m_Index = index;
    // The caller gets an autoreleased object and must retain it to keep it. The ranges below
    // follow the same rule.
    return (IndexedPosition*)position->Autorelease();
}

IndexedRange* IndexedRange::RangeWithNSRange(NSRange range)
{
    // NSNotFound stands for no range at all, as opposed to an empty one.
    if (range.location == NSNotFound)
        return 0;
    IndexedRange* result = new IndexedRange();
    result->m_Range = range;
    return (IndexedRange*)result->Autorelease();
}

UITextPosition* IndexedRange::Start() const
{
    return IndexedPosition::PositionWithIndex(m_Range.location);
}

UITextPosition* IndexedRange::End() const
{
    // The end lies just past the last unit: location 2 with length 3 ends at 5.
    return IndexedPosition::PositionWithIndex(m_Range.location + m_Range.length);
}

// -- Life cycle and frame drive --

static void ImpNewFrame(NSObject* self, NSInvocation* invocation)
{
    ((BaseView*)self)->NewFrame();
}

IMP BaseView::MethodForSelector(SEL selector) const
{
    if (sel_isEqual(selector, "newFrame"))
        return ImpNewFrame;
    return UIView::MethodForSelector(selector);
}

UIView* BaseView::InitWithFrame(CGRect frame)
{
    SetMultipleTouchEnabled(true);
    SetAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // Set before the base class and SetupView run, so that code they trigger already finds this
    // view.
    g_BaseView = this;
    UIView::InitWithFrame(frame);
    SetupView();
    m_MarkedText = NSString();
    // A fixed four-unit document that position and range queries fall back on while nothing is
    // being composed.
    m_FakeText = NSString::FromUTF8("Abcd");
    // Slots hold raw touch pointers, so a new view starts with all of them free. The id is the
    // slot's index.
    _vwinInput.MouseEmulationTouch = 0;
    for (int i = 0; i < VWIN_MAX_TOUCH; ++i)
    {
        _vwinInput.Touch[i].Reference = 0;
        _vwinInput.Touch[i].Phase = VWIN_PHASE_IDLE;
        _vwinInput.Touch[i].Id = i;
    }
    return this;
}

CALayer* BaseView::MakeLayer() const
{
    // Subclasses have to supply the layer; the base version reports an unknown selector.
    DoesNotRecognizeSelector("layerClass");
}

BaseView::~BaseView()
{
    InvalidateDisplayLink();
    // A newer view may already have taken over the global, so it is cleared only while it still
    // points here.
    if (g_BaseView == this)
        g_BaseView = 0;
}

void BaseView::StartDisplayLink()
{
    if (m_DisplayLink)
        return;
    // Before the view is in a window, the application window's screen is used. With neither there
    // is no link yet, and DidMoveToWindow tries again.
    UIScreen* screen = Window() ? Window()->Screen() : (g_ApplicationWindow ? g_ApplicationWindow->Screen() : 0);
    if (!screen)
        return;
    m_DisplayLink = screen->DisplayLinkWithTarget(this, "newFrame");
    // This reference is given back in InvalidateDisplayLink.
    m_DisplayLink->Retain();
    // In the default mode no frames arrive while the run loop is in another mode.
    m_DisplayLink->AddToRunLoop(NSRunLoop::MainRunLoop(), NSDefaultRunLoopMode);
}

void BaseView::InvalidateDisplayLink()
{
    if (!m_DisplayLink)
        return;
    m_DisplayLink->Invalidate();
    m_DisplayLink->Release();
    m_DisplayLink = 0;
}

void BaseView::DidMoveToWindow()
{
    UIView::DidMoveToWindow();
    UIWindow* window = Window();
    // A null window means the view was removed, so there is no screen to adapt to.
    if (!window)
        return;
    // A link belongs to one screen, so the old one is dropped and a new one is made for the
    // window's screen.
    InvalidateDisplayLink();
    CGFloat scale = window->Screen()->Scale();
    SetContentScaleFactor(scale);
    Layer()->SetContentsScale(scale);
    StartDisplayLink();
    // The drawable is needed at once (the window opens in the same frame).
    SetNeedsLayout();
    LayoutIfNeeded();
}

void BaseView::NewFrame()
{
    // The engine gets no updates while the scene is inactive, even if the link still fires.
    if (!_vwinPlatformIsSceneActive() || _vwinWin.iconified)
        return;
    objc_send(g_ApplicationDelegate, "appUpdate");
}

void BaseView::SetSwapInterval(int interval)
{
    // Zero and negative intervals become 1.
    m_SwapInterval = std::max(1, interval);
}

void BaseView::SafeAreaInsetsDidChange()
{
    UIView::SafeAreaInsetsDidChange();
    // Only noted here; the next event poll that can report it calls the window size callback.
    m_SafeAreaChanged = true;
}

int32_t BaseView::PreferredFramesPerSecond() const
{
    return m_DisplayLink ? m_DisplayLink->PreferredFramesPerSecond() : 0;
}

// -- Touches --

VWINTouch* BaseView::TouchById(UITouch* touch)
{
    // All slots are searched for the touch before a free one is claimed. In a single pass, a free
    // slot ahead of the touch's own would give it a second one. Null means every slot is taken,
    // and the callers then ignore the touch.
    for (int i = 0; i < VWIN_MAX_TOUCH; ++i)
        if (_vwinInput.Touch[i].Reference == touch)
            return &_vwinInput.Touch[i];
    for (int i = 0; i < VWIN_MAX_TOUCH; ++i)
    {
        if (!_vwinInput.Touch[i].Reference)
        {
            _vwinInput.Touch[i].Reference = touch;
            return &_vwinInput.Touch[i];
        }
    }
    return 0;
}

static int Scaled(CGFloat value, CGFloat scale)
{
    // Converts points to pixels and drops the fraction: 10.7 at scale 2 is 21.4 and gives 21.
    return (int)(value * scale);
}

void BaseView::TouchesBegan(const UITouchSet& touches, UIEvent* event)
{
    // With auto close on, a touch on the view dismisses the keyboard and still counts as a touch
    // below.
    if (m_KeyboardActive && m_AutoCloseKeyboard)
    {
        m_SecureTextEntry = false;
        m_KeyboardType = UIKeyboardTypeDefault;
        m_AutoCloseKeyboard = false;
        m_KeyboardActive = false;
        ResignFirstResponder();
        // Polling stops the countdown once the keyboard is inactive, so a key still held has to be
        // released now.
        ReleaseTextKeys();
    }

    CGFloat scale = ContentScaleFactor();
    for (UITouch* touch : event->AllTouches())
    {
        // The event lists all current touches, so those in other phases are skipped.
        if (touch->Phase() != UITouchPhaseBegan)
            continue;
        VWINTouch* slot = TouchById(touch);
        if (!slot)
            continue;
        // A slot already in use keeps its data, so a touch reported again as begun is not
        // restarted.
        if (slot->Phase == VWIN_PHASE_IDLE)
        {
            // The first touch takes the mouse role; further touches leave the mouse alone while it
            // is held.
            if (!_vwinInput.MouseEmulationTouch)
                _vwinInput.MouseEmulationTouch = slot;
            CGPoint location = touch->LocationInView(this);
            slot->Phase = VWIN_PHASE_BEGAN;
            slot->TapCount = (int32_t)touch->TapCount();
            slot->X = Scaled(location.x, scale);
            slot->Y = Scaled(location.y, scale);
            slot->DX = 0;
            slot->DY = 0;
        }
        if (slot == _vwinInput.MouseEmulationTouch)
        {
            _vwinInput.MousePosX = slot->X;
            _vwinInput.MousePosY = slot->Y;
            _vwinInputMouseClick(VWIN_MOUSE_BUTTON_LEFT, VWIN_PRESS);
        }
    }
}

void BaseView::TouchUpdate(VWINTouch* slot, UITouch* touch)
{
    int old_phase = slot->Phase;
    int new_phase = touch->Phase();
    // A tapped slot already stands for a complete touch, so later changes must not overwrite it.
    if (old_phase == VWIN_PHASE_TAPPED)
        return;
    // Ending gives up the mouse role, so a later touch can take it. A move that arrives after the
    // end is ignored.
    if (new_phase == UITouchPhaseEnded && slot == _vwinInput.MouseEmulationTouch)
        _vwinInput.MouseEmulationTouch = 0;
    else if (new_phase == UITouchPhaseMoved && old_phase == VWIN_PHASE_ENDED)
        return;

    CGFloat scale = ContentScaleFactor();
    CGPoint location = touch->LocationInView(this);
    CGPoint previous = touch->PreviousLocationInView(this);
    slot->TapCount = (int32_t)touch->TapCount();
    slot->X = Scaled(location.x, scale);
    slot->Y = Scaled(location.y, scale);
    // Both positions are scaled and truncated before subtracting, which keeps the step in line
    // with X. Moving from 10.2 to 10.6 at scale 2 gives 21 - 20 = 1, where scaling the difference
    // would give 0.
    slot->DX = slot->X - Scaled(previous.x, scale);
    slot->DY = slot->Y - Scaled(previous.y, scale);

    // A move does not hide a beginning the core may not have seen. Beginning and ending without a
    // step between becomes a tap, so that a short touch is not lost. Other phases are stored as
    // UIKit numbers them, so both enumerations must agree there.
    if (old_phase == VWIN_PHASE_BEGAN && new_phase == UITouchPhaseMoved)
        slot->Phase = VWIN_PHASE_BEGAN;
    else if (old_phase == VWIN_PHASE_BEGAN && new_phase == UITouchPhaseEnded)
        slot->Phase = VWIN_PHASE_TAPPED;
    else
        slot->Phase = new_phase;
}

void BaseView::HandleTouches(UIEvent* event, UITouchPhase phase)
{
    for (UITouch* touch : event->AllTouches())
    {
        if (touch->Phase() != phase)
            continue;
        VWINTouch* slot = TouchById(touch);
        if (!slot)
            continue;
        if (slot->Phase == VWIN_PHASE_IDLE)
        {
            // Taken only by the lookup: the touch never began here.
            slot->Reference = 0;
            continue;
        }
        TouchUpdate(slot, touch);
        // TouchUpdate has just cleared the mouse touch if it ended, so the null test is what lets
        // its button release still go out.
        if (slot == _vwinInput.MouseEmulationTouch || !_vwinInput.MouseEmulationTouch)
        {
            _vwinInput.MousePosX = slot->X;
            _vwinInput.MousePosY = slot->Y;
            if (phase == UITouchPhaseEnded || phase == UITouchPhaseCancelled)
                _vwinInputMouseClick(VWIN_MOUSE_BUTTON_LEFT, VWIN_RELEASE);
            else if (phase == UITouchPhaseMoved && _vwinWin.mousePosCallback)
                _vwinWin.mousePosCallback(slot->X, slot->Y);
        }
    }
}

void BaseView::TouchesMoved(const UITouchSet& touches, UIEvent* event)
{
    HandleTouches(event, UITouchPhaseMoved);
}

void BaseView::TouchesEnded(const UITouchSet& touches, UIEvent* event)
{
    HandleTouches(event, UITouchPhaseEnded);
}

void BaseView::TouchesCancelled(const UITouchSet& touches, UIEvent* event)
{
    HandleTouches(event, UITouchPhaseCancelled);
}

// -- Keyboard --

void BaseView::ReleaseTextKeys()
{
    if (m_TextkeyActive <= 0)
        return;
    // The counter does not tell which key is down, so both are released.
    _vwinInputKey(VWIN_KEY_BACKSPACE, VWIN_RELEASE);
    _vwinInputKey(VWIN_KEY_ENTER, VWIN_RELEASE);
    m_TextkeyActive = 0;
}

void BaseView::TickTextKeyCountdown()
{
    if (m_TextkeyActive <= 0)
        return;
    if (--m_TextkeyActive == 0)
    {
        _vwinInputKey(VWIN_KEY_BACKSPACE, VWIN_RELEASE);
        _vwinInputKey(VWIN_KEY_ENTER, VWIN_RELEASE);
    }
}

void BaseView::ShowKeyboard(int show, int type, int auto_close)
{
    // Reset on each call, so secure entry applies to the password type alone.
    m_SecureTextEntry = false;
    switch (type)
    {
        case VWIN_KEYBOARD_NUMBER_PAD: m_KeyboardType = UIKeyboardTypeNumberPad; break;
        case VWIN_KEYBOARD_EMAIL:      m_KeyboardType = UIKeyboardTypeEmailAddress; break;
        case VWIN_KEYBOARD_PASSWORD:
            m_KeyboardType = UIKeyboardTypeDefault;
            m_SecureTextEntry = true;
            break;
        default:                       m_KeyboardType = UIKeyboardTypeDefault; break;
    }
    // These settings are made before the view becomes first responder, because UIKit consults the
    // input traits when it brings up the keyboard.
    m_AutoCloseKeyboard = auto_close != 0;
    m_KeyboardActive = show != 0;
    if (show)
        BecomeFirstResponder();
    else
        ResignFirstResponder();
    ReleaseTextKeys();
}

void BaseView::ReportMarkedText()
{
    // The core takes a pointer to writable text, so it gets a local copy that is valid during the
    // call. For an empty string this is the terminator.
    std::string text = m_MarkedText.UTF8String();
    _vwinSetMarkedText(&text[0]);
}

void BaseView::InsertText(const NSString& text)
{
    uint32_t length = text.Length();
    // A newline on its own is the enter key. Inside longer text it is sent as a character like the
    // rest.
    if (length == 1 && text.CharacterAtIndex(0) == '\n')
    {
        _vwinInputKey(VWIN_KEY_ENTER, VWIN_PRESS);
        m_TextkeyActive = TEXT_KEY_HOLD_POLLS;
        return;
    }
    for (uint32_t i = 0; i < length; ++i)
    {
        // A surrogate pair is one character; a lone surrogate is none.
        uint32_t unit = text.CharacterAtIndex(i);
        uint32_t code_point = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF)
        {
            // A high surrogate at the end of the text gets 0 as its partner, fails the range test
            // and is dropped. The unit after an unpaired one is still looked at by itself.
            uint32_t next = i + 1 < length ? text.CharacterAtIndex(i + 1) : 0;
            if (next < 0xDC00 || next > 0xDFFF)
                continue;
            // Joins the ten low bits of each half: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            code_point = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
            ++i;
        }
        else if (unit >= 0xDC00 && unit <= 0xDFFF)
        {
            continue;
        }
        // The release comes first, so that the same character twice in a row arrives as two
        // presses.
        _vwinInputChar((int)code_point, VWIN_RELEASE);
        _vwinInputChar((int)code_point, VWIN_PRESS);
    }
}

void BaseView::DeleteBackward()
{
    // During composition a backspace discards the whole marked text and sends no key.
    if (m_MarkedText.Length() > 0)
    {
        m_MarkedText = NSString();
        ReportMarkedText();
        return;
    }
    _vwinInputKey(VWIN_KEY_BACKSPACE, VWIN_RELEASE);
    _vwinInputKey(VWIN_KEY_BACKSPACE, VWIN_PRESS);
    m_TextkeyActive = TEXT_KEY_HOLD_POLLS;
}

void BaseView::SetMarkedText(const NSString& text, NSRange selected)
{
    m_MarkedText.SetString(text);
    ReportMarkedText();
}

void BaseView::UnmarkText()
{
    if (m_MarkedText.Length() == 0)
        return;
    NSString text = m_MarkedText;
    // The composed text is sent as characters before it is cleared. The input delegate is told
    // before and after the clearing, so the keyboard can follow the change.
    InsertText(text);
    if (m_InputDelegate)
        m_InputDelegate->TextWillChange(this);
    m_MarkedText = NSString();
    if (m_InputDelegate)
        m_InputDelegate->TextDidChange(this);
    ReportMarkedText();
}

void BaseView::ClearMarkedText()
{
    if (m_InputDelegate)
        m_InputDelegate->TextWillChange(this);
    // Unlike UnmarkText, this drops the composition without sending its characters.
    m_MarkedText = NSString();
    if (m_InputDelegate)
        m_InputDelegate->TextDidChange(this);
    ReportMarkedText();
}

UITextRange* BaseView::MarkedTextRange()
{
    // With nothing composed this is an empty range at 0, not null.
    return IndexedRange::RangeWithNSRange(NSMakeRange(0, m_MarkedText.Length()));
}

UITextRange* BaseView::SelectedTextRange()
{
    // The selection is a bare cursor behind the marked text.
    return IndexedRange::RangeWithNSRange(NSMakeRange(m_MarkedText.Length(), 0));
}

NSString BaseView::TextInRange(UITextRange* range)
{
    IndexedRange* r = dynamic_cast<IndexedRange*>(range);
    if (!r)
        return NSString();
    // A range longer than the marked text is read from the fixed text: with two units marked, a
    // range of length 3 goes there.
    if (m_MarkedText.Length() < r->m_Range.length)
        return m_FakeText.SubstringWithRange(r->m_Range);
    return m_MarkedText.SubstringWithRange(r->m_Range);
}

void BaseView::ReplaceRange(UITextRange* range, const NSString& text)
{
    if (IndexedRange* r = dynamic_cast<IndexedRange*>(range))
        m_MarkedText.ReplaceCharactersInRange(r->m_Range, text);
}

UITextPosition* BaseView::EndOfDocument()
{
    return IndexedPosition::PositionWithIndex(m_FakeText.Length());
}

UITextPosition* BaseView::PositionFromPosition(UITextPosition* position, int32_t offset)
{
    IndexedPosition* p = dynamic_cast<IndexedPosition*>(position);
    if (!p)
        return 0;
    const NSString& document = m_MarkedText.Length() > 0 ? m_MarkedText : m_FakeText;
    // Computed in 64 bits so that a negative offset cannot wrap: index 1 with offset -2 gives -1
    // and so null. The position just behind the last unit is valid.
    int64_t index = (int64_t)p->m_Index + offset;
    if (index < 0 || index > (int64_t)document.Length())
        return 0;
    return IndexedPosition::PositionWithIndex((uint32_t)index);
}

int32_t BaseView::OffsetFromPosition(UITextPosition* from, UITextPosition* to)
{
    IndexedPosition* a = dynamic_cast<IndexedPosition*>(from);
    IndexedPosition* b = dynamic_cast<IndexedPosition*>(to);
    if (!a || !b)
        return 0;
    // Negative when the second position lies before the first.
    return (int32_t)b->m_Index - (int32_t)a->m_Index;
}

UITextRange* BaseView::TextRangeFromPosition(UITextPosition* from, UITextPosition* to)
{
    IndexedPosition* a = dynamic_cast<IndexedPosition*>(from);
    IndexedPosition* b = dynamic_cast<IndexedPosition*>(to);
    if (!a || !b)
        return 0;
    // The positions may come in either order: 5 and 2 give start 2 and length 3.
    uint32_t start = std::min(a->m_Index, b->m_Index);
    uint32_t end = std::max(a->m_Index, b->m_Index);
    return IndexedRange::RangeWithNSRange(NSMakeRange(start, end - start));
}

UITextInputTokenizer* BaseView::Tokenizer()
{
    return (UITextInputTokenizer*)(new UITextInputStringTokenizer(this))->Autorelease();
}
