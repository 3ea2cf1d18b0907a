/* The nl80211 wrapper: vendor commands to a Wi-Fi interface's driver and the vendor events it
 * raises, received on the wrapper's own event thread.
 *
 * This build talks to a simulated driver whose interfaces and firmware answers are read from
 * $NODE_ROOT/etc/nl80211_sim.conf when the connection is made (see docs/radiodump.md). */
#ifndef QCA_NL80211_WRAPPER_H
#define QCA_NL80211_WRAPPER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called on the event thread for every vendor event: the interface it was raised on, the
 * vendor sub-command number, the event's attribute data and its length. The data is valid only
 * during the call. */
typedef void (*wifi_nl80211_event_handler)(char *ifname, int subcmd, uint8_t *data, size_t len);

struct wifi_nl80211_state;

/* The connection record. The caller zero-fills it and sets event_callback before
 * wifi_init_nl80211; everything else belongs to the wrapper. */
struct wifi_nl80211_conn {
    wifi_nl80211_event_handler event_callback;
    struct wifi_nl80211_state *state;
};

/* The request descriptor of a generic vendor command: zero-filled, then data and length set. */
struct wifi_cfg80211_request {
    void *data;      /* the request bytes */
    uint32_t length; /* bytes at data */
    uint32_t flags;  /* none defined yet: zero */
};

/* Opens the command and event sockets; 0 when they are ready, -1 otherwise. */
int wifi_init_nl80211(struct wifi_nl80211_conn *conn);

/* Sends `len` bytes of the request to interface `ifname` as vendor command `vendor_cmd` with
 * generic sub-command `generic_cmd`, and waits for the driver to take it. 0 when taken; a
 * negative errno value when the command was not sent or the driver refused it. */
int wifi_cfg80211_send_generic_command(struct wifi_nl80211_conn *conn, int vendor_cmd,
                                       int generic_cmd, const char *ifname,
                                       struct wifi_cfg80211_request *request, size_t len);

/* Starts the thread that receives vendor events and calls event_callback for each; 0 when
 * started, -1 otherwise. */
int wifi_nl80211_start_event_thread(struct wifi_nl80211_conn *conn);

/* Stops the event thread (waiting for a running callback to return), closes the sockets and
 * releases the wrapper's state. Safe on a record that was never set up. */
void wifi_destroy_nl80211(struct wifi_nl80211_conn *conn);

#ifdef __cplusplus
}
#endif

#endif /* QCA_NL80211_WRAPPER_H */
