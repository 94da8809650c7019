// The pull against a cloud that answers what it should not, and against a store whose rows were tampered
// with: nothing leaves its folder, nothing that is no package is kept as one, and one component the client
// cannot take leaves only that component out, with its reason, its change kept for the next run.
#include "PullTestSupport.h"

#include "platform/modelling/KubPackage.h"

#include <QDir>
#include <QFile>

#include <functional>
#include <sstream>

ORNIS_USE_EMULATOR();

namespace
{
using namespace pulltest;
using ornisdax::cloudemu::Fault;

void Exec(const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DbPath().toUtf8().constData(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

// Takes a component out of the store as if it had never been pulled.
void Forget(const std::string& id)
{
    for (const char* table : {"components", "family_types", "type_parameters"})
        Exec(std::string("DELETE FROM ") + table + " WHERE component_id = '" + id + "'");
}

std::string N(const std::wstring& text)
{
    return QString::fromStdWString(text).toStdString();
}

std::string Reasons(const ComponentPullReport& report)
{
    std::string out;
    for (const auto& entry : report.refused)
        out += N(entry.first) + ": " + N(entry.second) + "\n";
    return out + N(report.error);
}

// The cloud's true batched records of (id, version) items, changed by `tamper`, served once in their place.
void ServeTampered(const std::string& project, const std::vector<std::pair<std::string, int>>& items,
                   const std::function<void(Json::Value& data)>& tamper)
{
    Json::Value body(Json::objectValue);
    for (const auto& item : items)
    {
        Json::Value suite(Json::objectValue);
        suite["id"] = item.first;
        suite["version"] = item.second;
        body["suites"].append(suite);
    }
    auto client = CloudClient();
    const auto answer = client.Post(("/structural/project/" + project + "/suites/records").c_str(),
                                    Json::writeString(Json::StreamWriterBuilder(), body), "application/json");
    ASSERT_TRUE(answer && answer->status == 200);
    Json::Value root;
    std::istringstream in(answer->body);
    in >> root;
    ASSERT_TRUE(root["data"].isArray()) << answer->body;
    tamper(root["data"]);
    Fault fault;
    fault.pathRegex = "/suites/records$";
    fault.times = 1;
    fault.rawBody = Json::writeString(Json::StreamWriterBuilder(), root);
    Emu().AddFault(fault);
}

class PullHostile : public PullTest
{
protected:
    void SetUp() override
    {
        PullTest::SetUp();
        // One worker: one records batch, and the downloads in plan order (packages first, by id).
        qputenv("ORNIS_PULL_CONCURRENCY", "1");
    }

    void SeedTwo()
    {
        SeedProject(m_project, {{"501", "Alpha", "B01", "", {{1, "", "alpha v1", "10", {1707, 1708}}}},
                                {"502", "Beta", "B01", "", {{1, "", "beta v1", "20", {}}}}});
    }

    QString Home() const { return qEnvironmentVariable("ORNIS_HOME"); }
};

// A row whose file name climbs out of the 3D folder: whatever the cloud then does to its component, no file
// outside is removed or replaced; the component is refused with the reason, the others are taken.
TEST_F(PullHostile, ARowNamingAFileOutsideItsFolderIsRefusedAndNothingOutsideIsTouched)
{
    SeedTwo();
    ASSERT_GT(Pull(m_projectW), 0);
    const QString outside = Home() + QStringLiteral("/outside.kub");
    ASSERT_TRUE(ornistest::WriteFile(outside, "not the store's"));
    Exec("UPDATE components SET file_name = '../../outside.kub' WHERE component_id = '501'");

    struct Case
    {
        const char* name;
        std::function<void()> cloudChange;
    };
    const Case cases[] = {
        {"modified on the cloud", [&] { ASSERT_EQ(EditOnCloud(m_project, "501", 1, "Alpha2", "11"), 2); }},
        {"deleted on the cloud", [&] { DeleteOnCloud(m_project, "501", 2); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.cloudChange();
        ASSERT_EQ(EditOnCloud(m_project, "502", c.name[0] == 'm' ? 1 : 2, "Beta", "21"),
                  c.name[0] == 'm' ? 2 : 3);
        ComponentPullReport report;
        ASSERT_GT(Pull(m_projectW, nullptr, &report), 0) << Reasons(report);
        ASSERT_EQ(report.refused.count(L"501"), 1u) << Reasons(report);
        EXPECT_NE(
            report.refused.at(L"501").find(L"names the file \"../../outside.kub\", which leaves its folder"),
            std::wstring::npos)
            << Reasons(report);
        EXPECT_EQ(ornistest::ReadFile(outside), QByteArray("not the store's"));
        // The row stays as it was, its cloud change pending; the other component is taken.
        EXPECT_EQ(QueryRows("SELECT version, file_name FROM components WHERE component_id = '501'"),
                  "1|../../outside.kub|;");
        EXPECT_EQ(QueryRows("SELECT component_id FROM pending_cloud_changes"), "501|;");
        EXPECT_EQ(report.modified.count(L"502"), 1u);
        EXPECT_TRUE(report.heldBack.empty());
    }
}

// Bodies a cloud in trouble sends for a package: none is kept as a .kub; only its component is left out, and
// the next pull, the package sound again, takes it.
TEST_F(PullHostile, ADownloadThatIsNoPackageIsRefusedAndOnlyItsComponentLeftOut)
{
    const QString evilZip = ornistest::MakeTempFolder(QStringLiteral("evil")) + QStringLiteral("/evil.kub");
    std::wstring writeError;
    ASSERT_TRUE(brel::KubPackage::Write(evilZip.toStdWString(), brel::KubManifest(), {{L"x.png", "png"}},
                                        writeError));
    // The same archive with its image entry renamed to climb out of its folder (same length: "images/x.png").
    QByteArray climbing = ornistest::ReadFile(evilZip);
    ASSERT_EQ(climbing.count("images/x.png"), 2);
    climbing.replace("images/x.png", "../../../x.p");
    struct Case
    {
        const char* name;
        std::string body; // empty: an empty answer
        const wchar_t* reason;
    };
    const Case cases[] = {
        {"error envelope", R"({"code":"error","message":"storage offline","data":null})", L"damaged package"},
        {"web page", "<!DOCTYPE html><html><body>Bad gateway</body></html>", L"damaged package"},
        {"empty body", "", L"damaged package"},
        {"random bytes", std::string("\x13\x9f\x00\x41 random", 10), L"damaged package"},
        {"PK but no zip", std::string("PK\x03\x04 then nothing of a zip", 27), L"damaged package"},
        {"entry outside its folder", climbing.toStdString(), L"holds an entry outside its folder"},
    };
    SeedTwo();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Emu().ClearFaults();
        Fault fault;
        fault.pathRegex = "^/structural/file/";
        fault.times = 1;
        if (c.body.empty())
            fault.body = Fault::Body::Empty;
        else
            fault.rawBody = c.body;
        Emu().AddFault(fault);
        ComponentPullReport report;
        ASSERT_GT(Pull(m_projectW, nullptr, &report), 0) << Reasons(report);
        ASSERT_EQ(report.refused.count(L"501"), 1u) << Reasons(report);
        EXPECT_NE(report.refused.at(L"501").find(L"is no readable .kub package"), std::wstring::npos)
            << Reasons(report);
        EXPECT_NE(report.refused.at(L"501").find(c.reason), std::wstring::npos) << Reasons(report);
        EXPECT_EQ(ReadProductFile("3d/Pump/Alpha.kub"), QByteArray("(missing)"));
        EXPECT_EQ(QueryRows("SELECT component_id FROM components ORDER BY component_id"), "502|;");
        EXPECT_EQ(QueryRows("SELECT component_id FROM pending_cloud_changes"), "501|;");
        EXPECT_EQ(ReadProductFile("3d/Pump/Beta.kub"), Package("beta v1"));
        // Nothing of the refused package stays anywhere below the product root.
        EXPECT_EQ(DumpFiles().count(QStringLiteral("3d/Pump/Alpha.kub")), 0u);
        // Kept pending, it is tried again; the cloud sound again, it is taken.
        Emu().ClearFaults();
        ComponentPullReport next;
        ASSERT_GT(Pull(m_projectW, nullptr, &next), 0) << Reasons(next);
        EXPECT_TRUE(next.refused.empty()) << Reasons(next);
        EXPECT_EQ(next.added, (std::map<std::wstring, int>{{L"501", 1}}));
        EXPECT_EQ(ReadProductFile("3d/Pump/Alpha.kub"), Package("alpha v1"));
        EXPECT_EQ(QueryRows("SELECT component_id FROM pending_cloud_changes"), "");
        // Back to a store without 501 for the next case.
        Forget("501");
        QFile::remove(Home() + QStringLiteral("/3d/Pump/Alpha.kub"));
        Exec("INSERT INTO pending_cloud_changes (project_id, component_id, change_kind, version) VALUES ('" +
             m_project + "', '501', 1, 1)");
    }
}

// Records the client cannot take leave their component out with the reason; the rest is taken and the change
// is tried again.
TEST_F(PullHostile, ARecordTheClientCannotTakeLeavesOnlyItsComponentOut)
{
    struct Case
    {
        const char* name;
        std::function<void(Json::Value& item)> tamper;
        const wchar_t* reason;
    };
    const Case cases[] = {
        {"unknown category", [](Json::Value& item) { item["detail"]["categoryCode"] = "NO-SUCH"; },
         L"component 501 has the unknown category \"NO-SUCH\""},
        {"4,000-character name", [](Json::Value& item) { item["detail"]["name"] = std::string(4000, 'x'); },
         L"component 501 has a name of 4000 characters, more than 255"},
        {"NUL in the name", [](Json::Value& item) { item["detail"]["name"] = std::string("Alp\0ha", 6); },
         L"component 501 has a name with a control character: \"Alp\\u0000ha\""},
        {"no detail", [](Json::Value& item) { item["detail"] = Json::Value(); },
         L"the cloud's records of component 501 are malformed"},
        {"other version", [](Json::Value& item) { item["detail"]["version"] = 7; },
         L"the cloud did not answer version 1 of component 501"},
    };
    SeedTwo();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ServeTampered(m_project, {{"501", 1}, {"502", 1}}, [&](Json::Value& data) { c.tamper(data[0]); });
        ComponentPullReport report;
        ASSERT_GT(Pull(m_projectW, nullptr, &report), 0) << Reasons(report);
        ASSERT_EQ(report.refused.size(), 1u) << Reasons(report);
        EXPECT_EQ(report.refused.at(L"501"), c.reason);
        EXPECT_EQ(report.added, (std::map<std::wstring, int>{{L"502", 1}}));
        EXPECT_EQ(QueryRows("SELECT component_id FROM components ORDER BY component_id"), "502|;");
        EXPECT_EQ(QueryRows("SELECT component_id, change_kind, version FROM pending_cloud_changes"),
                  "501|1|1|;");
        EXPECT_EQ(StoredSequence(m_projectW), 2);

        ComponentPullReport next;
        ASSERT_GT(Pull(m_projectW, nullptr, &next), 0) << Reasons(next);
        EXPECT_TRUE(next.refused.empty()) << Reasons(next);
        EXPECT_EQ(next.added, (std::map<std::wstring, int>{{L"501", 1}}));
        EXPECT_EQ(QueryRows("SELECT name FROM components WHERE component_id = '501'"), "Alpha|;");
        Forget("501");
        Forget("502");
        Exec("INSERT INTO pending_cloud_changes (project_id, component_id, change_kind, version) VALUES ('" +
             m_project + "', '501', 1, 1), ('" + m_project + "', '502', 1, 1)");
    }
}

// Legends whose names or image paths the pull refuses are named in the report; the component is taken.
TEST_F(PullHostile, RefusedLegendsAreNamedInTheReport)
{
    SeedTwo();
    ServeTampered(m_project, {{"501", 1}, {"502", 1}},
                  [](Json::Value& data)
                  {
                      data[0]["placeholders"][0]["name"] = "../up";
                      data[0]["placeholders"][1]["thumbnail"] = "../../etc/x.png";
                  });
    ComponentPullReport report;
    ASSERT_GT(Pull(m_projectW, nullptr, &report), 0) << Reasons(report);
    EXPECT_TRUE(report.refused.empty()) << Reasons(report);
    EXPECT_EQ(report.added.size(), 2u);
    ASSERT_EQ(report.refusedLegends.size(), 2u);
    EXPECT_EQ(report.refusedLegends[0],
              L"legend 1707 \"../up\" of component 501: its name cannot name a file");
    EXPECT_EQ(report.refusedLegends[1], L"legend 1708 \"甲泵立面图例\" of component 501: its image path "
                                        L"\"../../etc/x.png\" leaves the static folder");
}
} // namespace
