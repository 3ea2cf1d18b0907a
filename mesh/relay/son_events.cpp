/*
 * Registers and deregisters SON events from one shared table, so both always cover the same types.
 */
#include "son_events.h"

#include "wifison.h"

namespace {

constexpr int son_event_types[] = {0, 1, 2, 4, 5, 6, 7, 8};

}  // namespace

void register_son_events()
{
    for (int type : son_event_types)
        wifison_event_register(type);
}

void deregister_son_events()
{
    for (int type : son_event_types)
        wifison_event_deregister(type);
}
