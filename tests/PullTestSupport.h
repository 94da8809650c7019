#pragma once

// Shared by the pull suites: a fresh product root and a fresh cloud project per test, cloud edits over
// HTTP, and snapshots of the local store and folders to compare byte for byte.

#include "support/CloudTestSupport.h"

#include "platform/datamgmt/ComponentHttpUtils.h"
#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/modelling/KubPackage.h"
#include "platform/settings/OrnisFilePathSettings.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <httplib.h>
#include <json/json.h>
#include <sqlite3.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

namespace pulltest
{
using ornistest::Emu;

struct SeedVersion
{
    int version = 1;
    std::string name;    // empty: the component's
    std::string package; // package bytes; empty: no package
    std::string flowValue = "55";
    std::vector<long long> legends;
};

struct SeedComponent
{
    std::string id;
    std::string name;
    std::string categoryCode = "B01";
    std::string thumbnail; // thumbnail bytes; empty: none
    std::vector<SeedVersion> versions;
};

inline std::string Text(const QString& text)
{
    return text.toStdString();
}

// The bytes of a whole .kub package standing for `text` (its family name): the pull takes nothing else as a
// package. The writer's fixed entry times make the same text give the same bytes.
inline QByteArray Package(const std::string& text)
{
    brel::KubManifest manifest;
    manifest.familyName = QString::fromStdString(text).toStdWString();
    manifest.categoryCode = L"B01";
    manifest.applicationName = L"Ornis Designer";
    manifest.applicationVersion = L"3.2.1";
    manifest.familyTypes.push_back({L"DN100", {}});
    const QString path = ornistest::MakeTempFolder(QStringLiteral("package")) + QStringLiteral("/p.kub");
    std::wstring error;
    EXPECT_TRUE(brel::KubPackage::Write(path.toStdWString(), manifest, {}, error));
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Seeds a new project (with legends 1707, 1708 and 1721 of its own, so the sample's stay as they are) into
// the emulator; package and image bytes are written into a seed folder of their own.
inline void SeedProject(const std::string& projectId, const std::vector<SeedComponent>& components)
{
    const QString folder = ornistest::MakeTempFolder(QStringLiteral("seed"));
    auto write = [&](const std::string& name, const std::string& bytes)
    {
        QFile file(folder + QLatin1Char('/') + QString::fromStdString(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    };
    Json::Value root(Json::objectValue);
    root["project"]["id"] = projectId;
    root["project"]["name"] = projectId;
    const std::pair<long long, const char*> legends[] = {
        {1707, "甲泵平面图例"}, {1708, "甲泵立面图例"}, {1721, "甲阀平面图例"}};
    for (const auto& legend : legends)
    {
        Json::Value item(Json::objectValue);
        item["id"] = Json::Int64(legend.first);
        item["name"] = legend.second;
        item["placeholderType"] = legend.first == 1708 ? 1 : 0;
        const std::string image = "legend-" + std::to_string(legend.first) + ".png";
        write(image, "png of legend " + std::to_string(legend.first));
        item["image"] = image;
        root["legends"].append(item);
    }
    for (const auto& component : components)
    {
        Json::Value item(Json::objectValue);
        item["id"] = component.id;
        item["name"] = component.name;
        item["categoryCode"] = component.categoryCode;
        item["publicComponentId"] = "0";
        if (!component.thumbnail.empty())
        {
            write(component.id + "-thumb.png", component.thumbnail);
            item["thumbnail"] = component.id + "-thumb.png";
        }
        for (const auto& version : component.versions)
        {
            Json::Value v(Json::objectValue);
            v["version"] = version.version;
            if (!version.name.empty())
                v["name"] = version.name;
            if (!version.package.empty())
            {
                const std::string file = component.id + "-v" + std::to_string(version.version) + ".kub";
                write(file, Package(version.package).toStdString());
                v["package"] = file;
            }
            Json::Value type(Json::objectValue);
            type["name"] = "DN100";
            type["uuid"] = "uuid-" + component.id + "-DN100";
            Json::Value flow(Json::objectValue);
            flow["name"] = "流量";
            flow["parameterCode"] = "flow";
            flow["unit"] = "m³/h";
            flow["unitCode"] = "M3_PER_H";
            flow["value"] = version.flowValue;
            type["parameterValues"].append(flow);
            v["familyTypes"].append(type);
            Json::Value definition(Json::objectValue);
            definition["code"] = "flow";
            definition["name"] = "流量";
            definition["parameterType"] = "Double";
            v["parameterDefinitions"].append(definition);
            for (long long legend : version.legends)
                v["placeholderIds"].append(Json::Int64(legend));
            item["versions"].append(v);
        }
        root["components"].append(item);
    }
    std::string error;
    ASSERT_TRUE(
        Emu().SeedProjectJson(Json::writeString(Json::StreamWriterBuilder(), root), Text(folder), &error))
        << error;
}

inline httplib::Client CloudClient()
{
    httplib::Client client(Emu().BaseUrl());
    client.set_default_headers({{"Authorization", ornistest::EmulatorEnvironment::kToken}});
    client.set_read_timeout(10, 0);
    return client;
}

// A cloud edit of the newest version (route 14): a new name and flow value; returns the new version.
inline int EditOnCloud(const std::string& projectId, const std::string& componentId, int version,
                       const std::string& name, const std::string& flow)
{
    Json::Value body(Json::objectValue);
    body["version"] = version;
    body["name"] = name;
    Json::Value type(Json::objectValue);
    type["name"] = "DN100";
    Json::Value value(Json::objectValue);
    value["name"] = "流量";
    value["parameterCode"] = "flow";
    value["value"] = flow;
    type["parameterValues"].append(value);
    body["familyTypes"].append(type);
    auto client = CloudClient();
    const auto answer =
        client.Put(("/structural/project/" + projectId + "/suite/" + componentId + "/upgrade").c_str(),
                   Json::writeString(Json::StreamWriterBuilder(), body), "application/json");
    EXPECT_TRUE(answer && answer->status == 200);
    Json::Value root;
    std::istringstream in(answer ? answer->body : std::string());
    in >> root;
    EXPECT_EQ(root["code"].asString(), "success") << (answer ? answer->body : std::string());
    return root["data"]["version"].asInt();
}

inline void DeleteOnCloud(const std::string& projectId, const std::string& componentId, int version)
{
    auto client = CloudClient();
    const auto answer = client.Delete(
        ("/structural/project/" + projectId + "/suite/" + componentId + "?version=" + std::to_string(version))
            .c_str());
    ASSERT_TRUE(answer && answer->status == 200);
    EXPECT_NE(answer->body.find("\"success\""), std::string::npos) << answer->body;
}

// Adds public component 9001 (the sample's 循环泵) to the project; returns the new component's id.
inline std::string AddFromPublicOnCloud(const std::string& projectId)
{
    auto client = CloudClient();
    const auto answer =
        client.Post("/structural/project/suites",
                    "{\"projectId\":\"" + projectId + "\",\"suites\":[\"9001\"]}", "application/json");
    EXPECT_TRUE(answer && answer->status == 200);
    Json::Value root;
    std::istringstream in(answer ? answer->body : std::string());
    in >> root;
    return root["data"][0]["id"].asString();
}

// A cloud without the batched record route answers its requests with HTTP 404; the pull then reads each
// component's records through the single routes.
inline ornisdax::cloudemu::Fault WithoutBatchedRecords()
{
    ornisdax::cloudemu::Fault fault;
    fault.pathRegex = "/suites/records$";
    fault.httpStatus = 404;
    return fault;
}

inline QString DbPath()
{
    return QString::fromStdWString(OrnisFilePathSettings::GetCurrentProductDBFilePath());
}

// The rows of a query on the store, read behind the library's back: each column's text followed by "|", each
// row closed by ";".
inline std::string QueryRows(const std::string& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(DbPath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
    {
        while (sqlite3_step(st) == SQLITE_ROW)
        {
            for (int i = 0; i < sqlite3_column_count(st); ++i)
            {
                const auto* text = sqlite3_column_text(st, i);
                out += std::string(text ? reinterpret_cast<const char*>(text) : "NULL") + "|";
            }
            out += ";";
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// Every row of the store's tables, as text, in a fixed order (last_sync_at, the pull token and the files'
// write times left out: clocks and a random text).
inline std::string DumpStore()
{
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(DbPath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    {
        sqlite3_close(db);
        return "cannot open";
    }
    const char* queries[] = {
        "SELECT * FROM components ORDER BY component_id",
        "SELECT * FROM family_types ORDER BY component_id, position",
        "SELECT * FROM type_parameters ORDER BY component_id, position, param_key",
        "SELECT * FROM placeholder_legends ORDER BY legend_id",
        "SELECT project_id, last_change_seq FROM sync_state ORDER BY project_id",
        "SELECT * FROM pending_cloud_changes ORDER BY project_id, component_id",
    };
    for (const char* sql : queries)
    {
        sqlite3_stmt* st = nullptr;
        out += std::string("# ") + sql + "\n";
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
        {
            out += "(no table)\n";
            continue;
        }
        while (sqlite3_step(st) == SQLITE_ROW)
        {
            for (int i = 0; i < sqlite3_column_count(st); ++i)
            {
                const std::string column = sqlite3_column_name(st, i);
                if (column == "package_mtime" || column == "thumbnail_mtime")
                    continue;
                const auto* text = sqlite3_column_text(st, i);
                out += (text ? reinterpret_cast<const char*>(text) : "NULL");
                out += "|";
            }
            out += "\n";
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    // Legend image paths are absolute: any product root of this process is written as <home>, so copies of
    // a root compare.
    out = std::regex_replace(out, std::regex(ornistest::ProcessHome().toStdString() + "/tmp/[^/\\\\|]+"),
                             "<home>");
    return out;
}

// Relative path -> bytes of every file below the product root except the store and the logs.
inline std::map<QString, QByteArray> DumpFiles()
{
    std::map<QString, QByteArray> files;
    const QString home = qEnvironmentVariable("ORNIS_HOME");
    QDirIterator it(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        const QString path = it.next();
        const QString relative = QDir(home).relativeFilePath(path);
        if (relative.startsWith(QLatin1String("db/")) || relative.startsWith(QLatin1String("logs/")))
            continue;
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        files[relative] = file.readAll();
    }
    return files;
}

// Copies a folder tree (the product root of one run) to a new folder.
inline void CopyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        const QString path = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::copy(path, target);
    }
}

inline QByteArray ReadProductFile(const QString& relative)
{
    QFile file(qEnvironmentVariable("ORNIS_HOME") + QLatin1Char('/') + relative);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

inline int64_t StoredSequence(const std::wstring& projectId)
{
    int64_t sequence = -1;
    ComponentSqlUtils::GetSyncSequence(OrnisFilePathSettings::GetCurrentProductDBFilePath(), projectId,
                                       sequence);
    return sequence;
}

inline int Pull(const std::wstring& projectId, std::map<std::wstring, int>* pWritten = nullptr,
                ComponentPullReport* pReport = nullptr)
{
    bool cancelled = false;
    std::map<std::wstring, int> written;
    ComponentPullReport report;
    const int result =
        ComponentHttpUtils::SyncComponentsToDb(nullptr, projectId, cancelled, written, true, true, report);
    if (pWritten)
        *pWritten = written;
    if (pReport)
        *pReport = report;
    return result;
}

// A fresh product root and a fresh cloud project for each test.
class PullTest : public ornistest::CloudTest
{
protected:
    void SetUp() override
    {
        CloudTest::SetUp();
        m_previousHome = qgetenv("ORNIS_HOME");
        qputenv("ORNIS_HOME", ornistest::MakeTempFolder(QStringLiteral("home")).toUtf8());
        static int counter = 0;
        m_project = "pull-project-" + std::to_string(++counter);
        m_projectW = QString::fromStdString(m_project).toStdWString();
    }
    void TearDown() override
    {
        qputenv("ORNIS_HOME", m_previousHome);
        qunsetenv("ORNIS_HTTP_TIMEOUT_MS");
        qunsetenv("ORNIS_PULL_CONCURRENCY");
        CloudTest::TearDown();
    }

    std::string m_project;
    std::wstring m_projectW;
    QByteArray m_previousHome;
};
} // namespace pulltest
