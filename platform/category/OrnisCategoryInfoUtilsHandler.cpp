/*
 * Gives the process one place to look up component categories, backed by a catalogue file that is
 * read on the first request. The catalogue class owns the descriptions and indexes them by code
 * and by table name. The handler decides under its mutex whether a caller gets the override, the
 * loaded catalogue or null. A failed first read is remembered and not repeated until another file
 * path is set or a catalogue is loaded explicitly. A replaced catalogue is retired, not destroyed,
 * because callers hold raw pointers into it.
 */
#include "platform/category/OrnisCategoryInfoUtilsHandler.h"

#include "platform/category/OrnisCategoryData.h"
#include "platform/modelling/LogManager.h"
#include "platform/settings/ShippedData.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <map>

namespace ornis
{
// Filled in the constructor and only read afterwards, so callers can go on using it after GetUtils
// has released the handler's mutex.
class OrnisCategoryCatalogue final : public IOrnisCategoryInfoUtils
{
public:
    explicit OrnisCategoryCatalogue(std::vector<OrnisCategoryInfoData> categories)
    {
        for (auto& data : categories)
        {
            // Each description has its own heap object, so the pointers in both indexes survive
            // the growth of m_categories.
            m_categories.push_back(std::make_unique<OrnisCategoryInfo>(std::move(data)));
            const OrnisCategoryInfo* category = m_categories.back().get();
            m_byCode.emplace(category->GetCode(), category);
            // emplace ignores a key that is already there: if A and B share a table name, the
            // lookup by table name gives A, while both are found by code.
            m_byTableName.emplace(category->GetTableName(), category);
        }
    }

    bool GetCategoryInfo(const std::wstring& code,
                         brel::OwnerPtr<IOrnisCategoryInfo>& category) const override
    {
        return CopyOf(m_byCode, code, category);
    }

    bool GetCategoryInfoByTableName(const std::wstring& tableName,
                                    brel::OwnerPtr<IOrnisCategoryInfo>& category) const override
    {
        return CopyOf(m_byTableName, tableName, category);
    }

    const IOrnisCategoryInfo* FindCategory(const std::wstring& code) const override
    {
        const auto it = m_byCode.find(code);
        return it == m_byCode.end() ? nullptr : it->second;
    }

    std::vector<std::wstring> GetCategoryCodes() const override
    {
        std::vector<std::wstring> codes;
        for (const auto& category : m_categories)
            codes.push_back(category->GetCode());
        return codes;
    }

private:
    static bool CopyOf(const std::map<std::wstring, const OrnisCategoryInfo*>& index, const std::wstring& key,
                       brel::OwnerPtr<IOrnisCategoryInfo>& category)
    {
        // Emptied first, so that an unknown key does not leave the caller with the category of an
        // earlier lookup.
        category.reset();
        const auto it = index.find(key);
        if (it == index.end())
            return false;
        category = it->second->Clone();
        return static_cast<bool>(category);
    }

    std::vector<std::unique_ptr<OrnisCategoryInfo>> m_categories;
    std::map<std::wstring, const OrnisCategoryInfo*> m_byCode;
    std::map<std::wstring, const OrnisCategoryInfo*> m_byTableName; // the first category of a table name
};

OrnisCategoryInfoUtilsHandler::OrnisCategoryInfoUtilsHandler() = default;
OrnisCategoryInfoUtilsHandler::~OrnisCategoryInfoUtilsHandler() = default;

OrnisCategoryInfoUtilsHandler& OrnisCategoryInfoUtilsHandler::Get()
{
    // A function-local static is constructed on the first call, and the language makes concurrent
    // first calls wait for it.
    static OrnisCategoryInfoUtilsHandler instance;
    return instance;
}

void OrnisCategoryInfoUtilsHandler::SetUtilsOverride(IOrnisCategoryInfoUtils* utils)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A flag of its own is needed because null is a valid override, meaning that no catalogue is
    // available.
    m_overridden = true;
    m_pOverride = utils;
}

void OrnisCategoryInfoUtilsHandler::ClearUtilsOverride()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The override never touches m_spCurrent, so a catalogue loaded earlier is handed out again
    // without another read.
    m_overridden = false;
    m_pOverride = nullptr;
}

// Threads that read the store ask for the catalogue at once: the first reads it while the others wait,
// instead of finding it marked as tried but not there yet.
namespace
{
// Why the catalogue of the last first use could not be read (kept beside the handler's members, which keep
// their layout); guarded by the handler's mutex.
std::wstring s_loadError;
} // namespace

IOrnisCategoryInfoUtils* OrnisCategoryInfoUtilsHandler::GetUtils()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Tested before the first read, so the default file is not opened while an override is in
    // place.
    if (m_overridden)
        return m_pOverride;
    if (!m_spCurrent && !m_triedDefault)
    {
        // Set before the attempt, so that a missing or broken file is read and logged once and not
        // on every call.
        m_triedDefault = true;
        std::wstring error;
        // The Locked variant is required: m_mutex is already held and is not recursive, so calling
        // LoadCatalogue here would deadlock.
        if (!LoadCatalogueLocked(m_filePath.empty() ? DefaultCatalogueFilePath() : m_filePath, &error))
        {
            brel::LogSink::Write(brel::LogSink::Level::Error, error);
            s_loadError = error;
        }
    }
    return m_spCurrent.get();
}

std::wstring OrnisCategoryInfoUtilsHandler::GetUnavailableReason()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_overridden)
        return m_pOverride ? std::wstring() : L"no category catalogue: none is set";
    if (m_spCurrent)
        return std::wstring();
    // Asking for the reason does not start a read, so before the first GetUtils the answer is "not
    // read yet". Only a failure inside GetUtils is kept in s_loadError; LoadCatalogue reports its
    // own through its error argument.
    return L"no category catalogue: " + (s_loadError.empty() ? std::wstring(L"not read yet") : s_loadError);
}

void OrnisCategoryInfoUtilsHandler::SetCatalogueFilePath(const std::wstring& filePath)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_filePath = filePath;
    // Allows GetUtils one more attempt with the new path, also after an earlier one failed.
    if (!m_spCurrent)
        m_triedDefault = false;
}

bool OrnisCategoryInfoUtilsHandler::LoadCatalogue(const std::wstring& filePath, std::wstring* error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return LoadCatalogueLocked(filePath, error);
}

// The caller must hold m_mutex. The handler's state changes only after the file was read and
// parsed, which is what keeps the current catalogue on failure.
bool OrnisCategoryInfoUtilsHandler::LoadCatalogueLocked(const std::wstring& filePath, std::wstring* error)
{
    QFile file(QString::fromStdWString(filePath));
    if (!file.open(QIODevice::ReadOnly))
    {
        if (error)
            *error = L"cannot read the category catalogue " + filePath;
        return false;
    }
    std::vector<OrnisCategoryInfoData> categories;
    std::vector<std::wstring> warnings;
    std::wstring parseError;
    if (!ParseCategoryCatalogue(file.readAll(), categories, parseError, &warnings))
    {
        if (error)
            *error = parseError + L" (" + filePath + L")";
        return false;
    }
    // Entries left out do not fail the load; the log is the only place where they are reported.
    for (const auto& warning : warnings)
        brel::LogSink::Write(brel::LogSink::Level::Warn, warning);
    if (m_spCurrent)
        m_retired.push_back(m_spCurrent);
    m_spCurrent = std::make_shared<OrnisCategoryCatalogue>(std::move(categories));
    m_triedDefault = true;
    s_loadError.clear();
    return true;
}

std::wstring OrnisCategoryInfoUtilsHandler::DefaultCatalogueFilePath()
{
    const QString folder = QString::fromStdWString(ShippedDataFolderPath(L"categories.json"));
    // The result of ShippedDataFolderPath is used as a folder, so the file name is joined on here
    // although it was passed in as well.
    return QDir(folder).filePath(QStringLiteral("categories.json")).toStdWString();
}
} // namespace ornis
