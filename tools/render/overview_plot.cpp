/*
 * Turns a render's output frames into an SVG picture, or into a PNG drawn from that same SVG where
 * librsvg is built in. Frames arrive in blocks, and each is folded into a minimum and maximum per
 * lane for the column being filled. When the column list reaches its limit, neighbours are merged
 * in pairs, so the list stays bounded however long the render is. Building the SVG only reads the
 * gathered columns, jump marks, control lanes and loop, so these have to be supplied first. The
 * file is committed only after it has been written and closed without error.
 */
#include "tools/render/overview_plot.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>

#include "tools/common/counted.h"
#include "tools/common/path_checks.h"
#include "tools/common/pending_file.h"
#include "tools/common/player_pins.h"
#include "tools/render/render_options.h"
#include "tools/render/render_stats.h"
#include "tools/common/unicode_text.h"
#include "wave/wave_reader.h"

#if defined(QX_HAVE_RSVG)
#include <cairo.h>
#include <librsvg/rsvg.h>
#endif

namespace quillotron {

namespace {

constexpr double width = 1200.0;
constexpr double left = 70.0;      // room for the lane names
constexpr double right = 20.0;
constexpr double top = 40.0;
constexpr double laneHeight = 150.0;
constexpr double controlHeight = 60.0;  // the lanes of Pitch, Gate and Direction
constexpr double laneGap = 30.0;
constexpr double bottom = 40.0;
// The index is the lane number everywhere: addFrame receives its values in this order, and
// laneScale and svg treat lane 2 as File Pos.
constexpr const char* laneNames[3] = {playerPins::outputL.name, playerPins::outputR.name, playerPins::filePosOut.name};
constexpr const char* laneColours[3] = {"#1f5fa8", "#2b8a3e", "#8f3fb0"};
constexpr const char* controlColour = "#b35900";
constexpr const char* loopColour = "#0b7a75";

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Works byte by byte, which leaves UTF-8 intact because its multi-byte characters contain no ASCII
// bytes. Apostrophes pass unchanged, so the result belongs in element text or in double-quoted
// attributes.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

OverviewPlot::Range merged(const OverviewPlot::Range& a, const OverviewPlot::Range& b) {
    return {std::min(a.low, b.low), std::max(a.high, b.high)};
}

// Audio lanes show -1 .. 1 (or more when the signal exceeds it); the File
// Pos lane shows 0 .. 10 V.
void laneScale(int lane, const std::vector<OverviewPlot::Column>& columns, double& low, double& high) {
    if (lane == 2) {
        low = 0.0;
        high = 1.0;
    } else {
        low = -1.0;
        high = 1.0;
    }
    // The scale can only grow from its starting interval, so high stays above low and svg can
    // divide by their difference. Infinite and NaN values are passed over, as one of them would
    // spoil the scale of the whole lane.
    for (const OverviewPlot::Column& column : columns) {
        if (std::isfinite(column.lane[lane].low)) low = std::min<double>(low, column.lane[lane].low);
        if (std::isfinite(column.lane[lane].high)) high = std::max<double>(high, column.lane[lane].high);
    }
}

// A tick time as a label: seconds for short renders, m:ss or h:mm:ss once
// the render lasts a minute.
std::string timeLabel(double t, bool clock) {
    char label[32];
    if (!clock) {
        std::snprintf(label, sizeof label, "%g s", t);
        return label;
    }
    // Rounding comes before the split so that it carries into the minutes: 59.6 becomes 60 and
    // reads 1:00, not 0:60. 3725 reads 1:02:05.
    const long long whole = std::llround(t);
    const long long hours = whole / 3600, minutes = whole / 60 % 60, seconds = whole % 60;
    if (hours > 0) {
        std::snprintf(label, sizeof label, "%lld:%02lld:%02lld", hours, minutes, seconds);
    } else {
        std::snprintf(label, sizeof label, "%lld:%02lld", minutes, seconds);
    }
    return label;
}

// About ten ticks at round numbers of seconds; on a clock (a minute or more)
// at round numbers of seconds, minutes or hours.
double tickStep(double seconds, bool clock) {
    // The step is the first round number that is not below a tenth of the render: 90 s gives 9,
    // and so a tick every 10 s.
    const double rough = seconds / 10.0;
    if (clock) {
        for (double step : {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0, 3600.0,
                            7200.0, 10800.0, 21600.0}) {
            if (step >= rough) return step;
        }
        // Reached by renders longer than 60 hours, which get a tick every 12 hours and so may show
        // more than ten.
        return 43200.0;
    }
    // The power of ten at or below the rough step; the lower bound keeps zero away from log10. For
    // 3.5 s the rough step is 0.35, the magnitude 0.1, and factor 5 gives ticks every 0.5 s.
    const double magnitude = std::pow(10.0, std::floor(std::log10(std::max(rough, 1e-6))));
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (magnitude * factor >= rough) return magnitude * factor;
    }
    return magnitude * 10.0;
}

// Keeps two decimals whatever the size, so 0.5 reads 5.00 V, where volts shortens it to 5 V. Host
// values are in units of 10 V.
std::string fixedVolts(double hostValue) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f V", hostValue * 10.0);
    return text;
}

std::string volts(double hostValue) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g V", hostValue * 10.0);
    return text;
}

}  // namespace

// Gives the loop as shares of the last frame's index, the 0 to 1 scale of the File Pos lane: in a
// file of 101 frames, a loop from 25 to 75 becomes 0.25 and 0.75. A file that cannot be opened
// counts as having no loop.
std::optional<FileLoopPositions> fileLoopOf(const std::string& path) {
    auto reader = std::make_unique<WaveReader>();
    if (reader->openFile(hostPathOf(path).c_str()) != waveOpenOk) return std::nullopt;  // as the module opens it
    const int32_t frameCount = reader->countFrames();
    const WaveSampler& sampler = reader->samplerRecord();
    const uint32_t loops = sampler.sampleLoopCount;
    // At least two frames are needed because the positions are divided by frameCount - 1. A
    // positive loop end is enough to count as a loop even when the stored loop count is 0.
    if (frameCount < 2 || (loops == 0 && sampler.firstLoopEnd <= 0)) return std::nullopt;
    const double last = static_cast<double>(frameCount - 1);
    // A loop without an end runs to the last frame, as the player plays it.
    const double end = sampler.firstLoopEnd > 0 ? sampler.firstLoopEnd : last;
    return FileLoopPositions{sampler.firstLoopStart / last, end / last};
}

bool pngPicturesDrawn() {
#if defined(QX_HAVE_RSVG)
    return true;
#else
    return false;
#endif
}

// An empty Status lets the name pass. It needs no render data, so a bad name can be refused before
// any rendering; write asks again.
Status OverviewPlot::checkName(const std::string& path) {
    if (!endsWithIgnoringCase(path, ".png") || pngPicturesDrawn()) return {};
    return badOption("--plot " + path + ": this build draws no PNG (it is built without librsvg): name a .svg file");
}

// Replaces the lanes of an earlier call. An input with fewer than two breakpoints never changes
// and gets no lane, and neither does a direction with a single choice.
void OverviewPlot::showControls(const RenderPlan& plan) {
    controlLanes.clear();
    for (const char* name : {playerPins::pitch.name, playerPins::gate.name}) {
        const InputPlan* input = plan.input(name);
        if (input == nullptr || input->points.size() < 2) continue;
        controlLanes.push_back({name, input->points, input->ramps, {}});
    }
    if (const ChoicePlan* direction = plan.choice(playerPins::direction.name); direction != nullptr && direction->changes.size() > 1) {
        // The points stay empty here; svg recognises a lane of choices by its non-empty choices
        // list.
        controlLanes.push_back({playerPins::direction.name, {}, false, direction->changes});
    }
}

void OverviewPlot::addFrame(int64_t frame, const float values[3]) {
    for (int k = 0; k < 3; ++k) {
        Range& range = partial.lane[k];
        // The first frame of a column overwrites the range, so nothing of the previous column,
        // which is still in partial, leaks into the new one.
        if (inPartial == 0) range = {values[k], values[k]};
        range.low = std::min(range.low, values[k]);
        range.high = std::max(range.high, values[k]);
    }
    if (jumpRule.step(frame, values[2])) {
        // Every markStride-th jump is drawn; when the marks pass maxMarks,
        // every other one goes and the stride doubles, so that the marks
        // thin evenly over the whole render instead of stopping early.
        if (jumpCount % markStride == 0) {
            // Mark i stands for jump number i * markStride, counted from 0. Dropping the odd
            // indices and doubling the stride together keep this true, so later jumps continue the
            // same spacing.
            jumps.push_back(frame);
            if (jumps.size() > maxMarks) {
                size_t kept = 0;
                for (size_t k = 0; k < jumps.size(); k += 2) jumps[kept++] = jumps[k];
                jumps.resize(kept);
                markStride *= 2;
            }
        }
        ++jumpCount;
    }
    // Columns are merged only right after one is completed, when partial is empty. The next column
    // can then take the doubled span without mixing two widths.
    if (++inPartial == span) {
        full.push_back(partial);
        inPartial = 0;
        if (full.size() == maxColumns) mergeColumns();
    }
    // This total sets the length of the time axis. Columns are placed by counting from zero but
    // jumps by frame number, so the two line up when frames start at 0 and none is skipped.
    ++frames;
}

void OverviewPlot::mergeColumns() {
    std::vector<Column> halved;
    halved.reserve(maxColumns / 2);
    // The pairs cover every column only if maxColumns is even. Taking the lower minimum and the
    // higher maximum keeps single-sample peaks visible at any span.
    for (size_t i = 0; i + 1 < full.size(); i += 2) {
        Column column;
        for (int k = 0; k < 3; ++k) column.lane[k] = merged(full[i].lane[k], full[i + 1].lane[k]);
        halved.push_back(column);
    }
    full = std::move(halved);
    span *= 2;
}

Status OverviewPlot::take(const OutputFrames& frames) {
    // The left channel sets the count, so right and filePos must hold at least as many samples.
    for (size_t i = 0; i < frames.left.size(); ++i) {
        const float values[3] = {frames.left[i], frames.right[i], frames.filePos[i]};
        addFrame(frames.firstFrame + static_cast<int64_t>(i), values);
    }
    return {};
}

std::string OverviewPlot::svg(const std::string& title, int32_t sampleRate) const {
    // Works on a copy so that the unfinished column can be shown while full and partial stay as
    // they are.
    std::vector<Column> columns = full;
    if (inPartial > 0) columns.push_back(partial);
    const double plotWidth = width - left - right;
    const double outputsBottom = top + 3 * laneHeight + 2 * laneGap;
    const double controlsTop = outputsBottom + (controlLanes.empty() ? 0.0 : laneGap);
    // Each control lane adds its height and a gap, and the gap after the last is taken off again.
    // With two lanes, controlsTop is 580, this is 580 + 180 - 30 = 730 and the picture is 770
    // high; with none it is 550 and 590.
    const double lanesBottom =
        controlsTop + static_cast<double>(controlLanes.size()) * (controlHeight + laneGap) -
        (controlLanes.empty() ? 0.0 : laneGap);
    const double height = lanesBottom + bottom;
    // At least one frame, so that an empty render does not divide by zero below.
    const double totalFrames = std::max<double>(1.0, static_cast<double>(frames));
    const double seconds = totalFrames / sampleRate;
    // Clamping keeps everything inside the plot, such as breakpoints after the end of the render
    // or the centre of a barely filled last column.
    auto xOfFrame = [&](double frame) { return left + plotWidth * std::clamp(frame, 0.0, totalFrames) / totalFrames; };

    std::string out;
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" + number(height) +
           "\" viewBox=\"0 0 " + number(width) + " " + number(height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out += "<text x=\"" + number(left) + "\" y=\"24\" font-size=\"15\">" + escaped(title) + "</text>\n";

    // These helpers append to out, and SVG paints in document order, so the lane background has to
    // be added before the lane's content.
    auto laneFrame = [&](double y0, double h, const char* name) {
        out += "<rect x=\"" + number(left) + "\" y=\"" + number(y0) + "\" width=\"" + number(plotWidth) +
               "\" height=\"" + number(h) + "\" fill=\"#f7f7f7\" stroke=\"#bbb\"/>\n";
        out += "<text x=\"6\" y=\"" + number(y0 + h / 2 + 4) + "\">" + escaped(name) + "</text>\n";
    };
    auto scaleLabel = [&](double y, const std::string& text) {
        out += "<text x=\"" + number(left - 4) + "\" y=\"" + number(y) + "\" text-anchor=\"end\" font-size=\"10\">" +
               escaped(text) + "</text>\n";
    };

    std::string seams;  // drawn last, over the signal and the jump marks
    for (int lane = 0; lane < 3; ++lane) {
        const double y0 = top + lane * (laneHeight + laneGap);
        double low = 0.0, high = 0.0;
        laneScale(lane, columns, low, high);
        // SVG's y grows downwards, so the highest value maps to the top of the lane: on a scale of
        // -1 to 1, a 0 in the first lane lands at 40 + 75 = 115.
        auto yOf = [&](double v) { return y0 + laneHeight * (high - v) / (high - low); };
        laneFrame(y0, laneHeight, laneNames[lane]);
        const double zero = lane == 2 ? low : 0.0;
        out += "<line x1=\"" + number(left) + "\" x2=\"" + number(left + plotWidth) + "\" y1=\"" + number(yOf(zero)) +
               "\" y2=\"" + number(yOf(zero)) + "\" stroke=\"#ccc\"/>\n";
        scaleLabel(y0 + 10, lane == 2 ? volts(high) : number(high));
        scaleLabel(y0 + laneHeight, lane == 2 ? volts(low) : number(low));

        // One vertical stroke per column from its minimum to its maximum.
        std::string path;
        for (size_t c = 0; c < columns.size(); ++c) {
            const Range& range = columns[c].lane[lane];
            // A column whose range is not finite leaves a gap, as its coordinates would make the
            // path invalid.
            if (!std::isfinite(range.low) || !std::isfinite(range.high)) continue;
            // The stroke stands at the middle of its column: with a span of 4, column 2 covers
            // frames 8 to 11 and is drawn at frame 10.
            const double x = xOfFrame((static_cast<double>(c) + 0.5) * span);
            double yHigh = yOf(range.high), yLow = yOf(range.low);
            // A constant signal has equal minimum and maximum, and a stroke without length would
            // not show; half a unit keeps it visible.
            if (yLow - yHigh < 0.5) yLow = yHigh + 0.5;
            path += "M" + number(x) + " " + number(yHigh) + "V" + number(yLow);
        }
        // Each stroke is as wide as its column, so neighbours touch: 555 columns over 1110 units
        // give 2.00. The inner maximum avoids dividing by zero when there are no columns.
        out += "<path d=\"" + path + "\" stroke=\"" + laneColours[lane] + "\" stroke-width=\"" +
               number(std::max(0.6, plotWidth / std::max<size_t>(columns.size(), 1))) + "\" fill=\"none\"/>\n";
        if (lane == 2 && fileLoop) {
            // The file loop's seams, where a loop wrap jumps from and to.
            const struct {
                double position;
                const char* label;
            } loopSeams[2] = {{fileLoop->start, "loop start"}, {fileLoop->end, "loop end"}};
            for (const auto& seam : loopSeams) {
                const double y = yOf(seam.position);
                seams += "<line x1=\"" + number(left) + "\" x2=\"" + number(left + plotWidth) + "\" y1=\"" + number(y) +
                       "\" y2=\"" + number(y) + "\" stroke=\"" + loopColour +
                       "\" stroke-width=\"1\" stroke-dasharray=\"6,3\"/>\n";
                // The label on a white patch, so that the signal under it does not hide it.
                seams += "<rect x=\"" + number(left + plotWidth - 112) + "\" y=\"" + number(y - 14) +
                       "\" width=\"110\" height=\"12\" fill=\"white\" fill-opacity=\"0.85\"/>\n";
                seams += "<text x=\"" + number(left + plotWidth - 4) + "\" y=\"" + number(y - 4) +
                       "\" text-anchor=\"end\" font-size=\"10\" fill=\"" + loopColour + "\">" + seam.label + " " +
                       fixedVolts(seam.position) + "</text>\n";
            }
        }

    }

    for (size_t n = 0; n < controlLanes.size(); ++n) {
        const ControlLane& control = controlLanes[n];
        const double y0 = controlsTop + static_cast<double>(n) * (controlHeight + laneGap);
        laneFrame(y0, controlHeight, control.name.c_str());
        if (!control.choices.empty()) {
            // One band per choice, named at its start.
            for (size_t k = 0; k < control.choices.size(); ++k) {
                const double x0 = xOfFrame(static_cast<double>(control.choices[k].frame));
                const double x1 = k + 1 < control.choices.size()
                                      ? xOfFrame(static_cast<double>(control.choices[k + 1].frame))
                                      : left + plotWidth;
                // Two changes at the same place, or changes clamped to the end of the render, give
                // a band without width, which is left out with its name.
                if (x1 <= x0) continue;
                // Alternating opacity tells neighbouring bands apart.
                out += "<rect x=\"" + number(x0) + "\" y=\"" + number(y0 + 8) + "\" width=\"" + number(x1 - x0) +
                       "\" height=\"" + number(controlHeight - 16) + "\" fill=\"" + controlColour + "\" fill-opacity=\"" +
                       (k % 2 == 0 ? "0.18" : "0.36") + "\" stroke=\"" + controlColour + "\" stroke-width=\"0.8\"/>\n";
                out += "<text x=\"" + number(x0 + 4) + "\" y=\"" + number(y0 + controlHeight / 2 + 4) + "\">" +
                       escaped(control.choices[k].name) + "</text>\n";
            }
            continue;
        }
        double low = control.points.front().value, high = low;
        for (const FramePoint& point : control.points) {
            low = std::min<double>(low, point.value);
            high = std::max<double>(high, point.value);
        }
        // A flat input would divide by zero in yOf. Widening the scale puts its line in mid-lane:
        // a constant 0.5 gets the labels 5.5 V and 4.5 V.
        if (high - low < 1e-6) {
            low -= 0.05;
            high += 0.05;
        }
        const double margin = 6.0;
        auto yOf = [&](double v) { return y0 + margin + (controlHeight - 2 * margin) * (high - v) / (high - low); };
        scaleLabel(y0 + 10, volts(high));
        scaleLabel(y0 + controlHeight, volts(low));
        // Steps hold each value until the next breakpoint; ramps run straight to it.
        std::string path = "M" + number(xOfFrame(0.0)) + " " + number(yOf(control.points.front().value));
        for (size_t k = 1; k < control.points.size(); ++k) {
            const double x = xOfFrame(static_cast<double>(control.points[k].frame));
            // The horizontal part carries the old value up to the breakpoint, so the line that
            // follows is a vertical step; without it the line would slope like a ramp.
            if (!control.ramps) path += "H" + number(x);
            path += "L" + number(x) + " " + number(yOf(control.points[k].value));
        }
        // The last value holds to the end of the render.
        path += "H" + number(left + plotWidth);
        out += "<path d=\"" + path + "\" stroke=\"" + controlColour + "\" stroke-width=\"1.5\" fill=\"none\"/>\n";
    }

    for (int64_t jump : jumps) {
        const double x = xOfFrame(static_cast<double>(jump));
        out += "<line x1=\"" + number(x) + "\" x2=\"" + number(x) + "\" y1=\"" + number(top) + "\" y2=\"" +
               number(outputsBottom) + "\" stroke=\"#d33\" stroke-width=\"0.8\" stroke-dasharray=\"3,3\"/>\n";
    }

    out += seams;

    // Time axis: seconds, or m:ss once the render lasts a minute.
    const bool clock = seconds >= 60.0;
    const double step = tickStep(seconds, clock);
    // The small allowance keeps a tick that falls on the very end, which rounding in the repeated
    // additions could push just past it.
    for (double t = 0.0; t <= seconds + 1e-9; t += step) {
        const double x = xOfFrame(t * sampleRate);
        out += "<line x1=\"" + number(x) + "\" x2=\"" + number(x) + "\" y1=\"" + number(lanesBottom) + "\" y2=\"" +
               number(lanesBottom + 5) + "\" stroke=\"#555\"/>\n";
        out += "<text x=\"" + number(x) + "\" y=\"" + number(lanesBottom + 18) +
               "\" text-anchor=\"middle\" font-size=\"10\">" + timeLabel(t, clock) + "</text>\n";
    }
    // The count includes the jumps whose marks were thinned out, so it can exceed the number of
    // dashed lines.
    out += "<text x=\"" + number(left + plotWidth) + "\" y=\"" + number(height - 6) +
           "\" text-anchor=\"end\" font-size=\"10\" fill=\"#d33\">" + counted(jumpCount, "File Pos jump") +
           (markStride > 1 ? " (dashed; 1 in " + std::to_string(markStride) + " drawn)" : std::string(" (dashed)")) +
           "</text>\n";
    out += "</svg>\n";
    return out;
}

#if defined(QX_HAVE_RSVG)
namespace {

// The closure is the open FILE that drawPng passes along. A short write becomes a cairo error,
// which stops the PNG and reaches drawPng as a failed status.
cairo_status_t writeToFile(void* closure, const unsigned char* data, unsigned int length) {
    return std::fwrite(data, 1, length, static_cast<std::FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                                     : CAIRO_STATUS_WRITE_ERROR;
}

// Draws the SVG text into a PNG file, open for writing, at its own size,
// through librsvg and cairo.
bool drawPng(const std::string& svgText, std::FILE* png, std::string& problem) {
    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svgText.data()), svgText.size(), &error);
    if (handle == nullptr) {
        problem = error != nullptr ? error->message : "librsvg cannot read the picture";
        if (error != nullptr) g_error_free(error);
        return false;
    }
    gdouble pictureWidth = width, pictureHeight = 0.0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &pictureWidth, &pictureHeight)) pictureHeight = width;
    // Rounding up keeps a fractional last row or column of the picture inside the surface.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(pictureWidth)),
                                                          static_cast<int>(std::ceil(pictureHeight)));
    cairo_t* cairo = cairo_create(surface);
    const RsvgRectangle viewport{0.0, 0.0, pictureWidth, pictureHeight};
    bool drawn = rsvg_handle_render_document(handle, cairo, &viewport, &error) != 0;
    if (!drawn) {
        problem = error != nullptr ? error->message : "librsvg cannot draw the picture";
        if (error != nullptr) g_error_free(error);
    }
    cairo_destroy(cairo);
    // Nothing is written after a failed drawing, so the first problem is the one reported. Surface
    // and handle are released on both outcomes, while the FILE stays the caller's to close.
    if (drawn && cairo_surface_write_to_png_stream(surface, writeToFile, png) != CAIRO_STATUS_SUCCESS) {
        problem = "the PNG could not be written";
        drawn = false;
    }
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    return drawn;
}

}  // namespace
#endif

Status OverviewPlot::write(const std::string& path, const std::string& title, int32_t sampleRate) const {
    if (Status status = checkName(path); !status) return status;
    PendingFile pending(path);
    const std::string text = svg(title, sampleRate);
#if defined(QX_HAVE_RSVG)
    if (endsWithIgnoringCase(path, ".png")) {
        std::FILE* png = pending.open("wb");
        // errno is read at once, before another call can change it.
        if (png == nullptr) return cannotWrite(path, plainReason(errno));
        std::string problem;
        const bool drawn = drawPng(text, png, problem);
        // The file is closed before either result is tested, so no path leaves it open. Closing
        // also flushes buffered data, so a full disk may show only here.
        const bool closed = std::fclose(png) == 0;
        if (!drawn) return cannotWrite(path, problem);
        if (!closed) return cannotWrite(path, "the file could not be completed");
        return pending.commit();
    }
#endif
    // A .png name does not get this far: without librsvg checkName has refused it, and with it the
    // branch above has returned.
    std::FILE* file = pending.open("w");
    if (file == nullptr) return cannotWrite(path, plainReason(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    // Returning here skips the commit, which is left for a file that was fully written and closed.
    if (!written || !closed) return cannotWrite(path, "the file could not be completed");
    return pending.commit();
}

}  // namespace quillotron
