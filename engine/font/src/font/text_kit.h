#ifndef DM_TEXT_KIT_H
#define DM_TEXT_KIT_H

#include <stdint.h>

#include <hb.h>

// The paragraph layout kit's font collection: HarfBuzz fonts under
// non-zero handles, in the order they were added (the fallback order).

struct skb_font_collection_t;

skb_font_collection_t* skb_font_collection_create(void);
void                   skb_font_collection_destroy(skb_font_collection_t* collection);

// A new non-zero handle, or 0 when the font cannot be added. The collection
// keeps a reference to the font; name and user data are kept as given.
uint32_t skb_font_collection_add_hb_font(skb_font_collection_t* collection, const char* name, hb_font_t* font, uint8_t font_family,
                                         void* user_data);
bool     skb_font_collection_remove_font(skb_font_collection_t* collection, uint32_t handle);

uint32_t   skb_font_collection_get_font_count(const skb_font_collection_t* collection);
uint32_t   skb_font_collection_get_handle(const skb_font_collection_t* collection, uint32_t index);
hb_font_t* skb_font_collection_get_hb_font(const skb_font_collection_t* collection, uint32_t handle);

#endif
