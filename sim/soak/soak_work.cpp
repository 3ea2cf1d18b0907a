/*
 * Keeps a simulated mesh busy with one work item at a time and records what each gave. run() draws
 * an item and carries it out through node tools, store writes or report files, and the classify
 * functions judge the answers of commands and broadcasts. Results go into fields guarded by lock_,
 * which other threads read as copies. The random stream, serial_, next_client_ and avoid_ are used
 * by the items without the lock, so only one thread may be in run(). make_idle() and leave_idle()
 * come from another thread and steer later items away from one satellite.
 */
#include "soak_work.h"

#include "mesh_ops.h"
#include "node_env.h"
#include "process.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

constexpr int COMMAND_TIMEOUT_S = 8;
constexpr int BROADCAST_TIMEOUT_S = 4;
// The leading slash matters: command_text() appends this directly to $NODE_ROOT, and
// runs_on_nodes() hands the same text to node_file().
const char RUN_FILE[] = "/soak-runs";

// Keeps the low 48 bits and pads to 12 digits, so 0x2a gives "00000000002a".
std::string hex(uint64_t v)
{
    char text[20];
    std::snprintf(text, sizeof text, "%012llx", static_cast<unsigned long long>(v & 0xffffffffffffULL));
    return text;
}

// The command a request runs on a node: it notes its id in the node's run file, so that the
// end can tell how often it ran, and prints its token.
std::string command_text(const std::string &id, const std::string &token, int status)
{
    // The note comes before the output and the exit, so a run is on record even when its answer
    // never gets back. $NODE_ROOT is left for the node's shell to expand.
    std::string note = "echo " + id + " >> \"$NODE_ROOT" + RUN_FILE + "\"";
    if (token.empty())
        return note + "; exit " + std::to_string(status);
    return note + "; echo " + token + "; exit " + std::to_string(status);
}

}  // namespace

const char *answer_name(answer_kind k)
{
    switch (k) {
    case answer_kind::exact: return "exact";
    case answer_kind::timeout: return "timeout";
    case answer_kind::cut_off: return "cut off";
    case answer_kind::wrong: return "wrong";
    }
    return "?";
}

answer_kind classify_answer(const std::string &out, int status, const std::string &expected_out,
                            int expected_status)
{
    // Callers expect a status from 0 to 9, so an exact answer can't be taken for a timeout (255)
    // or an end by a signal (above 128, such as 143 for SIGTERM).
    if (out == expected_out + "\n" && status == expected_status)
        return answer_kind::exact;
    if (out == "Timeout\n" && status == 255)
        return answer_kind::timeout;
    if (out.empty() && status > 128)
        return answer_kind::cut_off;
    return answer_kind::wrong;
}

// An answer may cover fewer satellites than the mesh has, but not more. `answered` is set on every
// path; after a wrong line it holds the empty lines counted before it.
answer_kind classify_broadcast(const std::string &out, int status, int expected_status,
                               size_t destinations_at_most, size_t &answered)
{
    answered = 0;
    // No line at all with status 0 counts as exact with no replies, whatever status the command
    // was to give.
    if (out.empty())
        return status > 128 ? answer_kind::cut_off : status == 0 ? answer_kind::exact : answer_kind::wrong;
    // A last line without its newline was broken off in the middle, which is acceptable only if
    // the tool was ended by a signal.
    if (out.back() != '\n')
        return status > 128 ? answer_kind::cut_off : answer_kind::wrong;
    std::istringstream in(out);
    size_t lines = 0;
    bool last_timed_out = false;
    for (std::string line; std::getline(in, line); ++lines) {
        if (line.empty())
            ++answered;
        else if (line != "Timeout")
            return answer_kind::wrong;
        last_timed_out = !line.empty();
    }
    if (lines > destinations_at_most)
        return answer_kind::wrong;
    // Whole lines followed by a signal status: the tool ended between two destinations. 255 is
    // left out because a timeout on the last line gives it too.
    if (status > 128 && status != 255)
        return answer_kind::cut_off;
    // With expected status 4, an empty line then "Timeout" must come with 255, and "Timeout" then
    // an empty line with 4. Both are timeouts, as one of two lines was answered.
    if (status != (last_timed_out ? 255 : expected_status))
        return answer_kind::wrong;
    return answered == lines ? answer_kind::exact : answer_kind::timeout;
}

soak_work::soak_work(const mesh_state &mesh, uint64_t seed) : mesh_(mesh), random_(seed)
{
    for (const auto &n : mesh_.nodes)
        if (!n.plan.central) {
            clients_[n.plan.name] = node_reported_clients(n);
            names_[n.plan.name] = n.plan.hostname;
        }
    // strtol gives 0 when the option is empty or not a number, so the version then starts from 0.
    push_version_ = std::strtol(node_uci_get(mesh_, mesh_.central(), "wifi-system.@wifi-system[0].wifi_conf_ver").c_str(),
                                nullptr, 10);
}

// Draws from index 1 up, which relies on the central node being at index 0 and on at least one
// satellite. The idle satellite can be drawn too; only change_clients() uses this.
const mesh_node &soak_work::satellite()
{
    return mesh_.nodes[static_cast<size_t>(random_.between(1, static_cast<long>(mesh_.nodes.size()) - 1))];
}

// Goes by avoid_, the choice fixed when the item began, so a make_idle() or leave_idle() in the
// middle of an item doesn't change its target. Null when the only satellite is the idle one.
const mesh_node *soak_work::reachable_satellite()
{
    std::vector<const mesh_node *> open;
    for (const auto &n : mesh_.nodes)
        if (!n.plan.central && n.plan.name != avoid_)
            open.push_back(&n);
    if (open.empty())
        return nullptr;
    return open[static_cast<size_t>(random_.between(0, static_cast<long>(open.size()) - 1))];
}

void soak_work::make_idle(const std::string &node)
{
    std::unique_lock<std::mutex> hold(lock_);
    // Set before the wait: an item that starts from now on sees it, and one that started earlier
    // is waited for through busy_. A second call replaces the node, as only one can be idle.
    idle_ = node;
    item_ended_.wait(hold, [&] { return !busy_; });
}

void soak_work::leave_idle()
{
    std::lock_guard<std::mutex> hold(lock_);
    idle_.clear();
}

void soak_work::run(const std::atomic<bool> &stop)
{
    // The item under way is marked busy, so that make_idle() knows when it has ended, also when
    // it ends with an exception.
    struct item_mark {
        soak_work &w;
        explicit item_mark(soak_work &work) : w(work)
        {
            // busy_ is set and idle_ read under one lock. Apart, an item could miss the new idle
            // node while make_idle() found nothing under way.
            std::lock_guard<std::mutex> hold(w.lock_);
            w.busy_ = true;
            w.avoid_ = w.idle_;
        }
        ~item_mark()
        {
            std::lock_guard<std::mutex> hold(w.lock_);
            w.busy_ = false;
            w.item_ended_.notify_all();
        }
    };
    while (!stop) {
        // Out of 100: 50 commands, 12 broadcasts, 10 pushes, 10 renames and 18 client changes.
        // While a satellite is idle, broadcasts and pushes become client changes, which then make
        // up 40.
        long pick = random_.between(0, 99);
        {
            // The mark lives in this inner block so that it is gone before the pause; otherwise
            // make_idle() would wait out the pause as well.
            item_mark mark(*this);
            // A broadcast or a push reaches every satellite, the idle one too.
            bool idle = !avoid_.empty();
            if (pick < 50)
                remote_command();
            else if (pick < 62)
                idle ? change_clients() : broadcast();
            else if (pick < 72)
                idle ? change_clients() : push_settings();
            else if (pick < 82)
                rename();
            else
                change_clients();
        }
        // Slept in steps of 100 ms so that `stop` is noticed soon; a pause of 250 takes three
        // steps. An item under way is not interrupted.
        int pause = static_cast<int>(random_.between(200, 1500));
        for (int waited = 0; waited < pause && !stop; waited += 100)
            sleep_ms(100);
    }
}

void soak_work::remote_command()
{
    const mesh_node *reached = reachable_satellite();
    if (reached == nullptr)
        return;
    const mesh_node &node = *reached;
    soak_request r;
    r.id = "c" + std::to_string(++serial_);
    r.node = node.plan.name;
    // The random part makes each token differ, so output belonging to another request is
    // classified as wrong.
    std::string token = "soak-" + r.id + "-" + hex(random_.next());
    int status = static_cast<int>(random_.between(0, 9));
    r.sent = now_seconds();
    // The tool gets 8 s and the process around it 28 s, so the tool's own "Timeout" normally comes
    // first.
    run_result got = run_on_node(mesh_, mesh_.central(),
                                 {"hivo_send", "-f", "1", "-a", "0", "-m", node.plan.mesh_mac, "-c",
                                  command_text(r.id, token, status), "-t", std::to_string(COMMAND_TIMEOUT_S)},
                                 (COMMAND_TIMEOUT_S + 20) * 1000);
    r.done = now_seconds();
    r.answer = classify_answer(got.out, got.status, token, status);
    r.answered = r.answer == answer_kind::exact;
    if (r.answer == answer_kind::cut_off)
        r.seen = "exit status " + std::to_string(got.status);
    if (r.answer == answer_kind::wrong)
        r.seen = "output \"" + got.out + "\", exit status " + std::to_string(got.status) +
                 "; expected \"" + token + "\" and " + std::to_string(status);
    // Locked only after the command has ended, so that readers and make_idle() are not held up by
    // a slow answer.
    std::lock_guard<std::mutex> hold(lock_);
    ++counts_.commands;
    counts_.exact += r.answer == answer_kind::exact;
    counts_.timeouts += r.answer == answer_kind::timeout;
    counts_.cut_off += r.answer == answer_kind::cut_off;
    counts_.wrong += r.answer == answer_kind::wrong;
    requests_.push_back(r);
}

void soak_work::broadcast()
{
    soak_request r;
    r.id = "b" + std::to_string(++serial_);
    r.broadcast = true;
    int status = static_cast<int>(random_.between(0, 9));
    r.sent = now_seconds();
    size_t satellites = mesh_.nodes.size() - 1;
    // The limit grows with the mesh: three satellites give (3 * 4 + 20) * 1000 = 32000 ms. The
    // empty token makes the command print nothing, as only statuses are expected back.
    run_result got = run_on_node(mesh_, mesh_.central(),
                                 {"hivo_send", "-f", "1", "-a", "0", "-b", "-c", command_text(r.id, "", status),
                                  "-t", std::to_string(BROADCAST_TIMEOUT_S)},
                                 static_cast<int>(satellites * BROADCAST_TIMEOUT_S + 20) * 1000);
    r.done = now_seconds();
    r.answer = classify_broadcast(got.out, got.status, status, satellites, r.answered);
    if (r.answer == answer_kind::wrong)
        r.seen = "output \"" + got.out + "\", exit status " + std::to_string(got.status) +
                 "; expected empty or Timeout lines, status " + std::to_string(status);
    std::lock_guard<std::mutex> hold(lock_);
    ++counts_.broadcasts;
    // Timeouts and cut-off broadcasts have no count of their own here; they show in the request's
    // answer and in fewer replies than satellites.
    counts_.broadcast_replies += static_cast<long>(r.answered);
    counts_.wrong += r.answer == answer_kind::wrong;
    requests_.push_back(r);
}

void soak_work::push_settings()
{
    static const char *const channels_5g[] = {"36", "40", "44", "48"};
    static const char *const channels_24g[] = {"1", "6", "11"};
    const mesh_node &cap = mesh_.central();
    // Read afresh from the node rather than taken from push_version_, so the new number follows
    // whatever the node holds now.
    long version = std::strtol(node_uci_get(mesh_, cap, "wifi-system.@wifi-system[0].wifi_conf_ver").c_str(),
                               nullptr, 10) + 1;
    bool ok = true;
    auto set = [&](const std::string &key, const std::string &value) {
        // `ok` stands last so that each set is still run after an earlier one failed; the commit
        // then happens only if all succeeded.
        ok = run_on_node(mesh_, cap, {"uci", "set", key + "=" + value}).status == 0 && ok;
    };
    set("wireless.wifi0.channel", channels_5g[random_.between(0, 3)]);
    set("wireless.wifi1.channel", channels_24g[random_.between(0, 2)]);
    set("wifi-system.@wifi-system[0].wifi_conf_ver", std::to_string(version));
    ok = ok && run_on_node(mesh_, cap, {"uci", "commit"}).status == 0;
    // The send goes out whether or not every satellite is there: one that misses it reports
    // the old version, and the central node pushes again.
    if (ok)
        run_on_node(mesh_, cap, {"hivo_send", "-f", "2", "-a", "0", "-b"}, 30000);
    std::lock_guard<std::mutex> hold(lock_);
    ++counts_.pushes;
    if (ok)
        push_version_ = version;
    else
        ++counts_.push_failures;
}

void soak_work::rename()
{
    const mesh_node *reached = reachable_satellite();
    if (reached == nullptr)
        return;
    const mesh_node &node = *reached;
    // serial_ is shared with the request ids, so no name comes twice in a run, but the numbers
    // have gaps.
    std::string name = "Soak-" + node.plan.name + "-" + std::to_string(++serial_);
    // Longer than the longest database lock the soak holds.
    std::string error;
    bool ok = rename_in_store(mesh_, node, name, 15000, error);
    std::lock_guard<std::mutex> hold(lock_);
    ++counts_.renames;
    // Changed only on success, so names() keeps the last name that the store accepted.
    if (ok)
        names_[node.plan.name] = name;
    else
        ++counts_.rename_failures;
}

void soak_work::change_clients()
{
    const mesh_node &node = satellite();
    std::unique_lock<std::mutex> hold(lock_);
    // Works on a copy and writes the files without the lock. The copy can't go stale, because only
    // this thread changes clients_.
    auto list = clients_[node.plan.name];
    hold.unlock();
    long what = random_.between(0, 3);
    const mesh_node *other = nullptr;
    std::vector<reported_client> other_list;
    if (what == 0 || list.empty()) {
        // A new wireless client.
        reported_client c;
        char mac[18];
        // The 17 characters and the terminator just fill `mac`. Index 2 and next_client_ 300
        // (0x012c) give 0a:5e:00:02:01:2c.
        std::snprintf(mac, sizeof mac, "0a:5e:00:%02x:%02x:%02x", static_cast<unsigned>(node.plan.index),
                      static_cast<unsigned>((next_client_ >> 8) & 0xff), static_cast<unsigned>(next_client_ & 0xff));
        ++next_client_;
        c.mac = mac;
        c.band = static_cast<unsigned>(random_.between(1, 2));
        c.upload = static_cast<unsigned>(random_.between(1, 100000));
        c.download = static_cast<unsigned>(random_.between(1, 100000));
        list.push_back(c);
    } else if (what == 1 && list.size() > 1) {
        // One leaves.
        list.erase(list.begin() + random_.between(0, static_cast<long>(list.size()) - 1));
    } else if (what == 2 && mesh_.nodes.size() > 2) {
        // A wireless client roams to another satellite.
        std::vector<size_t> wireless;
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].band != 0)
                wireless.push_back(i);
        // Draws again until the satellite differs, which ends only because the branch requires at
        // least two satellites.
        do
            other = &satellite();
        while (other == &node);
        if (!wireless.empty()) {
            size_t i = wireless[static_cast<size_t>(random_.between(0, static_cast<long>(wireless.size()) - 1))];
            hold.lock();
            other_list = clients_[other->plan.name];
            hold.unlock();
            // Copied to the other list before the erase, after which index i would no longer name
            // this client. Its traffic counters go with it.
            other_list.push_back(list[i]);
            list.erase(list.begin() + static_cast<long>(i));
        } else {
            // No wireless client to move: the list is written back as it was, and it still counts
            // as a change.
            other = nullptr;
        }
    } else {
        // Traffic goes on.
        for (auto &c : list) {
            c.upload += static_cast<unsigned>(random_.between(1, 5000));
            c.download += static_cast<unsigned>(random_.between(1, 5000));
        }
    }
    bool ok = write_reported_clients(node, list) && (other == nullptr || write_reported_clients(*other, other_list));
    hold.lock();
    ++counts_.client_changes;
    // Both entries change together, and only when each needed write succeeded, so a roaming client
    // is not recorded on one side alone.
    if (ok) {
        clients_[node.plan.name] = list;
        if (other != nullptr)
            clients_[other->plan.name] = other_list;
    }
}

// Each getter locks for itself, so two calls made during run() may show different moments, such as
// a count that is one ahead of the requests.
std::vector<soak_request> soak_work::requests() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
}

soak_counts soak_work::counts() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return counts_;
}

std::map<std::string, std::string> soak_work::names() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return names_;
}

std::map<std::string, std::vector<reported_client>> soak_work::clients() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return clients_;
}

long soak_work::last_push_version() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return push_version_;
}

std::map<std::string, std::map<std::string, int>> runs_on_nodes(const mesh_state &mesh)
{
    std::map<std::string, std::map<std::string, int>> out;
    for (const auto &n : mesh.nodes) {
        // A node without a run file gives no lines and so has no entry in the result.
        std::ifstream in(node_file(n, RUN_FILE));
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                ++out[n.plan.name][line];
    }
    return out;
}
