// The parts of the event thread that use the mesh library.
#include "event_thread.h"
#include "frame.h"
#include "relay.h"

#include <cstring>

static_assert(sizeof(event_record) == RELAY_EVENT_RECORD_SIZE);
static_assert(sizeof(hivo_frame) == RELAY_EVENT_BUFFER_SIZE);  // the SON event buffer's layout

extern "C" {

int relay_bind_event_socket(void)
{
    return create_and_bind_unix_socket(HIVO_EVENT_SERVER_PATH);
}

void relay_open_latch(void *latch)
{
    static_cast<listen_latch *>(latch)->open();
}

int relay_keep_running(void)
{
    return keep_running;
}

void relay_stop(void)
{
    keep_running = 0;
}

size_t relay_event_record(const void *event, void *out)
{
    const uint8_t *buffer = static_cast<const uint8_t *>(event);
    event_record record;
    std::memset(&record, 0, sizeof record);
    uint32_t len;
    std::memcpy(&record.type, buffer, sizeof record.type);
    std::memcpy(&len, buffer + 4, sizeof len);
    // The SON buffer holds at most 1488 data bytes.
    if (len > RELAY_EVENT_BUFFER_SIZE - 8)
        len = RELAY_EVENT_BUFFER_SIZE - 8;
    record.len = len;
    std::memcpy(record.data, buffer + 8, len);
    std::memcpy(out, &record, sizeof record);
    return sizeof record;
}

}  // extern "C"
