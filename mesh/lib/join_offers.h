// The join offers this node made, as the send tool leaves them for the reactor: one small
// record per offered node under /var/run/hivo_offers/, named after the node's MAC in upper case
// and written whole. The central node takes a node's identity only while its offer is fresh.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#define HIVO_OFFER_DIR "/var/run/hivo_offers"

// How long after an offer the offered node's identity is taken. The new node answers at once;
// the bound leaves room for an identity that waits in the reactor behind a backlog of reports
// (each may hold the reactor up to a second), for a lossy air and for the offering side's
// repeats (each repeat starts the time again), and keeps a past offer from being usable later.
constexpr long HIVO_OFFER_VALID_S = 60;

// One record: the offer id and when the offer was made, in seconds of the monotonic clock (the
// records live on the run-time file system, so they never outlive a boot).
struct join_offer_record {
    int32_t offer_id = 0;
    long made_at = 0;
};

// The record's text: "<offer id> <made at>\n".
std::string offer_record_text(const join_offer_record &record);
// Reads a record's text; false for anything but the two decimal numbers (and an optional line
// feed), then `record` is untouched.
bool parse_offer_record(std::string_view text, join_offer_record &record);

// Seconds of the monotonic clock now.
long offer_clock_now();

// Records an offer to the node `mac`, made now. False (logged) when it cannot be written.
bool record_join_offer(const uint8_t mac[6], int32_t offer_id);

// True when an offer to the node `mac` was made at most HIVO_OFFER_VALID_S seconds before
// `now`. Records are not removed: each new offer to a node replaces its record, and the
// run-time file system starts empty at every boot.
bool join_offer_fresh(const uint8_t mac[6], long now);
