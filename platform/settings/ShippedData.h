#pragma once

#include <string>

// The folder of the data shipped with the library (the category catalogue, the sample project):
// ORNIS_DATA_DIR when it is set; otherwise share/ornis-components of the installation this library (or the
// program it is linked into) belongs to, when that folder holds `marker`; otherwise the data folder of the
// source tree it was built from, so that a build runs without being installed.
std::wstring ShippedDataFolderPath(const std::wstring& marker);
