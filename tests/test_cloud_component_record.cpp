/*
 * Checks that two JSON layouts of a component's types fill a project component with the same
 * content. In the specifications layout each parameter carries its own definition; in the version
 * layout the definitions are listed once and the values refer to them by code. Parse turns the
 * test's text into JSON, CloudComponentRecord fills a component from it with the valve category,
 * and Rows writes that component as text to compare. Both layouts are held against one expected
 * string, so a change to one conversion alone makes a test fail.
 */
#include "platform/datamgmt/CloudComponentRecord.h"
#include "platform/datamgmt/OrnisProjectSettingComponent.h"

#include "support/ComponentRowDumps.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>
#include <string>

namespace
{
using ornistest::Rows;
using ornistest::ValveCategory;

// A syntax error is recorded as a failure with the parser's message, but the test goes on with
// whatever value was read.
Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
    return value;
}

} // namespace

// The cloud's specifications and the seed layout of the same version give the same rows.
TEST(CloudComponentRecord, SpecificationsAndTheSeedLayoutGiveTheSameRows)
{
    const ornis::OrnisCategoryInfo category(ValveCategory());
    // The second "dn" definition differs: the first of each code is the one that counts.
    const Json::Value specifications = Parse(R"([
      {"name": "DN50", "uuid": "t-1", "parameters": [
        {"definition": {"code": "dn", "name": "DN", "isGeometry": true, "parameterType": "Double",
                        "unit": "mm", "unitCode": "MM"}, "value": "50"},
        {"definition": {"code": "pn", "name": "Pressure", "unit": "MPa", "unitCode": "MPA"}, "value": "PN16"},
        {"definition": {"code": "len", "name": "Length", "parameterType": "Double"}, "value": " 2.5 "},
        {"definition": {"name": "colour"}, "value": "red"},
        {"definition": {"code": "open", "name": "Open", "parameterType": "Bool"}, "value": "TRUE"}
      ]},
      {"name": "DN80", "uuid": "t-2", "parameters": [
        {"definition": {"code": "dn", "name": "DN", "isGeometry": false}, "value": "80"},
        {"definition": {"code": "len", "name": "Length"}, "value": "long"},
        {"definition": {"code": 7, "name": "Seven", "parameterType": "Int"}, "value": 12}
      ]}
    ])");
    // Geometry parameters go in the type's brackets, the others get a row. DN80 keeps dn in the
    // brackets although its own definition says false. " 2.5 " becomes a double, "PN16" the
    // integer 16, and "long" stays text although len was first declared Double. Code 7 stays text
    // despite its type Int. Rows are ordered by property id, code or name, whichever is found
    // first, so "colour" without a code stands under its name.
    const std::string expected =
        "geometry {\"DN\":{\"code\":\"dn\",\"isGeometry\":true,\"name\":\"DN\",\"parameterType\":\"Double\","
        "\"unit\":\"mm\",\"unitCode\":\"MM\"}}\n"
        "type DN50 t-1 [DN=50;][]\n"
        "  colour: property , code , name colour, unit /, string:red\n"
        "  len: property , code len, name Length, unit /, double:2.500000\n"
        "  open: property , code open, name Open, unit /, bool:true\n"
        "  prop-pn: property prop-pn, code pn, name Pressure, unit MPa/MPA, int:16\n"
        "type DN80 t-2 [DN=80;][]\n"
        "  7: property , code 7, name Seven, unit /, string:12\n"
        "  len: property , code len, name Length, unit /, string:long\n";

    ornis::OrnisProjectSettingComponent fromSpecifications;
    CloudComponentRecord::FillComponentTypesFromSpecifications(specifications, category, fromSpecifications);
    EXPECT_EQ(Rows(fromSpecifications), expected);

    // The values for "colour" and code 7 have no entry in parameterDefinitions. Their names come
    // from the values themselves, and they still have to give the same rows as above.
    const Json::Value version = Parse(R"({
      "parameterDefinitions": [
        {"code": "dn", "name": "DN", "isGeometry": true, "parameterType": "Double", "unit": "mm",
         "unitCode": "MM"},
        {"code": "pn", "name": "Pressure", "unit": "MPa", "unitCode": "MPA"},
        {"code": "len", "name": "Length", "parameterType": "Double"},
        {"code": "open", "name": "Open", "parameterType": "Bool"}
      ],
      "familyTypes": [
        {"name": "DN50", "uuid": "t-1", "parameterValues": [
          {"parameterCode": "dn", "name": "DN", "unit": "mm", "unitCode": "MM", "value": "50"},
          {"parameterCode": "pn", "name": "Pressure", "unit": "MPa", "unitCode": "MPA", "value": "PN16"},
          {"parameterCode": "len", "name": "Length", "value": " 2.5 "},
          {"name": "colour", "value": "red"},
          {"parameterCode": "open", "name": "Open", "value": "TRUE"}
        ]},
        {"name": "DN80", "uuid": "t-2", "parameterValues": [
          {"parameterCode": "dn", "name": "DN", "value": "80"},
          {"parameterCode": "len", "name": "Length", "value": "long"},
          {"parameterCode": 7, "name": "Seven", "value": 12}
        ]}
      ]
    })");
    ornis::OrnisProjectSettingComponent fromVersion;
    CloudComponentRecord::FillComponentTypes(version, category, fromVersion);
    EXPECT_EQ(Rows(fromVersion), expected);
}

// Specifications without parameters give bare types and no geometry.
TEST(CloudComponentRecord, SpecificationsWithoutParametersGiveBareTypes)
{
    const ornis::OrnisCategoryInfo category(ValveCategory());
    // JSON null counts as an empty list. A type without a uuid is kept with an empty one, which is
    // why two spaces follow "Only" in the last row.
    const struct
    {
        const char* specifications;
        const char* rows;
    } cases[] = {
        {"[]", "geometry \n"},
        {"null", "geometry \n"},
        {R"([{"name": "Only", "uuid": "t-9"}])", "geometry \ntype Only t-9 [][]\n"},
        {R"([{"name": "Only", "parameters": []}])", "geometry \ntype Only  [][]\n"},
    };
    for (const auto& c : cases)
    {
        // A new component for each case, so that no types are carried over from the one before.
        ornis::OrnisProjectSettingComponent component;
        CloudComponentRecord::FillComponentTypesFromSpecifications(Parse(c.specifications), category,
                                                                   component);
        EXPECT_EQ(Rows(component), c.rows) << c.specifications;
    }
}
