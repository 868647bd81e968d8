#ifndef DM_DOUBLE_LINKED_LIST_H
#define DM_DOUBLE_LINKED_LIST_H

// Intrusive doubly linked list: nodes are embedded in the caller's records.
// Used as a least-recently-used list: add at the front on use, evict from
// the back.
namespace dmDoubleLinkedList
{
    struct ListNode
    {
        ListNode* m_Prev = 0x0;
        ListNode* m_Next = 0x0;
    };

    // Two sentinels; a list must not be moved once initialised.
    struct List
    {
        ListNode m_Head;
        ListNode m_Tail;
    };

    void ListInit(List* list);

    // Links 'node' at the front.
    void ListAdd(List* list, ListNode* node);

    // Unlinks 'node' and clears its links; an unlinked node is left alone.
    void ListRemove(List* list, ListNode* node);

    // The node at the back (the least recently added), or null when empty.
    ListNode* ListGetLast(List* list);
}

#endif
