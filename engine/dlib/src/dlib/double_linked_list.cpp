// An intrusive doubly linked list. One thread at a time.

#include "double_linked_list.h"

namespace dmDoubleLinkedList
{
    // Keeps nodes linked between two sentinels inside the list, so adding and removing need no
    // special case for the ends. ListInit must run first, as ListAdd follows the head's link
    // unchecked. A node's null links mark it as unlinked.
    void ListInit(List* list)
    {
        list->m_Head.m_Prev = 0x0;
        list->m_Head.m_Next = &list->m_Tail;
        list->m_Tail.m_Prev = &list->m_Head;
        list->m_Tail.m_Next = 0x0;
    }

    void ListAdd(List* list, ListNode* node)
    {
        ListNode* first = list->m_Head.m_Next;
        node->m_Prev = &list->m_Head;
        node->m_Next = first;
        first->m_Prev = node;
        list->m_Head.m_Next = node;
    }

    void ListRemove(List* list, ListNode* node)
    {
        // Linked nodes have neighbours on both sides, so a second removal stops here.
        if (node->m_Prev == 0x0 || node->m_Next == 0x0)
            return;
        node->m_Prev->m_Next = node->m_Next;
        node->m_Next->m_Prev = node->m_Prev;
        node->m_Prev = 0x0;
        node->m_Next = 0x0;
    }

    ListNode* ListGetLast(List* list)
    {
        ListNode* last = list->m_Tail.m_Prev;
        // An empty list has the head sentinel before the tail.
        return last == &list->m_Head ? 0x0 : last;
    }
}
