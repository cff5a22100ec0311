// The rich-text item's style-mapping lists: the HTML renderer's per-font texts.
#include "toolkit/records/style_mappings.h"

#include <cstring>
#include <new>

#include "toolkit/api/rtitem.h"

namespace {

// Returns the address of the head pointer, so callers can link or unlink the first node without a
// special case. Any selector other than STYLE_LIST_FIRST means the internal list.
style_mapping **ListHead(_internal_RTITEM *priv, int list) {
    if (!priv) return nullptr;
    return list == STYLE_LIST_FIRST ? &priv->style_list : &priv->internal_style_list;
}

// Cuts to size - 1 characters, so 200 characters keep 127 in text1; null leaves the zero-filled
// field empty.
void CopyCut(char *destination, size_t size, const char *text) {
    if (!text) return;
    size_t n = strnlen(text, size - 1);
    std::memcpy(destination, text, n);
    destination[n] = '\0';
}

}  // namespace

// Appends at the tail without looking for duplicates; null means no list or no memory.
style_mapping *TavixRTItem::CreateInternalStyleMapping(const char *text1, const char *text2, FONTID font) {
    style_mapping **head = ListHead(priv, STYLE_LIST_INTERNAL);
    if (!head) return nullptr;
    auto *node = new (std::nothrow) style_mapping{};
    if (!node) return nullptr;
    node->font = font;
    node->flags = STYLE_MAPPING_INTERNAL;
    CopyCut(node->text1, sizeof node->text1, text1);
    CopyCut(node->text2, sizeof node->text2, text2);
    while (*head) head = &(*head)->next;
    *head = node;
    return node;
}

// The oldest matching node wins, and one flagged only STYLE_MAPPING_FIRST_A is passed over.
style_mapping *TavixRTItem::GetStyleMappingByFontID(FONTID font, int list) {
    style_mapping **head = ListHead(priv, list);
    if (!head) return nullptr;
    for (style_mapping *node = *head; node; node = node->next)
        if ((node->flags & (STYLE_MAPPING_FIRST_B | STYLE_MAPPING_INTERNAL)) && node->font == font) return node;
    return nullptr;
}

// Pointers handed out earlier dangle afterwards; the emptied list can be filled again.
void TavixRTItem::ClearStyleMappings(int list) {
    style_mapping **head = ListHead(priv, list);
    if (!head) return;
    while (style_mapping *node = *head) {
        *head = node->next;
        delete node;
    }
}
