// Reading the air trace and showing it as a list and as a sequence diagram.
#include "child_process.h"
#include "files.h"
#include "trace.h"
#include "trace_pcap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace {

// The two MACs must match in case too, since name_of compares them as text. The capture test
// further down spells the same addresses as bytes.
const char *const A = "02:5E:00:10:00:03";
const char *const B = "02:5E:00:11:00:03";

// Builds a trace line without its line feed and without a "data" member, as an older trace would
// have it. Nothing is escaped, so the arguments must hold no quotes or backslashes. The closing
// brace comes last, and tests rely on that to insert further members before it.
std::string line(double t, const char *from, const char *to, unsigned f, unsigned a, unsigned len,
                 const char *fate)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "{\"time\":%.6f,\"from\":\"%s\",\"to\":\"%s\",\"ftype\":%u,\"atype\":%u,\"len\":%u,\"fate\":\"%s\"}",
                  t, from, to, f, a, len, fate);
    return text;
}

// The angle brackets in "sat<1>" are there on purpose: they show whether the SVG escapes node
// names. A MAC that is neither A nor B comes back as it is, which is how a stranger gets into the
// diagram.
std::string name_of(const std::string &mac) { return mac == A ? "cap" : mac == B ? "sat<1>" : mac; }

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Owns an empty file that exists from construction on and is removed with the object, also when an
// ASSERT leaves the test early.
class trace_file {
public:
    trace_file()
    {
        // mkstemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/hivo-test-trace-XXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        path = tmpl;
    }
    ~trace_file() { unlink(path.c_str()); }
    // The stream is a temporary: it is flushed and closed at the end of the statement, so the next
    // read sees all of the text.
    void append(const std::string &text) { std::ofstream(path, std::ios::app) << text; }
    std::string path;
};

}  // namespace

TEST(MeshsimTrace, ParsesFramesAndSkipsOtherLines)
{
    trace_frame f;
    ASSERT_TRUE(parse_trace_line(line(100.5, A, B, 0, 1, 191, "delivered"), f));
    EXPECT_EQ(f.from, A);
    EXPECT_EQ(f.to, B);
    EXPECT_EQ(kind_name(f.ftype, f.atype), "info_join_offer");
    EXPECT_TRUE(f.delivered());
    // Each line fails for its own reason: no input, no members, no JSON, a negative ftype, a time
    // given as a string. The missing fate in the last two is not the cause, since a line without
    // one still parses.
    for (const char *bad : {"", "{}", "not json", "{\"time\":1,\"from\":\"x\",\"to\":\"y\",\"ftype\":-1,\"atype\":0,\"len\":1}",
                            "{\"time\":\"1\",\"from\":\"x\",\"to\":\"y\",\"ftype\":0,\"atype\":0,\"len\":1}"})
        EXPECT_FALSE(parse_trace_line(bad, f)) << bad;
    EXPECT_EQ(kind_name(3, 0), "3/0");
    EXPECT_EQ(kind_name(2, 0), "wifi_settings");
}

TEST(MeshsimTrace, ReadsWholeLinesOnly)
{
    trace_file t;
    size_t offset = 0;
    // A missing file leaves the offset at 0, so the same variable can start on the real file
    // below.
    EXPECT_TRUE(read_trace(t.path + ".missing", offset).empty());
    // One whole frame, one whole line that is no frame, and a frame whose line feed has not been
    // written yet. The first read returns one frame but moves the offset past the garbage too.
    t.append(line(1, A, B, 0, 1, 191, "delivered") + "\n" + "garbage\n" + line(2, B, A, 0, 3, 68, "lost"));
    auto first = read_trace(t.path, offset);
    ASSERT_EQ(first.size(), 1u);  // the last line is still being written
    // The leading line feed completes the held-back line. The offset still points at that line's
    // first byte, so the second read gets it in full, followed by the new one.
    t.append("\n" + line(3, A, B, 0, 7, 14, "delivered") + "\n");
    auto second = read_trace(t.path, offset);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].fate, "lost");
    EXPECT_EQ(second[1].atype, 7u);
    EXPECT_TRUE(read_trace(t.path, offset).empty());
    // Without an offset the reading starts at byte 0 again: three frames, with the garbage line
    // skipped once more.
    EXPECT_EQ(read_trace(t.path).size(), 3u);
}

// hyd moves a full trace file aside to PATH.0 and starts a new one: a reader that follows the
// trace finds the rest of the file it was reading in the older copy, then goes on in the new
// file; the whole window is the older copy and then the file.
TEST(MeshsimTrace, FollowsTheTraceWhenItMovesOnToANewFile)
{
    trace_file t;
    const std::string older = t.path + ".0";
    t.append(line(1, A, B, 0, 1, 191, "delivered") + "\n" + line(2, B, A, 0, 3, 68, "delivered") + "\n");
    size_t offset = 0;
    ASSERT_EQ(read_trace(t.path, offset).size(), 2u);
    t.append(line(3, A, B, 0, 7, 14, "delivered") + "\n");
    ASSERT_EQ(std::rename(t.path.c_str(), older.c_str()), 0);
    t.append(line(4, B, A, 0, 4, 140, "delivered") + "\n");

    auto next = read_trace(t.path, offset);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0].time, 3);
    EXPECT_EQ(next[1].time, 4);
    EXPECT_TRUE(read_trace(t.path, offset).empty()) << "a frame read twice";
    t.append(line(5, A, B, 0, 1, 191, "delivered") + "\n");
    ASSERT_EQ(read_trace(t.path, offset).size(), 1u);

    size_t end = 0;
    auto window = read_trace_window(t.path, end);
    ASSERT_EQ(window.size(), 5u);
    for (size_t i = 0; i < window.size(); ++i)
        EXPECT_EQ(window[i].time, static_cast<double>(i + 1));
    EXPECT_EQ(end, offset);
    unlink(older.c_str());
}

TEST(MeshsimTrace, RendersListAndDiagram)
{
    std::vector<trace_frame> frames;
    // One frame for each way of drawing: delivered, lost, a periodic report, a frame to its own
    // sender, and one to a MAC that has neither a name nor a lane.
    for (const auto &l : {line(101.25, A, B, 0, 1, 191, "delivered"), line(101.5, B, A, 0, 3, 68, "lost"),
                          line(102, B, A, 0, 4, 140, "delivered"), line(103, A, A, 1, 0, 534, "delivered"),
                          line(104, A, "02:00:00:00:00:99", 9, 9, 14, "unreachable")}) {
        trace_frame f;
        ASSERT_TRUE(parse_trace_line(l, f));
        frames.push_back(f);
    }
    std::string text = render_trace_text(frames, name_of, 100);
    // With t0 = 100 the time 101.25 shows as 1.250. The line feed right after the length also
    // proves that a delivered frame prints no fate.
    EXPECT_NE(text.find("    1.250  cap    -> sat<1> info_join_offer          191\n"), std::string::npos) << text;
    EXPECT_NE(text.find("info_node_identity        68  lost"), std::string::npos) << text;
    EXPECT_NE(text.find("9/9"), std::string::npos);
    EXPECT_TRUE(is_report(frames[2]));
    EXPECT_FALSE(is_report(frames[0]));

    std::string svg = render_trace_svg(frames, name_of, 100, {"cap", "sat<1>", "sat2"}, "title & <more>");
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("title &amp; &lt;more&gt;"), std::string::npos);
    EXPECT_NE(svg.find(">sat&lt;1&gt;</text>"), std::string::npos);
    EXPECT_EQ(svg.find("sat<1>"), std::string::npos) << "names are escaped";
    EXPECT_NE(svg.find(">sat2</text>"), std::string::npos) << "every lane of the mesh is drawn";
    EXPECT_NE(svg.find(">02:00:00:00:00:99</text>"), std::string::npos) << "a stranger gets a lane";
    // Delivered frames between two lanes end in an arrow head; lost and unreachable ones are
    // dashed and crossed; a frame to the sender itself is a loop.
    EXPECT_EQ(count(svg, "<line x1") - 4 /* lifelines */, 4u);
    // Of the five frames, just the lost and the unreachable one are dashed. The frame from A to A
    // is the loop counted next, which leaves four straight arrows for the count above.
    EXPECT_EQ(count(svg, "stroke-dasharray=\"5 3\""), 2u);
    EXPECT_EQ(count(svg, " h30 v12 h-30"), 1u);
    EXPECT_NE(svg.find("info_node_identity (68) lost"), std::string::npos);
    EXPECT_NE(svg.find("</svg>\n"), std::string::npos);
}

// A name that is not UTF-8 (a Latin-1 "café") still makes a picture an XML reader takes.
TEST(MeshsimTrace, PictureOfANameInLatin1IsReadableXml)
{
    std::vector<trace_frame> frames;
    for (const auto &l : {line(101, A, B, 0, 1, 191, "delivered"), line(102, B, A, 0, 3, 68, "lost")}) {
        trace_frame f;
        ASSERT_TRUE(parse_trace_line(l, f));
        frames.push_back(f);
    }
    auto latin1 = [](const std::string &mac) { return mac == A ? std::string("caf\xe9") : name_of(mac); };
    trace_file picture;
    picture.append(render_trace_svg(frames, latin1, 100, {"caf\xe9", "sat<1>"}, "caf\xe9 & <more>",
                                    {{101.5, "rename sat1 caf\xe9"}}));
    spawn_options o;
    o.argv = {"xmllint", "--noout", picture.path};
    o.out = child_stream::piped();
    o.err = child_stream::piped();
    run_result r = run_program(o);
    ASSERT_TRUE(r.started) << "xmllint is not installed (scripts/bootstrap installs libxml2-utils)";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string svg;
    ASSERT_TRUE(read_file(picture.path, svg));
    EXPECT_NE(svg.find(">caf?</text>"), std::string::npos) << "the broken byte shows as ?";
}

TEST(MeshsimTrace, KeepsTheFrameBytesAndWritesThemAsACapture)
{
    trace_frame f;
    std::string with_data = line(100.5, A, B, 0, 7, 14, "lost");
    // Inserting at size() - 1 puts the member before the closing brace, so the line stays valid
    // JSON.
    with_data.insert(with_data.size() - 1, ",\"data\":\"025E001100030000000007000000\"");
    ASSERT_TRUE(parse_trace_line(with_data, f));
    // The length is given because the bytes contain zeros: built from the bare literal, the string
    // would stop at the first one and keep 2 of the 14 bytes.
    const std::string bytes("\x02\x5e\x00\x11\x00\x03\x00\x00\x00\x00\x07\x00\x00\x00", 14);
    EXPECT_EQ(f.data, bytes);
    // An odd number of digits, a letter that is no hex digit, and a space between bytes. Each
    // makes the whole line fail, although its other members are good.
    for (const char *bad_hex : {"0", "0g", "02 5e"}) {
        std::string bad = line(1, A, B, 0, 7, 14, "lost");
        bad.insert(bad.size() - 1, std::string(",\"data\":\"") + bad_hex + "\"");
        EXPECT_FALSE(parse_trace_line(bad, f)) << bad;
    }
    // f has been through lines with data before, so this also checks that parsing clears old bytes
    // when a line brings none.
    ASSERT_TRUE(parse_trace_line(line(1, A, B, 0, 7, 14, "delivered"), f));
    EXPECT_TRUE(f.data.empty());

    // As a capture: the frame's bytes behind the capture header on the sender's interface; a
    // frame of an older trace gets its header rebuilt and a comment.
    char tmpl[] = "/tmp/hivo-test-pcap-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    std::FILE *out = std::fopen(tmpl, "wb");
    ASSERT_NE(out, nullptr);
    {
        // The writer lives in its own block so that it is gone before the FILE it writes to is
        // closed.
        pcapng_writer w(out);
        trace_frame lost;
        ASSERT_TRUE(parse_trace_line(with_data, lost));
        EXPECT_TRUE(write_pcap_frame(w, lost, name_of));
        trace_frame old;
        ASSERT_TRUE(parse_trace_line(line(101, B, A, 0, 7, 14, "delivered"), old));
        EXPECT_TRUE(write_pcap_frame(w, old, name_of));
    }
    // Closing flushes what stdio still buffers; the file is read back through a separate stream
    // and would otherwise look cut short.
    std::fclose(out);
    std::ifstream in(tmpl, std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(tmpl);
    // Starts from zeros, so fields not set below have a known value when the expected packet is
    // built. The same header serves both frames, with the addresses and the flag replaced in
    // between.
    capture_header h{};
    const uint8_t a[6] = {0x02, 0x5e, 0x00, 0x10, 0x00, 0x03}, b[6] = {0x02, 0x5e, 0x00, 0x11, 0x00, 0x03};
    std::memcpy(h.receiver, b, 6);
    std::memcpy(h.sender, a, 6);
    h.flags = FATE_LOST;
    EXPECT_NE(file.find(capture_packet(h, bytes.data(), bytes.size())), std::string::npos);
    EXPECT_NE(file.find("lost"), std::string::npos);
    EXPECT_NE(file.find(pcapng_interface_block("cap")), std::string::npos);
    EXPECT_NE(file.find(pcapng_interface_block("sat<1>")), std::string::npos);
    std::memcpy(h.receiver, a, 6);
    std::memcpy(h.sender, b, 6);
    h.flags = FATE_DELIVERED;
    // What the header of the second frame must be rebuilt to: the receiver's address first, now A,
    // and the 7 that line() got as atype at byte 10. Its 14 bytes equal the frame's len, so there
    // is no payload to miss.
    const std::string rebuilt("\x02\x5e\x00\x10\x00\x03\x00\x00\x00\x00\x07\x00\x00\x00", 14);
    EXPECT_NE(file.find(capture_packet(h, rebuilt.data(), rebuilt.size())), std::string::npos);
    EXPECT_NE(file.find("the trace holds no payload bytes"), std::string::npos);
}

namespace {

// EXPECT_TRUE and not ASSERT_TRUE, because a fatal assertion returns without a value and so does
// not compile in a function that returns one. The length is fixed at 100, which shows up in the
// labels.
trace_frame frame_at(double t, const char *from, const char *to, unsigned f, unsigned a, const char *fate)
{
    trace_frame fr;
    EXPECT_TRUE(parse_trace_line(line(t, from, to, f, a, 100, fate), fr));
    return fr;
}

// The number in the attribute `name="..."` of the first element that has it.
int attribute(const std::string &svg, const std::string &name)
{
    // The leading space keeps "width" from matching inside a longer name such as "stroke-width".
    size_t at = svg.find(" " + name + "=\"");
    // Skips the space, the name, the equals sign and the quote: 8 characters for "width". atoi
    // then stops at the closing quote, and -1 stands for an attribute that is not there.
    return at == std::string::npos ? -1 : std::atoi(svg.c_str() + at + name.size() + 3);
}

}  // namespace

// A frame that did not arrive is drawn all the way towards its real receiver, with its head and
// a cross just before it; labels keep a halo over the lifelines they cross.
TEST(MeshsimTrace, LostFramesPointAtTheirReceiver)
{
    std::vector<trace_frame> frames = {frame_at(100.5, B, A, 0, 3, "lost")};
    std::string svg = render_trace_svg(frames, name_of, 100, {"cap", "sat2", "sat<1>"}, "t");
    // Lanes of 170 px from x = 90: cap at 175, sat<1> (third lane) at 515.
    EXPECT_NE(svg.find("<line x1=\"515\" y1=\"70\" x2=\"175\" y2=\"70\" stroke=\"#c62828\""), std::string::npos) << svg;
    EXPECT_NE(svg.find("marker-end=\"url(#arrowc62828)\" stroke-dasharray=\"5 3\""), std::string::npos) << svg;
    EXPECT_NE(svg.find("<marker id=\"arrowc62828\""), std::string::npos);
    // The arrow runs from 515 to 175, 340 px. The cross at 243 is 68 px short of the head, so four
    // fifths of the way along, and its text baseline lies 5 px below the arrow.
    EXPECT_NE(svg.find("<text x=\"243\" y=\"75\""), std::string::npos) << "the cross sits near the head: " << svg;
    EXPECT_NE(svg.find("paint-order=\"stroke\">info_node_identity (100) lost</text>"), std::string::npos) << svg;
}

// The label of an arrow between neighbouring lifelines is squeezed between them; one that fits
// is left as it is.
TEST(MeshsimTrace, LabelsOfShortArrowsStayBetweenTheirLifelines)
{
    std::vector<trace_frame> frames = {frame_at(101, A, B, 0, 6, "lost"), frame_at(102, B, A, 0, 7, "delivered")};
    std::string svg = render_trace_svg(frames, name_of, 100, {"cap", "sat<1>"}, "t");
    // Neighbouring lanes 170 px apart: 162 px between them for the label.
    EXPECT_NE(svg.find("textLength=\"162\" lengthAdjust=\"spacingAndGlyphs\">info_node_clients"), std::string::npos)
        << svg;
    EXPECT_NE(svg.find("paint-order=\"stroke\">info_ack ("), std::string::npos) << svg;
}

// Silent stretches are marked bands of their own length; what meshsim commands did is marked
// in time order among the frames.
TEST(MeshsimTrace, GapsAndEventsAreMarked)
{
    std::vector<trace_frame> frames = {frame_at(101, A, B, 0, 1, "delivered"),
                                       frame_at(101.5, B, A, 0, 3, "delivered"),
                                       frame_at(112, A, B, 1, 0, "delivered")};
    // The event ends the silence: from 101.5 to 111.5 is the 10.0 s expected below, not the 10.5 s
    // up to the next frame. The remaining 0.5 s is too short for a second gap.
    std::vector<trace_event> events = {{111.5, "loss 0.4 (40%)"}};
    std::string svg = render_trace_svg(frames, name_of, 100, {"cap", "sat<1>"}, "t", events);
    EXPECT_EQ(count(svg, " s without frames ..."), 1u);
    EXPECT_NE(svg.find("... 10.0 s without frames ..."), std::string::npos) << svg;
    EXPECT_NE(svg.find(">meshsim loss 0.4 (40%)</text>"), std::string::npos) << svg;
    // In time order: the gap, then the event, then the frame after it.
    size_t gap = svg.find("without frames"), event = svg.find("meshsim loss"), order = svg.find("action_run_command");
    EXPECT_LT(gap, event);
    EXPECT_LT(event, order);
    // Two lanes, three frames, one event and one gap: the size computed from counts alone must
    // agree with the picture drawn, or pages planned by it could grow too large.
    svg_size size = trace_svg_size(2, 3, 1, 1);
    EXPECT_EQ(attribute(svg, "height"), size.height);
    EXPECT_GT(size.height, trace_svg_size(2, 3, 0, 0).height);

    trace_file t;
    // Only the first of these lines is an event; the last has a time that is no number. The text
    // ends in a line feed, so the appended event starts on a line of its own.
    t.append("{\"time\":111.5,\"event\":\"loss 0.4\"}\nnot json\n{\"time\":\"x\",\"event\":\"y\"}\n");
    ASSERT_TRUE(append_event(t.path, "kill sat1 hyd SIGKILL"));
    auto read = read_events(t.path);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].text, "loss 0.4");
    EXPECT_EQ(read[1].text, "kill sat1 hyd SIGKILL");
    // The appended event carries the clock's time in seconds since the epoch, unlike the small
    // made-up times above.
    EXPECT_GT(read[1].time, 1e9);
}

// The largest mesh meshsim lays out (1 + 64 nodes) over a long run: every page stays within
// what common renderers take (at most 16384 px a side), and renders where rsvg-convert is
// installed (scripts/bootstrap installs it).
TEST(MeshsimTrace, PagesOfTheLargestMeshRender)
{
    // lanes and macs run in parallel: the same index gives a node's name and its MAC, with the
    // central node at 0.
    std::vector<std::string> lanes = {"cap"};
    std::vector<std::string> macs = {A};
    for (int k = 1; k <= 64; ++k) {
        lanes.push_back("sat" + std::to_string(k));
        char mac[32];
        // Gives 11 for sat1 up to 50 for sat64 in the fourth byte, in upper case so that namer's
        // text comparison finds them.
        std::snprintf(mac, sizeof mac, "02:5E:00:%02X:00:03", 0x10 + k);
        macs.push_back(mac);
    }
    auto namer = [&](const std::string &mac) {
        for (size_t i = 0; i < macs.size(); ++i)
            if (macs[i] == mac)
                return lanes[i];
        return mac;
    };
    std::vector<trace_frame> frames;
    std::vector<trace_event> events;
    double t = 1000;
    for (int i = 0; i < 1500; ++i) {
        // The steps of 10 s are above the 2 s limit for a gap and those of 0.05 s below it, so a
        // page has to find room for many gap bands besides its frames.
        t += i % 4 == 0 ? 10 : 0.05;  // every fourth frame after a silence
        const std::string &sat = macs[1 + static_cast<size_t>(i) % 64];
        bool out = i % 2 == 0;
        trace_frame f;
        ASSERT_TRUE(parse_trace_line(line(t, out ? A : sat.c_str(), out ? sat.c_str() : A, i % 3, 1, 520,
                                          i % 7 == 0 ? "lost" : "delivered"), f));
        frames.push_back(f);
        // Thirty events, each 0.01 s after its frame and thus before the next one, which follows
        // at least 0.05 s later.
        if (i % 50 == 0)
            events.push_back({t + 0.01, "kill sat" + std::to_string(1 + i % 64) + " reactor SIGTERM"});
    }
    auto pages = page_trace(frames, events, 200);
    // 1500 frames at 200 a page make seven full pages and one of 100.
    ASSERT_EQ(pages.size(), 8u);
    size_t frames_seen = 0, events_seen = 0;
    for (const auto &p : pages) {
        frames_seen += p.frames.size();
        events_seen += p.events.size();
        EXPECT_LE(p.frames.size(), 200u);
    }
    EXPECT_EQ(frames_seen, frames.size());
    EXPECT_EQ(events_seen, events.size());
    // Events without any frame still need a page to be shown on.
    EXPECT_EQ(page_trace({}, events, 200).size(), 1u);

    bool have_renderer = system("command -v rsvg-convert >/dev/null 2>&1") == 0;
    const char *tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/hivo-trace-page-" + std::to_string(getpid());
    for (size_t k = 0; k < pages.size(); ++k) {
        std::string svg = render_trace_svg(pages[k].frames, namer, 1000, lanes, "page", pages[k].events);
        int width = attribute(svg, "width"), height = attribute(svg, "height");
        EXPECT_LE(width, 16384) << k;
        EXPECT_LE(height, 16384) << k;
        // Sizes are checked for every page, but only the first, a full one, and the last are
        // rendered, which saves running the converter eight times.
        if (!have_renderer || (k != 0 && k + 1 != pages.size()))
            continue;
        std::ofstream(base + ".svg") << svg;
        std::string command = "rsvg-convert -o '" + base + ".png' '" + base + ".svg' 2>&1";
        EXPECT_EQ(system(command.c_str()), 0) << "page " << k << " (" << width << " x " << height << ") does not render";
        std::ifstream png(base + ".png", std::ios::binary);
        char magic[4] = {};
        // A PNG file has these letters in bytes 1 to 3. If no file was written, magic keeps its
        // zeros and the comparison fails.
        png.read(magic, 4);
        EXPECT_EQ(std::string(magic + 1, 3), "PNG");
        unlink((base + ".svg").c_str());
        unlink((base + ".png").c_str());
    }
    // Comes last so that the size checks have run by the time the test is reported as skipped.
    if (!have_renderer)
        GTEST_SKIP() << "sizes checked; rsvg-convert is not installed, so no page was rendered";
}
