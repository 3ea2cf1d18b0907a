/*
 * Draws trace frames as an SVG sequence diagram, with one lane per name and one fixed-height row
 * per frame, in the order given. The lanes are settled first, because the width, the lifelines and
 * the arrow ends all depend on them. Colour shows the message group or a failed delivery, and the
 * same colour string also picks the matching arrow head. SVG paints in document order, so arrows
 * and labels written later lie over the lifelines.
 */
#include "trace.h"

#include "escape.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

constexpr int lane_width = 170;
constexpr int left_margin = 90;
constexpr int top = 70;
constexpr int row_height = 24;


std::string seconds(double t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", t);
    return text;
}

// The colour of a message group: info, action, wifi.
const char *colour_of(const trace_frame &f)
{
    // Tested before the type, so a frame that did not arrive is red whatever its group.
    if (!f.delivered())
        return "#c62828";
    switch (f.ftype) {
    case 0: return is_report(f) ? "#78909c" : "#1565c0";
    case 1: return "#2e7d32";
    case 2: return "#6a1b9a";
    default: return "#424242";
    }
}

}  // namespace

std::string render_trace_svg(const std::vector<trace_frame> &frames, const mac_namer &name,
                             double t0, const std::vector<std::string> &lanes_in,
                             const std::string &title)
{
    std::vector<std::string> lanes = lanes_in;
    std::map<std::string, int> lane_of;
    // A repeated name keeps its first index, as emplace never overwrites.
    for (size_t i = 0; i < lanes.size(); ++i)
        lane_of.emplace(lanes[i], static_cast<int>(i));
    // Names not in lanes_in get lanes to the right, in order of first appearance and sender before
    // receiver. The new index is the size before the push, which keeps map and vector in step.
    for (const auto &f : frames)
        for (const auto &who : {name(f.from), name(f.to)})
            if (lane_of.emplace(who, static_cast<int>(lanes.size())).second)
                lanes.push_back(who);

    // Without lanes there is still room for one. Two lanes and three frames give 90 + 2 * 170 + 20
    // = 450 by 70 + 3 * 24 + 50 = 192.
    int width = left_margin + static_cast<int>(std::max<size_t>(lanes.size(), 1)) * lane_width + 20;
    int height = top + static_cast<int>(frames.size()) * row_height + 50;
    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
           "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) +
           " " + std::to_string(height) + "\" font-family=\"monospace\" font-size=\"12\">\n";
    // One arrow head per colour.
    svg += "<defs>";
    // Skipping the '#' gives ids such as arrow1565c0, which the rows rebuild with substr(1). A
    // colour added to colour_of must be added here too, or its arrows have no head to refer to.
    for (const char *colour : {"#1565c0", "#78909c", "#2e7d32", "#6a1b9a", "#424242", "#c62828"})
        svg += std::string("<marker id=\"arrow") + (colour + 1) +
               "\" viewBox=\"0 0 10 10\" refX=\"10\" refY=\"5\" markerWidth=\"7\" "
               "markerHeight=\"7\" orient=\"auto\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\"" +
               colour + "\"/></marker>";
    svg += "</defs>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"10\" y=\"20\" font-size=\"14\" font-weight=\"bold\">" + xml_escaped(title) +
           "</text>\n";
    svg += "<text x=\"10\" y=\"" + std::to_string(top - 12) + "\" fill=\"#616161\">time (s)</text>\n";

    // Centre of a lane: 175 for the first, 345 for the second. The [] lookup would put an unknown
    // name in lane 0, so it relies on the pass above and on name giving the same answer for an
    // address each time.
    auto lane_x = [&](const std::string &who) {
        return left_margin + lane_of[who] * lane_width + lane_width / 2;
    };
    int bottom = height - 30;
    for (const auto &who : lanes) {
        int x = lane_x(who);
        svg += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(top - 30) +
               "\" text-anchor=\"middle\" font-weight=\"bold\">" + xml_escaped(who) + "</text>\n";
        svg += "<line x1=\"" + std::to_string(x) + "\" y1=\"" + std::to_string(top - 22) +
               "\" x2=\"" + std::to_string(x) + "\" y2=\"" + std::to_string(bottom) +
               "\" stroke=\"#bdbdbd\" stroke-dasharray=\"4 3\"/>\n";
    }

    int y = top;
    for (const auto &f : frames) {
        int x1 = lane_x(name(f.from)), x2 = lane_x(name(f.to));
        std::string colour = colour_of(f);
        std::string label = kind_name(f.ftype, f.atype) + " (" + std::to_string(f.len) + ")";
        if (!f.delivered())
            label += " " + f.fate;
        svg += "<text x=\"10\" y=\"" + std::to_string(y + 4) + "\" fill=\"#616161\">" +
               seconds(f.time - t0) + "</text>\n";
        // Both ends share a lane, so a straight line would have no length. The loop leaves 6 px
        // above the row and returns 6 px below it, and its label starts beyond the 30 px bulge.
        if (x1 == x2) {
            svg += "<path d=\"M" + std::to_string(x1) + "," + std::to_string(y - 6) + " h30 v12 h-30\" "
                   "fill=\"none\" stroke=\"" + colour + "\" marker-end=\"url(#arrow" + colour.substr(1) + ")\"/>\n";
            svg += "<text x=\"" + std::to_string(x1 + 36) + "\" y=\"" + std::to_string(y + 4) +
                   "\" fill=\"" + colour + "\">" + xml_escaped(label) + "</text>\n";
        } else {
            // A lost frame stops half way, marked with a cross.
            int end = f.delivered() ? x2 : (x1 + x2) / 2;
            svg += "<line x1=\"" + std::to_string(x1) + "\" y1=\"" + std::to_string(y) + "\" x2=\"" +
                   std::to_string(end) + "\" y2=\"" + std::to_string(y) + "\" stroke=\"" + colour +
                   "\" stroke-width=\"1.5\"" + (f.delivered() ? " marker-end=\"url(#arrow" + colour.substr(1) + ")\"" : std::string(" stroke-dasharray=\"5 3\"")) +
                   "/>\n";
            if (!f.delivered())
                svg += "<text x=\"" + std::to_string(end) + "\" y=\"" + std::to_string(y + 5) +
                       "\" text-anchor=\"middle\" fill=\"" + colour + "\" font-size=\"14\">x</text>\n";
            // Centred between the lanes for both outcomes. A lost frame from 175 to 345 has its
            // cross at 260 too, so the label is set higher to clear it.
            svg += "<text x=\"" + std::to_string((x1 + x2) / 2) + "\" y=\"" + std::to_string(y - 4) +
                   "\" text-anchor=\"middle\" fill=\"" + colour + "\">" + xml_escaped(label) +
                   "</text>\n";
        }
        y += row_height;
    }
    svg += "<text x=\"10\" y=\"" + std::to_string(height - 10) + "\" fill=\"#616161\">" +
           std::to_string(frames.size()) +
           " frames. blue: info, grey: node reports, green: action, purple: wifi, red: lost</text>\n";
    svg += "</svg>\n";
    return svg;
}
