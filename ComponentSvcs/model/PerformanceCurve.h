/*
 * Plain records for performance curves: a definition describes the variables, coefficients and
 * formula texts, while a curve carries the numbers. Numeric members start at zero, so a new record
 * has defined values before a parser fills it.
 */
#pragma once

#include "OrnisComponentServiceExport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ornisdax
{
struct ORNIS_EXPORT ICurveVariable
{
    std::wstring name;
    std::wstring symbol;
    std::wstring unit;
};

struct ORNIS_EXPORT ICoefficientDefinition
{
    std::wstring name;
    std::wstring symbol;
};

struct ORNIS_EXPORT IPerformanceCurveDefinition
{
    int64_t id = 0;
    std::wstring name;
    int32_t type = 0; // 1 point, 2 formula, 0 other
    std::wstring formulaJS;
    std::wstring formulaCpp;
    std::wstring formulaDisplay;
    std::vector<ICoefficientDefinition> coefficients;
    ICurveVariable xVariable;
    ICurveVariable yVariable;
    ICurveVariable condition;
};

struct ORNIS_EXPORT ICoefficient
{
    std::wstring name;
    std::wstring symbol;
    double value = 0.0;
};

struct ORNIS_EXPORT ICurvePoint
{
    double x = 0.0;
    double y = 0.0;
};

struct ORNIS_EXPORT IPerformanceCurve
{
    int64_t id = 0;
    double conditionValue = 0.0;
    std::vector<ICoefficient> coefficientValues;
    std::vector<ICurvePoint> curvePoints;
    // ParseCurves requires both bounds when a curve has no points; otherwise a missing one is
    // stored as 0.0.
    double minVariable = 0.0;
    double maxVariable = 0.0;
};
} // namespace ornisdax
