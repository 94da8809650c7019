/*
 * Uploads component packages to the cloud and blocks the caller until each has ended. AddTasks
 * builds a runner on its stack, which fills a bounded number of slots and then waits in a local
 * event loop; each finished reply stores its task's result and starts the next upload. A task ends
 * with either the answer's data in m_body or a message in m_error, so failures reach the caller
 * through the tasks and not as exceptions. The slots are touched on the calling thread alone and
 * need no lock.
 */
#include "platform/servicekit/UploadTask.h"

#include "platform/datamgmt/ComponentCommonUtils.h"
#include "platform/datamgmt/ComponentFileUtils.h"
#include "platform/datamgmt/CrashPoint.h"
#include "platform/quil/QuilProgressBar.h"
#include "platform/servicekit/DaxLogger.h"
#include "platform/servicekit/EnvService.h"
#include "platform/servicekit/ProxySettings.h"
#include "platform/servicekit/UrlEncoder.h"
#include "platform/servicekit/UserService.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QtGlobal>

#include <json/json.h>

#include <algorithm>
#include <memory>
#include <new>

namespace ornisdax
{
namespace
{
constexpr int kDefaultConcurrency = 4;
constexpr int kMaxConcurrency = 16;

// The envelope's "data" object written compactly, with 64-bit integers exact; empty when the answer is no
// successful envelope with an object as data.
std::string EnvelopeData(const QByteArray& body, QString& error)
{
    Json::CharReaderBuilder reader;
    Json::Value root;
    std::string errors;
    std::unique_ptr<Json::CharReader> parser(reader.newCharReader());
    // The object check comes before the member lookups below, since looking up a name in a JSON
    // array throws.
    if (!parser->parse(body.constData(), body.constData() + body.size(), &root, &errors) || !root.isObject())
    {
        error = QStringLiteral("the answer is not JSON");
        return std::string();
    }
    const Json::Value& code = root["code"];
    if (!code.isString() || code.asString() != "success")
    {
        error = QStringLiteral("the cloud refused the upload: ") +
                QString::fromStdString(code.isString() ? code.asString() : std::string("no code"));
        return std::string();
    }
    const Json::Value& data = root["data"];
    if (!data.isObject())
    {
        error = QStringLiteral("the answer holds no upload record");
        return std::string();
    }
    // Without indentation the record is one line: {"code":"success","data":{"id":7}} gives
    // {"id":7}. Even an empty object is written as "{}", so an empty return can only mean failure.
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, data);
}

} // namespace

// Runs one call's tasks on the caller's thread: a bounded number of uploads in flight, the next started
// when one ends, a local event loop until all have ended.
class UploadTaskRunner
{
public:
    // Takes sizes, token, base address and timeout once, so all uploads of one call share them.
    // Null tasks get no slot and do not count in the progress.
    UploadTaskRunner(const std::vector<std::shared_ptr<UploadTask>>& tasks, int concurrency)
        : m_concurrency(concurrency), m_pProgress(quil::QuilProgressBar::Resolve(nullptr))
    {
        for (const auto& task : tasks)
        {
            if (!task)
                continue;
            Slot slot;
            slot.task = task;
            slot.total = QFileInfo(ComponentFileUtils::ToFileSystemPath(task->GetPackagePath())).size();
            // The byte total is summed before the first upload, so the progress has its full scale
            // from the start.
            m_bytesTotal += std::max<qint64>(0, slot.total);
            m_slots.push_back(std::move(slot));
        }
        const std::wstring token = UserService::Get() ? UserService::Get()->GetToken() : std::wstring();
        m_token = QString::fromStdWString(token).toUtf8();
        m_base = QString::fromStdWString(EnvService::GetVoskStructureEndPoint());
        m_timeoutMs = ComponentCommonUtils::HttpTimeoutMilliseconds();
    }

    // Starts the first uploads and waits for the rest. The slot vector must not grow from here on,
    // because the handlers refer to slots by index and hold references into it.
    void Run()
    {
        if (m_slots.empty())
            return;
        m_pManager = std::make_unique<QNetworkAccessManager>();
        m_pManager->setProxyFactory(ProxySettings::NewQtFactory());
        Report();
        // A task that fails before its request is issued does not raise m_running, so the loop
        // moves on to the next one: with a concurrency of 4 and two unreadable packages in front,
        // tasks three to six are started.
        while (m_running < m_concurrency && m_next < m_slots.size())
            StartNext();
        // If all tasks failed at once, quit was already called and had no effect on a loop not yet
        // running; entering it now would wait for ever. While the loop runs, other events of this
        // thread are handled too.
        if (m_ended < m_slots.size())
            m_loop.exec();
        Report();
    }

    // What a task that could not be carried out leaves behind.
    static void Fail(UploadTask& task, const QString& reason, std::wstring& error, std::string& body)
    {
        body.clear();
        error = reason.toStdWString();
        IDaxLogger::Get()->Error({DaxLogObject("upload of component package failed: "),
                                  DaxLogObject(task.GetPackagePath()), DaxLogObject(": "),
                                  DaxLogObject(reason)});
    }

private:
    // One task's upload. pReply is set only while its request is in flight, which is how the
    // handlers tell a live upload from an ended one.
    struct Slot
    {
        std::shared_ptr<UploadTask> task;
        qint64 total = 0;
        qint64 sent = 0;
        QFile* pFile = nullptr;
        QNetworkReply* pReply = nullptr;
    };

    QString UploadUrl(const UploadTask& task) const
    {
        QString label = QString::fromStdWString(task.GetUploadText());
        // Without an upload text the package's file name serves as the label in the address.
        if (label.isEmpty())
            label = QFileInfo(ComponentFileUtils::ToFileSystemPath(task.GetPackagePath())).fileName();
        const QString charset = QStringLiteral("utf-8");
        QString url = m_base + QStringLiteral("/structural/project/") +
                      UrlEncoder::Encode(QString::fromStdWString(task.GetProjectId()), charset) +
                      QStringLiteral("/suite/file/upload?fileName=") + UrlEncoder::Encode(label, charset);
        // The authoring application travels with the package so the cloud can tell how to read it.
        if (!task.GetKubProjectAppName().empty())
            url += QStringLiteral("&appName=") +
                   UrlEncoder::Encode(QString::fromStdWString(task.GetKubProjectAppName()), charset);
        if (!task.GetKubProjectAppVersion().empty())
            url += QStringLiteral("&appVersion=") +
                   UrlEncoder::Encode(QString::fromStdWString(task.GetKubProjectAppVersion()), charset);
        return url;
    }

    // Takes the next slot and either issues its request or ends it with a reason. The index is
    // advanced first, so a task is never started twice, whichever way this returns.
    void StartNext()
    {
        const std::size_t index = m_next++;
        Slot& slot = m_slots[index];
        UploadTask& task = *slot.task;
        // Clears what an earlier run may have left, so that the task shows this run's outcome
        // alone.
        task.m_body.clear();
        task.m_error.clear();
        if (task.GetProjectId().empty())
            return End(index, QStringLiteral("no project id"));
        const QString url = UploadUrl(task);
        const QUrl target = QUrl::fromEncoded(url.toUtf8(), QUrl::StrictMode);
        // A relative address would come from a base without a scheme; it is refused here with the
        // address in the message, before the file is opened.
        if (m_base.isEmpty() || !target.isValid() || target.isRelative())
            return End(index, QStringLiteral("no valid upload address: ") + url);
        auto* pFile = new (std::nothrow) QFile(ComponentFileUtils::ToFileSystemPath(task.GetPackagePath()));
        if (!pFile || !pFile->open(QIODevice::ReadOnly))
        {
            const QString reason = pFile ? pFile->errorString() : QStringLiteral("out of memory");
            delete pFile;
            return End(index, QStringLiteral("cannot read the package: ") + reason);
        }
        slot.pFile = pFile;
        // The size is taken again from the open file, since it becomes the Content-Length and the
        // package may have changed since the runner was built.
        slot.total = pFile->size();

        IDaxLogger::Get()->Info(
            {DaxLogObject("request for uploading component package. request url:"), DaxLogObject(url)});
        QNetworkRequest request(target);
        // Inactivity bound: a transfer that moves no byte for this long is given up, however large the file.
        request.setTransferTimeout(m_timeoutMs);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
        request.setHeader(QNetworkRequest::ContentLengthHeader, slot.total);
        if (!m_token.isEmpty())
            request.setRawHeader("Authorization", m_token);
        // The file is read in chunks as the request goes out; it is never held in memory whole.
        QNetworkReply* pReply = m_pManager->post(request, pFile);
        if (!pReply)
            return End(index, QStringLiteral("the request could not be issued"));
        slot.pReply = pReply;
        ++m_running;
        // The reply is also the context object, so both connections end with it. The index is
        // captured and not the slot.
        QObject::connect(pReply, &QNetworkReply::uploadProgress, pReply,
                         [this, index](qint64 sent, qint64)
                         {
                             // Qt reports (0, 0) once the request is out; what was sent stays sent.
                             Slot& current = m_slots[index];
                             // Only growing values count, so the progress never runs backwards.
                             if (!current.pReply || sent <= current.sent)
                                 return;
                             current.sent = sent;
                             Report();
                         });
        QObject::connect(pReply, &QNetworkReply::finished, pReply, [this, index]() { Finished(index); });
    }

    // Ends one upload, releases its reply and file, then fills the free place.
    void Finished(std::size_t index)
    {
        Slot& slot = m_slots[index];
        QNetworkReply* pReply = slot.pReply;
        if (!pReply)
            return;
        // Cleared first, so a repeated finished signal returns above and a late progress signal is
        // ignored; the count drops exactly once per request.
        slot.pReply = nullptr;
        --m_running;
        const QByteArray answer = pReply->isOpen() ? pReply->readAll() : QByteArray();
        const int status = pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QString reason;
        std::string data;
        // A transport error takes precedence over the status, and the body is parsed only for a
        // 2xx answer. A 2xx answer can still fail in EnvelopeData, which then fills `reason`.
        if (pReply->error() != QNetworkReply::NoError)
            reason = pReply->errorString();
        else if (status < 200 || status >= 300)
            reason = QStringLiteral("HTTP status %1").arg(status);
        else
            data = EnvelopeData(answer, reason);
        // Deleted later, because this runs inside a signal of that same reply. The file can go
        // now: the finished request no longer reads it.
        pReply->deleteLater();
        delete slot.pFile;
        slot.pFile = nullptr;
        IDaxLogger::Get()->Info({DaxLogObject("response of uploading component package: "),
                                 DaxLogObject(QString::fromUtf8(answer))});
        if (data.empty())
        {
            End(index, reason);
        }
        else
        {
            slot.task->m_body = data;
            // Counts the whole file as sent, even if the last progress signal fell short of its
            // size.
            slot.sent = slot.total;
            End(index, QString());
            ornis::CrashPoint::Step("upload");
        }
        // A loop and not a single start: a task that fails at once leaves the place free for the
        // one after it.
        while (m_running < m_concurrency && m_next < m_slots.size())
            StartNext();
    }

    // Each slot passes here once, either from StartNext when no request went out or from Finished.
    // An empty reason means success; the last slot to end releases the loop in Run.
    void End(std::size_t index, const QString& reason)
    {
        Slot& slot = m_slots[index];
        if (!reason.isEmpty())
            Fail(*slot.task, reason, slot.task->m_error, slot.task->m_body);
        ++m_ended;
        Report();
        if (m_ended >= m_slots.size())
            m_loop.quit();
    }

    void Report()
    {
        if (!m_pProgress)
            return;
        quil::QuilProgress progress;
        progress.itemsDone = static_cast<int64_t>(m_ended);
        progress.itemsTotal = static_cast<int64_t>(m_slots.size());
        progress.bytesTotal = m_bytesTotal;
        // Each slot adds at most its own size: of a 100-byte package with 40 bytes sent, 40 count.
        // A failed upload keeps what it had sent, so the bytes may end below the total while the
        // items reach theirs.
        for (const auto& slot : m_slots)
            progress.bytesDone += std::min(slot.sent, std::max<qint64>(0, slot.total));
        progress.text = L"uploading component packages";
        m_pProgress->Update(progress);
    }

    std::vector<Slot> m_slots;
    int m_concurrency;
    quil::QuilProgressBar* m_pProgress;
    std::size_t m_next = 0;
    std::size_t m_ended = 0;
    int m_running = 0;
    qint64 m_bytesTotal = 0;
    QByteArray m_token;
    QString m_base;
    int m_timeoutMs = 0;
    std::unique_ptr<QNetworkAccessManager> m_pManager;
    QEventLoop m_loop;
};

UploadTaskManager* UploadTaskManager::s_pInstance = nullptr;

UploadTask::UploadTask(const std::wstring& projectId, const std::wstring& uploadText,
                       const std::wstring& packagePath, QObject* parent)
    : QObject(parent), m_projectId(projectId), m_uploadText(uploadText), m_packagePath(packagePath)
{
}

UploadTask::~UploadTask() = default;

// Creates the manager on the first call and returns the same one from then on.
UploadTaskManager* UploadTaskManager::Get()
{
    if (!s_pInstance)
        s_pInstance = new UploadTaskManager();
    return s_pInstance;
}

// Read on each call, so a change applies to the next AddTasks. Unset, "abc" or 0 gives 4, 2 gives
// 2, and 40 gives 16.
int UploadTaskManager::GetConcurrency() const
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("ORNIS_UPLOAD_CONCURRENCY", &ok);
    if (!ok || value < 1)
        return kDefaultConcurrency;
    return std::min(value, kMaxConcurrency);
}

// Returns when the tasks have ended; the caller then reads each task's outcome. The tasks must be
// used by no other thread meanwhile, since their results are written without a lock.
void UploadTaskManager::AddTasks(const std::vector<std::shared_ptr<UploadTask>>& tasks)
{
    try
    {
        UploadTaskRunner run(tasks, GetConcurrency());
        run.Run();
    }
    catch (...)
    {
        // Nothing leaves the upload service: a task that did not end is an error.
        for (const auto& task : tasks)
        {
            // Tasks that already hold a body or an error ended before the exception and keep their
            // outcome; one with neither is marked failed.
            if (task && task->m_body.empty() && task->m_error.empty())
                UploadTaskRunner::Fail(*task, QStringLiteral("the upload was interrupted"), task->m_error,
                                       task->m_body);
        }
    }
}
} // namespace ornisdax
