#include "platform/datamgmt/LocalWorkspaceSeed.h"

#include "platform/basealgo/BaseCommonUtils.h"
#include "platform/category/OrnisCategoryInfoUtilsHandler.h"
#include "platform/datamgmt/ComponentFileUtils.h"
#include "platform/datamgmt/ComponentHttpUtils.h"
#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/datamgmt/OrnisProjectSettingComponent.h"
#include "platform/modelling/StringUtil.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <json/json.h>

#include <map>
#include <memory>

namespace
{
using brel::StringUtil;

constexpr std::size_t kFirstTextPartLength = 1000;

std::wstring W(const Json::Value& value)
{
    if (value.isString())
        return StringUtil::ToWString(value.asString());
    if (value.isInt64())
        return std::to_wstring(value.asInt64());
    if (value.isUInt64())
        return std::to_wstring(value.asUInt64());
    return std::wstring();
}

struct SeedLegend
{
    std::wstring id;
    std::wstring name;
    int slot = 0; // 1 plan, 2 elevation, 3 profile
    std::wstring image;
};

// The cloud writes the placeholder type as 0, 1, 2 or as PLAN, ELEVATION, PROFILE.
int SlotOf(const Json::Value& type)
{
    if (type.isIntegral())
    {
        const auto value = type.asInt64();
        return value >= 0 && value <= 2 ? static_cast<int>(value) + 1 : 0;
    }
    const QString text = QString::fromStdWString(W(type)).trimmed().toUpper();
    if (text == QLatin1String("PLAN"))
        return 1;
    if (text == QLatin1String("ELEVATION"))
        return 2;
    if (text == QLatin1String("PROFILE"))
        return 3;
    return 0;
}

class Seeder
{
public:
    Seeder(QDir seedFolder, std::wstring folder3D, std::wstring folder2D, std::wstring& notes)
        : m_seedFolder(std::move(seedFolder)), m_folder3D(std::move(folder3D)),
          m_folder2D(std::move(folder2D)), m_notes(notes)
    {
    }

    void ReadLegends(const Json::Value& legends)
    {
        for (const Json::Value& item : legends)
        {
            SeedLegend legend;
            legend.id = W(item["id"]);
            legend.name = W(item["name"]);
            legend.slot = SlotOf(item["placeholderType"]);
            legend.image = W(item["image"]);
            if (!legend.id.empty())
                m_legends.emplace(legend.id, legend);
        }
    }

    // Builds the record of the component's newest version and copies its files. False leaves it out.
    bool Build(const Json::Value& item, ornis::OrnisProjectSettingComponent& component)
    {
        const std::wstring id = W(item["id"]);
        // Versions ascend; one without a number follows the one before it.
        const Json::Value* newest = nullptr;
        int64_t newestNumber = 0;
        for (const Json::Value& version : item["versions"])
        {
            const int64_t number =
                version["version"].isIntegral() ? version["version"].asInt64() : newestNumber + 1;
            if (number > newestNumber)
            {
                newest = &version;
                newestNumber = number;
            }
        }
        if (id.empty() || !newest || newestNumber > INT32_MAX)
            return Note(L"component \"" + id + L"\" left out: no id or no valid version");
        // The component's name and category are the defaults of its versions.
        const std::wstring name = W((*newest)["name"]).empty() ? W(item["name"]) : W((*newest)["name"]);
        const std::wstring categoryCode =
            W((*newest)["categoryCode"]).empty() ? W(item["categoryCode"]) : W((*newest)["categoryCode"]);
        ornis::IOrnisCategoryInfoUtils* pUtils = ornis::OrnisCategoryInfoUtilsHandler::Get().GetUtils();
        const ornis::IOrnisCategoryInfo* pCategory = pUtils ? pUtils->FindCategory(categoryCode) : nullptr;
        if (name.empty() || !pCategory)
            return Note(L"component \"" + id + L"\" left out: no name or unknown category \"" + categoryCode +
                        L"\"");

        const std::wstring baseName = ornis::BaseCommonUtils::IsPlainPathComponent(name) ? name : id;
        component.SetId(id);
        component.SetName(name);
        component.SetCategoryCode(categoryCode);
        component.SetVersion(static_cast<int>(newestNumber));
        component.SetPublicComponentId(QString::fromStdWString(W(item["publicComponentId"])).toLongLong());
        component.SetExtraText(W(item["extraText"]));
        component.SetFolderName(pCategory->GetTableName());
        component.SetFileName(baseName + L".kub");
        component.SetThumbnailFileName(baseName + L"_3D.png");

        const std::wstring componentFolder = m_folder3D + L"\\" + pCategory->GetTableName() + L"\\";
        if (!CopySeedFile(W((*newest)["package"]), componentFolder + component.GetFileName()) ||
            !CopySeedFile(W(item["thumbnail"]), componentFolder + component.GetThumbnailFileName()))
            return Note(L"component \"" + id + L"\" left out: its files could not be copied");

        AddLegends(*newest, *pCategory, component);
        AddTypes(*newest, *pCategory, component);
        return true;
    }

    std::map<std::wstring, OrnisComponentPlaceHolderInfo>& Placeholders() { return m_placeholders; }

private:
    bool Note(const std::wstring& text)
    {
        m_notes += text + L"\n";
        return false;
    }

    // Seed files are named relative to the seed folder and must stay inside it.
    bool CopySeedFile(const std::wstring& relative, const std::wstring& target)
    {
        if (relative.empty())
            return true;
        if (!ornis::BaseCommonUtils::IsPlainRelativePath(relative))
            return false;
        const QString source = m_seedFolder.filePath(ComponentFileUtils::ToFileSystemPath(relative));
        return ComponentFileUtils::CopyFileIntoPlace(source.toStdWString(), target);
    }

    void AddLegends(const Json::Value& version, const ornis::IOrnisCategoryInfo& category,
                    ornis::OrnisProjectSettingComponent& component)
    {
        std::map<int, bool> taken;
        std::wstring legendFolder = category.GetLegendFolder();
        while (!legendFolder.empty() && (legendFolder.front() == L'\\' || legendFolder.front() == L'/'))
            legendFolder.erase(0, 1);
        for (const Json::Value& idValue : version["placeholderIds"])
        {
            const auto found = m_legends.find(W(idValue));
            if (found == m_legends.end() || found->second.slot == 0 || taken[found->second.slot])
                continue;
            const SeedLegend& legend = found->second;
            if (!ornis::BaseCommonUtils::IsPlainPathComponent(legend.name))
            {
                Note(L"legend \"" + legend.id + L"\" left out: its name is not a plain file name");
                continue;
            }
            const std::wstring relative =
                (legendFolder.empty() ? std::wstring() : legendFolder + L"\\") + legend.name + L".png";
            if (!CopySeedFile(legend.image, m_folder2D + L"\\" + relative))
            {
                Note(L"legend \"" + legend.id + L"\" left out: its image could not be copied");
                continue;
            }
            taken[legend.slot] = true;
            component.SetLegend(legend.slot, legend.id, relative);
            const std::wstring imagePath = m_folder2D + L"\\" + relative.substr(0, relative.size() - 4);
            m_placeholders[legend.id] = OrnisComponentPlaceHolderInfo{
                legend.id, imagePath, std::wstring(), legend.name, category.GetCode(), legend.slot};
        }
    }

    static brel::OwnerPtr<brel::IParameterValueStorage>
    ValueOf(const std::wstring& text, int storageType, const ornis::IOrnisCategoryProperty* pProperty)
    {
        const QString value = QString::fromStdWString(text).trimmed();
        bool ok = false;
        switch (storageType)
        {
        case 3:
            return brel::ParameterValueStorageFactory::CreateBool(
                value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
                value == QLatin1String("1"));
        case 4:
        {
            if (pProperty)
            {
                const auto items = pProperty->GetValueListItems();
                const auto item = items.find(text);
                if (item != items.end())
                    return brel::ParameterValueStorageFactory::CreateInt(item->second);
            }
            const int number = value.toInt(&ok);
            if (ok)
                return brel::ParameterValueStorageFactory::CreateInt(number);
            break;
        }
        case 5:
        {
            const double number = value.toDouble(&ok);
            if (ok)
                return brel::ParameterValueStorageFactory::CreateDouble(number);
            break;
        }
        default:
            break;
        }
        return brel::ParameterValueStorageFactory::CreateString(text);
    }

    static int StorageTypeOf(const std::wstring& parameterType)
    {
        if (parameterType == L"Bool")
            return 3;
        if (parameterType == L"Int" || parameterType == L"Integer")
            return 4;
        if (parameterType == L"Double")
            return 5;
        return 6;
    }

    void AddTypes(const Json::Value& version, const ornis::IOrnisCategoryInfo& category,
                  ornis::OrnisProjectSettingComponent& component)
    {
        // Definitions by code; geometry parameters travel in the family parameter text.
        std::map<std::wstring, const Json::Value*> definitions;
        Json::Value geometry(Json::objectValue);
        for (const Json::Value& definition : version["parameterDefinitions"])
        {
            definitions.emplace(W(definition["code"]), &definition);
            if (definition["isGeometry"].asBool() && !W(definition["name"]).empty())
                geometry[definition["name"].asString()] = definition;
        }
        std::map<std::wstring, const ornis::IOrnisCategoryProperty*> propertyByCode;
        for (const auto& entry : category.GetProperties())
        {
            if (entry.second && !entry.second->GetCode().empty())
                propertyByCode.emplace(entry.second->GetCode(), entry.second);
        }
        if (!geometry.empty())
        {
            Json::StreamWriterBuilder writer;
            writer["indentation"] = "";
            component.SetGeometryDefinition(StringUtil::ToWString(Json::writeString(writer, geometry)));
        }

        for (const Json::Value& typeValue : version["familyTypes"])
        {
            ornis::OrnisProjectSettingComponentType type;
            type.SetName(W(typeValue["name"]));
            type.SetTypeId(W(typeValue["uuid"]));
            std::wstring familyParamText;
            for (const Json::Value& valueItem : typeValue["parameterValues"])
            {
                const std::wstring code = W(valueItem["parameterCode"]);
                const std::wstring name = W(valueItem["name"]);
                const std::wstring text = W(valueItem["value"]);
                const auto definition = definitions.find(code);
                const bool isGeometry =
                    definition != definitions.end() && (*definition->second)["isGeometry"].asBool();
                if (isGeometry)
                {
                    bool ok = false;
                    QString::fromStdWString(text).toDouble(&ok);
                    if (ok && !name.empty())
                        familyParamText += name + L"=" + text + L";";
                    continue;
                }
                const auto property = propertyByCode.find(code);
                const ornis::IOrnisCategoryProperty* pProperty =
                    property == propertyByCode.end() ? nullptr : property->second;
                const int storageType = pProperty
                                            ? pProperty->GetStorageType()
                                            : StorageTypeOf(definition == definitions.end()
                                                                ? std::wstring()
                                                                : W((*definition->second)["parameterType"]));
                ornis::OrnisProjectSettingComponentTypeParameter parameter;
                parameter.SetPropertyId(pProperty ? pProperty->GetId() : std::wstring());
                parameter.SetCode(code);
                parameter.SetName(name);
                parameter.SetUnit(W(valueItem["unit"]));
                parameter.SetUnitCode(W(valueItem["unitCode"]));
                parameter.SetValueStorage(ValueOf(text, storageType, pProperty));
                const std::wstring key = pProperty ? pProperty->GetId() : (code.empty() ? name : code);
                if (!key.empty())
                    type.SetParameter(key, std::move(parameter));
            }
            // The text is kept in two parts that readers join without separator.
            type.SetFamilyParamTextPart1(familyParamText.substr(0, kFirstTextPartLength));
            if (familyParamText.size() > kFirstTextPartLength)
                type.SetFamilyParamTextPart2(familyParamText.substr(kFirstTextPartLength));
            component.AddComponentType(std::move(type));
        }
    }

    QDir m_seedFolder;
    std::wstring m_folder3D;
    std::wstring m_folder2D;
    std::wstring& m_notes;
    std::map<std::wstring, SeedLegend> m_legends;
    std::map<std::wstring, OrnisComponentPlaceHolderInfo> m_placeholders;
};
} // namespace

bool LocalWorkspaceSeed::SeedFromProjectFile(const std::wstring& projectFilePath, const std::wstring& dbPath,
                                             const std::wstring& folder3D, const std::wstring& folder2D,
                                             int& seeded, std::wstring& notes, std::wstring& error)
{
    seeded = 0;
    notes.clear();
    const QString path = ComponentFileUtils::ToFileSystemPath(projectFilePath);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
    {
        error = L"cannot read the project seed " + projectFilePath;
        return false;
    }
    const QByteArray bytes = file.readAll();
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string parseErrors;
    bool parsed = false;
    try
    {
        parsed = reader->parse(bytes.constData(), bytes.constData() + bytes.size(), &root, &parseErrors);
    }
    catch (const std::exception& e)
    {
        parseErrors = e.what(); // nested beyond jsoncpp's limit
    }
    if (!parsed || !root.isObject() || !root["components"].isArray())
    {
        error = L"the project seed is not a seed file: " + StringUtil::ToWString(parseErrors);
        return false;
    }
    const std::wstring projectId = W(root["project"]["id"]);
    if (projectId.empty())
    {
        error = L"the project seed names no project";
        return false;
    }

    Seeder seeder(QFileInfo(path).absoluteDir(), folder3D, folder2D, notes);
    seeder.ReadLegends(root["legends"]);
    std::vector<std::unique_ptr<ornis::OrnisProjectSettingComponent>> components;
    for (const Json::Value& item : root["components"])
    {
        auto component = std::make_unique<ornis::OrnisProjectSettingComponent>();
        if (seeder.Build(item, *component))
            components.push_back(std::move(component));
    }
    if (components.empty())
    {
        error = L"the project seed holds no component that could be stored";
        return false;
    }
    std::vector<const ornis::IOrnisProjectSettingComponent*> records;
    for (const auto& component : components)
        records.push_back(component.get());
    if (!ComponentSqlUtils::StoreComponents(dbPath, records, &error))
        return false;
    if (!ComponentHttpUtils::SyncSpecifiedPlaceHoldersToDbFile(dbPath, seeder.Placeholders()))
        notes += L"the legends could not be registered\n";
    if (!ComponentSqlUtils::SetSyncSequence(dbPath, projectId, 0))
        notes += L"the project could not be recorded\n";
    seeded = static_cast<int>(records.size());
    return true;
}
