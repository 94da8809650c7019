#pragma once

#include <QString>

#include <optional>

namespace ornisdax::cli
{
class CommandLine;

// The configuration file: $XDG_CONFIG_HOME/ornis-components/config (~/.config when XDG_CONFIG_HOME is unset).
QString ConfigurationPath();

// Reads the configuration file (INI) into the settings the environment leaves unset: "endpoint"
// (ORNIS_STRUCTURE_ENDPOINT), "static_endpoint" (ORNIS_STATIC_ENDPOINT), "token_file" (ORNIS_TOKEN),
// "user_id" (ORNIS_USER_ID), "concurrency" (ORNIS_PULL_CONCURRENCY, ORNIS_UPLOAD_CONCURRENCY) and "project".
// The environment overrides the file; a command's options override both. Returns the reason when the file
// is there but cannot be used.
std::optional<QString> ApplyConfiguration();

// The name a person finds a setting under: "endpoint (in CONFIG)" for a variable the file set, else the
// variable's own name.
QString SettingName(const char* variable);

// The project of the configuration file; empty when it names none.
QString ConfiguredProject();

// --token-file FILE of the cloud commands: its token replaces ORNIS_TOKEN for this run. Returns the
// failure's exit status.
void AddTokenFileOption(CommandLine& line);
std::optional<int> ApplyTokenFileOption(const CommandLine& line);

// Where the token of this run came from, as a person would check it: "ORNIS_TOKEN", "the token file F
// (--token-file)", "the token file F (token_file in CONFIG)".
QString TokenSource();
} // namespace ornisdax::cli
