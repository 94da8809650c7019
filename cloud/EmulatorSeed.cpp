/*
 * Turns the JSON text of a seed into a SeedProject held in memory. A reader walks the project, its
 * legends, its components and then the public library, and loads the files they name as it meets
 * them. File contents are stored under ids derived from the project id and the file name, so the
 * project id has to be set before the first file is added. A step that fails records a message and
 * returns false; the remaining steps are then skipped and the message goes to the caller.
 */
#include "cloud/EmulatorSeed.h"

#include "cloud/EmulatorJson.h"
#include "cloud/EmulatorStore.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace ornisdax::cloudemu
{

namespace
{

// Fills a SeedProject that the caller owns and that must outlive the reader. Records are appended
// as they are read, so after a failure the project may hold part of the seed.
class SeedReader
{
public:
    SeedReader(std::string filesDir, SeedProject* pSeed) : m_filesDir(std::move(filesDir)), m_pSeed(pSeed) {}

    bool Read(const Json::Value& root, std::string* error);

private:
    // Returns false so that a caller can record the message and give up in one statement. A later
    // call replaces the message, as ReadComponent does when the id cannot be read.
    bool Fail(const std::string& text)
    {
        m_error = text;
        return false;
    }
    bool ReadText(const Json::Value& object, const char* key, std::string* pValue, const std::string& where);
    bool ReadId(const Json::Value& value, std::int64_t* pId);
    bool ReadLegend(const Json::Value& item);
    bool ReadComponent(const Json::Value& item, bool publicLibrary, std::vector<ComponentVersion>* pVersions);
    bool ReadVersion(const Json::Value& item, const ComponentVersion& defaults, ComponentVersion* pVersion);
    bool ReadCurves(const Json::Value& array, ComponentVersion* pVersion, const std::string& where);
    // Stores a seed file under an id derived from the project and its relative name.
    bool AddFile(const std::string& relative, std::string* pFileId);

    std::string m_filesDir;
    SeedProject* m_pSeed;
    std::string m_error;
};

// Xors in each byte, then multiplies; unsigned arithmetic simply wraps at 64 bits. File ids are
// built from the result, so changing either constant changes the id of every seed file.
std::string Fnv1a(const std::string& text)
{
    std::uint64_t hash = 1469598103934665603ULL;
    for (unsigned char c : text)
    {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    // Sixteen hex digits, padded with zeros, and the terminating NUL.
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(hash));
    return buffer;
}

// A seed file name stays below the files folder: relative, without "..", drive letters or empty parts.
bool IsSafeRelativeName(const std::string& name)
{
    // A NUL is refused because the system calls that open a file would end the path there, short
    // of the name that was checked.
    if (name.empty() || name.front() == '/' || name.front() == '\\' || name.find(':') != std::string::npos ||
        name.find('\0') != std::string::npos)
    {
        return false;
    }
    // The bound is <= so that a trailing separator yields one more, empty part: "a/" gives "a" and
    // then "", and is refused. "a/../b" fails at its second part.
    for (std::size_t start = 0; start <= name.size();)
    {
        const std::size_t end = name.find_first_of("/\\", start);
        const std::string part =
            name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "..")
        {
            return false;
        }
        if (end == std::string::npos)
        {
            break;
        }
        start = end + 1;
    }
    return true;
}

// An absent or null member succeeds and leaves *pValue as it was; ReadVersion relies on this to
// keep the component's defaults. Integers are accepted as text, so 12 becomes "12", while
// booleans, arrays and objects are refused.
bool SeedReader::ReadText(const Json::Value& object, const char* key, std::string* pValue,
                          const std::string& where)
{
    if (!object.isMember(key) || object[key].isNull())
    {
        return true;
    }
    if (object[key].isString())
    {
        *pValue = object[key].asString();
        return true;
    }
    if (object[key].isInt64())
    {
        *pValue = std::to_string(object[key].asInt64());
        return true;
    }
    // Reached only by integers above the signed 64-bit range, since the signed test comes first.
    if (object[key].isUInt64())
    {
        *pValue = std::to_string(object[key].asUInt64());
        return true;
    }
    return Fail(where + ": \"" + key + "\" must be a string");
}

// Accepts an integer or its decimal text. On failure *pId may already have been written, so use it
// only after true.
bool SeedReader::ReadId(const Json::Value& value, std::int64_t* pId)
{
    if (ReadInt64Literal(value, pId))
    {
        return true;
    }
    // This filter turns away the leading blanks and plus sign that stoll would accept.
    if (value.isString() && !value.asString().empty() &&
        value.asString().find_first_not_of("-0123456789") == std::string::npos)
    {
        try
        {
            std::size_t used = 0;
            *pId = std::stoll(value.asString(), &used);
            // The whole text must be consumed: "-12" passes, but for "1-2" stoll stops after one
            // character of three and the id is refused.
            return used == value.asString().size();
        }
        catch (const std::exception&)
        {
            // stoll throws when there are no digits, as in "-", and when the number does not fit.
            return false;
        }
    }
    return false;
}

bool SeedReader::AddFile(const std::string& relative, std::string* pFileId)
{
    namespace fs = std::filesystem;
    if (!IsSafeRelativeName(relative))
    {
        return Fail("the file name " + relative + " leaves the seed folder");
    }
    // Both separators are brought to one form before hashing, so "img\a.png" and "img/a.png" share
    // one id and one stored copy.
    std::string normalised = relative;
    for (char& c : normalised)
    {
        if (c == '\\')
        {
            c = '/';
        }
    }
    // The line break keeps the two parts apart: project "ab" with file "c" hashes other text than
    // project "a" with file "bc".
    const std::string fileId = "seed-" + Fnv1a(m_pSeed->id + "\n" + normalised);
    // A file named by several records is read from disk once; later uses just get its id.
    if (!m_pSeed->files.count(fileId))
    {
        std::ifstream in(fs::path(m_filesDir) / fs::path(normalised), std::ios::binary);
        if (!in)
        {
            return Fail("cannot read the seed file " + relative);
        }
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // Only the last part of the name is kept with the bytes: "img/a.png" is stored as "a.png".
        m_pSeed->files[fileId] = {fs::path(normalised).filename().string(), bytes.str()};
    }
    *pFileId = fileId;
    return true;
}

bool SeedReader::ReadLegend(const Json::Value& item)
{
    Legend legend;
    // The kind is tested first because looking up a member in an array or a scalar makes jsoncpp
    // throw.
    if (!item.isObject() || !ReadId(item["id"], &legend.id))
    {
        return Fail("every legend needs an integer \"id\"");
    }
    const std::string where = "legend " + std::to_string(legend.id);
    if (!ReadText(item, "name", &legend.name, where))
    {
        return false;
    }
    const Json::Value& type = item["placeholderType"];
    if (type.isInt64() && type.asInt64() >= 0 && type.asInt64() <= 2)
    {
        legend.placeholderType = type.asInt();
    }
    else if (type.isString() &&
             (type.asString() == "PLAN" || type.asString() == "ELEVATION" || type.asString() == "PROFILE"))
    {
        // The names map to the same numbers the integer form takes: PLAN 0, ELEVATION 1, PROFILE
        // 2.
        legend.placeholderType = type.asString() == "PLAN" ? 0 : type.asString() == "ELEVATION" ? 1 : 2;
    }
    else
    {
        return Fail(where + ": \"placeholderType\" must be 0, 1, 2 or PLAN, ELEVATION, PROFILE");
    }
    std::string image;
    if (!ReadText(item, "image", &image, where) || !ReadText(item, "thumbnail", &legend.thumbnail, where))
    {
        return false;
    }
    if (!image.empty())
    {
        if (!AddFile(image, &legend.fileId))
        {
            return false;
        }
        // An image replaces any "thumbnail" text read above. Legend 7 gets the path
        // "legends/7.png", which staticFiles maps to the stored file's id.
        legend.thumbnail = "legends/" + std::to_string(legend.id) + ".png";
        m_pSeed->staticFiles[legend.thumbnail] = legend.fileId;
    }
    m_pSeed->legends.push_back(legend);
    return true;
}

// Appends one definition per item and one CurveData per element of its data. Data of {"A": [x, y],
// "B": [z]} gives three records, all with the definition's id.
bool SeedReader::ReadCurves(const Json::Value& array, ComponentVersion* pVersion, const std::string& where)
{
    if (array.isNull())
    {
        return true;
    }
    if (!array.isArray())
    {
        return Fail(where + ": \"curves\" must be an array");
    }
    for (const auto& item : array)
    {
        std::string error;
        const Json::Value definition = NormaliseCurveDefinition(item, &error);
        if (definition.isNull())
        {
            return Fail(where + ": " + error);
        }
        pVersion->curveDefinitions.push_back(definition);
        const Json::Value& data = item["data"];
        if (data.isNull())
        {
            // A curve without data is valid; its definition has been kept already.
            continue;
        }
        if (!data.isObject())
        {
            return Fail(where + ": curve \"data\" maps family type names to arrays of curves");
        }
        for (const auto& familyType : data.getMemberNames())
        {
            if (!data[familyType].isArray())
            {
                return Fail(where + ": curve data of " + familyType + " must be an array");
            }
            for (const auto& element : data[familyType])
            {
                CurveData curve;
                curve.curveId = definition["id"].asInt64();
                curve.familyType = familyType;
                curve.data = NormaliseCurveData(element, &error);
                if (curve.data.isNull())
                {
                    return Fail(where + ": " + error);
                }
                pVersion->curves.push_back(curve);
            }
        }
    }
    return true;
}

// Starts from a copy of the component's defaults and overwrites what the entry states. *pVersion
// is assigned only at the end, so a failed read leaves it untouched.
bool SeedReader::ReadVersion(const Json::Value& item, const ComponentVersion& defaults,
                             ComponentVersion* pVersion)
{
    ComponentVersion version = defaults;
    // Messages carry the expected number, since the entry's own "version" has not been read yet.
    const std::string where =
        "component " + defaults.componentId + " version " + std::to_string(defaults.version);
    if (!item.isObject())
    {
        return Fail(where + " must be an object");
    }
    if (item.isMember("version"))
    {
        // The upper bound also ensures that asInt below cannot overflow.
        if (!item["version"].isInt64() || item["version"].asInt64() < 1 ||
            item["version"].asInt64() > 1000000)
        {
            return Fail(where + ": \"version\" must be a positive integer");
        }
        version.version = item["version"].asInt();
    }
    std::string package;
    if (!ReadText(item, "name", &version.name, where) ||
        !ReadText(item, "categoryCode", &version.categoryCode, where) ||
        !ReadText(item, "status", &version.status, where) ||
        !ReadText(item, "softwareVersion", &version.softwareVersion, where) ||
        !ReadText(item, "package", &package, where) ||
        !ReadText(item, "packageFileId", &version.packageFileId, where))
    {
        return false;
    }
    // A package file wins over a "packageFileId" in the same entry, because its derived id is
    // written last.
    if (!package.empty() && !AddFile(package, &version.packageFileId))
    {
        return false;
    }
    if (!version.packageFileId.empty() && !EmulatorStore::IsValidFileId(version.packageFileId))
    {
        return Fail(where + ": invalid \"packageFileId\"");
    }
    std::string error;
    std::vector<Json::Value> definitions;
    if (!ReadFamilyTypes(item["familyTypes"], &version.familyTypes, &error) ||
        !ReadParameterDefinitions(item["parameterDefinitions"], &definitions, &error))
    {
        return Fail(where + ": " + error);
    }
    version.parameterDefinitions = std::move(definitions);
    version.placeholderIds.clear();
    const Json::Value& ids = item["placeholderIds"];
    if (!ids.isNull() && !ids.isArray())
    {
        return Fail(where + ": \"placeholderIds\" must be an array");
    }
    for (const auto& id : ids)
    {
        std::int64_t legendId = 0;
        if (!ReadId(id, &legendId))
        {
            return Fail(where + ": \"placeholderIds\" holds integer ids");
        }
        version.placeholderIds.push_back(legendId);
    }
    if (!ReadCurves(item["curves"], &version, where))
    {
        return false;
    }
    *pVersion = version;
    return true;
}

bool SeedReader::ReadComponent(const Json::Value& item, bool publicLibrary,
                               std::vector<ComponentVersion>* pVersions)
{
    ComponentVersion defaults;
    if (!item.isObject() || !ReadText(item, "id", &defaults.componentId, "component") ||
        defaults.componentId.empty())
    {
        return Fail("every component needs an \"id\"");
    }
    const std::string where = "component " + defaults.componentId;
    defaults.projectId = publicLibrary ? std::string() : m_pSeed->id;
    std::string thumbnail;
    // Kept out of the defaults because it applies to the last version only, not to each one.
    std::string status;
    if (!ReadText(item, "name", &defaults.name, where) ||
        !ReadText(item, "categoryCode", &defaults.categoryCode, where) ||
        !ReadText(item, "publicComponentId", &defaults.publicComponentId, where) ||
        !ReadText(item, "extraText", &defaults.extraText, where) ||
        !ReadText(item, "thumbnail", &thumbnail, where) || !ReadText(item, "status", &status, where))
    {
        return false;
    }
    if (!thumbnail.empty())
    {
        std::string fileId;
        if (!AddFile(thumbnail, &fileId))
        {
            return false;
        }
        defaults.thumbnailPath = "thumbnails/" + fileId + ".png";
        m_pSeed->staticFiles[defaults.thumbnailPath] = fileId;
    }
    const Json::Value& versions = item["versions"];
    // Requiring one entry is what makes back() below and front() in Read valid.
    if (!versions.isArray() || versions.empty())
    {
        return Fail(where + ": \"versions\" must list at least one version");
    }
    int previous = 0;
    for (const auto& entry : versions)
    {
        // An entry without a number follows its predecessor: entries with no number, 5 and no
        // number become 1, 5 and 6.
        defaults.version = previous + 1;
        ComponentVersion version;
        if (!ReadVersion(entry, defaults, &version))
        {
            return false;
        }
        if (version.version <= previous)
        {
            return Fail(where + ": versions must ascend");
        }
        previous = version.version;
        pVersions->push_back(version);
    }
    // The component's own status overrides whatever its last version stated.
    if (!status.empty())
    {
        pVersions->back().status = status;
    }
    return true;
}

bool SeedReader::Read(const Json::Value& root, std::string* error)
{
    // jsoncpp throws when a member is looked up in an array or a scalar: check the kind first.
    if (!root.isObject() || !root["project"].isObject() || !root["project"]["id"].isString() ||
        root["project"]["id"].asString().empty())
    {
        *error = "the seed needs \"project\": {\"id\": ...}";
        return false;
    }
    const Json::Value& project = root["project"];
    // Must come before legends and components: AddFile hashes this id and ReadComponent copies it
    // into project components.
    m_pSeed->id = project["id"].asString();
    bool ok = ReadText(project, "name", &m_pSeed->name, "project");
    for (const auto& legend : root["legends"])
    {
        // Once ok is false nothing more is read, so the first failure's message survives.
        ok = ok && ReadLegend(legend);
    }
    std::set<std::string> ids;
    for (const char* key : {"components", "publicLibrary"})
    {
        const bool publicLibrary = std::string(key) == "publicLibrary";
        if (!root[key].isNull() && !root[key].isArray())
        {
            ok = ok && Fail(std::string("\"") + key + "\" must be an array");
        }
        for (const auto& component : root[key])
        {
            std::vector<ComponentVersion> versions;
            ok = ok && ReadComponent(component, publicLibrary, &versions);
            // Also ends the loop at once when an earlier step failed or the member was not an
            // array.
            if (!ok)
            {
                break;
            }
            // The list name is part of the key, so one id may occur in both lists but not twice in
            // the same one.
            if (!ids.insert(std::string(key) + "/" + versions.front().componentId).second)
            {
                ok = Fail("the component " + versions.front().componentId + " appears twice");
                break;
            }
            (publicLibrary ? m_pSeed->publicComponents : m_pSeed->components).push_back(versions);
        }
    }
    if (!ok)
    {
        *error = m_error;
    }
    return ok;
}

} // namespace

// Makes the same check of the project as SeedReader::Read, with the same message. *pProjectId is
// written only on success.
bool ReadSeedProjectId(const std::string& json, std::string* pProjectId, std::string* error)
{
    Json::Value root;
    if (!ParseJson(json, &root, error))
    {
        return false;
    }
    if (!root.isObject() || !root["project"].isObject() || !root["project"]["id"].isString() ||
        root["project"]["id"].asString().empty())
    {
        *error = "the seed needs \"project\": {\"id\": ...}";
        return false;
    }
    *pProjectId = root["project"]["id"].asString();
    return true;
}

// *pSeed is reset only once the text has parsed, so malformed JSON leaves its old contents. A
// later failure leaves a partly filled project; use it only after true.
bool ParseSeed(const std::string& json, const std::string& filesDir, SeedProject* pSeed, std::string* error)
{
    Json::Value root;
    if (!ParseJson(json, &root, error))
    {
        return false;
    }
    *pSeed = SeedProject();
    SeedReader reader(filesDir, pSeed);
    return reader.Read(root, error);
}

} // namespace ornisdax::cloudemu
