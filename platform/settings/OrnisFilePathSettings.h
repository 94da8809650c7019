#pragma once

#include "OrnisComponentServiceExport.h"

#include <string>

// Where the product keeps its files. Everything lives under the product root
// (ORNIS_HOME, default $XDG_DATA_HOME/ornis-components), read at every call so
// that a process can be pointed at another root before it touches any file.
class ORNIS_EXPORT OrnisFilePathSettings
{
public:
    // Product root folder (created on demand).
    static std::wstring GetProductHomeFolderPath();
    // The product root of the command line's embedded sample cloud when ORNIS_HOME is not set
    // ($XDG_DATA_HOME/ornis-components-sample), so that the sample never shares a store with a real cloud.
    // Not created here.
    static std::wstring GetSampleProductHomeFolderPath();
    // The local component database file.
    static std::wstring GetCurrentProductDBFilePath();
    // Root folder of component package files (.kub).
    static std::wstring GetCurrentProduct3DFolderPath();
    // Root folder of legend images (.png).
    static std::wstring GetCurrentProduct2DFolderPath();
    // The project's local component database: the one store of the product root, in which every project
    // keeps its rows (the same file as GetCurrentProductDBFilePath).
    static std::wstring GetTemporaryProjectDBFilePath(const std::wstring& projectId);
    // The project's temporary component folder used while synchronising (<root>/temp/projects/<id>/3d).
    // Empty when the project id is not a plain folder name.
    static std::wstring GetTemporaryProjectProduct3DFolderPath(const std::wstring& projectId);
    // Where the pull of a project stages its downloads and keeps the backups and journal of the files it
    // moves into place (<root>/temp/pull/<hex of the id's UTF-8>, so every id names one folder). Not
    // created here.
    static std::wstring GetProjectPullStagingFolderPath(const std::wstring& projectId);
    // The log file shared by the product's loggers (ORNIS_LOG_FILE overrides).
    static std::wstring GetLogFilePath();
    // The file the document is kept in between runs of the command-line front end.
    static std::wstring GetDocumentFilePath();
};
