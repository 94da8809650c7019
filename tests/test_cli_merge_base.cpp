// One client alone against the cloud, through ornis-components on the embedded default: its own sent edits
// never come back as somebody else's changes, `replace-local` really replaces, and an edit of a version
// older than the store's is refused.
#include "support/CliTestSupport.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace
{
using ornistest::CliRun;

// Follows component 1001 through edits, synchronisation and deletion to check which version the
// store believes it shares with the cloud. Each test starts with a sync so that both sides agree,
// then makes edits that state the version they were made from. An edit from the held version is
// saved and the next sync sends it, which raises the version by one; an edit from an older version
// is refused. Edits that are given up or overridden are looked for among the conflict copies.
class MergeBaseCli : public ornistest::CliHomeTest
{
protected:
    MergeBaseCli() : CliHomeTest(QStringLiteral("merge-base-cli-home")) {}

    // An edit of the sample pump made from `version`, named `name`.
    QString PumpEdit(int version, const QString& name, const QString& flow = QStringLiteral("42")) const
    {
        // `%1` is filled first, then the name and the flow together in one pass, so a `%3` inside
        // a name would not be replaced in turn. The name enters the JSON without escaping, so it
        // must hold no quote or backslash.
        const QString text = QStringLiteral(R"({
  "id": "1001", "version": %1, "name": "%2", "categoryCode": "B01",
  "parameterDefinitions": [ {"code": "flow", "name": "流量", "unit": "m³/h", "unitCode": "M3_PER_H"} ],
  "familyTypes": [ {"name": "DN100", "parameters": [ {"name": "流量", "value": "%3"} ]} ],
  "placeholderIds": {}
})")
                                 .arg(version)
                                 .arg(name, flow);
        // The name is also part of the file name, so edits with different names get separate
        // files, for example `edit-Pump-1.json`, while the same name overwrites its file.
        return WriteHomeFile(QStringLiteral("edit-%1.json").arg(name), text.toUtf8());
    }
    // An answer that is no JSON object gives an empty one, which reads as version 0 and an empty
    // name and so fails the comparisons with real values.
    QJsonObject Local(const QString& id) const { return Json({QStringLiteral("local-show"), id}).object(); }
    int ConflictCopies() const { return Json({QStringLiteral("conflicts")}).array().size(); }
};

TEST_F(MergeBaseCli, EditSyncEditSyncSendsBothEditsAndMakesNoConflictCopy)
{
    ASSERT_EQ(Run({QStringLiteral("sync")}).exitCode, 0);

    const CliRun first = Run({QStringLiteral("local-edit"), QStringLiteral("--remove-missing"),
                              PumpEdit(2, QStringLiteral("Pump-1"))});
    ASSERT_EQ(first.exitCode, 0) << first;
    const CliRun sent = Run({QStringLiteral("sync")});
    ASSERT_EQ(sent.exitCode, 0) << sent;
    EXPECT_TRUE(sent.out.contains(QStringLiteral("上传修改成功1个构件"))) << sent;
    // The row is the cloud's version 3 now, not a local edit of version 2.
    EXPECT_EQ(Local(QStringLiteral("1001")).value(QStringLiteral("version")).toInt(), 3);
    EXPECT_EQ(Local(QStringLiteral("1001")).value(QStringLiteral("name")).toString(),
              QStringLiteral("Pump-1"));

    // The version stated has to follow the send: the first edit was made from 2 and became 3 in
    // the cloud, so this one is made from 3 and becomes 4. Stating 2 again would be refused as
    // stale.
    const CliRun second = Run({QStringLiteral("local-edit"), QStringLiteral("--remove-missing"),
                               PumpEdit(3, QStringLiteral("Pump-2"))});
    ASSERT_EQ(second.exitCode, 0) << second;
    const CliRun sentAgain = Run({QStringLiteral("sync")});
    ASSERT_EQ(sentAgain.exitCode, 0) << sentAgain;
    EXPECT_TRUE(sentAgain.out.contains(QStringLiteral("上传修改成功1个构件"))) << sentAgain;
    // By now the cloud's changes include the client's own version 3. Taken for somebody else's
    // change, it would collide with the pending second edit and produce a conflict copy.
    EXPECT_FALSE(sentAgain.out.contains(QStringLiteral("冲突副本"))) << sentAgain;
    EXPECT_EQ(ConflictCopies(), 0);

    // Asks the cloud for version 4 itself, so the check does not rest on what the local store says
    // was sent.
    const QJsonObject cloud = Json({QStringLiteral("component"), QStringLiteral("demo-project"),
                                    QStringLiteral("1001"), QStringLiteral("--version"), QStringLiteral("4")})
                                  .object();
    EXPECT_EQ(cloud.value(QStringLiteral("name")).toString(), QStringLiteral("Pump-2"));
    EXPECT_EQ(Local(QStringLiteral("1001")).value(QStringLiteral("version")).toInt(), 4);

    // The cloud's entries for both sends are the client's own: nothing is left to do.
    const CliRun idle = Run({QStringLiteral("sync"), QStringLiteral("--json")});
    ASSERT_EQ(idle.exitCode, 0) << idle;
    const QJsonObject summary = QJsonDocument::fromJson(idle.out.toUtf8()).object();
    // An idle sync must recognise its own versions 3 and 4, neither downloading them again nor
    // setting anything aside.
    EXPECT_EQ(summary.value(QStringLiteral("path")).toString(), QStringLiteral("no-change")) << idle;
    EXPECT_TRUE(summary.value(QStringLiteral("downloaded")).toArray().isEmpty()) << idle;
    EXPECT_TRUE(summary.value(QStringLiteral("conflicts")).toArray().isEmpty()) << idle;
}

TEST_F(MergeBaseCli, ReplaceLocalAtTheHeldVersionRestoresTheCloudsContentAndKeepsTheEdit)
{
    ASSERT_EQ(Run({QStringLiteral("sync")}).exitCode, 0);
    ASSERT_EQ(Run({QStringLiteral("local-edit"), QStringLiteral("--remove-missing"),
                   PumpEdit(2, QStringLiteral("Pump-edited"))})
                  .exitCode,
              0);

    // Version 2 is the version the store already holds, beneath the unsent edit. A shortcut that
    // skipped equal versions would leave the edited content in place.
    const CliRun replaced = Run({QStringLiteral("replace-local"), QStringLiteral("1001"),
                                 QStringLiteral("--version"), QStringLiteral("2")});
    ASSERT_EQ(replaced.exitCode, 0) << replaced;
    const QJsonObject local = Local(QStringLiteral("1001"));
    EXPECT_EQ(local.value(QStringLiteral("name")).toString(), QStringLiteral("Pump"));
    EXPECT_EQ(local.value(QStringLiteral("version")).toInt(), 2);
    // The given-up edit is a conflict copy, restorable.
    const QJsonArray copies = Json({QStringLiteral("conflicts")}).array();
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(copies[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Pump-edited"));
    // Nothing is left to send.
    const CliRun idle = Run({QStringLiteral("sync")});
    ASSERT_EQ(idle.exitCode, 0) << idle;
    // If the row were still marked as modified after the replacement, this sync would upload it
    // and report a successful send.
    EXPECT_FALSE(idle.out.contains(QStringLiteral("上传修改成功"))) << idle;
}

TEST_F(MergeBaseCli, AnEditOfAnOlderVersionThanTheStoresIsRefusedWithItsReason)
{
    ASSERT_EQ(Run({QStringLiteral("sync")}).exitCode, 0);
    ASSERT_EQ(Run({QStringLiteral("local-edit"), QStringLiteral("--remove-missing"),
                   PumpEdit(2, QStringLiteral("Pump-1"))})
                  .exitCode,
              0);
    // This sync sends the edit, which moves the store to version 3 and makes version 2 an outdated
    // base for the next one.
    ASSERT_EQ(Run({QStringLiteral("sync")}).exitCode, 0);

    // Made from version 2 while the store agreed with the cloud's version 3.
    const CliRun stale = Run({QStringLiteral("local-edit"), QStringLiteral("--remove-missing"),
                              PumpEdit(2, QStringLiteral("Pump-stale"))});
    // The exact code matters here: 1 is a refusal, while 3 is used below for a sync that finished
    // but set an edit aside.
    EXPECT_EQ(stale.exitCode, 1) << stale;
    EXPECT_TRUE(stale.err.contains(QStringLiteral(
        "component 1001 is at version 3; the edit was made from version 2: synchronise, then edit again")))
        << stale;
    // The refused edit must not have overwritten the content that was agreed with the cloud.
    EXPECT_EQ(Local(QStringLiteral("1001")).value(QStringLiteral("name")).toString(),
              QStringLiteral("Pump-1"));
}
TEST_F(MergeBaseCli, ARestoredCopyOfAnEditTheCloudDeletedFollowsItsAdditionToTheCloudsId)
{
    ASSERT_EQ(Run({QStringLiteral("sync")}).exitCode, 0);
    ASSERT_EQ(Run({QStringLiteral("local-edit"), QStringLiteral("--remove-missing"),
                   PumpEdit(2, QStringLiteral("Pump-kept"))})
                  .exitCode,
              0);
    // Deletes the component in the cloud while the local edit is still unsent. The cloud knows
    // nothing of that edit, so version 2 is still the one to name.
    ASSERT_EQ(Run({QStringLiteral("delete"), QStringLiteral("demo-project"), QStringLiteral("1001"),
                   QStringLiteral("--version"), QStringLiteral("2"), QStringLiteral("--yes")})
                  .exitCode,
              0);
    // Done, with the edit set aside: exit 3.
    const CliRun overridden = Run({QStringLiteral("sync")});
    ASSERT_EQ(overridden.exitCode, 3) << overridden;
    const QJsonArray copies = Json({QStringLiteral("conflicts")}).array();
    ASSERT_EQ(copies.size(), 1);
    const QString copyId = copies[0].toObject().value(QStringLiteral("copyId")).toString();

    ASSERT_EQ(Run({QStringLiteral("conflicts"), QStringLiteral("restore"), copyId}).exitCode, 0);
    // Until the cloud has registered it, the restored component lives under a provisional id made
    // of `restored-` and the copy's id.
    EXPECT_EQ(Json({QStringLiteral("conflicts")}).array()[0].toObject().value(QStringLiteral("restoredAs")),
              QStringLiteral("restored-") + copyId);
    // The original is gone from the cloud, so the restored component is sent as a new one and not
    // as a change to 1001.
    const CliRun sent = Run({QStringLiteral("sync")});
    ASSERT_EQ(sent.exitCode, 0) << sent;
    EXPECT_TRUE(sent.out.contains(QStringLiteral("已成功上传1个新构件：Pump-kept"))) << sent;

    // The copy names the component the cloud registered, which the store holds.
    const QString restoredAs = Json({QStringLiteral("conflicts")})
                                   .array()[0]
                                   .toObject()
                                   .value(QStringLiteral("restoredAs"))
                                   .toString();
    // The provisional id must have been replaced by the cloud's in the copy's record as well as in
    // the store. The lookup below uses the recorded id, so it finds `Pump-kept` only if both moved
    // together.
    EXPECT_FALSE(restoredAs.startsWith(QStringLiteral("restored-"))) << restoredAs.toStdString();
    EXPECT_EQ(Local(restoredAs).value(QStringLiteral("name")).toString(), QStringLiteral("Pump-kept"));
}
} // namespace
