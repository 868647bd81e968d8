// A pool allocator of pages that frees all at once. One thread per pool.

#include "pool_allocator.h"

#include <stdlib.h>
#include <string.h>

#include "dm_assert.h"

namespace dmPoolAllocator
{
    // Copies strings into malloc'ed pages linked as a list. New makes the first page, so the head
    // is never null; Duplicate fills the head page from the front, and AddPage puts a fresh page
    // before it when the text does not fit. m_Used counts the bytes taken, and Delete walks the
    // list to free it.
    struct Page
    {
        uint32_t m_Used;
        Page*    m_Next;
        // Followed by the pool's page size in bytes.
    };

    struct Pool
    {
        Page*    m_Head;
        uint32_t m_PageSize;
    };

    static char* PageData(Page* page)
    {
        return (char*)(page + 1);
    }

    static void AddPage(Pool* pool)
    {
        Page* page = (Page*)malloc(sizeof(Page) + pool->m_PageSize);
        dmAssert(page != 0x0);
        page->m_Used = 0;
        page->m_Next = pool->m_Head;
        pool->m_Head = page;
    }

    HPool New(uint32_t page_size)
    {
        Pool* pool = (Pool*)malloc(sizeof(Pool));
        dmAssert(pool != 0x0);
        pool->m_Head = 0x0;
        pool->m_PageSize = page_size;
        AddPage(pool);
        return pool;
    }

    void Delete(HPool pool)
    {
        Page* page = pool->m_Head;
        while (page)
        {
            Page* next = page->m_Next;
            free(page);
            page = next;
        }
        free(pool);
    }

    char* Duplicate(HPool pool, const char* text)
    {
        size_t size = strlen(text) + 1;
        dmAssert(size <= pool->m_PageSize);
        // With 16-byte pages and 12 bytes used, "abcd" needs 5 but 4 are left: a new page starts
        // and those 4 stay unused.
        if (pool->m_PageSize - pool->m_Head->m_Used < size)
            AddPage(pool);
        Page* page = pool->m_Head;
        char* copy = PageData(page) + page->m_Used;
        memcpy(copy, text, size);
        page->m_Used += (uint32_t)size;
        return copy;
    }
}
