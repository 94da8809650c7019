#include "cloud/EmulatorJson.h"

#include <limits>
#include <memory>
#include <sstream>

namespace ornisdax::cloudemu
{

namespace
{

const char* const kDefinitionStringKeys[] = {
    "code",          "formula", "groupName", "id",       "name", "parameterDisplayType",
    "parameterType", "unit",    "unitCode",  "valueType"};
const char* const kDefinitionBoolKeys[] = {"isDriveParameter", "isEssential",       "isGeometry",
                                           "isInstance",       "isOutputParameter", "isStandard",
                                           "isBuildIn",        "isShared",          "isFromFile"};

std::string ScalarText(const Json::Value& value)
{
    if (value.isString())
    {
        return value.asString();
    }
    if (value.isBool())
    {
        return value.asBool() ? "true" : "false";
    }
    if (value.isInt64())
    {
        return std::to_string(value.asInt64());
    }
    if (value.isUInt64())
    {
        return std::to_string(value.asUInt64());
    }
    if (value.isDouble())
    {
        std::ostringstream out;
        out << value.asDouble();
        return out.str();
    }
    return std::string();
}

bool ScalarBool(const Json::Value& value)
{
    if (value.isBool())
    {
        return value.asBool();
    }
    if (value.isString())
    {
        return value.asString() == "true";
    }
    if (value.isNumeric())
    {
        return value.asDouble() != 0.0;
    }
    return false;
}

Json::Value Variable(const Json::Value& input)
{
    Json::Value out(Json::objectValue);
    for (const char* key : {"name", "symbol", "unit"})
    {
        out[key] = input.isObject() ? ScalarText(input[key]) : std::string();
    }
    return out;
}

bool ReadIdValue(const Json::Value& value, std::int64_t* pId)
{
    if (ReadInt64Literal(value, pId))
    {
        return true;
    }
    if (!value.isString() || value.asString().empty())
    {
        return false;
    }
    const std::string text = value.asString();
    std::size_t used = 0;
    try
    {
        const long long parsed = std::stoll(text, &used, 10);
        if (used != text.size())
        {
            return false;
        }
        *pId = parsed;
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

std::string XmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
    {
        switch (c)
        {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            // Control characters other than tab and line breaks are not allowed in XML 1.0.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
            {
                out += ' ';
            }
            else
            {
                out += c;
            }
        }
    }
    return out;
}

const Json::Value* FindDefinition(const ComponentVersion& version, const ParameterValue& value)
{
    if (!value.code.empty())
    {
        for (const auto& definition : version.parameterDefinitions)
        {
            if (definition["code"].asString() == value.code)
            {
                return &definition;
            }
        }
    }
    for (const auto& definition : version.parameterDefinitions)
    {
        if (definition["name"].asString() == value.name)
        {
            return &definition;
        }
    }
    return nullptr;
}

Json::Value LegendSlot(const ComponentVersion& version, const std::map<std::int64_t, Legend>& legends,
                       int type)
{
    Json::Value slot(Json::objectValue);
    slot["id"] = "";
    slot["path"] = "";
    for (std::int64_t id : version.placeholderIds)
    {
        const auto it = legends.find(id);
        if (it != legends.end() && it->second.placeholderType == type)
        {
            slot["id"] = std::to_string(id);
            slot["path"] = it->second.thumbnail;
            break;
        }
    }
    return slot;
}

} // namespace

bool ParseJson(const std::string& text, Json::Value* pRoot, std::string* error)
{
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    bool parsed = false;
    try
    {
        parsed = reader->parse(text.data(), text.data() + text.size(), pRoot, &errors);
    }
    catch (const std::exception& e)
    {
        // jsoncpp throws past its nesting limit (1000 levels): a malformed body like any other.
        errors = e.what();
    }
    if (!parsed)
    {
        if (error)
        {
            *error = "invalid JSON: " + errors;
        }
        return false;
    }
    return true;
}

std::string WriteJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

std::string Envelope(const std::string& code, const std::string& message, const Json::Value& data)
{
    Json::Value root(Json::objectValue);
    root["code"] = code;
    root["message"] = message;
    root["data"] = data;
    return WriteJson(root);
}

bool ReadOptionalString(const Json::Value& object, const char* key, std::string* pValue, std::string* error)
{
    if (!object.isMember(key))
    {
        return true;
    }
    const Json::Value& value = object[key];
    if (!value.isString())
    {
        if (error)
        {
            *error = std::string("\"") + key + "\" must be a string";
        }
        return false;
    }
    *pValue = value.asString();
    return true;
}

bool ReadInt64Literal(const Json::Value& value, std::int64_t* pValue)
{
    // Only integer literals: a number written in floating notation has lost the exact id already.
    if (value.type() == Json::intValue)
    {
        *pValue = value.asInt64();
        return true;
    }
    if (value.type() == Json::uintValue &&
        value.asUInt64() <= static_cast<Json::UInt64>(std::numeric_limits<std::int64_t>::max()))
    {
        *pValue = static_cast<std::int64_t>(value.asUInt64());
        return true;
    }
    return false;
}

bool ReadIdList(const Json::Value& array, const char* what, std::vector<std::int64_t>* pIds,
                std::string* error)
{
    pIds->clear();
    if (array.isNull())
    {
        return true;
    }
    if (!array.isArray())
    {
        if (error)
        {
            *error = std::string("\"") + what + "\" must be an array";
        }
        return false;
    }
    for (const auto& item : array)
    {
        std::int64_t id = 0;
        if (!ReadInt64Literal(item, &id))
        {
            if (error)
            {
                *error = std::string("\"") + what + "\" must hold integer literals of 64-bit ids, got " +
                         WriteJson(item);
            }
            return false;
        }
        pIds->push_back(id);
    }
    return true;
}

bool ReadFamilyTypes(const Json::Value& array, std::vector<FamilyType>* pTypes, std::string* error)
{
    pTypes->clear();
    if (array.isNull())
    {
        return true;
    }
    if (!array.isArray())
    {
        *error = "\"familyTypes\" must be an array";
        return false;
    }
    for (const auto& item : array)
    {
        if (!item.isObject() || !item["name"].isString())
        {
            *error = "every family type needs a string \"name\"";
            return false;
        }
        FamilyType type;
        type.name = item["name"].asString();
        if (!ReadOptionalString(item, "uuid", &type.uuid, error))
        {
            return false;
        }
        const Json::Value& values = item["parameterValues"];
        if (!values.isNull() && !values.isArray())
        {
            *error = "\"parameterValues\" must be an array";
            return false;
        }
        for (const auto& entry : values)
        {
            if (!entry.isObject() || !entry["value"].isString())
            {
                *error = "every parameter value needs a string \"value\"";
                return false;
            }
            ParameterValue value;
            value.value = entry["value"].asString();
            if (!ReadOptionalString(entry, "name", &value.name, error) ||
                !ReadOptionalString(entry, "parameterCode", &value.code, error) ||
                !ReadOptionalString(entry, "unit", &value.unit, error) ||
                !ReadOptionalString(entry, "unitCode", &value.unitCode, error))
            {
                return false;
            }
            if (entry.isMember("isValueSpecified"))
            {
                value.isValueSpecified = ScalarBool(entry["isValueSpecified"]);
            }
            type.values.push_back(value);
        }
        pTypes->push_back(type);
    }
    return true;
}

bool ReadParameterDefinitions(const Json::Value& array, std::vector<Json::Value>* pDefinitions,
                              std::string* error)
{
    pDefinitions->clear();
    if (array.isNull())
    {
        return true;
    }
    if (!array.isArray())
    {
        *error = "\"parameterDefinitions\" must be an array";
        return false;
    }
    for (const auto& item : array)
    {
        if (!item.isObject())
        {
            *error = "every parameter definition must be an object";
            return false;
        }
        pDefinitions->push_back(NormaliseParameterDefinition(item));
    }
    return true;
}

Json::Value NormaliseParameterDefinition(const Json::Value& input)
{
    Json::Value out(Json::objectValue);
    for (const char* key : kDefinitionStringKeys)
    {
        out[key] = ScalarText(input[key]);
    }
    for (const char* key : kDefinitionBoolKeys)
    {
        out[key] = ScalarBool(input[key]);
    }
    Json::Value values(Json::objectValue);
    if (input["values"].isObject())
    {
        for (const auto& name : input["values"].getMemberNames())
        {
            values[name] = ScalarText(input["values"][name]);
        }
    }
    out["values"] = values;
    return out;
}

Json::Value NormaliseCurveDefinition(const Json::Value& input, std::string* error)
{
    Json::Value out(Json::objectValue);
    std::int64_t id = 0;
    if (!input.isObject() || !ReadIdValue(input["id"], &id))
    {
        *error = "a curve definition needs an integer \"id\"";
        return Json::Value();
    }
    out["id"] = Json::Int64(id);
    for (const char* key : {"name", "type", "formulaJS", "formulaCpp", "formulaDisplay"})
    {
        out[key] = ScalarText(input[key]);
    }
    Json::Value coefficients(Json::arrayValue);
    if (!input["coefficients"].isNull() && !input["coefficients"].isArray())
    {
        *error = "the \"coefficients\" of a curve definition must be an array";
        return Json::Value();
    }
    for (const auto& item : input["coefficients"])
    {
        if (!item.isObject())
        {
            *error = "every coefficient of a curve definition must be an object";
            return Json::Value();
        }
        Json::Value coefficient(Json::objectValue);
        coefficient["name"] = ScalarText(item["name"]);
        coefficient["symbol"] = ScalarText(item["symbol"]);
        coefficients.append(coefficient);
    }
    out["coefficients"] = coefficients;
    out["xVariable"] = Variable(input["xVariable"]);
    out["yVariable"] = Variable(input["yVariable"]);
    out["condition"] = Variable(input["condition"]);
    return out;
}

Json::Value NormaliseCurveData(const Json::Value& input, std::string* error)
{
    std::int64_t id = 0;
    if (!input.isObject() || !ReadIdValue(input["id"], &id))
    {
        *error = "a curve needs an integer \"id\"";
        return Json::Value();
    }
    // Members other than the id pass as seeded: a curve without points or bounds is a valid answer.
    Json::Value out = input;
    out["id"] = Json::Int64(id);
    return out;
}

Json::Value ProjectComponentJson(const ComponentVersion& version)
{
    Json::Value out(Json::objectValue);
    out["id"] = version.componentId;
    out["name"] = version.name;
    out["categoryCode"] = version.categoryCode;
    out["thumbnailPath"] = version.thumbnailPath;
    out["version"] = version.version;
    out["publicComponentId"] = version.publicComponentId;
    out["extraText"] = version.extraText;
    out["status"] = version.status;
    return out;
}

Json::Value SpecificationJson(const ComponentVersion& version, const FamilyType& type)
{
    Json::Value out(Json::objectValue);
    out["name"] = type.name;
    out["uuid"] = type.uuid;
    Json::Value parameters(Json::arrayValue);
    for (const auto& value : type.values)
    {
        Json::Value parameter(Json::objectValue);
        parameter["value"] = value.value;
        parameter["isValueSpecified"] = value.isValueSpecified;
        const Json::Value* pDefinition = FindDefinition(version, value);
        if (pDefinition)
        {
            parameter["definition"] = *pDefinition;
        }
        else
        {
            Json::Value own(Json::objectValue);
            own["name"] = value.name;
            own["code"] = value.code;
            own["unit"] = value.unit;
            own["unitCode"] = value.unitCode;
            parameter["definition"] = NormaliseParameterDefinition(own);
        }
        parameters.append(parameter);
    }
    out["parameters"] = parameters;
    return out;
}

Json::Value LegendJson(const Legend& legend)
{
    Json::Value out(Json::objectValue);
    out["id"] = Json::Int64(legend.id);
    out["name"] = legend.name;
    out["placeholderType"] = legend.placeholderType;
    out["thumbnail"] = legend.thumbnail;
    return out;
}

Json::Value SpecificationListJson(const ComponentVersion& version)
{
    Json::Value list(Json::arrayValue);
    for (const auto& type : version.familyTypes)
    {
        list.append(SpecificationJson(version, type));
    }
    return list;
}

Json::Value LegendListJson(const ComponentVersion& version, const std::map<std::int64_t, Legend>& legends)
{
    Json::Value list(Json::arrayValue);
    for (std::int64_t id : version.placeholderIds)
    {
        const auto it = legends.find(id);
        if (it != legends.end())
        {
            list.append(LegendJson(it->second));
        }
    }
    return list;
}

Json::Value DetailedComponentJson(const ComponentVersion& version,
                                  const std::map<std::int64_t, Legend>& legends,
                                  const std::string& packageUrl)
{
    Json::Value out = ProjectComponentJson(version);
    Json::Value names(Json::arrayValue);
    for (const auto& type : version.familyTypes)
    {
        names.append(type.name);
    }
    out["familyTypeNames"] = names;
    Json::Value files(Json::objectValue);
    Json::Value packages(Json::arrayValue);
    if (!packageUrl.empty())
    {
        packages.append(packageUrl);
    }
    files["256"] = packages;
    out["files"] = files;
    out["planLegend"] = LegendSlot(version, legends, 0);
    out["elevationLegend"] = LegendSlot(version, legends, 1);
    out["profileLegend"] = LegendSlot(version, legends, 2);
    return out;
}

Json::Value StoredVersionJson(const ComponentVersion& version)
{
    Json::Value out = ProjectComponentJson(version);
    out["projectId"] = version.projectId;
    out["packageFileId"] = version.packageFileId;
    out["softwareVersion"] = version.softwareVersion;
    Json::Value types(Json::arrayValue);
    for (const auto& type : version.familyTypes)
    {
        Json::Value item(Json::objectValue);
        item["name"] = type.name;
        item["uuid"] = type.uuid;
        Json::Value values(Json::arrayValue);
        for (const auto& value : type.values)
        {
            Json::Value entry(Json::objectValue);
            entry["value"] = value.value;
            entry["name"] = value.name;
            entry["parameterCode"] = value.code;
            entry["unit"] = value.unit;
            entry["unitCode"] = value.unitCode;
            entry["isValueSpecified"] = value.isValueSpecified;
            values.append(entry);
        }
        item["parameterValues"] = values;
        types.append(item);
    }
    out["familyTypes"] = types;
    Json::Value definitions(Json::arrayValue);
    for (const auto& definition : version.parameterDefinitions)
    {
        definitions.append(definition);
    }
    out["parameterDefinitions"] = definitions;
    Json::Value ids(Json::arrayValue);
    for (std::int64_t id : version.placeholderIds)
    {
        ids.append(Json::Int64(id));
    }
    out["placeholderIds"] = ids;
    Json::Value curveDefinitions(Json::arrayValue);
    for (const auto& definition : version.curveDefinitions)
    {
        curveDefinitions.append(definition);
    }
    out["curveDefinitions"] = curveDefinitions;
    Json::Value curves(Json::arrayValue);
    for (const auto& curve : version.curves)
    {
        Json::Value item(Json::objectValue);
        item["curveId"] = Json::Int64(curve.curveId);
        item["familyType"] = curve.familyType;
        item["data"] = curve.data;
        curves.append(item);
    }
    out["curves"] = curves;
    return out;
}

std::string ComponentXml(const ComponentVersion& version, const std::map<std::int64_t, Legend>& legends)
{
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml << "<component id=\"" << XmlEscape(version.componentId) << "\" name=\"" << XmlEscape(version.name)
        << "\" categoryCode=\"" << XmlEscape(version.categoryCode) << "\" version=\"" << version.version
        << "\" status=\"" << XmlEscape(version.status) << "\" publicComponentId=\""
        << XmlEscape(version.publicComponentId) << "\">\n";
    xml << "  <familyTypes>\n";
    for (const auto& type : version.familyTypes)
    {
        xml << "    <familyType name=\"" << XmlEscape(type.name) << "\" uuid=\"" << XmlEscape(type.uuid)
            << "\">\n";
        for (const auto& value : type.values)
        {
            xml << "      <parameter name=\"" << XmlEscape(value.name) << "\" code=\""
                << XmlEscape(value.code) << "\" unit=\"" << XmlEscape(value.unit) << "\" unitCode=\""
                << XmlEscape(value.unitCode) << "\" value=\"" << XmlEscape(value.value) << "\"/>\n";
        }
        xml << "    </familyType>\n";
    }
    xml << "  </familyTypes>\n";
    xml << "  <parameterDefinitions>\n";
    for (const auto& definition : version.parameterDefinitions)
    {
        xml << "    <parameterDefinition";
        for (const char* key : kDefinitionStringKeys)
        {
            xml << ' ' << key << "=\"" << XmlEscape(definition[key].asString()) << '"';
        }
        for (const char* key : kDefinitionBoolKeys)
        {
            xml << ' ' << key << "=\"" << (definition[key].asBool() ? "true" : "false") << '"';
        }
        xml << "/>\n";
    }
    xml << "  </parameterDefinitions>\n";
    xml << "  <placeholders>\n";
    for (std::int64_t id : version.placeholderIds)
    {
        const auto it = legends.find(id);
        xml << "    <placeholder id=\"" << id << "\"";
        if (it != legends.end())
        {
            xml << " name=\"" << XmlEscape(it->second.name) << "\" placeholderType=\""
                << it->second.placeholderType << "\" thumbnail=\"" << XmlEscape(it->second.thumbnail) << "\"";
        }
        xml << "/>\n";
    }
    xml << "  </placeholders>\n";
    xml << "</component>\n";
    return xml.str();
}

} // namespace ornisdax::cloudemu
