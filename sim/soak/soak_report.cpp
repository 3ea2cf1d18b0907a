/*
 * Renders one finished soak_result in three forms: a text table for reading, JSON for further
 * checks and an SVG picture of memory and descriptors over time. The renderers only read the
 * result and return a string; writing it anywhere is left to the caller. The table and the JSON
 * take their fault figures from by_kind and their invariant verdicts from broken, so the two agree
 * on both. Times in the result are seconds since the epoch, and the output shows them relative to
 * the start of the work, apart from that start itself in the JSON.
 */
#include "soak_report.h"

#include "escape.h"
#include "table.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

// These strings are compared with soak_breach::invariant, so a breach must use exactly one of them
// to turn its row to BROKEN. A breach under another name would still be listed among the breaches,
// but no invariant row would count it. The order here is the order of the rows in the text table.
const char *const soak_invariants[] = {"recovery", "answers", "pushes",    "renames",   "store", "clients",
                                       "cache",    "flash",   "zombies",   "bands",     "cores", "sanitizer",
                                       "logs",     "leftovers", "run"};
const size_t soak_invariant_count = sizeof soak_invariants / sizeof soak_invariants[0];

namespace {

// Rounds to the given number of decimals: fixed(12.34) gives "12.3" and fixed(34, 0) gives "34".
// snprintf cuts a longer text to 31 characters instead of overrunning the buffer.
std::string fixed(double v, int decimals = 1)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::string mib(long kb) { return fixed(static_cast<double>(kb) / 1024.0, 1); }

// Counts the breaches of one invariant; 0 is what both reports show as held.
size_t broken(const soak_result &r, const std::string &invariant)
{
    return static_cast<size_t>(std::count_if(r.breaches.begin(), r.breaches.end(),
                                             [&](const soak_breach &b) { return b.invariant == invariant; }));
}

// The figures of one fault kind. A skipped fault is not counted as injected, so injected minus
// recovered is the number that did not recover. slowest covers recovered faults only and stays 0
// until there is one.
struct fault_figures {
    long injected = 0, skipped = 0, recovered = 0;
    double slowest = 0;
};

std::map<std::string, fault_figures> by_kind(const soak_result &r)
{
    std::map<std::string, fault_figures> out;
    // Indexing the map creates a row of zeros for each kind asked for, so a kind that was never
    // injected still appears in the reports. The map sorts the rows by name, not by the order in
    // the options.
    for (fault_kind k : r.options.faults)
        out[fault_name(k)];
    for (const auto &f : r.faults) {
        auto &fig = out[fault_name(f.plan.kind)];
        if (f.skipped) {
            ++fig.skipped;
            continue;
        }
        ++fig.injected;
        // An idle fault can see the mesh whole again and still fail its own recovery, which
        // `broken` records; it then counts as injected but not as recovered, and its time does not
        // enter slowest.
        if (f.recovered > 0 && f.broken.empty()) {
            ++fig.recovered;
            fig.slowest = std::max(fig.slowest, recovery_seconds(f));
        }
    }
    return out;
}

}  // namespace

std::string render_soak_table(const soak_result &r)
{
    std::string out;
    char head[256];
    // The minutes are those the work really took, not the ones asked for in the options: work from
    // 100 s to 235 s prints 2.2 or 2.3 after rounding 2.25.
    std::snprintf(head, sizeof head, "Soak of 1 + %d nodes, %.1f min of work, seed %llu: %s\n",
                  r.options.satellites, (r.work_ended - r.work_started) / 60,
                  static_cast<unsigned long long>(r.options.seed),
                  r.held() ? "every invariant held" : "INVARIANTS BROKEN");
    out += head;
    if (!r.options.plant.empty())
        out += "Planted fault: " + r.options.plant + "\n";

    text_table faults({"fault", "injected", "recovered", "slowest recovery (s)", "skipped"});
    double slowest = 0;
    long total = 0, recovered = 0;
    for (const auto &[kind, fig] : by_kind(r)) {
        // A dash tells "nothing recovered" apart from a recovery that took 0.0 s.
        faults.add({kind, std::to_string(fig.injected), std::to_string(fig.recovered),
                    fig.recovered ? fixed(fig.slowest) : "-", std::to_string(fig.skipped)});
        // The last row is built from the same figures as the rows above: counts are summed, while
        // the slowest recovery is the largest of the kinds' values. Skipped faults are left out of
        // its total.
        slowest = std::max(slowest, fig.slowest);
        total += fig.injected;
        recovered += fig.recovered;
    }
    faults.add({"all", std::to_string(total), std::to_string(recovered), recovered ? fixed(slowest) : "-", ""});
    // The bounds are printed from the constants that define them, so the text follows a change
    // there; IDLE_BOUND_S, 2 x 10 + 4 + 10, prints as 34.
    out += "\nFaults (recovery: every node whole, every satellite at status 3 and answering, within " +
           fixed(RECOVERY_BOUND_S, 0) + " s; idle: a new reactor and the first order after " +
           fixed(IDLE_BOUND_S, 0) + " s answered)\n" + faults.render("  ");
    for (const auto &f : r.faults)
        if (f.skipped)
            out += "  skipped: " + std::string(fault_name(f.plan.kind)) + " at " + fixed(f.at - r.work_started) +
                   " s: " + (f.why_skipped.empty() ? "no reason given" : f.why_skipped) + "\n";

    const soak_counts &c = r.counts;
    text_table work({"work", "count", "outcome"});
    work.add({"remote commands", std::to_string(c.commands),
              std::to_string(c.exact) + " exact, " + std::to_string(c.timeouts) + " Timeout, " +
                  std::to_string(c.cut_off) + " cut off by a stopping relay"});
    work.add({"status-only broadcasts", std::to_string(c.broadcasts), std::to_string(c.broadcast_replies) + " replies"});
    work.add({"wrong answers", std::to_string(c.wrong), ""});
    work.add({"settings pushes", std::to_string(c.pushes), std::to_string(c.push_failures) + " not sent"});
    work.add({"renames", std::to_string(c.renames), std::to_string(c.rename_failures) + " not written"});
    work.add({"client report changes", std::to_string(c.client_changes), ""});
    out += "\nWork\n" + work.render("  ");

    text_table bands({"daemon", "processes", "RSS after 1 min (MiB)", "RSS max (MiB)", "fds at first look", "fds max", "band"});
    // A base of 0 means that no base value was taken, so a dash is printed instead of a
    // measurement of zero. The maxima are printed in any case; 20480 kB shows as 20.0 MiB.
    for (const auto &b : r.bands)
        bands.add({b.comm, std::to_string(b.processes), b.base_rss_kb ? mib(b.base_rss_kb) : "-", mib(b.max_rss_kb),
                   b.base_fds ? std::to_string(b.base_fds) : "-", std::to_string(b.max_fds), b.held ? "held" : "BROKEN"});
    out += "\nDaemons (band: RSS within +25% + 2 MiB of the value after a minute, descriptors within +8 of the "
           "first look, both below the daemon's ceiling)\n" +
           bands.render("  ");

    text_table inv({"invariant", "result"});
    // Walks the fixed list of names rather than the breaches, so invariants that held get a row
    // too.
    for (size_t i = 0; i < soak_invariant_count; ++i) {
        size_t n = broken(r, soak_invariants[i]);
        inv.add({soak_invariants[i], n ? "BROKEN (" + std::to_string(n) + ")" : "held"});
    }
    out += "\nInvariants\n" + inv.render("  ");
    if (!r.breaches.empty()) {
        out += "\nBroken (time since the start of the work, seed " + std::to_string(r.options.seed) + ")\n";
        for (const auto &b : r.breaches)
            out += "  [" + fixed(b.at - r.work_started) + " s] " + b.invariant + ": " + b.seen + "\n";
    }
    return out;
}

// Builds the whole document as one Json::Value before writing it. Json::Value keeps an object's
// members sorted by key, so the order of the assignments does not show in the output, whereas
// arrays keep the order in which they are filled.
std::string render_soak_json(const soak_result &r)
{
    Json::Value j(Json::objectValue);
    j["satellites"] = r.options.satellites;
    j["minutes"] = r.options.minutes;
    j["seed"] = Json::UInt64(r.options.seed);
    j["dir"] = r.dir;
    j["work_seconds"] = r.work_ended - r.work_started;
    j["total_seconds"] = r.ended - r.started;
    j["recovery_bound_seconds"] = RECOVERY_BOUND_S;
    j["idle_bound_seconds"] = IDLE_BOUND_S;
    if (!r.options.plant.empty())
        j["planted"] = r.options.plant;
    j["held"] = r.held();
    // Times below are seconds since this one (seconds since the epoch), as the air's trace has
    // them: a report and the mesh folder's trace together let the Timeouts be checked again.
    j["work_started"] = r.work_started;
    Json::Value nodes(Json::arrayValue);
    for (const auto &n : r.nodes) {
        Json::Value v(Json::objectValue);
        v["name"] = n.name;
        v["mesh_mac"] = n.mesh_mac;
        nodes.append(v);
    }
    j["nodes"] = nodes;
    Json::Value kinds(Json::objectValue);
    for (const auto &[kind, fig] : by_kind(r)) {
        Json::Value k(Json::objectValue);
        k["injected"] = Json::Int64(fig.injected);
        k["recovered"] = Json::Int64(fig.recovered);
        k["skipped"] = Json::Int64(fig.skipped);
        k["slowest_recovery_seconds"] = fig.slowest;
        kinds[kind] = k;
    }
    j["faults_by_kind"] = kinds;
    Json::Value faults(Json::arrayValue);
    for (const auto &f : r.faults) {
        Json::Value v(Json::objectValue);
        v["kind"] = fault_name(f.plan.kind);
        v["at"] = f.at - r.work_started;
        // The time the fault itself lasted, without the recovery: 0 for a kind that is over as
        // soon as it strikes, since `ended` equals `at` there.
        v["lasted"] = f.ended - f.at;
        v["target"] = f.target;
        v["skipped"] = f.skipped;
        if (f.skipped)
            v["why_skipped"] = f.why_skipped;
        v["node"] = f.plan.node;
        v["ended_at"] = f.ended - r.work_started;
        // 0 stands for "not recovered", so the member is left out; subtracting the start from it
        // would give a huge negative time.
        if (f.recovered > 0)
            v["recovered_at"] = f.recovered - r.work_started;
        // Uses the same test as by_kind. An idle fault that saw the mesh whole but failed its own
        // recovery therefore has both recovered_at and missing, and no recovery_seconds. For a
        // skipped fault `missing` is not written, as nothing had to recover.
        if (f.recovered > 0 && f.broken.empty())
            v["recovery_seconds"] = recovery_seconds(f);
        else if (!f.skipped)
            v["missing"] = f.broken.empty() ? f.missing : f.broken;
        // Measured from the strike, unlike recovered_at, which counts from the start of the work.
        if (f.reactor_back > 0)
            v["new_reactor_after"] = f.reactor_back - f.at;
        faults.append(v);
    }
    j["faults"] = faults;
    const soak_counts &c = r.counts;
    Json::Value w(Json::objectValue);
    w["commands"] = Json::Int64(c.commands);
    w["exact"] = Json::Int64(c.exact);
    w["timeouts"] = Json::Int64(c.timeouts);
    w["cut_off"] = Json::Int64(c.cut_off);
    w["wrong"] = Json::Int64(c.wrong);
    w["broadcasts"] = Json::Int64(c.broadcasts);
    w["broadcast_replies"] = Json::Int64(c.broadcast_replies);
    w["pushes"] = Json::Int64(c.pushes);
    w["push_failures"] = Json::Int64(c.push_failures);
    w["renames"] = Json::Int64(c.renames);
    w["rename_failures"] = Json::Int64(c.rename_failures);
    w["client_changes"] = Json::Int64(c.client_changes);
    j["work"] = w;
    Json::Value timeouts(Json::arrayValue);
    for (const auto &q : r.requests) {
        // Only requests that ended in a Timeout are listed; exact and other answers appear in the
        // counts under "work" alone.
        if (q.answer != answer_kind::timeout)
            continue;
        Json::Value v(Json::objectValue);
        v["id"] = q.id;
        v["broadcast"] = q.broadcast;
        // A broadcast is not addressed to a single node, so it carries no node member.
        if (!q.broadcast)
            v["node"] = q.node;
        v["sent"] = q.sent - r.work_started;
        v["done"] = q.done - r.work_started;
        timeouts.append(v);
    }
    j["timeouts"] = timeouts;
    Json::Value bands(Json::arrayValue);
    for (const auto &b : r.bands) {
        Json::Value v(Json::objectValue);
        v["daemon"] = b.comm;
        v["processes"] = Json::UInt64(b.processes);
        v["rss_kb_after_first_minute"] = Json::Int64(b.base_rss_kb);
        v["rss_kb_max"] = Json::Int64(b.max_rss_kb);
        v["fds_at_first_look"] = b.base_fds;
        v["fds_max"] = b.max_fds;
        v["held"] = b.held;
        bands.append(v);
    }
    j["daemons"] = bands;
    Json::Value inv(Json::objectValue);
    // true means held, the reverse sense of the "broken" array below, which has an entry for each
    // breach.
    for (size_t i = 0; i < soak_invariant_count; ++i)
        inv[soak_invariants[i]] = broken(r, soak_invariants[i]) == 0;
    j["invariants"] = inv;
    Json::Value breaches(Json::arrayValue);
    for (const auto &b : r.breaches) {
        Json::Value v(Json::objectValue);
        v["at"] = b.at - r.work_started;
        v["invariant"] = b.invariant;
        v["seen"] = b.seen;
        breaches.append(v);
    }
    j["broken"] = breaches;
    Json::StreamWriterBuilder wb;
    wb["indentation"] = "  ";
    return Json::writeString(wb, j) + "\n";
}

// Fixes both scales from all samples first, then draws from back to front, because SVG paints
// later elements over earlier ones: frames and curves, then the fault lines and labels, then the
// axis and the legend. Coordinates are whole pixels with y growing downwards, so larger values get
// a smaller y.
std::string render_soak_svg(const soak_result &r)
{
    // Two panels over the same time axis: resident memory and descriptors, one line per
    // daemon process of each node, coloured by daemon; the faults as orange lines.
    static const std::map<std::string, const char *> colours = {
        {"hyd", "#1565c0"},         {"hivo_relay", "#2e7d32"}, {"hivo_reactor", "#6a1b9a"},
        {"node_reporter", "#78909c"}, {"wifi_infod", "#c62828"}, {"infod_worker", "#ef9a9a"},
        {"redis-server", "#ef6c00"}};
    const int width = 1200, left = 70, right = 190, panel = 260, top = 50, gap = 60;
    const int plot_w = width - left - right;
    // An axis of at least one second keeps x_of from dividing by zero. Samples taken after the
    // work ended stretch the axis so that they stay inside the plot.
    double t0 = r.work_started, t1 = std::max(r.work_ended, t0 + 1);
    for (const auto &s : r.samples)
        t1 = std::max(t1, s.t);
    // Starting at 1 keeps the panels' scales above zero even when there are no samples.
    long max_rss = 1;
    int max_fds = 1;
    for (const auto &s : r.samples) {
        max_rss = std::max(max_rss, s.rss_kb);
        max_fds = std::max(max_fds, s.fds);
    }
    // Maps a time to a pixel column. The plot is 1200 - 70 - 190 = 940 pixels wide, so on an axis
    // of 120 s the time 60 s falls at 70 + 470 = 540.
    auto x_of = [&](double t) { return left + static_cast<int>(std::lround((t - t0) / (t1 - t0) * plot_w)); };
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
                      std::to_string(top + 2 * panel + gap + 70) +
                      "\" font-family=\"sans-serif\" font-size=\"12\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    char title[200];
    std::snprintf(title, sizeof title, "meshsim soak: 1 + %d nodes, %.1f min, seed %llu, %s", r.options.satellites,
                  (r.work_ended - r.work_started) / 60, static_cast<unsigned long long>(r.options.seed),
                  r.held() ? "every invariant held" : "invariants broken");
    svg += "<text x=\"" + std::to_string(left) + "\" y=\"24\" font-weight=\"bold\" font-size=\"14\">" + xml_text(title) + "</text>\n";
    // One panel: y is its top edge, max the value at that edge, and rss chooses which figure of a
    // sample is drawn and how its scale is labelled.
    struct panel_def {
        const char *name;
        int y;
        double max;
        bool rss;
    };
    // The factor 1.1 leaves headroom: the highest sample reaches 260 / 1.1, about 236 of the
    // panel's 260 pixels. The panels span y 50 to 310 and 370 to 630.
    const panel_def panels[] = {{"resident memory (MiB)", top, static_cast<double>(max_rss) / 1024.0 * 1.1, true},
                                {"open descriptors", top + panel + gap, max_fds * 1.1, false}};
    for (const auto &p : panels) {
        svg += "<rect x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(p.y) + "\" width=\"" + std::to_string(plot_w) +
               "\" height=\"" + std::to_string(panel) + "\" fill=\"none\" stroke=\"#9e9e9e\"/>\n";
        svg += "<text x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(p.y - 6) + "\">" + p.name + "</text>\n";
        for (int i = 0; i <= 4; ++i) {
            // Five labels, 65 pixels apart, from the bottom edge up: in the first panel at 310,
            // 245, 180, 115 and 50.
            int y = p.y + panel - panel * i / 4;
            svg += "<text x=\"" + std::to_string(left - 6) + "\" y=\"" + std::to_string(y + 4) + "\" text-anchor=\"end\">" +
                   fixed(p.max * i / 4, p.rss ? 1 : 0) + "</text>\n";
        }
        // One polyline per process.
        std::map<std::pair<std::string, pid_t>, std::string> lines;
        std::map<std::pair<std::string, pid_t>, std::string> comm_of;
        for (const auto &s : r.samples) {
            double v = p.rss ? static_cast<double>(s.rss_kb) / 1024.0 : s.fds;
            int y = p.y + panel - static_cast<int>(std::lround(v / p.max * panel));
            // The pid is part of the key, so a daemon restarted under a new pid begins a new line
            // instead of being joined to the old one across its downtime. Points are appended in
            // the order of r.samples, which has to be by time for a line to run left to right.
            auto key = std::make_pair(s.node, s.pid);
            lines[key] += std::to_string(x_of(s.t)) + "," + std::to_string(y) + " ";
            // The last sample's name wins, so a process whose name changes is coloured and titled
            // by its latest one.
            comm_of[key] = s.comm;
        }
        for (const auto &[key, points] : lines) {
            // A process name without an entry in colours is drawn dark grey rather than dropped.
            auto c = colours.find(comm_of[key]);
            svg += "<polyline fill=\"none\" stroke-width=\"1\" stroke-opacity=\"0.7\" stroke=\"" +
                   std::string(c == colours.end() ? "#424242" : c->second) + "\" points=\"" + points + "\"><title>" +
                   xml_text(key.first + " " + comm_of[key] + " pid " + std::to_string(key.second)) + "</title></polyline>\n";
        }
    }
    // The faults across both panels, labelled at the top.
    int bottom = top + 2 * panel + gap;
    for (const auto &f : r.faults) {
        if (f.skipped)
            continue;
        int x = x_of(f.at);
        // Red marks a fault after which the mesh was not whole in time.
        std::string colour = f.recovered > 0 ? "#e65100" : "#c62828";
        svg += "<line x1=\"" + std::to_string(x) + "\" y1=\"" + std::to_string(top) + "\" x2=\"" + std::to_string(x) +
               "\" y2=\"" + std::to_string(bottom) + "\" stroke=\"" + colour + "\" stroke-dasharray=\"4,3\"><title>" +
               xml_text(std::string(fault_name(f.plan.kind)) + ": " + f.target) + "</title></line>\n";
        // The label is turned about its own anchor point, so it stays beside its line and reads
        // downwards. The white outline is painted before the letters and keeps them legible over
        // the curves.
        svg += "<text x=\"" + std::to_string(x + 2) + "\" y=\"" + std::to_string(top + 12) + "\" fill=\"" + colour +
               "\" font-size=\"10\" stroke=\"white\" stroke-width=\"3\" paint-order=\"stroke\" transform=\"rotate(90 " + std::to_string(x + 2) + " " + std::to_string(top + 12) + ")\">" +
               xml_text(std::string(fault_name(f.plan.kind)) + " " + f.target) + "</text>\n";
    }
    // The time axis.
    int minutes = static_cast<int>((t1 - t0) / 60);
    // Beyond 20 whole minutes only every fifth is labelled, to keep the texts apart: a run of 47
    // minutes gets 0, 5 and so on up to 45.
    int step = minutes > 20 ? 5 : 1;
    for (int m = 0; m <= minutes; m += step) {
        int x = x_of(t0 + m * 60);
        svg += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(bottom + 18) + "\" text-anchor=\"middle\">" +
               std::to_string(m) + " min</text>\n";
    }
    // The legend.
    int y = top + 10;
    // Lists every entry of colours, sampled or not, 20 pixels apart from y 60. The seven daemons
    // end at 180, and y is left at 200 for the fault entry below.
    for (const auto &[comm, colour] : colours) {
        svg += "<line x1=\"" + std::to_string(width - right + 16) + "\" y1=\"" + std::to_string(y) + "\" x2=\"" +
               std::to_string(width - right + 40) + "\" y2=\"" + std::to_string(y) + "\" stroke=\"" + colour +
               "\" stroke-width=\"3\"/>\n<text x=\"" + std::to_string(width - right + 46) + "\" y=\"" +
               std::to_string(y + 4) + "\">" + comm + "</text>\n";
        y += 20;
    }
    svg += "<line x1=\"" + std::to_string(width - right + 16) + "\" y1=\"" + std::to_string(y) + "\" x2=\"" +
           std::to_string(width - right + 40) + "\" y2=\"" + std::to_string(y) +
           "\" stroke=\"#e65100\" stroke-dasharray=\"4,3\"/>\n<text x=\"" + std::to_string(width - right + 46) + "\" y=\"" +
           std::to_string(y + 4) + "\">fault</text>\n";
    return svg + "</svg>\n";
}
