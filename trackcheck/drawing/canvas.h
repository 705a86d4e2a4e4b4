// The canvas the drawing is laid out on: a grid of cells that says which are drawn on or
// taken by a label, polylines bounded by that grid, labels placed where the grid is free,
// and the round lengths and text widths the layout uses.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "trackcheck/text.h"

namespace drawing {

constexpr double cellSize = 3;  // pixels: the grid that bounds what is drawn

// 1, 2 or 5 times a power of ten, at most `limit`.
double roundLength(double limit);

// 1, 2 or 5 times a power of ten, at least `limit`.
double roundLengthAbove(double limit);

// v rounded down into 0..last, whatever v is: a NaN or a huge value never reaches the int.
inline int clampedIndex(double v, int last) {
    if (!(v >= 0)) return 0;
    return v >= last ? last : static_cast<int>(v);
}

// The width of a line of text, for laying it out: 0.6 of its size a character (a code point).
double textWidth(const std::string& text, double size);

// Cells of a rectangle of the canvas: which are drawn on, or taken by a label.
class CellGrid {
public:
    CellGrid(double x0, double y0, double width, double height)
        : x0_(x0), y0_(y0), columns_(clampedIndex(width / cellSize, 1 << 16) + 2), rows_(clampedIndex(height / cellSize, 1 << 16) + 2),
          cells_(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_), false) {}
    int column(double x) const { return clampedIndex((x - x0_) / cellSize, columns_ - 1); }
    int columns() const { return columns_; }
    int rows() const { return rows_; }
    int row(double y) const { return clampedIndex((y - y0_) / cellSize, rows_ - 1); }
    bool taken(int c, int r) const {
        return c < 0 || r < 0 || c >= columns_ || r >= rows_ || cells_[static_cast<std::size_t>(r) * columns_ + c];
    }
    // Marks the cells along a line; true when any of them was free.
    bool markLine(int c0, int r0, int c1, int r1) {
        bool fresh = false;
        const int dc = std::abs(c1 - c0), dr = -std::abs(r1 - r0), sc = c0 < c1 ? 1 : -1, sr = r0 < r1 ? 1 : -1;
        int error = dc + dr;
        for (;;) {
            fresh |= mark(c0, r0);
            if (c0 == c1 && r0 == r1) break;
            const int twice = 2 * error;
            if (twice >= dr) error += dr, c0 += sc;
            if (twice <= dc) error += dc, r0 += sr;
        }
        return fresh;
    }
    bool mark(int c, int r) {
        if (taken(c, r)) return false;
        cells_[static_cast<std::size_t>(r) * columns_ + c] = true;
        return true;
    }
    bool boxFree(double x, double y, double width, double height) const {
        for (int r = row(y) - 1; r <= row(y + height) + 1; ++r)
            for (int c = column(x) - 1; c <= column(x + width) + 1; ++c)
                if (taken(c, r)) return false;
        return true;
    }
    void markBox(double x, double y, double width, double height) {
        for (int r = row(y); r <= row(y + height); ++r)
            for (int c = column(x); c <= column(x + width); ++c) mark(c, r);
    }

private:
    double x0_, y0_;
    int columns_, rows_;
    std::vector<bool> cells_;
};

// Polylines whose vertices are added only when the line reaches a cell not drawn before,
// so that their size is bounded by the grid, however many points feed them.
class BoundedLines {
public:
    BoundedLines(CellGrid& grid, int colours) : grid_(grid), paths_(static_cast<std::size_t>(colours)),
                                                pens_(static_cast<std::size_t>(colours), {-1e300, -1e300}) {}
    void start(double x, double y) {
        have_ = true;
        x_ = x, y_ = y;
    }
    void stop() { have_ = false; }
    void lineTo(double x, double y, int colour) {
        if (!have_) return start(x, y);
        const int c0 = grid_.column(x_), r0 = grid_.row(y_), c1 = grid_.column(x), r1 = grid_.row(y);
        if (c0 == c1 && r0 == r1) return;
        if (grid_.markLine(c0, r0, c1, r1)) {
            std::string& path = paths_[static_cast<std::size_t>(colour)];
            auto& pen = pens_[static_cast<std::size_t>(colour)];
            if (pen.first != x_ || pen.second != y_) path += formatted("M%.1f %.1f", x_, y_);
            path += formatted("L%.1f %.1f", x, y);
            pen = {x, y};
        }
        x_ = x, y_ = y;
    }
    const std::string& path(int colour) const { return paths_[static_cast<std::size_t>(colour)]; }

private:
    CellGrid& grid_;
    std::vector<std::string> paths_;
    std::vector<std::pair<double, double>> pens_;
    bool have_ = false;
    double x_ = 0, y_ = 0;
};

// A label to place near its anchor.
struct Label {
    double anchorX, anchorY;
    std::string text;
    const char* colour;
    std::string* unplaced = nullptr;  // where its text goes when there is no room for it
};

// Places each label in a free spot of the grid near its anchor, with a leader when it sits
// further off; one with no room goes to its list instead. The labels' SVG.
std::string placeLabels(CellGrid& grid, const std::vector<Label>& labels, double textSize);

}  // namespace drawing
