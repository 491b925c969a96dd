/*
 * Gathers rendered frames into columns of minimum and maximum and draws them as SVG text. take
 * hands each frame of a block to addFrame, which widens the unfinished column, notes jumps of the
 * third value against the frame before, and moves the column to the full list once it covers the
 * current span. This state carries over from block to block, so blocks must arrive in playing
 * order. svg only reads what was gathered, and write puts its text into a temporary file that is
 * renamed when complete.
 */
#include "tools/overview_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/pending_file.h"
#include "tools/render_stats.h"

namespace quillotron {

namespace {

constexpr double width = 1200.0;
constexpr double left = 70.0;      // room for the lane names
constexpr double right = 20.0;
constexpr double top = 40.0;
constexpr double laneHeight = 150.0;
constexpr double laneGap = 30.0;
constexpr double bottom = 40.0;
constexpr const char* laneNames[3] = {"Output L", "Output R", "File Pos"};
constexpr const char* laneColours[3] = {"#1f5fa8", "#2b8a3e", "#8f3fb0"};

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Each input character is replaced once, so the ampersands added here are not escaped again.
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
    // File Pos values are drawn on a scale from 0 to 1, and svg labels its top as 10 V.
    if (lane == 2) {
        low = 0.0;
        high = 1.0;
    } else {
        low = -1.0;
        high = 1.0;
    }
    // The range only widens, so high stays above low and yOf in svg can divide by their
    // difference. An infinity would flatten the lane and is left out.
    for (const OverviewPlot::Column& column : columns) {
        if (std::isfinite(column.lane[lane].low)) low = std::min<double>(low, column.lane[lane].low);
        if (std::isfinite(column.lane[lane].high)) high = std::max<double>(high, column.lane[lane].high);
    }
}

}  // namespace

void OverviewPlot::addFrame(int64_t frame, const float values[3]) {
    for (int k = 0; k < 3; ++k) {
        Range& range = partial.lane[k];
        // The first frame replaces the old range; otherwise the initial zeros or the extremes of
        // the column before would remain in it.
        if (inPartial == 0) range = {values[k], values[k]};
        range.low = std::min(range.low, values[k]);
        range.high = std::max(range.high, values[k]);
    }
    // The first frame has nothing to be compared with and cannot be a jump. Past maxMarks the
    // total still grows, for the caption.
    if (havePrevious && std::fabs(values[2] - previousFilePos) > filePosJump) {
        if (jumps.size() < maxMarks) jumps.push_back(frame);
        ++jumpCount;
    }
    havePrevious = true;
    previousFilePos = values[2];
    if (++inPartial == span) {
        full.push_back(partial);
        inPartial = 0;
        // Merging comes right after a column is completed, while the partial one is empty, so no
        // column mixes two spans. From 2048 columns of one frame, 1024 of two frames remain, and
        // the next merge comes after 4096 frames in all.
        if (full.size() == maxColumns) mergeColumns();
    }
    ++frames;
}

void OverviewPlot::mergeColumns() {
    std::vector<Column> halved;
    halved.reserve(maxColumns / 2);
    // The list has just reached maxColumns, an even number, so no column is left without a
    // partner.
    for (size_t i = 0; i + 1 < full.size(); i += 2) {
        Column column;
        for (int k = 0; k < 3; ++k) column.lane[k] = merged(full[i].lane[k], full[i + 1].lane[k]);
        halved.push_back(column);
    }
    full = std::move(halved);
    span *= 2;
}

Status OverviewPlot::take(const OutputFrames& frames) {
    // The left channel sets the count: right and filePos must hold at least as many frames.
    for (size_t i = 0; i < frames.left.size(); ++i) {
        const float values[3] = {frames.left[i], frames.right[i], frames.filePos[i]};
        addFrame(frames.firstFrame + static_cast<int64_t>(i), values);
    }
    return {};
}

std::string OverviewPlot::svg(const std::string& title, int32_t sampleRate) const {
    // The unfinished column is added to a copy, so that the last frames are drawn and the gathered
    // state stays as it is.
    std::vector<Column> columns = full;
    if (inPartial > 0) columns.push_back(partial);
    const double plotWidth = width - left - right;
    const double height = top + 3 * laneHeight + 2 * laneGap + bottom;
    // At least one frame, so that xOfFrame does not divide by zero for an empty render.
    const double totalFrames = std::max<double>(1.0, static_cast<double>(frames));
    const double seconds = totalFrames / sampleRate;
    auto xOfFrame = [&](double frame) { return left + plotWidth * frame / totalFrames; };

    std::string out;
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" + number(height) +
           "\" viewBox=\"0 0 " + number(width) + " " + number(height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out += "<text x=\"" + number(left) + "\" y=\"24\" font-size=\"15\">" + escaped(title) + "</text>\n";

    for (int lane = 0; lane < 3; ++lane) {
        const double y0 = top + lane * (laneHeight + laneGap);
        double low = 0.0, high = 0.0;
        laneScale(lane, columns, low, high);
        // In SVG, y grows downwards, so high lands on the lane's top edge. In the first lane at -1
        // .. 1, the value 0.5 falls at 40 + 150 * 0.5 / 2 = 77.5.
        auto yOf = [&](double v) { return y0 + laneHeight * (high - v) / (high - low); };
        out += "<rect x=\"" + number(left) + "\" y=\"" + number(y0) + "\" width=\"" + number(plotWidth) +
               "\" height=\"" + number(laneHeight) + "\" fill=\"#f7f7f7\" stroke=\"#bbb\"/>\n";
        out += "<text x=\"6\" y=\"" + number(y0 + laneHeight / 2) + "\">" + laneNames[lane] + "</text>\n";
        const double zero = lane == 2 ? low : 0.0;
        out += "<line x1=\"" + number(left) + "\" x2=\"" + number(left + plotWidth) + "\" y1=\"" + number(yOf(zero)) +
               "\" y2=\"" + number(yOf(zero)) + "\" stroke=\"#ccc\"/>\n";
        const std::string highLabel = lane == 2 ? "10 V" : number(high);
        const std::string lowLabel = lane == 2 ? "0 V" : number(low);
        out += "<text x=\"" + number(left - 4) + "\" y=\"" + number(y0 + 10) + "\" text-anchor=\"end\" font-size=\"10\">" +
               highLabel + "</text>\n";
        out += "<text x=\"" + number(left - 4) + "\" y=\"" + number(y0 + laneHeight) +
               "\" text-anchor=\"end\" font-size=\"10\">" + lowLabel + "</text>\n";

        // One vertical stroke per column from its minimum to its maximum.
        std::string path;
        for (size_t c = 0; c < columns.size(); ++c) {
            const Range& range = columns[c].lane[lane];
            // Path data has no form for NaN or infinity, and one bad number would end the drawing
            // of the path there.
            if (!std::isfinite(range.low) || !std::isfinite(range.high)) continue;
            // The stroke stands in the middle of the frames its column covers: column 3 at span 4
            // is drawn at frame 14.
            const double x = xOfFrame((static_cast<double>(c) + 0.5) * span);
            double yHigh = yOf(range.high), yLow = yOf(range.low);
            // A steady signal has equal ends, and a stroke without length would not show.
            if (yLow - yHigh < 0.5) yLow = yHigh + 0.5;
            path += "M" + number(x) + " " + number(yHigh) + "V" + number(yLow);
        }
        // Each stroke is as wide as its column's share of the plot, so that neighbours touch: 1110
        // / 1500 gives 0.74.
        out += "<path d=\"" + path + "\" stroke=\"" + laneColours[lane] + "\" stroke-width=\"" +
               number(std::max(0.6, plotWidth / std::max<size_t>(columns.size(), 1))) + "\" fill=\"none\"/>\n";
    }

    const double yTop = top, yBottom = top + 3 * laneHeight + 2 * laneGap;
    for (int64_t jump : jumps) {
        const double x = xOfFrame(static_cast<double>(jump));
        out += "<line x1=\"" + number(x) + "\" x2=\"" + number(x) + "\" y1=\"" + number(yTop) + "\" y2=\"" +
               number(yBottom) + "\" stroke=\"#d33\" stroke-width=\"0.8\" stroke-dasharray=\"3,3\"/>\n";
    }

    // Time axis: about ten ticks at round numbers of seconds.
    const double rough = seconds / 10.0;
    const double magnitude = std::pow(10.0, std::floor(std::log10(std::max(rough, 1e-6))));
    double step = magnitude;
    // Takes the first of 1, 2, 5 or 10 times the power of ten that reaches a tenth of the length.
    // For 42 s, rough is 4.2 and magnitude 1, so the step is 5 s and the ticks run from 0 to 40.
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (magnitude * factor >= rough) {
            step = magnitude * factor;
            break;
        }
    }
    // The small allowance keeps a tick at the very end when repeated adding drifts slightly above
    // it.
    for (double t = 0.0; t <= seconds + 1e-9; t += step) {
        const double x = xOfFrame(t * sampleRate);
        out += "<line x1=\"" + number(x) + "\" x2=\"" + number(x) + "\" y1=\"" + number(yBottom) + "\" y2=\"" +
               number(yBottom + 5) + "\" stroke=\"#555\"/>\n";
        char label[32];
        std::snprintf(label, sizeof label, "%g s", t);
        out += "<text x=\"" + number(x) + "\" y=\"" + number(yBottom + 18) + "\" text-anchor=\"middle\" font-size=\"10\">" +
               label + "</text>\n";
    }
    out += "<text x=\"" + number(left + plotWidth) + "\" y=\"" + number(height - 6) +
           "\" text-anchor=\"end\" font-size=\"10\" fill=\"#d33\">" + std::to_string(jumpCount) +
           " File Pos jumps (dashed)</text>\n";
    out += "</svg>\n";
    return out;
}

Status OverviewPlot::write(const std::string& path, const std::string& title, int32_t sampleRate) const {
    PendingFile pending(path);
    std::FILE* file = std::fopen(pending.tempPath().c_str(), "w");
    if (file == nullptr) return cannotWrite(path, "cannot create the file");
    const std::string text = svg(title, sampleRate);
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // The file is closed even after a short write, and the result counts because buffered bytes
    // may fail to be written only now.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) return cannotWrite(path, "the file could not be completed");
    // The rename comes after the close; the earlier returns leave the temporary file to the
    // destructor of pending.
    return pending.commit();
}

}  // namespace quillotron
