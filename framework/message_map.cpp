/*
 * Walks a chain of static tables from the derived class to its bases and runs the first matching
 * entry's handler on the target object.
 */
#include "message_map.h"

const MessageMapEntry* MessageMap::Find(UINT message, UINT code, UINT id) const {
    for (const MessageMap* map = this; map; map = map->base) {
        for (std::size_t i = 0; i < map->count; ++i) {
            const MessageMapEntry& entry = map->entries[i];
            if (entry.message != message) continue;
            // Other messages match on the number alone, whatever code and id hold.
            if (message == WM_COMMAND && (entry.code != code || entry.id != id)) continue;
            return &entry;
        }
    }
    return nullptr;
}

bool CCmdTarget::RouteMessage(UINT message, UINT code, UINT id, LRESULT* result) {
    const MessageMap* map = GetMessageMap();
    const MessageMapEntry* entry = map ? map->Find(message, code, id) : nullptr;
    // *result stays unset here.
    if (!entry) return false;
    *result = entry->invoke(*this);
    return true;
}
