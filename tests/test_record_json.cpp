// The record readers: each member is read wherever it stands in the object, unknown members are ignored,
// absent or mistyped ones read as the field's default, and texts keep every character.
#include "platform/servicekit/RecordJson.h"
#include "support/RecordDumps.h"

#include <QByteArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace ornisdax;
using ornistest::Dump;

namespace
{
QJsonObject Object(const char* json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return document.object();
}
} // namespace

TEST(RecordJson, ParameterDefinitionReadsTheSameInAnyOrderAndIgnoresUnknownMembers)
{
    const char* const bodies[] = {
        R"({"code":"flow","id":7,"isEssential":true,"name":"流量","unit":"m³/h","values":{"b":"2","a":"1"}})",
        R"({"values":{"a":"1","b":"2"},"unit":"m³/h","name":"流量","isEssential":true,"id":7,"code":"flow"})",
        R"({"Code":"x","aaa":1,"code":"flow","codeX":"y","id":7,"isEssential":true,"名":"z","name":"流量",)"
        R"("unit":"m³/h","values":{"a":"1","b":"2"},"zzz":[1,2]})",
    };
    for (const char* body : bodies)
    {
        SCOPED_TRACE(body);
        const auto definition = recordjson::ParameterDefinition(Object(body));
        EXPECT_EQ(definition->code, L"flow");
        EXPECT_EQ(definition->id, L"7");
        EXPECT_TRUE(definition->isEssential);
        EXPECT_FALSE(definition->isGeometry);
        EXPECT_EQ(definition->name, L"流量");
        EXPECT_EQ(definition->unit, L"m³/h");
        EXPECT_EQ(definition->formula, L"");
        const std::map<std::wstring, std::wstring> values{{L"a", L"1"}, {L"b", L"2"}};
        EXPECT_EQ(definition->values, values);
    }
}

TEST(RecordJson, MistypedMembersReadAsDefaults)
{
    const auto definition = recordjson::ParameterDefinition(Object(
        R"({"code":5,"formula":true,"id":[1],"isEssential":"true","isGeometry":1,"name":null,"values":"a"})"));
    EXPECT_EQ(definition->code, L"");
    EXPECT_EQ(definition->formula, L"");
    EXPECT_EQ(definition->id, L"");
    EXPECT_FALSE(definition->isGeometry);
    EXPECT_FALSE(definition->isEssential);
    EXPECT_EQ(definition->name, L"");
    EXPECT_TRUE(definition->values.empty());
}

TEST(RecordJson, TextsKeepCharactersOutsideTheBasicPlane)
{
    struct Case
    {
        const char* json;
        std::wstring expected;
    };
    const Case cases[] = {
        {R"({"name":"plain"})", L"plain"},
        {R"({"name":"泵 DN100"})", L"泵 DN100"},
        {R"({"name":"a😀b"})", L"a\U0001F600b"},
        {R"({"name":"a\ud83d\ude00b"})", L"a\U0001F600b"},
        // A lone surrogate cannot be a character: it becomes the replacement character.
        {R"({"name":"a\ud800b"})", L"a\uFFFDb"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(recordjson::Text(Object(c.json), "name"), c.expected);
        EXPECT_EQ(recordjson::ParameterDefinition(Object(c.json))->name, c.expected);
    }
}

TEST(RecordJson, SpecificationFilesParametersUnderTheirDefinitionNames)
{
    const auto specification = recordjson::Specification(Object(
        R"({"uuid":"u-1","parameters":[{"value":"60","definition":{"name":"流量"},"isValueSpecified":true},)"
        R"({"name":"own","value":"3"},{"definition":{"name":"流量"},"value":"61"},7],"name":"DN100"})"));
    EXPECT_EQ(specification->name, L"DN100");
    EXPECT_EQ(specification->uuid, L"u-1");
    ASSERT_EQ(specification->parameters.size(), 3u);
    // The later parameter of one name replaces the earlier; a non-object entry is a parameter without name.
    const auto& flow = specification->parameters.at(L"流量");
    EXPECT_EQ(flow->value, L"61");
    EXPECT_FALSE(flow->isValueSpecified);
    EXPECT_EQ(specification->parameters.at(L"own")->value, L"3");
    EXPECT_EQ(specification->parameters.at(L"")->value, L"");
}

TEST(RecordJson, ProjectComponentReadIntoAUsedRecordKeepsNothingOfIt)
{
    IProjectComponent component;
    component.name = L"old";
    component.version = 9;
    component.storeTag = 4;
    recordjson::ReadProjectComponent(Object(R"({"id":"12","version":"3"})"), component);
    EXPECT_EQ(component.id, L"12");
    EXPECT_EQ(component.version, 3);
    EXPECT_EQ(component.name, L"");
    EXPECT_EQ(component.storeTag, 0);
}

// Answers read straight from their bytes must give exactly what the readers above give after QJsonDocument,
// or leave the answer to that path.
namespace
{
// The same answer through QJsonDocument and the readers of QJsonObjects.
std::vector<std::shared_ptr<ISpecification>> SpecificationsThroughDocument(const std::string& body)
{
    std::vector<std::shared_ptr<ISpecification>> out;
    recordjson::ForEachListEntry(Object(body.c_str()).value(QStringLiteral("data")),
                                 [&](const QJsonObject& o) { out.push_back(recordjson::Specification(o)); });
    return out;
}

std::vector<std::shared_ptr<IProjectComponent>> ComponentsThroughDocument(const std::string& body,
                                                                          int64_t& total)
{
    std::vector<std::shared_ptr<IProjectComponent>> out;
    const QJsonValue data = Object(body.c_str()).value(QStringLiteral("data"));
    recordjson::ForEachListEntry(data, [&](const QJsonObject& o)
                                 { out.push_back(recordjson::ProjectComponent(o)); });
    total = recordjson::PageTotal(data, out.size());
    return out;
}

std::string Envelope(const std::string& data)
{
    return R"({"code":"success","message":"","data":)" + data + "}";
}
} // namespace

TEST(RecordAnswerBytes, SpecificationsReadAsThroughQJsonDocument)
{
    struct Case
    {
        const char* data;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {R"([{"name":"DN100","uuid":"u1","parameters":[{"definition":{"code":"flow","id":"p-1","name":"流量",)"
         R"("isEssential":true,"isStandard":true,"unit":"m³/h","values":{"b":"2","a":"1"}},"isValueSpecified":true,)"
         R"("value":"60"}]}])",
         L"[DN100|u1|流量:60!(flow,,,p-1,流量,,,m³/h,,,001000001,a=1,b=2)]"},
        // Any member order, unknown members, an integral id, escapes and text outside the basic plane.
        {R"([{"parameters":[{"value":"a\"b\\c\u00e9\ud83d\ude00","x":[{"y":{}}],"definition":{"values":{},)"
         R"("name":"n\/1","id":12345678901234567,"isBuildIn":true,"isShared":true}}],"zz":null,"uuid":"","name":"😀"}])",
         L"[😀||n/1:a\"b\\cé😀(,,,12345678901234567,n/1,,,,,,100000010)]"},
        // Mistyped members read as defaults; a parameter without definition is filed under its own name; a
        // later parameter of one name replaces the earlier; a non-object parameter has no name.
        {R"([{"name":5,"uuid":null,"parameters":[{"name":"own","value":3,"isValueSpecified":"true"},)"
         R"({"definition":{"name":"q","values":{"k":7,"k2":"v"},"isGeometry":1,"id":true},"value":"1"},)"
         R"({"definition":{"name":"q"},"value":"2"},7,{"definition":[],"name":"arr"}]}])",
         L"[||:(-)|arr:(-)|own:(-)|q:2(,,,,q,,,,,,000000000)]"},
        // A repeated key of the values map keeps its last value, as QJsonDocument does.
        {R"([{"name":"r","parameters":[{"definition":{"name":"d","values":{"a":"1","a":"2","\u0061":"3"}}}]}])",
         L"[r||d:(,,,,d,,,,,,000000000,a=3)]"},
        // A page object, entries that are no objects passed over; empty and odd "data".
        {R"({"list":[{"name":"p"},1,"x",null],"total":9})", L"[p|]"},
        {R"([])", L""},
        {R"(null)", L""},
        {R"({"total":1})", L""},
        {R"("text")", L""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.data);
        const std::string body = Envelope(c.data);
        std::vector<std::shared_ptr<ISpecification>> read;
        ASSERT_TRUE(recordjson::SpecificationListAnswer(QByteArray::fromStdString(body), read));
        EXPECT_EQ(Dump(read), c.expected);
        EXPECT_EQ(Dump(SpecificationsThroughDocument(body)), c.expected);
    }
}

TEST(RecordAnswerBytes, ComponentsAndPagesReadAsThroughQJsonDocument)
{
    struct Case
    {
        const char* data;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {R"({"total":12,"list":[{"id":"c1","name":"泵","categoryCode":"PUMP","version":3,"storeTag":-9000000000,)"
         R"("extraState":2,"extraText":"x","filePath":"a\\b.kub","publicComponentId":77,"status":"RELEASED",)"
         R"("thumbnailPath":"t.png"}]})",
         L"12[c1|泵|PUMP|3|-9000000000|2|x|a\\b.kub|77|RELEASED|t.png]"},
        // Ids above 2^53 stay exact; a version outside the int range reads 0; mistyped members read as
        // defaults; a total that is no number gives the count.
        {R"({"total":"5","list":[{"id":1234567890123456789,"version":3000000000,"storeTag":true,"name":[]},)"
         R"({"id":-1,"publicComponentId":null,"version":-2147483648}]})",
         L"2[1234567890123456789|||0|0|0|||||][-1|||-2147483648|0|0|||||]"},
        {R"([{"id":"a"},{"id":"b"}])", L"2[a|||0|0|0|||||][b|||0|0|0|||||]"},
        {R"({"list":{}})", L"0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.data);
        const std::string body = Envelope(c.data);
        std::vector<std::shared_ptr<IProjectComponent>> read;
        int64_t total = -1;
        ASSERT_TRUE(recordjson::ProjectComponentListAnswer(QByteArray::fromStdString(body), read, &total));
        EXPECT_EQ(Dump(read, total), c.expected);
        int64_t documentTotal = -1;
        const auto throughDocument = ComponentsThroughDocument(body, documentTotal);
        EXPECT_EQ(Dump(throughDocument, documentTotal), c.expected);
    }
}

TEST(RecordAnswerBytes, LargeAnswersAndAnswersAfterThemReadAlike)
{
    // Above a megabyte the reader takes a parser of its own; the parser it keeps serves the next answer.
    std::string data = "[";
    for (int i = 0; i < 6000; ++i)
        data +=
            std::string(i ? "," : "") + R"({"name":"type-)" + std::to_string(i) +
            R"(","uuid":"u","parameters":[{"definition":{"name":"流量","code":"flow","values":{"a":"1"}},)"
            R"("value":"60","isValueSpecified":true},{"name":"own","value":"x"}]})";
    data += "]";
    const std::string body = Envelope(data);
    ASSERT_GT(body.size(), 1u << 20);
    std::vector<std::shared_ptr<ISpecification>> read;
    ASSERT_TRUE(recordjson::SpecificationListAnswer(QByteArray::fromStdString(body), read));
    ASSERT_EQ(read.size(), 6000u);
    EXPECT_EQ(read.front()->name, L"type-0");
    EXPECT_EQ(read.back()->name, L"type-5999");
    EXPECT_EQ(read.back()->parameters.at(L"流量")->value, L"60");
    EXPECT_EQ(Dump(read), Dump(SpecificationsThroughDocument(body)));

    const std::string small = Envelope(R"([{"name":"after"}])");
    ASSERT_TRUE(recordjson::SpecificationListAnswer(QByteArray::fromStdString(small), read));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0]->name, L"after");
}

TEST(RecordAnswerBytes, SingleRecordsAreNullWhenDataIsNoObject)
{
    std::shared_ptr<ISpecification> specification = std::make_shared<ISpecification>();
    ASSERT_TRUE(
        recordjson::SpecificationAnswer(QByteArray(R"({"code":"success","data":[1]})"), specification));
    EXPECT_EQ(specification, nullptr);
    ASSERT_TRUE(recordjson::SpecificationAnswer(
        QByteArray(R"({"data":{"name":"s","uuid":"u"},"code":"success"})"), specification));
    ASSERT_NE(specification, nullptr);
    EXPECT_EQ(specification->name, L"s");
    EXPECT_EQ(specification->uuid, L"u");

    std::shared_ptr<IProjectComponent> component;
    ASSERT_TRUE(recordjson::ProjectComponentAnswer(
        QByteArray(R"({"code":"success","data":{"id":"9","version":2}})"), component));
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->id, L"9");
    EXPECT_EQ(component->version, 2);
    ASSERT_TRUE(
        recordjson::ProjectComponentAnswer(QByteArray(R"({"code":"success","data":null})"), component));
    EXPECT_EQ(component, nullptr);
}

// Each of these is either refused by QJsonDocument too (its own error text must be given), read by
// QJsonDocument with conversions of its own, or differs in what a repeated member means: the bytes
// reader must leave it, untouched, to QJsonDocument.
TEST(RecordAnswerBytes, LeavesToQJsonDocumentWhatItCannotReadAlike)
{
    std::string deep = "[";
    for (int i = 0; i < 70; ++i)
        deep += "[";
    deep += std::string(71, ']');
    const std::string bodies[] = {
        // The envelope.
        R"({"code":" SUCCESS ","data":[]})",
        R"({"code":"fail","message":"no","data":[]})",
        R"({"code":"success"})",
        R"({"code":"success","code":"success","data":[]})",
        R"({"code":"success","data":[],"data":[]})",
        R"({"code":1,"data":[]})",
        R"([{"code":"success","data":[]}])",
        // Not JSON that simdjson accepts, some of it accepted by QJsonDocument.
        R"({"code":"success","data":[)",
        "\xEF\xBB\xBF"
        R"({"code":"success","data":[]})",
        R"({"code":"success","data":[{"name":"a)"
        "\x01"
        R"("}]})",
        R"({"code":"success","data":[{"name":"\ud800"}]})",
        R"({"code":"success","data":[{"name":"\x"}]})",
        R"({"code":"success","data":[{"version":.5}]})",
        R"({"code":"success","data":[{"zz":)" + deep + "}]}",
        "",
        // Numbers QJsonDocument converts by its own rules, and texts read as numbers.
        R"({"code":"success","data":[{"version":2.0}]})",
        R"({"code":"success","data":[{"version":1e2}]})",
        R"({"code":"success","data":[{"version":"3"}]})",
        R"({"code":"success","data":[{"storeTag":9223372036854775808}]})",
        R"({"code":"success","data":[{"storeTag":" 4"}]})",
        R"({"code":"success","data":[{"id":1.5}]})",
        R"({"code":"success","data":{"total":1e1,"list":[]}})",
        // A repeated member of a record: QJsonDocument keeps the last alone.
        R"({"code":"success","data":[{"name":"a","name":"b"}]})",
        R"({"code":"success","data":{"list":[],"list":[{"id":"1"}]}})",
    };
    for (const std::string& body : bodies)
    {
        SCOPED_TRACE(body);
        const QByteArray bytes = QByteArray::fromStdString(body);
        const auto sentinel = std::make_shared<IProjectComponent>();
        std::vector<std::shared_ptr<IProjectComponent>> components{sentinel};
        int64_t total = -7;
        EXPECT_FALSE(recordjson::ProjectComponentListAnswer(bytes, components, &total));
        ASSERT_EQ(components.size(), 1u);
        EXPECT_EQ(components[0], sentinel);
        EXPECT_EQ(total, -7);
    }
    // The same rules for the specifications' members.
    for (const char* data : {R"([{"parameters":[{"definition":{"id":2.5}}]}])",
                             R"([{"parameters":[{"definition":{"name":"a","name":"b"}}]}])",
                             R"([{"parameters":[],"parameters":[{"name":"x"}]}])"})
    {
        SCOPED_TRACE(data);
        std::vector<std::shared_ptr<ISpecification>> read{std::make_shared<ISpecification>()};
        EXPECT_FALSE(recordjson::SpecificationListAnswer(QByteArray::fromStdString(Envelope(data)), read));
        EXPECT_EQ(read.size(), 1u);
    }
}
