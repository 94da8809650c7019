// The record readers: each member is read wherever it stands in the object, unknown members are ignored,
// absent or mistyped ones read as the field's default, and texts keep every character.
#include "platform/servicekit/RecordJson.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace ornisdax;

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
    const auto definition = recordjson::ParameterDefinition(
        Object(R"({"code":5,"id":[1],"isEssential":"true","name":null,"values":"a"})"));
    EXPECT_EQ(definition->code, L"");
    EXPECT_EQ(definition->id, L"");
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
