/*
 * Brings settings from the configuration file and --token-file into the process environment.
 * ApplyConfiguration fills only the variables still unset, while ApplyTokenFileOption overwrites
 * ORNIS_TOKEN and so has to run after it to prevail. The file-level variables remember the project
 * and where the values came from, which SettingName and TokenSource give back for messages.
 */
#include "cli/Configuration.h"

#include "cli/CliSupport.h"
#include "cli/CommandLine.h"

#include "platform/modelling/LogManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QtGlobal>

#include <map>

namespace ornisdax::cli
{
namespace
{
QString s_configuredProject;
// The starting value also stands when no token was found, so a message then points at the variable
// to set.
QString s_tokenSource = QStringLiteral("ORNIS_TOKEN");

const char* const kTokenFileOption = "token-file";

// The token a file holds (its first line, blanks trimmed); the reason it cannot be used otherwise.
std::optional<QString> ReadTokenFile(const QString& path, QString& token)
{
    // A relative path is resolved against the working directory here, so a caller that wants
    // another base must pass an absolute path.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read the token file %1: %2").arg(path, file.errorString());
    // Reads one line, of 64 KiB at most. If that line is blank the file is refused, even when a
    // later line holds text.
    token = QString::fromUtf8(file.readLine(64 * 1024)).trimmed();
    if (token.isEmpty())
        return QStringLiteral("the token file %1 holds no token").arg(path);
    // Registered before the token is handed back, so the log knows it as a secret before a caller
    // puts it to use.
    brel::LogSink::RegisterSecret(token.toStdWString());
    return std::nullopt;
}

// The variables the file set: the setting that gave each, as a person finds it, and the value it gave.
std::map<QString, std::pair<QString, QString>> s_settingOf;

void SetUnset(const char* variable, const QString& value, const QString& setting = QString())
{
    // An environment variable set to empty text counts as unset, and a blank setting in the file
    // changes nothing.
    if (value.isEmpty() || !qEnvironmentVariable(variable).isEmpty())
        return;
    qputenv(variable, value.toUtf8());
    // Recorded only when the file's value was really applied; a variable that came from the
    // environment keeps its own name in messages.
    if (!setting.isEmpty())
        s_settingOf[QLatin1String(variable)] = {setting, value};
}
} // namespace

QString ConfigurationPath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/ornis-components/config");
}

std::optional<QString> ApplyConfiguration()
{
    const QString path = ConfigurationPath();
    // Having no configuration file is normal and not a failure.
    if (!QFileInfo::exists(path))
        return std::nullopt;
    // Checked apart from the QSettings status, so that a permission problem is not reported as a
    // malformed file.
    if (!QFileInfo(path).isReadable())
        return QStringLiteral("cannot read the configuration %1").arg(path);
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return QStringLiteral("the configuration %1 is not an INI file").arg(path);
    static const QStringList known{QStringLiteral("endpoint"),    QStringLiteral("static_endpoint"),
                                   QStringLiteral("token_file"),  QStringLiteral("user_id"),
                                   QStringLiteral("concurrency"), QStringLiteral("project")};
    // Runs before any variable is set, so a misspelt key leaves the environment untouched. Qt
    // lists a key inside a section as "section/key", so "endpoint" under a [cloud] section is
    // unknown too.
    for (const QString& key : settings.allKeys())
        if (!known.contains(key))
        {
            const QString nearest = NearestName(key, known);
            return QStringLiteral("%1: unknown setting '%2'%3 (known: %4)")
                .arg(path, key,
                     nearest.isEmpty() ? QString() : QStringLiteral(", did you mean '%1'?").arg(nearest),
                     known.join(QStringLiteral(", ")));
        }
    SetUnset("ORNIS_STRUCTURE_ENDPOINT", settings.value(QStringLiteral("endpoint")).toString(),
             QStringLiteral("endpoint (in %1)").arg(path));
    SetUnset("ORNIS_STATIC_ENDPOINT", settings.value(QStringLiteral("static_endpoint")).toString(),
             QStringLiteral("static_endpoint (in %1)").arg(path));
    SetUnset("ORNIS_USER_ID", settings.value(QStringLiteral("user_id")).toString());
    const QString concurrency = settings.value(QStringLiteral("concurrency")).toString();
    if (!concurrency.isEmpty())
    {
        // Checked even when the environment already sets both variables. A value of 32 gives 32
        // pulls and 16 uploads; 0, 65 and "+4" are refused. By this point the endpoints and the
        // user id have already been applied.
        const auto number = PositiveWholeNumber(concurrency, 64);
        if (!number)
            return QStringLiteral("%1: concurrency must be a whole number from 1 to 64").arg(path);
        SetUnset("ORNIS_PULL_CONCURRENCY", QString::number(*number));
        // Uploads take at most 16 at once.
        SetUnset("ORNIS_UPLOAD_CONCURRENCY", QString::number(std::min<qint64>(*number, 16)));
    }
    s_configuredProject = settings.value(QStringLiteral("project")).toString();
    const QString tokenFile = settings.value(QStringLiteral("token_file")).toString();
    // With ORNIS_TOKEN set the token file is not even opened, so a stale path in the configuration
    // does no harm then.
    if (!tokenFile.isEmpty() && qEnvironmentVariable("ORNIS_TOKEN").isEmpty())
    {
        // A relative path is the configuration folder's.
        const QString tokenPath = QFileInfo(QFileInfo(path).absoluteDir(), tokenFile).absoluteFilePath();
        QString token;
        if (auto problem = ReadTokenFile(tokenPath, token))
            return QStringLiteral("%1 (token_file in %2)").arg(*problem, path);
        qputenv("ORNIS_TOKEN", token.toUtf8());
        // Changed only after the token was read, so TokenSource does not name a file that failed.
        s_tokenSource = QStringLiteral("the token file %1 (token_file in %2)").arg(tokenPath, path);
    }
    return std::nullopt;
}

QString SettingName(const char* variable)
{
    // If the file gave address A, the answer is "endpoint (in ...)" while the variable still holds
    // A; once it is set to B, the variable's own name is returned.
    const auto found = s_settingOf.find(QLatin1String(variable));
    // A value set later (the embedded cloud's address) is no longer the file's.
    return found != s_settingOf.end() && qEnvironmentVariable(variable) == found->second.second
               ? found->second.first
               : QLatin1String(variable);
}

QString ConfiguredProject()
{
    return s_configuredProject;
}

void AddTokenFileOption(CommandLine& line)
{
    line.AddOption(
        QCommandLineOption(QLatin1String(kTokenFileOption),
                           QStringLiteral("Read the token from FILE (overrides ORNIS_TOKEN and the "
                                          "configuration's token_file)."),
                           QStringLiteral("FILE")));
}

std::optional<int> ApplyTokenFileOption(const CommandLine& line)
{
    // Without the option, both the token and its recorded source stay as they were.
    if (!line.IsSet(QLatin1String(kTokenFileOption)))
        return std::nullopt;
    const QString path = line.Value(QLatin1String(kTokenFileOption));
    QString token;
    // A file that cannot be used ends the command rather than falling back to the earlier token,
    // which remains unchanged.
    if (auto problem = ReadTokenFile(path, token))
        return Fail(*problem);
    // Overwrites without looking at the current value, unlike SetUnset, because an option outranks
    // the environment.
    qputenv("ORNIS_TOKEN", token.toUtf8());
    s_tokenSource = QStringLiteral("the token file %1 (--token-file)").arg(path);
    return std::nullopt;
}

QString TokenSource()
{
    return s_tokenSource;
}
} // namespace ornisdax::cli
