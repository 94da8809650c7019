// Parsing of the answers the cloud client delivers through its signals.
#include "ComponentSvcs/framework/SignalReplyParsers.h"

#include <gtest/gtest.h>

#include <memory>

using namespace ornisdax;

namespace
{
// Takes over the raw pointers a parser returns and deletes them when it goes out of scope, also
// when an ASSERT leaves the test early. One object should hold a given list, since each holder
// deletes every item.
template <typename T> struct Owned
{
    explicit Owned(std::vector<T*> items) : items(std::move(items)) {}
    ~Owned()
    {
        for (T* item : items)
            delete item;
    }
    std::vector<T*> items;
};

// Wraps data in the answer's envelope and parses it. Both arguments are spliced in unescaped, so
// data has to be JSON text itself and code must not contain quotes or backslashes.
Owned<ILegend> Legends(const std::string& data, const char* code = "success")
{
    const std::string body = std::string(R"({"code":")") + code + R"(","data":)" + data + "}";
    return Owned<ILegend>(ParseLegends(QByteArray::fromStdString(body), QStringLiteral("http://static")));
}
} // namespace

TEST(LegendParsing, IdsTypesAndThumbnails)
{
    struct Case
    {
        const char* element;
        int64_t id;
        int32_t type;
        // Expected full address; empty when the element has no thumbnail or an empty one, so the
        // base address must not appear alone.
        const wchar_t* thumbnail;
    };
    // An id counts only as a number: "123" in quotes gives 0. 1234567890123456789 is beyond what a
    // double holds exactly, so it must not pass through one. Type words are trimmed and matched in
    // any case, while 1.5 falls to plan like 0. -4294967296 is -2^32, whose low 32 bits are zero:
    // cutting it to 32 bits would wrongly give plan instead of other.
    const Case cases[] = {
        {R"({"id":"123","placeholderType":0,"thumbnail":"a.png"})", 0, PlaceholderPlan,
         L"http://static/a.png"},
        {R"({"id":17.6,"placeholderType":1})", 18, PlaceholderElevation, L""},
        {R"({"id":1234567890123456789,"placeholderType":2,"thumbnail":""})", 1234567890123456789LL,
         PlaceholderProfile, L""},
        {R"({"id":5,"placeholderType":5})", 5, PlaceholderOther, L""},
        {R"({"id":6,"placeholderType":1.5})", 6, PlaceholderPlan, L""},
        {R"({"id":7,"placeholderType":" plan "})", 7, PlaceholderPlan, L""},
        {R"({"id":8,"placeholderType":"Profile"})", 8, PlaceholderProfile, L""},
        {R"({"id":9,"placeholderType":"side"})", 9, PlaceholderOther, L""},
        {R"({"id":10,"placeholderType":1e20})", 10, PlaceholderOther, L""},
        {R"({"id":11,"placeholderType":-4294967296})", 11, PlaceholderOther, L""},
        {R"({"name":"x"})", 0, PlaceholderOther, L""},
    };
    for (const auto& c : cases)
    {
        auto legends = Legends(std::string("[") + c.element + "]");
        ASSERT_EQ(legends.items.size(), 1u) << c.element;
        EXPECT_EQ(legends.items[0]->id, c.id) << c.element;
        EXPECT_EQ(legends.items[0]->placeholderType, c.type) << c.element;
        EXPECT_EQ(legends.items[0]->thumbnail, std::wstring(c.thumbnail)) << c.element;
    }
}

// The order is plan, elevation, profile, not alphabetical, which would put ELEVATION first and
// give the ids 2, 1, 3.
TEST(LegendParsing, SortedByPlaceholderType)
{
    auto legends = Legends(R"([{"id":3,"placeholderType":"PROFILE"},{"id":1,"placeholderType":"PLAN"},)"
                           R"({"id":2,"placeholderType":"ELEVATION"}])");
    ASSERT_EQ(legends.items.size(), 3u);
    EXPECT_EQ(legends.items[0]->id, 1);
    EXPECT_EQ(legends.items[1]->id, 2);
    EXPECT_EQ(legends.items[2]->id, 3);
}

// Unlike the placeholder words, the code is compared with its case and spaces intact. A refused
// envelope, data that is an object, an empty body and broken JSON all give an empty list.
TEST(LegendParsing, OnlyExactSuccessWithArrayData)
{
    EXPECT_TRUE(Legends(R"([{"id":1}])", "Success").items.empty());
    EXPECT_TRUE(Legends(R"([{"id":1}])", " success").items.empty());
    EXPECT_TRUE(Legends(R"({"id":1})").items.empty());
    EXPECT_TRUE(Owned<ILegend>(ParseLegends(QByteArray(), QStringLiteral("s"))).items.empty());
    EXPECT_TRUE(Owned<ILegend>(ParseLegends("{oops", QStringLiteral("s"))).items.empty());
}

TEST(SignalParsing, AnAnswerWithoutRecordsSaysWhy)
{
    struct Case
    {
        const char* body;
        // Empty stands for a body that is accepted, even when its list has no elements.
        const wchar_t* problem;
    };
    // The code is judged before the data: the "fail" answer carries a usable list and is still
    // refused. A missing code or message is reported as empty text, and the code is quoted
    // untrimmed, hence the two spaces before "success".
    const Case cases[] = {
        {R"({"code":"success","data":[{"id":1}]})", L""},
        {R"({"code":"success","data":[]})", L""},
        {R"({"code":"fail","message":"没有权限","data":[{"id":1}]})",
         L"internal request error: custom code - fail, message - 没有权限"},
        {R"({"code":" success","data":[]})", L"internal request error: custom code -  success, message - "},
        {R"({"data":[]})", L"internal request error: custom code - , message - "},
        {R"({"code":"success","data":{"list":[]}})", L"the answer's data is no list"},
        {R"({"code":"success"})", L"the answer's data is no list"},
        {"{oops", L"fail to parse response body:error type - 1"},
        {"", L"fail to parse response body:error type - 5"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.body);
        const QByteArray body(c.body);
        // The marker shows whether the parser wrote to the string: on success it must leave the
        // caller's text alone, not clear it.
        std::wstring problem = L"unset";
        Owned<ILegend> legends(ParseLegends(body, QStringLiteral("s"), &problem));
        EXPECT_EQ(problem, std::wstring(c.problem).empty() ? L"unset" : c.problem);
        // The curve parsers read the envelope alike.
        std::wstring definitionsProblem = L"unset";
        Owned<IPerformanceCurveDefinition> definitions(ParseCurveDefinitions(body, "", &definitionsProblem));
        EXPECT_EQ(definitionsProblem, problem);
        // The first body's element has neither points nor bounds, which stops the curve walk, yet
        // the problem text must stay untouched: that stop is told through this flag, not as a
        // problem of the envelope.
        bool nullValue = false;
        std::wstring curvesProblem = L"unset";
        Owned<IPerformanceCurve> curves(ParseCurves(body, nullValue, "", &curvesProblem));
        EXPECT_EQ(curvesProblem, problem);
    }
}

TEST(CurveParsing, DefinitionsFillEveryMember)
{
    // Only the first element is filled. The other two carry just a type and must still come out as
    // definitions, in the order given; " Formula " reads as 2, "point" as 1 and an unknown word as
    // 0.
    const QByteArray body =
        R"({"code":"success","data":[{"id":1234567890123456789,"name":"扬程","type":" Formula ",
        "formulaJS":"a*x","formulaCpp":"a*x","formulaDisplay":"H=a·Q","coefficients":[{"name":"a","symbol":"α"}],
        "xVariable":{"name":"Q","symbol":"q","unit":"m3/h"},"yVariable":{"name":"H","symbol":"h","unit":"m"},
        "condition":{"name":"n","symbol":"n","unit":"rpm"}},{"type":"point"},{"type":"other"}]})";
    Owned<IPerformanceCurveDefinition> defs(ParseCurveDefinitions(body));
    ASSERT_EQ(defs.items.size(), 3u);
    const auto& d = *defs.items[0];
    EXPECT_EQ(d.id, 1234567890123456789LL);
    EXPECT_EQ(d.name, L"扬程");
    EXPECT_EQ(d.type, 2);
    EXPECT_EQ(d.formulaDisplay, L"H=a·Q");
    ASSERT_EQ(d.coefficients.size(), 1u);
    EXPECT_EQ(d.coefficients[0].symbol, L"α");
    EXPECT_EQ(d.xVariable.unit, L"m3/h");
    EXPECT_EQ(d.yVariable.name, L"H");
    EXPECT_EQ(d.condition.unit, L"rpm");
    EXPECT_EQ(defs.items[1]->type, 1);
    EXPECT_EQ(defs.items[2]->type, 0);
}

TEST(CurveParsing, CompleteCurvesAndTheNullStop)
{
    // Starts as true so that the check below proves ParseCurves resets the flag itself when no
    // element stops it.
    bool nullValue = true;
    Owned<IPerformanceCurve> curves(ParseCurves(R"({"code":"success","data":[{"id":5,"conditionValue":1450,
        "minVariable":0,"maxVariable":10,"curvePoints":[{"xAxis":1,"yAxis":2}],
        "coefficientValues":[{"name":"a","symbol":"a","value":null},{"name":"b","symbol":"b","value":2.5}]}]})",
                                                nullValue));
    EXPECT_FALSE(nullValue);
    ASSERT_EQ(curves.items.size(), 1u);
    const auto& c = *curves.items[0];
    EXPECT_EQ(c.conditionValue, 1450);
    ASSERT_EQ(c.coefficientValues.size(), 2u);
    EXPECT_EQ(c.coefficientValues[0].value, 0.0); // null value kept as 0 when points exist
    EXPECT_EQ(c.coefficientValues[1].value, 2.5);
    ASSERT_EQ(c.curvePoints.size(), 1u);
    EXPECT_EQ(c.curvePoints[0].y, 2);

    // An element without points and without a bound stops the walk, complete elements before it included.
    const char* stops[] = {
        R"({"code":"success","data":[{"id":1,"minVariable":0,"maxVariable":1,"curvePoints":[]},{"id":2,"maxVariable":1}]})",
        R"({"code":"success","data":[{"id":1,"minVariable":0}]})",
        R"({"code":"success","data":[{"id":1,"minVariable":0,"maxVariable":1,"coefficientValues":[{"name":"a"}]}]})",
    };
    // The three bodies lack, in turn, a lower bound in the second element, an upper bound, and a
    // coefficient's value. The last has both bounds, so without points a missing value is enough
    // to stop; with points, as above, it becomes 0.
    for (const char* body : stops)
    {
        // The previous body left the flag true, so it is cleared to make each stop set it anew.
        nullValue = false;
        Owned<IPerformanceCurve> stopped(ParseCurves(body, nullValue));
        EXPECT_TRUE(nullValue) << body;
        EXPECT_TRUE(stopped.items.empty()) << body;
    }
}

// Halves round away from zero: -2.5 gives -3, not -2. A number in quotes is not converted, so 0 is
// the result both for it and for a null value.
TEST(IdNumbers, ExactIntegersRoundedFractionsZeroOtherwise)
{
    EXPECT_EQ(ReadIdNumber(QJsonValue(17.6)), 18);
    EXPECT_EQ(ReadIdNumber(QJsonValue(-2.5)), -3);
    EXPECT_EQ(ReadIdNumber(QJsonValue(QStringLiteral("12"))), 0);
    EXPECT_EQ(ReadIdNumber(QJsonValue()), 0);
}
