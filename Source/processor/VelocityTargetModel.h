#pragma once

#include "matrix/CellRecord.h"
#include "processor/SlotSettings.h"

#include <array>
#include <vector>

struct DynamicsEvaluation;

// Per velocity layer (column): its present level, the target window new hits must fall into,
// the bounds the neighbouring layers set, and a suggestion from a fitted level curve.
// Field names double as the attribute keys of the project's punch element.
struct VelocityTargetModel
{
    std::array<float, kMaxColumns> current {};
    std::array<float, kMaxColumns> suggestion {};
    std::array<bool, kMaxColumns> editable {};
    std::array<bool, kMaxColumns> suggested {};
    std::array<bool, kMaxColumns> uncertain {};
    std::array<float, kMaxColumns> target {};
    std::array<float, kMaxColumns> minimum {};
    std::array<float, kMaxColumns> maximum {};
    std::array<float, kMaxColumns> lowerBound {};
    std::array<float, kMaxColumns> upperBound {};
    std::array<float, kMaxColumns> halfWidth {};
    std::array<bool, kMaxColumns> valid {};
};

// One column's level for the curve fit: x the column, y its level, z its spread.
struct LevelPoint
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// c0 + c1 x + c2 x^2
struct LevelCurveFit
{
    double c0 = 0.0;
    double c1 = 0.0;
    double c2 = 0.0;
    bool valid = false;

    double operator() (double x) const noexcept { return c0 + c1 * x + c2 * x * x; }
};

// Median (mean of the two middle values for an even count); -24 for an empty list.
float medianOf (std::vector<float> values);
double medianOf (std::vector<double> values);

// Huber-weighted least-squares polynomial of degree 1 or 2; not valid when singular,
// non-finite, or falling by more than 0.05 dB per column at either end.
LevelCurveFit fitLevelCurve (const std::vector<LevelPoint>& points, int degree, int lastColumn);

// The best of line and quadratic by leave-one-out error, else a robust (Theil-Sen) line.
LevelCurveFit fitLevelModel (const std::vector<LevelPoint>& points, int lastColumn);

// What the target computation reads from the session.
struct TargetModelInput
{
    int columns = 5;
    int rows = 5;
    int velocityStart = 0, velocityEnd = 5, roundRobinStart = 0, roundRobinEnd = 5;
    int cursorColumn = -1, cursorRow = -1;
    int leadSlot = 0;
    // The cell shown at each matrix position, or null.
    std::array<const CellRecord*, kMatrixPositions> cellAt {};
    // The applied dynamics model, when it is initialised and its evaluation is complete.
    const DynamicsEvaluation* dynamics = nullptr;
    float dynamicsLeadOutputGainDb = 0.0f;
};

// Recomputes every column of the model from the cells (columns without cells keep their
// old `current` and stay invalid).
void computeVelocityTargets (VelocityTargetModel& model, const TargetModelInput& input);

// Moves a column's target to v, kept inside its bounds with room for the half width.
void placeColumnTarget (VelocityTargetModel& model, int column, float v);

// The level (dB) a cell's lead slot reaches, with its dynamics gain, or false when it has none.
bool cellLeadLevelDb (const CellRecord& cell, int preferredSlot, float& levelDb);
