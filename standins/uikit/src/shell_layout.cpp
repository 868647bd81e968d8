// Geometry and layout: rectangles, layout guides and constraints.

#include "uikit/layout.h"

#include <algorithm>
#include <map>

#include "uikit/shell_uikit.h"

namespace
{
    // Keeps the active layout constraints in one process-wide list and works out the frames of a
    // parent's children from them. SetActive adds or removes a constraint and marks the views
    // concerned for layout; UIKitSolveConstraints then builds a Solver for one parent. The Solver
    // starts from the known edges of the parent and its safe area guide, passes values along the
    // constraints until nothing more can be fixed, and writes the resulting frames. Constraints
    // are equalities with a constant, and where two disagree the value fixed first stays.
    std::vector<NSLayoutConstraint*>& ActiveConstraints()
    {
        static std::vector<NSLayoutConstraint*>* active = new std::vector<NSLayoutConstraint*>();
        return *active;
    }

    // Attributes by axis: the two edges, the centre, the size.
    enum Slot
    {
        SLOT_MIN,
        SLOT_MAX,
        SLOT_CENTER,
        SLOT_SIZE,
        SLOT_COUNT,
    };

    bool IsVertical(NSLayoutAttribute attribute)
    {
        // Attributes not named here count as horizontal.
        return attribute == NSLayoutAttributeTop || attribute == NSLayoutAttributeBottom ||
               attribute == NSLayoutAttributeCenterY || attribute == NSLayoutAttributeHeight;
    }

    Slot SlotOf(NSLayoutAttribute attribute)
    {
        switch (attribute)
        {
        case NSLayoutAttributeLeft:
        case NSLayoutAttributeTop: return SLOT_MIN;
        case NSLayoutAttributeRight:
        case NSLayoutAttributeBottom: return SLOT_MAX;
        case NSLayoutAttributeCenterX:
        case NSLayoutAttributeCenterY: return SLOT_CENTER;
        // Width and height land here.
        default: return SLOT_SIZE;
        }
    }

    bool IsDimension(NSLayoutAttribute attribute)
    {
        return SlotOf(attribute) == SLOT_SIZE;
    }

    // What is fixed of one axis of one view.
    struct Axis
    {
        // A value means something only where its m_Has flag is set.
        CGFloat m_Value[SLOT_COUNT] = {0, 0, 0, 0};
        bool    m_Has[SLOT_COUNT] = {false, false, false, false};

        static Axis Of(CGFloat origin, CGFloat size)
        {
            Axis axis;
            axis.Set(SLOT_MIN, origin);
            axis.Set(SLOT_SIZE, size);
            axis.Complete();
            return axis;
        }

        void Set(Slot slot, CGFloat value)
        {
            m_Value[slot] = value;
            m_Has[slot] = true;
        }

        int Count() const
        {
            // The flags add up as 0 or 1 each.
            return m_Has[0] + m_Has[1] + m_Has[2] + m_Has[3];
        }

        // Two known slots give the other two.
        void Complete()
        {
            // One slot alone determines nothing, and a full axis must keep its values.
            if (Count() < 2 || Count() == SLOT_COUNT)
                return;
            CGFloat* v = m_Value;
            // The size is found first, since the steps below rely on it. Minimum 10 and centre 60
            // give 2 * (60 - 10) = 100; centre 60 and maximum 110 give 100 as well.
            if (!m_Has[SLOT_SIZE])
            {
                if (m_Has[SLOT_MIN] && m_Has[SLOT_MAX])
                    v[SLOT_SIZE] = v[SLOT_MAX] - v[SLOT_MIN];
                else if (m_Has[SLOT_MIN])
                    v[SLOT_SIZE] = 2 * (v[SLOT_CENTER] - v[SLOT_MIN]);
                else
                    v[SLOT_SIZE] = 2 * (v[SLOT_MAX] - v[SLOT_CENTER]);
            }
            // Now the minimum is found from whichever other slot is known, and the rest follows
            // from minimum and size. Maximum 110 with size 40 gives minimum 70 and then centre 90.
            if (m_Has[SLOT_MIN])
                v[SLOT_MAX] = v[SLOT_MIN] + v[SLOT_SIZE];
            else if (m_Has[SLOT_MAX])
                v[SLOT_MIN] = v[SLOT_MAX] - v[SLOT_SIZE];
            else
                v[SLOT_MIN] = v[SLOT_CENTER] - v[SLOT_SIZE] / 2;
            v[SLOT_MAX] = v[SLOT_MIN] + v[SLOT_SIZE];
            v[SLOT_CENTER] = v[SLOT_MIN] + v[SLOT_SIZE] / 2;
            for (bool& has : m_Has)
                has = true;
        }
    };

    struct Item
    {
        Axis m_Axes[2]; // horizontal, vertical
        bool m_Fixed;   // the parent or its guide: every slot known
    };

    class Solver
    {
    public:
        explicit Solver(UIView* parent) : m_Parent(parent)
        {
            CGRect bounds = parent->Bounds();
            CGRect guide = parent->SafeAreaLayoutGuide()->LayoutFrame();
            // The parent's own axes start at 0, not at its frame's origin, because children's
            // frames are in its coordinates. The guide is a second item under the same view, told
            // apart by the flag in the key.
            m_Items[Key(parent, false)] = Item{{Axis::Of(0, bounds.size.width), Axis::Of(0, bounds.size.height)}, true};
            m_Items[Key(parent, true)] = Item{{Axis::Of(guide.origin.x, guide.size.width),
                                                Axis::Of(guide.origin.y, guide.size.height)}, true};
            // Children that still translate their autoresizing mask get no item: constraints
            // naming them are passed over and Place leaves their frames alone.
            for (UIView* child : parent->Subviews())
                if (!child->TranslatesAutoresizingMaskIntoConstraints())
                    m_Items[Key(child, false)] = Item{{Axis(), Axis()}, false};
        }

        void Run()
        {
            std::vector<NSLayoutConstraint*> pending;
            // Pending constraints keep the order of activation, so of two that contradict each
            // other and are ready in the same pass, the one activated earlier wins.
            for (NSLayoutConstraint* constraint : ActiveConstraints())
                if (Concerns(constraint))
                    pending.push_back(constraint);
            // Each pass fixes at least one value or ends.
            bool progress = true;
            // Several passes may be needed: if B's left depends on A's right but was activated
            // before A's own constraints, it waits in the first pass and is applied in the second.
            // Constraints that depend only on each other never become ready, and the loop ends
            // with them still pending.
            while (progress && !pending.empty())
            {
                progress = false;
                for (size_t i = 0; i < pending.size();)
                {
                    if (Apply(pending[i]))
                    {
                        // The next constraint moves into index i, so i must not advance here.
                        pending.erase(pending.begin() + i);
                        progress = true;
                    }
                    else
                        ++i;
                }
            }
            for (UIView* child : m_Parent->Subviews())
                Place(child);
        }

    private:
        typedef std::pair<UIView*, bool> ItemKey;
        static ItemKey Key(UIView* view, bool guide) { return ItemKey(view, guide); }

        Item* Find(const NSLayoutAnchor& anchor)
        {
            auto it = m_Items.find(Key(anchor.m_View, anchor.m_Guide));
            // Null for a view that is neither the parent nor one of the listed children, and for
            // the null view of an invalid constraint.
            return it == m_Items.end() ? 0 : &it->second;
        }

        bool Concerns(NSLayoutConstraint* constraint)
        {
            const NSLayoutAnchor* second = constraint->SecondAnchor();
            // Both ends must have an item, which lets Apply use the results of Find without
            // checking them.
            return Find(constraint->FirstAnchor()) && (!second || Find(*second));
        }

        static Axis& AxisOf(Item* item, NSLayoutAttribute attribute)
        {
            return item->m_Axes[IsVertical(attribute) ? 1 : 0];
        }

        // Fixes one side from the other; true when the constraint is used up
        // (applied, or contradicting what is fixed).
        bool Apply(NSLayoutConstraint* constraint)
        {
            const NSLayoutAnchor& first = constraint->FirstAnchor();
            const NSLayoutAnchor* second = constraint->SecondAnchor();
            Item* a = Find(first);
            Axis& axis_a = AxisOf(a, first.m_Attribute);
            Slot slot_a = SlotOf(first.m_Attribute);
            if (!second)
                return Fix(axis_a, slot_a, constraint->Constant());
            Item* b = Find(*second);
            Axis& axis_b = AxisOf(b, second->m_Attribute);
            Slot slot_b = SlotOf(second->m_Attribute);
            // The equation is first = second + constant. A second value of 300 with constant -20
            // fixes the first at 280; read backwards, a first value of 50 with constant 8 fixes
            // the second at 42.
            if (axis_b.m_Has[slot_b])
                return Fix(axis_a, slot_a, axis_b.m_Value[slot_b] + constraint->Constant());
            if (axis_a.m_Has[slot_a])
                return Fix(axis_b, slot_b, axis_a.m_Value[slot_a] - constraint->Constant());
            // Neither side is known yet, so the constraint stays pending for a later pass.
            return false;
        }

        static bool Fix(Axis& axis, Slot slot, CGFloat value)
        {
            // A slot that is already known keeps its value, and the constraint still counts as
            // used up; otherwise a contradiction would stay pending.
            if (!axis.m_Has[slot])
            {
                axis.Set(slot, value);
                // Completing at once makes the derived slots available to the constraints tried
                // next.
                axis.Complete();
            }
            return true;
        }

        void Place(UIView* child)
        {
            // Find looks only at the view and the guide flag; the attribute merely fills the
            // anchor.
            Item* item = Find(NSLayoutAnchor{child, false, NSLayoutAttributeLeft});
            if (!item)
                return;
            CGRect frame = child->Frame();
            CGFloat* origins[2] = {&frame.origin.x, &frame.origin.y};
            CGFloat* sizes[2] = {&frame.size.width, &frame.size.height};
            for (int i = 0; i < 2; ++i)
            {
                Axis& axis = item->m_Axes[i];
                // One value alone: the frame's own size (or origin) fills in.
                if (axis.Count() == 1 && !axis.m_Has[SLOT_SIZE])
                    axis.Set(SLOT_SIZE, *sizes[i]);
                else if (axis.Count() == 1)
                    axis.Set(SLOT_MIN, *origins[i]);
                axis.Complete();
                // An axis without any value stays incomplete and keeps the frame's origin and
                // size.
                if (axis.Count() == SLOT_COUNT)
                {
                    *origins[i] = axis.m_Value[SLOT_MIN];
                    *sizes[i] = axis.m_Value[SLOT_SIZE];
                }
            }
            child->SetFrame(frame);
        }

        UIView*                 m_Parent;
        std::map<ItemKey, Item> m_Items;
    };

    void NeedLayout(UIView* view)
    {
        // The superview is marked too, because a child's frame is solved in its parent's layout.
        view->SetNeedsLayout();
        if (view->Superview())
            view->Superview()->SetNeedsLayout();
    }
}

CGRect UILayoutGuide::LayoutFrame() const
{
    CGRect bounds = m_OwningView->Bounds();
    UIEdgeInsets insets = m_OwningView->SafeAreaInsets();
    // Insets larger than the bounds give an empty size, not a negative one: height 50 with insets
    // of 30 and 30 gives 0.
    return CGRectMake(insets.left, insets.top, std::max<CGFloat>(0, bounds.size.width - insets.left - insets.right),
                      std::max<CGFloat>(0, bounds.size.height - insets.top - insets.bottom));
}

NSLayoutConstraint* NSLayoutAnchor::ConstraintEqualToAnchor(const NSLayoutAnchor& other, CGFloat constant) const
{
    return new NSLayoutConstraint(*this, &other, constant);
}

NSLayoutConstraint* NSLayoutAnchor::ConstraintEqualToConstant(CGFloat constant) const
{
    return new NSLayoutConstraint(*this, 0, constant);
}

// Without a second anchor, m_Second is just a copy of the first and m_HasSecond says to ignore it.
// A pair is valid when both lie on the same axis and both are sizes or both are positions; a
// constant alone can fix only a size.
NSLayoutConstraint::NSLayoutConstraint(const NSLayoutAnchor& first, const NSLayoutAnchor* second, CGFloat constant)
: m_First(first), m_Second(second ? *second : first), m_HasSecond(second != 0), m_Constant(constant), m_Active(false)
{
    bool valid = !second || (IsVertical(first.m_Attribute) == IsVertical(second->m_Attribute) &&
                             IsDimension(first.m_Attribute) == IsDimension(second->m_Attribute));
    if (!second && !IsDimension(first.m_Attribute))
        valid = false;
    if (!valid)
        m_First.m_View = 0; // never concerns any layout
    // The constraint keeps its views alive as long as it exists, so the solver never meets a freed
    // view through the active list.
    if (m_First.m_View)
        m_First.m_View->Retain();
    if (m_HasSecond)
        m_Second.m_View->Retain();
}

NSLayoutConstraint::~NSLayoutConstraint()
{
    if (m_First.m_View)
        m_First.m_View->Release();
    if (m_HasSecond)
        m_Second.m_View->Release();
}

void NSLayoutConstraint::SetActive(bool active)
{
    // Repeated calls with the same state do nothing, which keeps a constraint in the list at most
    // once and its retain and release paired.
    if (active == m_Active)
        return;
    m_Active = active;
    std::vector<NSLayoutConstraint*>& list = ActiveConstraints();
    if (active)
    {
        // The list holds its own reference, so the caller may release the constraint while it is
        // active.
        Retain();
        list.push_back(this);
    }
    else
        list.erase(std::find(list.begin(), list.end(), this));
    if (m_First.m_View)
        NeedLayout(m_First.m_View);
    if (m_HasSecond)
        NeedLayout(m_Second.m_View);
    // Comes last, since it may delete this object and the lines above still use its members.
    if (!active)
        Release();
}

void NSLayoutConstraint::ActivateConstraints(const std::vector<NSLayoutConstraint*>& constraints)
{
    // Activation follows the vector's order, which is also the order in which the solver tries the
    // constraints.
    for (NSLayoutConstraint* constraint : constraints)
        constraint->SetActive(true);
}

void NSLayoutConstraint::DeactivateConstraints(const std::vector<NSLayoutConstraint*>& constraints)
{
    for (NSLayoutConstraint* constraint : constraints)
        constraint->SetActive(false);
}

uint32_t UIKitActiveConstraintCount()
{
    return (uint32_t)ActiveConstraints().size();
}

void UIKitSolveConstraints(UIView* parent)
{
    bool any = false;
    for (UIView* child : parent->Subviews())
        any = any || !child->TranslatesAutoresizingMaskIntoConstraints();
    // A parent whose children all use autoresizing needs no solver, and their frames stay as they
    // are.
    if (any)
        Solver(parent).Run();
}
