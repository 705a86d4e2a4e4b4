// Optimal segmentation of a diagram (values a sample apart) into polynomial pieces, by dynamic
// programming with a cost for each piece (the pruned exact search of change-point methods).
#pragma once

#include <cstddef>
#include <vector>

struct DiagramPiece {
    std::size_t from, to;  // samples [from, to)
    int degree;
    double coefficients[3];  // value at sample from + u: c0 + c1 u + c2 u^2, u in samples
};

struct PieceCost {
    int lowestDegree = 0, highestDegree = 2;
    double perPiece = 1;      // in squared units of the values
    double perDegree = 0.1;   // added for each degree above the lowest, as a share of perPiece
    std::size_t shortest = 10, longest = 4096;  // samples a piece spans
};

// The pieces that cover the values from first to last, each fitted by least squares with the
// degree that costs least; the number of pieces is what the values support beside the cost.
std::vector<DiagramPiece> segmentDiagram(const std::vector<double>& values, const PieceCost& cost);

// The least-squares polynomial of `degree` through values [from, to) and its squared error.
double fitPiece(const std::vector<double>& values, std::size_t from, std::size_t to, int degree, double* coefficients);
