// The worker processes of the information service. Each report takes the handler a few store
// and cache commands; one process handling the reports of a large mesh one after another falls
// behind them. The service reads each unit itself and hands it to one of its workers, always the
// same one for the same sender, so that the reports of one node are handled in the order they
// came. A worker tells the service when it has handled a unit and whether the unit asked for
// the held settings push; the push itself is the service's (push_batch.h).
#pragma once

#include "info_wire.h"
#include "node_report.h"
#include "unique_fd.h"

#include <cstdint>
#include <functional>
#include <sys/types.h>
#include <vector>

// A worker's word on one unit.
struct unit_done {
    uint8_t mac[6];          // the unit's sender
    uint8_t asked;           // 1: the report asked for the settings push
    uint8_t reserved;
    uint32_t wifi_conf_ver;  // the central node's settings version it was compared with
};
static_assert(sizeof(unit_done) == 12, "unit_done is 12 bytes");

// What a worker does with one unit: handles it with `ctx` (hold_push set); `ctx` is the
// worker's own from its start to its end.
using unit_handler = std::function<void(report_context &ctx, const info_unit &unit)>;
// What a worker does when it starts (after the fork): its own Redis pool, for one. False ends it.
using worker_start = std::function<bool()>;

class info_workers {
public:
    info_workers(unsigned count, report_context ctx, worker_start start, unit_handler handle)
        : count_(count), ctx_(std::move(ctx)), start_(std::move(start)), handle_(std::move(handle))
    {
    }
    ~info_workers() { stop(); }
    info_workers(const info_workers &) = delete;
    info_workers &operator=(const info_workers &) = delete;

    // A descriptor of the service that no worker keeps (the listening socket).
    void keep_from_workers(int fd) { not_for_workers_.push_back(fd); }
    // Starts every worker; false when one cannot start (logged; those started are stopped).
    bool start();
    // Hands `unit` to the worker of its sender. False when that worker is gone (logged).
    bool hand(const info_unit &unit);
    // The descriptors to poll for the workers' words, in worker order.
    std::vector<int> channels() const;
    // Reads the words waiting on worker `i`'s channel, calling `done` for each; a worker that
    // has ended is reaped, logged and started again.
    void collect(size_t i, const std::function<void(const unit_done &)> &done);
    // Units handed and not yet reported handled.
    size_t outstanding() const { return outstanding_; }
    // Asks every worker to stop (SIGTERM), waits for each (at most a few seconds, then SIGKILL).
    void stop();

private:
    struct worker {
        pid_t pid = -1;
        unique_fd channel;
        size_t handed = 0;  // units handed and not yet reported handled
    };

    bool start_one(worker &w);
    void end_one(worker &w);
    [[noreturn]] void run_worker(int channel);

    unsigned count_;
    report_context ctx_;
    worker_start start_;
    unit_handler handle_;
    std::vector<worker> workers_;
    std::vector<int> not_for_workers_;
    size_t outstanding_ = 0;
};
