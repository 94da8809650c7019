/*
 * Passes wide texts as UTF-8 to QCoreApplication::translate and widens the result again.
 */
#include "platform/modelling/TranslatorManager.h"

#include <QCoreApplication>
#include <QString>

namespace brel
{
TranslatorManager* TranslatorManager::Get()
{
    static TranslatorManager instance;
    return &instance;
}

std::wstring TranslatorManager::Translate(const std::wstring& moduleName, const std::wstring& text) const
{
    // The module name is the Qt translation context, so the same source text can be translated
    // differently for each module.
    const QByteArray context = QString::fromStdWString(moduleName).toUtf8();
    const QByteArray source = QString::fromStdWString(text).toUtf8();
    return QCoreApplication::translate(context.constData(), source.constData()).toStdWString();
}

std::wstring TranslatorManager::tr(const std::wstring& text) const
{
    return Translate(L"OrnisComponentService", text);
}
} // namespace brel
