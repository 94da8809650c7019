#pragma once

#include <string>

// Where the product keeps its files. Everything lives under the product root
// (ORNIS_HOME, default $XDG_DATA_HOME/ornis-components), read at every call so
// that a process can be pointed at another root before it touches any file.
class OrnisFilePathSettings
{
public:
    // Product root folder (created on demand).
    static std::wstring GetProductHomeFolderPath();
    // The local component database file.
    static std::wstring GetCurrentProductDBFilePath();
    // Root folder of component package files (.kub).
    static std::wstring GetCurrentProduct3DFolderPath();
    // Root folder of legend images (.png).
    static std::wstring GetCurrentProduct2DFolderPath();
    // The project's temporary component database and component folder used while synchronising.
    static std::wstring GetTemporaryProjectDBFilePath();
    static std::wstring GetTemporaryProjectProduct3DFolderPath();
    // The log file shared by the product's loggers (ORNIS_LOG_FILE overrides).
    static std::wstring GetLogFilePath();
    // The file the document is kept in between runs of the command-line front end.
    static std::wstring GetDocumentFilePath();
};
