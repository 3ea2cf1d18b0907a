// The parts of the event thread that use the mesh library.
#include "event_thread.h"
#include "frame.h"
#include "hivo_log.h"
#include "relay.h"

#include <cstring>

static constexpr const char log_module[] = "hivo_relay";

// The C side knows these sizes only as numbers, so a layout change that breaks them stops the
// build.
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
    // The frame server's loop notices this at the latest when its 1000 ms wait ends.
    keep_running = 0;
}

size_t relay_event_record(const void *event, void *out)
{
    wire_record son;
    if (!read_event_record(event, RELAY_EVENT_BUFFER_SIZE, son)) {
        LOG_E("Drop event of type %u: len %d does not fit the event buffer\n", son.word, son.len);
        return 0;
    }
    event_record record;
    // The whole record is sent whatever its len, so the rest must be zero: with len 6, the data
    // from byte 6 on is zeros.
    std::memset(&record, 0, sizeof record);
    record.type = son.word;
    record.len = static_cast<uint32_t>(son.len);
    std::memcpy(record.data, son.data, static_cast<size_t>(son.len));
    // The caller's buffer must hold RELAY_EVENT_RECORD_SIZE bytes; copying asks no alignment of
    // it.
    std::memcpy(out, &record, sizeof record);
    return sizeof record;
}

}  // extern "C"
