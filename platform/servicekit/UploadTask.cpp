#include "platform/servicekit/UploadTask.h"

namespace ornisdax
{
UploadTaskManager* UploadTaskManager::s_pInstance = nullptr;

UploadTask::UploadTask(const std::wstring& projectId, const std::wstring& uploadText,
                       const std::wstring& packagePath, QObject* parent)
    : QObject(parent), m_projectId(projectId), m_uploadText(uploadText), m_packagePath(packagePath)
{
}

UploadTask::~UploadTask() = default;

UploadTaskManager* UploadTaskManager::Get()
{
    if (!s_pInstance)
        s_pInstance = new UploadTaskManager();
    return s_pInstance;
}

int UploadTaskManager::GetConcurrency() const
{
    return 4;
}

void UploadTaskManager::AddTasks(const std::vector<std::shared_ptr<UploadTask>>& tasks)
{
    // Not built yet: every task ends with an error.
    for (const auto& task : tasks)
    {
        if (task)
            task->m_error = L"uploads are not available";
    }
}
} // namespace ornisdax
