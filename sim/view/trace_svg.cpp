/*
 * Draws a trace as an SVG sequence chart, with one vertical lane per node and one row per frame or
 * event, and cuts a long trace into pages. Frames and events are merged into one list sorted by
 * time. The silences counted in that list fix the height of the picture before anything is drawn;
 * the drawing loop then walks the same list and moves y down by the same amounts. A change to the
 * height of a row or to the test for a gap must therefore reach both the size calculation and the
 * loop.
 */
#include "trace.h"

#include "escape.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <map>

namespace {

constexpr int left_margin = 90;
constexpr int top = 70;
constexpr int row_height = 24;
constexpr int event_height = 26;
constexpr int gap_height = 30;
constexpr double gap_s = 2.0;  // a silence longer than this is drawn as a marked gap
constexpr const char *lost_colour = "#c62828";
constexpr const char *event_colour = "#e65100";

// More than 12 lanes get narrower columns: 12 lanes take 2040 pixels, 13 take 1560.
int lane_width(size_t lanes) { return lanes > 12 ? 120 : 170; }


std::string fixed(double t, int decimals = 3)
{
    char text[32];
    // A number too long for the buffer is cut to 31 characters, not written past its end.
    std::snprintf(text, sizeof text, "%.*f", decimals, t);
    return text;
}

std::string num(int v) { return std::to_string(v); }

// The colour of a message group: info, action, wifi.
const char *colour_of(const trace_frame &f)
{
    // Comes before the type, so an undelivered frame is red whatever it carried.
    if (!f.delivered())
        return lost_colour;
    // Each colour returned here needs its arrow head in the <defs> list of render_trace_svg; a new
    // one missing there would draw lines without heads.
    switch (f.ftype) {
    case 0: return is_report(f) ? "#78909c" : "#1565c0";
    case 1: return "#2e7d32";
    case 2: return "#6a1b9a";
    default: return "#424242";
    }
}

// A label that stays readable over the lifelines it crosses: a white halo around its letters.
// A label, squeezed into `room` pixels when given one it would not fit in otherwise (the
// monospace 12 px font takes about 7.2 px a character).
std::string label(int x, int y, const std::string &colour, const std::string &text, const char *anchor = "middle",
                  int room = 0)
{
    std::string squeeze;
    // The 7.2 pixels a character in whole numbers, as 36 / 5. Neighbouring lanes 170 wide leave a
    // room of 162: 22 characters fit (792 against 810), 23 are squeezed (828). A room of zero or
    // less means no limit.
    if (room > 0 && text.size() * 36 > static_cast<size_t>(room) * 5)
        squeeze = " textLength=\"" + num(room) + "\" lengthAdjust=\"spacingAndGlyphs\"";
    return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" text-anchor=\"" + anchor + "\" fill=\"" + colour +
           "\" stroke=\"white\" stroke-width=\"4\" stroke-linejoin=\"round\" paint-order=\"stroke\"" + squeeze +
           ">" + xml_text(text) + "</text>\n";
}

// One row of the picture: a frame or an event, in time order.
struct row {
    double time;
    // Exactly one of the two pointers is set. They point into the caller's vectors, which must
    // stay alive and unchanged while the rows are in use.
    const trace_frame *frame;
    const trace_event *event;
};

std::vector<row> rows_of(const std::vector<trace_frame> &frames, const std::vector<trace_event> &events)
{
    std::vector<row> rows;
    for (const auto &f : frames)
        rows.push_back({f.time, &f, nullptr});
    for (const auto &e : events)
        rows.push_back({e.time, nullptr, &e});
    // Stable, so entries of the same time keep their order, and a frame stands before an event of
    // the same moment because the frames were pushed first.
    std::stable_sort(rows.begin(), rows.end(), [](const row &a, const row &b) { return a.time < b.time; });
    return rows;
}

size_t gaps_in(const std::vector<row> &rows)
{
    size_t gaps = 0;
    // Each comparison adds 0 or 1. A silence of exactly 2.0 s does not count, and a list of one
    // row or none has no gaps.
    for (size_t i = 1; i < rows.size(); ++i)
        gaps += rows[i].time - rows[i - 1].time > gap_s;
    return gaps;
}

}  // namespace

svg_size trace_svg_size(size_t lanes, size_t frames, size_t events, size_t gaps)
{
    // A picture without lanes still gets the width of one.
    size_t drawn = std::max<size_t>(lanes, 1);
    // Two lanes, 3 frames, 1 event and 1 gap give 90 + 340 + 20 = 450 wide and 70 + 72 + 26 + 30 +
    // 66 = 264 high. The last 66 pixels hold the ends of the lifelines and the two legend lines.
    return {left_margin + static_cast<int>(drawn) * lane_width(lanes) + 20,
            top + static_cast<int>(frames) * row_height + static_cast<int>(events) * event_height +
                static_cast<int>(gaps) * gap_height + 66};
}

std::string render_trace_svg(const std::vector<trace_frame> &frames, const mac_namer &name,
                             double t0, const std::vector<std::string> &lanes_in,
                             const std::string &title, const std::vector<trace_event> &events)
{
    // The caller's lanes come first, in its order, and are drawn even when no frame touches them.
    std::vector<std::string> lanes = lanes_in;
    std::map<std::string, int> lane_of;
    for (size_t i = 0; i < lanes.size(); ++i)
        lane_of.emplace(lanes[i], static_cast<int>(i));
    // Names not yet known get the next lanes as they appear, sender before receiver. The index is
    // taken before the push_back, so it equals the position the name is about to get in `lanes`.
    for (const auto &f : frames)
        for (const auto &who : {name(f.from), name(f.to)})
            if (lane_of.emplace(who, static_cast<int>(lanes.size())).second)
                lanes.push_back(who);

    std::vector<row> rows = rows_of(frames, events);
    // Only now is the number of lanes final; the size and the lane width must both be taken from
    // it.
    svg_size size = trace_svg_size(lanes.size(), frames.size(), events.size(), gaps_in(rows));
    int lane_w = lane_width(lanes.size());
    // Wide enough for the title (bold, 14 px: about 8.5 px a character) and the legend.
    int width = std::max({size.width, 20 + static_cast<int>(title.size()) * 17 / 2, 560});
    int height = size.height;
    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" + num(height) +
           "\" viewBox=\"0 0 " + num(width) + " " + num(height) +
           "\" font-family=\"monospace\" font-size=\"12\">\n";
    // One arrow head per colour.
    svg += "<defs>";
    // `colour + 1` skips the '#', giving ids such as arrow1565c0. The drawing loop builds its
    // references the same way with substr(1).
    for (const char *colour : {"#1565c0", "#78909c", "#2e7d32", "#6a1b9a", "#424242", lost_colour})
        svg += std::string("<marker id=\"arrow") + (colour + 1) +
               "\" viewBox=\"0 0 10 10\" refX=\"10\" refY=\"5\" markerWidth=\"7\" "
               "markerHeight=\"7\" orient=\"auto\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\"" +
               colour + "\"/></marker>";
    svg += "</defs>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"10\" y=\"20\" font-size=\"14\" font-weight=\"bold\">" + xml_text(title) + "</text>\n";
    svg += "<text x=\"10\" y=\"" + num(top - 12) + "\" fill=\"#616161\">time (s)</text>\n";

    // The middle of the lane: lane 1 at width 170 is at 90 + 170 + 85 = 345. The name must have
    // been entered in lane_of above, since operator[] would quietly put an unknown one on lane 0.
    auto lane_x = [&](const std::string &who) { return left_margin + lane_of[who] * lane_w + lane_w / 2; };
    // Ends the lifelines above the legend lines at height - 26 and height - 10.
    int bottom = height - 46;
    for (const auto &who : lanes) {
        int x = lane_x(who);
        svg += "<text x=\"" + num(x) + "\" y=\"" + num(top - 30) + "\" text-anchor=\"middle\" font-weight=\"bold\">" +
               xml_text(who) + "</text>\n";
        svg += "<line x1=\"" + num(x) + "\" y1=\"" + num(top - 22) + "\" x2=\"" + num(x) + "\" y2=\"" +
               num(bottom) + "\" stroke=\"#bdbdbd\" stroke-dasharray=\"4 3\"/>\n";
    }

    int y = top;
    int right = width - 10;
    for (size_t i = 0; i < rows.size(); ++i) {
        const row &r = rows[i];
        // Measured from the previous row of either kind, so a command breaks a silence just as a
        // frame does.
        if (i > 0 && r.time - rows[i - 1].time > gap_s) {
            // The air was silent: a band with the length of the silence.
            int band = y - row_height / 2;
            // With y at 118 the band covers 106 to 130, and the next row is drawn at 148.
            svg += "<rect x=\"0\" y=\"" + num(band) + "\" width=\"" + num(width) + "\" height=\"" +
                   num(gap_height - 6) + "\" fill=\"#eeeeee\"/>\n";
            svg += label(10, band + 16, "#616161", "... " + fixed(r.time - rows[i - 1].time, 1) + " s without frames ...", "start");
            y += gap_height;
        }
        if (r.event != nullptr) {
            svg += "<path d=\"M" + num(left_margin) + "," + num(y) + " H" + num(right) + "\" stroke=\"" +
                   event_colour + "\" stroke-width=\"1.5\" stroke-dasharray=\"8 4\"/>\n";
            // Times count from t0, so a row earlier than it shows a minus sign.
            svg += "<text x=\"10\" y=\"" + num(y + 4) + "\" fill=\"" + event_colour + "\">" + fixed(r.time - t0) + "</text>\n";
            svg += label(left_margin + 6, y - 5, event_colour, "meshsim " + r.event->text, "start");
            y += event_height;
            continue;
        }
        const trace_frame &f = *r.frame;
        int x1 = lane_x(name(f.from)), x2 = lane_x(name(f.to));
        std::string colour = colour_of(f);
        std::string marker = " marker-end=\"url(#arrow" + colour.substr(1) + ")\"";
        std::string text = kind_name(f.ftype, f.atype) + " (" + std::to_string(f.len) + ")";
        if (!f.delivered())
            text += " " + f.fate;
        svg += "<text x=\"10\" y=\"" + num(y + 4) + "\" fill=\"#616161\">" + fixed(f.time - t0) + "</text>\n";
        // Both addresses have the same name. A line of no length would show nothing, so the frame
        // leaves its lifeline, runs 30 pixels to the right and comes back 12 pixels lower.
        if (x1 == x2) {
            svg += "<path d=\"M" + num(x1) + "," + num(y - 6) + " h30 v12 h-30\" fill=\"none\" stroke=\"" + colour +
                   "\"" + marker + (f.delivered() ? "" : " stroke-dasharray=\"5 3\"") + "/>\n";
            svg += label(x1 + 36, y + 4, colour, text, "start");
        } else {
            // Towards its receiver, with its direction; one that did not arrive is dashed and
            // crossed just before its head.
            svg += "<line x1=\"" + num(x1) + "\" y1=\"" + num(y) + "\" x2=\"" + num(x2) + "\" y2=\"" + num(y) +
                   "\" stroke=\"" + colour + "\" stroke-width=\"1.5\"" + marker +
                   (f.delivered() ? "" : " stroke-dasharray=\"5 3\"") + "/>\n";
            if (!f.delivered()) {
                // Four fifths of the way in either direction: from 175 to 345 the cross is at 311,
                // from 345 to 175 at 209.
                int cross = x1 + (x2 - x1) * 4 / 5;
                svg += "<text x=\"" + num(cross) + "\" y=\"" + num(y + 5) + "\" text-anchor=\"middle\" fill=\"" +
                       colour + "\" font-size=\"14\" font-weight=\"bold\">x</text>\n";
            }
            // Between its two lifelines, however short the arrow.
            svg += label((x1 + x2) / 2, y - 4, colour, text, "middle", std::abs(x2 - x1) - 8);
        }
        y += row_height;
    }
    svg += "<text x=\"10\" y=\"" + num(height - 26) + "\" fill=\"#616161\">" + std::to_string(frames.size()) +
           " frames. blue: info, grey: node reports, green: action, purple: wifi</text>\n";
    svg += "<text x=\"10\" y=\"" + num(height - 10) + "\" fill=\"#616161\">red dashed: not delivered, "
           "orange: meshsim commands, grey bands: silent air</text>\n";
    svg += "</svg>\n";
    return svg;
}

std::vector<trace_page> page_trace(const std::vector<trace_frame> &frames,
                                   const std::vector<trace_event> &events, size_t per_page)
{
    std::vector<trace_page> pages;
    // A step of 0 would keep the loop below on the first frame for ever.
    per_page = std::max<size_t>(per_page, 1);
    // Frames are cut in the order given, without sorting: 7 frames at 3 a page make pages of 3, 3
    // and 1.
    for (size_t i = 0; i < frames.size(); i += per_page) {
        trace_page p;
        p.frames.assign(frames.begin() + static_cast<long>(i),
                        frames.begin() + static_cast<long>(std::min(frames.size(), i + per_page)));
        pages.push_back(std::move(p));
    }
    // Without frames there is still one page, which takes all the events and keeps pages[at]
    // valid.
    if (pages.empty())
        pages.emplace_back();
    // An event belongs to the last page whose first frame is not later than it.
    for (const auto &e : events) {
        // An event earlier than all the frames stays on page 0. For pages starting at 0, 10 and 20
        // s, an event at 12 s goes to the second.
        size_t at = 0;
        // Starting at 1 also keeps front() away from the empty page, which exists only when it is
        // the sole one.
        for (size_t k = 1; k < pages.size(); ++k)
            if (pages[k].frames.front().time <= e.time)
                at = k;
        pages[at].events.push_back(e);
    }
    return pages;
}
