#include "ui/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace penrova::ui {

namespace {
Language currentLanguage = Language::Polish;
}

Language CurrentLanguage()
{
    return currentLanguage;
}

void SetCurrentLanguage(Language language)
{
    currentLanguage = language;
}

QString TranslateText(const QString& text)
{
    if (currentLanguage == Language::Polish)
        return text;
    for (const Translation& row : TranslationTable) {
        if (text == QString::fromUtf8(row.polish))
            return QString::fromUtf8(row.english);
    }
    return text;
}

QString TranslateSessionLine(const QString& line)
{
    for (const std::size_t index : kSessionLineRows) {
        if (line == QString::fromUtf8(TranslationTable[index].english))
            return TranslateText(QString::fromUtf8(TranslationTable[index].polish));
    }
    for (const std::size_t index : {kLoginOkRow, kBusyRow}) {
        const Translation& row = TranslationTable[index];
        const QString prefix = QString::fromUtf8(row.english);
        if (line.startsWith(prefix))
            return TranslateText(QString::fromUtf8(row.polish)) + line.mid(prefix.size());
    }
    return line;
}

void UseQtTranslation(Language language, const QStringList& folders)
{
    // Installed while Polish is in use; deleting it takes it off the application.
    static QPointer<QTranslator> polish;
    if (language == Language::English) {
        delete polish;
        return;
    }
    if (polish || !QCoreApplication::instance())
        return;
    auto* translator = new QTranslator(QCoreApplication::instance());
    for (const QString& folder : folders) {
        if (translator->load(QStringLiteral("qtbase_pl"), folder)) {
            QCoreApplication::installTranslator(translator);
            polish = translator;
            return;
        }
    }
    delete translator;
}

QStringList QtTranslationFolders()
{
    return {QCoreApplication::applicationDirPath(),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

} // namespace penrova::ui
