/*
 * Turns the JSON bodies of legend, curve definition and curve answers into heap-allocated records.
 * Each parser loops over the array that SuccessData returns, so a refused body means no iterations
 * and an empty result. Fields are read through Member and the small typed readers built on it,
 * which give empty text or zero for a missing or wrongly typed member instead of failing. Only
 * ParseCurves gives up the whole list when certain values are missing.
 */
#include "ComponentSvcs/framework/SignalReplyParsers.h"

#include "platform/modelling/DebugMessageMgr.h"
#include "platform/servicekit/AnswerTexts.h"
#include "platform/servicekit/RecordJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>
#include <algorithm>

#include <cmath>
#include <new>

namespace ornisdax
{
namespace
{
// "data" of a body whose code is exactly "success"; an empty array otherwise, with the reason in `problem`.
QJsonArray SuccessData(const QByteArray& body, std::wstring* problem = nullptr)
{
    // Gives every refusal the same shape: the reason goes to `problem` if the caller passed one,
    // and the list is empty. On success `problem` is not touched, so a caller that tests it must
    // pass it in empty.
    const auto refuse = [problem](const QString& reason)
    {
        if (problem)
            *problem = reason.toStdWString();
        return QJsonArray();
    };
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return refuse(ParseErrorText(error.error));
    // A top-level array gives an empty object here, so it is refused below for its empty code.
    const QJsonObject root = document.object();
    const QString code = root.value(QStringLiteral("code")).toString();
    // The comparison is exact: "Success" or " success" is refused here, although CheckEnvelope in
    // the response handlers would accept both.
    if (code != QLatin1String("success"))
        return refuse(EnvelopeRefusalText(code, root.value(QStringLiteral("message")).toString()));
    const QJsonValue data = root.value(QStringLiteral("data"));
    if (!data.isArray())
        return refuse(QStringLiteral("the answer's data is no list"));
    return data.toArray();
}

// An absent member reads as null.
QJsonValue Member(const QJsonObject& object, const char* key)
{
    // Folding undefined into null lets callers use one isNull test for both an absent member and
    // an explicit null.
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
}

std::wstring Text(const QJsonObject& object, const char* key)
{
    return Member(object, key).toString().toStdWString();
}

double Number(const QJsonObject& object, const char* key)
{
    // No text is converted: a JSON string "1.5" gives 0.0, just like null.
    return Member(object, key).toDouble(0.0);
}

ICurveVariable Variable(const QJsonObject& object, const char* key)
{
    const QJsonObject v = Member(object, key).toObject();
    return ICurveVariable{Text(v, "name"), Text(v, "symbol"), Text(v, "unit")};
}

void WarnSignalParse(const std::string& function, int line, const wchar_t* message)
{
    brel::DebugMessageMgr::GetDebugMessageMgr()->ShowDebugWarn(
        "ComponentSvcs/ProjectCloudComponentService", line, function, message, L"ornis", L"2026-12-22");
}
} // namespace

int64_t ReadIdNumber(const QJsonValue& value)
{
    // An id sent as a JSON string, such as "42", also gives 0.
    if (!value.isDouble())
        return 0;
    // The variant keeps an integer that the JSON value holds as one. Through a double,
    // 9007199254740993 would come back as 9007199254740992.
    const QVariant exact = value.toVariant();
    if (exact.type() == QVariant::LongLong || exact.type() == QVariant::Int)
        return exact.toLongLong();
    const double d = value.toDouble();
    // The limit lies just below 2^63 (about 9.223e18), so llround cannot leave the int64 range.
    // Halves round away from zero: 2.5 gives 3.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
        return 0;
    return static_cast<int64_t>(std::llround(d));
}

std::vector<ILegend*> ParseLegends(const QByteArray& body, const QString& staticEndPoint,
                                   std::wstring* problem)
{
    std::vector<ILegend*> legends;
    for (const QJsonValue& entry : SuccessData(body, problem))
    {
        const QJsonObject element = entry.toObject();
        auto* legend = new ILegend();
        legends.push_back(legend);
        legend->id = ReadIdNumber(Member(element, "id"));
        legend->name = Text(element, "name");
        legend->placeholderType = recordjson::PlaceholderTypeOf(Member(element, "placeholderType"));
        const QString thumbnail = Member(element, "thumbnail").toString();
        // The two-argument form of arg fills both markers in one pass, so a percent sequence
        // inside the endpoint is not taken for a marker. Without a thumbnail the field stays empty
        // rather than becoming a bare endpoint.
        if (!thumbnail.isEmpty())
            legend->thumbnail = QStringLiteral("%1/%2").arg(staticEndPoint, thumbnail).toStdWString();
    }
    // std::sort is not stable, so legends of equal type may come out in a different order than the
    // cloud sent them.
    std::sort(legends.begin(), legends.end(),
              [](const ILegend* a, const ILegend* b) { return a->placeholderType < b->placeholderType; });
    return legends;
}

std::vector<IPerformanceCurveDefinition*>
ParseCurveDefinitions(const QByteArray& body, const std::string& function, std::wstring* problem)
{
    std::vector<IPerformanceCurveDefinition*> definitions;
    for (const QJsonValue& entry : SuccessData(body, problem))
    {
        const QJsonObject element = entry.toObject();
        auto* definition = new (std::nothrow) IPerformanceCurveDefinition();
        if (!definition)
        {
            WarnSignalParse(function, __LINE__, L"pCurveDef 为空");
            continue;
        }
        definitions.push_back(definition);
        definition->id = ReadIdNumber(Member(element, "id"));
        definition->name = Text(element, "name");
        const QString type = Member(element, "type").toString().trimmed().toLower();
        // The text was trimmed and lowercased before, so " Point " gives 1; an unknown or missing
        // type gives 0.
        definition->type = type == QLatin1String("point") ? 1 : type == QLatin1String("formula") ? 2 : 0;
        definition->formulaJS = Text(element, "formulaJS");
        definition->formulaCpp = Text(element, "formulaCpp");
        definition->formulaDisplay = Text(element, "formulaDisplay");
        const QJsonValue coefficients = Member(element, "coefficients");
        if (coefficients.isArray())
            for (const QJsonValue& c : coefficients.toArray())
                definition->coefficients.push_back(
                    ICoefficientDefinition{Text(c.toObject(), "name"), Text(c.toObject(), "symbol")});
        definition->condition = Variable(element, "condition");
        definition->xVariable = Variable(element, "xVariable");
        definition->yVariable = Variable(element, "yVariable");
    }
    return definitions;
}

std::vector<IPerformanceCurve*> ParseCurves(const QByteArray& body, bool& nullValue,
                                            const std::string& function, std::wstring* problem)
{
    // Reset first, so that after an empty result the flag tells missing curve data (true) from a
    // refused or empty answer (false).
    nullValue = false;
    // Held by unique_ptr while reading, so the early returns below free the curves already built.
    std::vector<std::unique_ptr<IPerformanceCurve>> curves;
    for (const QJsonValue& entry : SuccessData(body, problem))
    {
        const QJsonObject element = entry.toObject();
        std::unique_ptr<IPerformanceCurve> curve(new (std::nothrow) IPerformanceCurve());
        if (!curve)
        {
            WarnSignalParse(function, __LINE__, L"pCurve 为空");
            continue;
        }
        curve->id = ReadIdNumber(Member(element, "id"));
        const bool noPoints = Member(element, "curvePoints").isNull();
        // A curve needs either points or both bounds. An empty curvePoints array is not null and
        // therefore counts as present, so the bounds may then be missing and read as 0.0.
        if ((noPoints && Member(element, "minVariable").isNull()) ||
            (noPoints && Member(element, "maxVariable").isNull()))
        {
            nullValue = true;
            return {};
        }
        const QJsonValue coefficients = Member(element, "coefficientValues");
        if (coefficients.isArray())
        {
            for (const QJsonValue& c : coefficients.toArray())
            {
                const QJsonObject co = c.toObject();
                ICoefficient coefficient{Text(co, "name"), Text(co, "symbol"), 0.0};
                // Without points the coefficients must carry the curve, so one null value rejects
                // the whole list; with points it just reads as 0.0.
                if (noPoints && Member(co, "value").isNull())
                {
                    nullValue = true;
                    return {};
                }
                coefficient.value = Number(co, "value");
                curve->coefficientValues.push_back(coefficient);
            }
        }
        curve->conditionValue = Number(element, "conditionValue");
        curve->minVariable = Number(element, "minVariable");
        curve->maxVariable = Number(element, "maxVariable");
        const QJsonValue points = Member(element, "curvePoints");
        if (points.isArray())
            for (const QJsonValue& p : points.toArray())
                curve->curvePoints.push_back(
                    ICurvePoint{Number(p.toObject(), "xAxis"), Number(p.toObject(), "yAxis")});
        curves.push_back(std::move(curve));
    }
    // Ownership passes to the caller only now, when no further element can reject the list.
    std::vector<IPerformanceCurve*> result;
    for (auto& curve : curves)
        result.push_back(curve.release());
    return result;
}
} // namespace ornisdax
