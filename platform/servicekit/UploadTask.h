#pragma once

#include "OrnisComponentServiceExport.h"

#include <QObject>

#include <memory>
#include <string>
#include <vector>

namespace ornisdax
{
class UploadTaskRunner;

// Uploads one component package to the project's upload route and keeps the cloud's answer.
class ORNIS_EXPORT UploadTask : public QObject
{
    Q_OBJECT

public:
    // `uploadText` is passed on from the package record unchanged; `packagePath` is the file to send.
    UploadTask(const std::wstring& projectId, const std::wstring& uploadText, const std::wstring& packagePath,
               QObject* parent = nullptr);
    ~UploadTask() override;

    void SetOldId(std::wstring oldId) { m_oldId = std::move(oldId); }
    void SetKubProjectAppName(std::wstring name) { m_appName = std::move(name); }
    void SetKubProjectAppVersion(std::wstring version) { m_appVersion = std::move(version); }

    std::wstring GetOldId() const { return m_oldId; }
    std::wstring GetKubProjectAppName() const { return m_appName; }
    std::wstring GetKubProjectAppVersion() const { return m_appVersion; }
    std::wstring GetProjectId() const { return m_projectId; }
    std::wstring GetUploadText() const { return m_uploadText; }
    std::wstring GetPackagePath() const { return m_packagePath; }

    // The cloud's answer to the upload: the record of the stored package (the envelope's "data" as JSON
    // text); empty when the upload failed.
    std::string GetBodyDataString() const { return m_body; }
    // Why the upload failed; empty on success.
    std::wstring GetErrorMessage() const { return m_error; }

private:
    friend class UploadTaskManager;
    friend class UploadTaskRunner;

    std::wstring m_projectId;
    std::wstring m_uploadText;
    std::wstring m_packagePath;
    std::wstring m_oldId;
    std::wstring m_appName;
    std::wstring m_appVersion;
    std::string m_body;
    std::wstring m_error;
};

// Runs upload tasks, a bounded number at a time.
class ORNIS_EXPORT UploadTaskManager
{
public:
    static UploadTaskManager* Get();

    // Runs every task and returns when all have ended, each with its answer or its error. Runs a local event
    // loop on the calling thread meanwhile and reports bytes through the application's progress bar.
    // A task's answer is the "data" object of the cloud's envelope (written compactly, integers exact).
    void AddTasks(const std::vector<std::shared_ptr<UploadTask>>& tasks);

    // How many uploads run at once (ORNIS_UPLOAD_CONCURRENCY, default 4).
    int GetConcurrency() const;

private:
    UploadTaskManager() = default;
    static UploadTaskManager* s_pInstance;
};
} // namespace ornisdax
