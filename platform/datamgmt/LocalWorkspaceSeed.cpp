/*
 * Reads a JSON project seed and writes its components into the local store, copying their files
 * into the 3D and 2D folders on the way. SeedFromProjectFile parses and checks the file, then has
 * a Seeder index the legends and turn each component entry into a record. An entry that cannot be
 * used is described in the notes and skipped, so one bad component does not stop the rest. The
 * records go to the store first; the legends gathered while building them and the project's sync
 * sequence follow, and a failure there adds a note without failing the seeding.
 */
#include "platform/datamgmt/LocalWorkspaceSeed.h"

#include "platform/basealgo/BaseCommonUtils.h"
#include "platform/category/OrnisCategoryInfoUtilsHandler.h"
#include "platform/datamgmt/CloudComponentRecord.h"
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

std::wstring W(const Json::Value& value)
{
    return CloudComponentRecord::Text(value);
}

// One legend of the seed, held until a component version refers to it by id. Slot 0 marks a
// placeholder type without a slot; AddLegends passes over such a legend.
struct SeedLegend
{
    std::wstring id;
    std::wstring name;
    int slot = 0; // 1 plan, 2 elevation, 3 profile
    std::wstring image;
};

// Turns seed entries into component records while collecting the legends they use. ReadLegends has
// to run before the first Build, because Build resolves placeholder ids against m_legends;
// Placeholders is complete only after the last Build.
class Seeder
{
public:
    Seeder(QDir seedFolder, std::wstring folder3D, std::wstring folder2D, std::wstring& notes)
        : m_seedFolder(std::move(seedFolder)), m_folder3D(std::move(folder3D)),
          m_folder2D(std::move(folder2D)), m_notes(notes)
    {
    }

    // Indexes the legends by id. An entry without an id cannot be referred to and is dropped; of
    // two entries with the same id the first stays, since emplace does not overwrite.
    void ReadLegends(const Json::Value& legends)
    {
        for (const Json::Value& item : legends)
        {
            SeedLegend legend;
            legend.id = W(item["id"]);
            legend.name = W(item["name"]);
            legend.slot = CloudComponentRecord::LegendSlotOf(item["placeholderType"]);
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
        // Starting at 0 means that a version numbered 0 or lower is never picked. The numbers 1,
        // none, 5 are read as 1, 2, 5, so the third entry is the newest.
        int64_t newestNumber = 0;
        for (const Json::Value& version : item["versions"])
        {
            const int64_t number =
                version["version"].isIntegral() ? version["version"].asInt64() : newestNumber + 1;
            // The strict comparison keeps the first of two versions with equal numbers. `newest`
            // points into the parsed document, which the caller keeps alive during Build.
            if (number > newestNumber)
            {
                newest = &version;
                newestNumber = number;
            }
        }
        // The record holds its version as an int, so a larger number is refused here rather than
        // cut by the cast further down.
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

        const std::wstring baseName = CloudComponentRecord::FileBaseName(name, id);
        component.SetId(id);
        component.SetName(name);
        component.SetCategoryCode(categoryCode);
        component.SetVersion(static_cast<int>(newestNumber));
        // toLongLong gives 0 for text that is not a number, which is also the record's default.
        component.SetPublicComponentId(QString::fromStdWString(W(item["publicComponentId"])).toLongLong());
        component.SetExtraText(W(item["extraText"]));
        component.SetFolderName(pCategory->GetTableName());
        // A row names only files that are there.
        if (!W((*newest)["package"]).empty())
            component.SetFileName(baseName + L".kub");
        if (!W(item["thumbnail"]).empty())
            component.SetThumbnailFileName(baseName + L"_3D.png");

        const std::wstring componentFolder = m_folder3D + L"\\" + pCategory->GetTableName() + L"\\";
        // An empty package or thumbnail name counts as copied, so a component without these files
        // still passes; the target is then just the folder and is not used.
        if (!CopySeedFile(W((*newest)["package"]), componentFolder + component.GetFileName()) ||
            !CopySeedFile(W(item["thumbnail"]), componentFolder + component.GetThumbnailFileName()))
            return Note(L"component \"" + id + L"\" left out: its files could not be copied");

        // Runs after the last check that can reject the component, so m_placeholders receives no
        // legend on behalf of a component that is left out.
        AddLegends(*newest, *pCategory, component);
        CloudComponentRecord::FillComponentTypes(*newest, *pCategory, component);
        return true;
    }

    std::map<std::wstring, OrnisComponentPlaceHolderInfo>& Placeholders() { return m_placeholders; }

private:
    // Appends one line to the caller's notes. It returns false so that Build can report and reject
    // in one statement; AddLegends ignores the result.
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
        // Checked before the path is joined to the seed folder, because QDir::filePath returns an
        // absolute path unchanged and does not resolve \"..\".
        if (!ornis::BaseCommonUtils::IsPlainRelativePath(relative))
            return false;
        const QString source = m_seedFolder.filePath(ComponentFileUtils::ToFileSystemPath(relative));
        return ComponentFileUtils::CopyFileIntoPlace(source.toStdWString(), target);
    }

    // Fills the component's legend slots from the version's placeholder ids, in their listed
    // order. A legend that cannot be used costs only itself, not the component.
    void AddLegends(const Json::Value& version, const ornis::IOrnisCategoryInfo& category,
                    ornis::OrnisProjectSettingComponent& component)
    {
        std::map<int, bool> taken;
        for (const Json::Value& idValue : version["placeholderIds"])
        {
            const auto found = m_legends.find(W(idValue));
            // The first usable legend of a slot wins. With two plan legends listed, the second is
            // skipped once the first has set taken[1]; looking up a new slot in `taken` inserts
            // false.
            if (found == m_legends.end() || found->second.slot == 0 || taken[found->second.slot])
                continue;
            const SeedLegend& legend = found->second;
            const std::wstring relative = CloudComponentRecord::LegendRelativePath(category, legend.name);
            if (relative.empty())
            {
                Note(L"legend \"" + legend.id + L"\" left out: its name is not a plain file name");
                continue;
            }
            if (!CopySeedFile(legend.image, m_folder2D + L"\\" + relative))
            {
                Note(L"legend \"" + legend.id + L"\" left out: its image could not be copied");
                continue;
            }
            // Set only after the copy succeeded, so that a later legend for the same slot can
            // still step in for one that failed.
            taken[legend.slot] = true;
            // A legend without an image still occupies its slot, with its id and an empty path.
            component.SetLegend(legend.slot, legend.id, legend.image.empty() ? std::wstring() : relative);
            // The placeholder's image path goes without its last four characters, the length of an
            // extension such as \".png\", while the component's legend path keeps them.
            const std::wstring imagePath = m_folder2D + L"\\" + relative.substr(0, relative.size() - 4);
            // A legend shared by several components has one entry, which carries the category of
            // the component built last.
            m_placeholders[legend.id] = OrnisComponentPlaceHolderInfo{
                legend.id, imagePath, std::wstring(), legend.name, category.GetCode(), legend.slot};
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
    // isObject comes first because looking up a key in an array or a plain value is an error in
    // jsoncpp. For valid JSON of the wrong shape parseErrors can be empty, and the message then
    // ends after the colon.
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

    // Asked once up front: without the category table Build would reject each component as having
    // an unknown category and hide the real reason.
    if (!ornis::OrnisCategoryInfoUtilsHandler::Get().GetUtils())
    {
        error = ornis::OrnisCategoryInfoUtilsHandler::Get().GetUnavailableReason();
        return false;
    }
    // Relative file names in the seed are resolved against the folder of the seed file, not the
    // working directory.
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
    // Plain pointers for the store call; `components` keeps ownership and has to outlive it.
    std::vector<const ornis::IOrnisProjectSettingComponent*> records;
    for (const auto& component : components)
        records.push_back(component.get());
    if (!ComponentSqlUtils::StoreComponents(dbPath, records, &error))
        return false;
    // From here on the components are stored, so a failure becomes a note and the result stays
    // true.
    if (!ComponentHttpUtils::SyncSpecifiedPlaceHoldersToDbFile(dbPath, seeder.Placeholders()))
        notes += L"the legends could not be registered\n";
    if (!ComponentSqlUtils::SetSyncSequence(dbPath, projectId, 0))
        notes += L"the project could not be recorded\n";
    seeded = static_cast<int>(records.size());
    return true;
}
