#pragma once

#include "cli/CommandLine.h"

#include <QString>

#include <optional>
#include <string>

namespace ornisdax::cli
{
// Loads the category catalogue shipped with the data, once per process.
bool EnsureCategoryCatalogue(QString& error);
// Fails with "no category CODE in the category catalogue (did you mean ...?)" for a code the catalogue does
// not know; nothing otherwise.
std::optional<int> CheckCategoryCode(const QString& code);
// Fails with the system's reason when the product root, the local component database or its folder cannot be
// written: a command that changes them would otherwise fail half-way with no reason of its own.
std::optional<int> CheckStoreWritable();
// Makes the category catalogue and, in the embedded default, the sample workspace available.
bool EnsureLocalWorkspace(QString& error);
// The project a command works on: `given` (--project), else the configured project, else the local store's
// only project, else the sample project on the embedded cloud. Fails with what to do when none of them
// decides (several projects in the store, none anywhere).
std::optional<int> ResolveProject(const QString& given, std::wstring& projectId);
// The debug warnings an operation left, joined, for a failure's reason; the record is cleared.
QString TakeWarnings();
// Fails with `reason` followed by the warnings the operation left.
int FailWithWarnings(const QString& reason);

// A command over the local store: its command line with --json and --project, and the project it works on.
struct LocalCommand
{
    CommandLine line;
    bool json = false;
    std::wstring projectId;
    QStringList positional;
};

// After parsing: makes the local workspace (and, with `needsCloud`, the cloud) available and resolves
// --project (ResolveProject). The workspace comes first: it tells the embedded default by
// the endpoint that EnsureCloud then sets. Returns the exit status when the command ends here.
std::optional<int> PrepareLocalCommand(bool needsCloud, LocalCommand& command);

// Declares the positionals, the command's options, then --json and --project; parses, checks the argument
// count and prepares the command.
std::optional<int> ParseLocalCommand(const QStringList& args, const QString& description,
                                     const std::vector<PositionalArgument>& positionals, Arity arity,
                                     const QList<QCommandLineOption>& options, bool needsCloud,
                                     LocalCommand& out);
} // namespace ornisdax::cli
