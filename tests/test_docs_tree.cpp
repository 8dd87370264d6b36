// The developers' guide against the tree: its "What is where" table names
// every file there is and nothing that is gone, and every relative link in
// the project's Markdown leads to a file and a heading that are there. A file
// added, moved or removed without the table being told fails here.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace penrova::test {
namespace {

const QString kSource = QStringLiteral(PENROVA_SOURCE_DIR);
const QString kGuide = QStringLiteral("docs/development.md");

// One row of the table: a folder ("cli/", "tools/device-sim/") and what its
// text puts in backquotes.
struct Row {
    QString folder;
    QStringList names;
};

QString Text(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The rows under the heading "What is where", in order; empty when there is
// no such table.
QList<Row> ReadTable(const QString& markdown)
{
    static const QRegularExpression row(QStringLiteral(R"(^\|\s*`([^`]+/)`\s*\|(.*)\|\s*$)"));
    static const QRegularExpression quoted(QStringLiteral("`([^`]+)`"));
    QList<Row> rows;
    bool inside = false;
    for (const QString& line : markdown.split(u'\n')) {
        if (line.startsWith(u'#')) {
            inside = line == QLatin1StringView("## What is where");
            continue;
        }
        const QRegularExpressionMatch match = row.match(line);
        if (!inside || !match.hasMatch())
            continue;
        Row entry{match.captured(1), {}};
        for (const QRegularExpressionMatch& name : quoted.globalMatch(match.captured(2)))
            entry.names << name.captured(1);
        rows << entry;
    }
    return rows;
}

bool IsFolderName(const QString& name)
{
    return name.endsWith(u'/');
}

// A name with a full stop, a '*' or a trailing '/' must name something; any
// other ("penrova-cli", "run") names a file when one has that name and is
// plain words when none has.
bool MustMatch(const QString& name)
{
    return name.contains(u'.') || name.contains(u'*') || IsFolderName(name);
}

bool NameMatches(const QString& name, const QString& fileName)
{
    const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(name));
    return pattern.match(fileName).hasMatch();
}

// What is wrong with the table for files (paths from the top of the tree,
// '/' between folders), one line each: a file no row names, a row for a
// folder that is not there, a name that matches nothing.
std::set<QString> TableProblems(const QList<Row>& rows, const QStringList& files)
{
    std::set<QString> problems;
    std::set<QString> folders;
    for (const Row& row : rows) {
        if (!folders.insert(row.folder).second)
            problems.insert(QStringLiteral("two rows for %1").arg(row.folder));
    }
    // The row that covers a file is the one of its deepest folder that has one.
    const auto rowOf = [&](const QString& path) -> const Row* {
        const Row* found = nullptr;
        for (const Row& row : rows) {
            if (path.startsWith(row.folder)
                && (found == nullptr || row.folder.size() > found->folder.size()))
                found = &row;
        }
        return found;
    };

    for (const QString& path : files) {
        const QString fileName = path.section(u'/', -1);
        if (!path.contains(u'/') || fileName == QLatin1StringView("CMakeLists.txt"))
            continue;
        const Row* row = rowOf(path);
        if (row == nullptr) {
            problems.insert(
                QStringLiteral("no row for %1/ (%2)").arg(path.section(u'/', 0, -2), path));
            continue;
        }
        const QString inside = path.mid(row->folder.size());
        const bool named
            = std::any_of(row->names.begin(), row->names.end(), [&](const QString& name) {
                  return inside.contains(u'/') ? IsFolderName(name) && inside.startsWith(name)
                                               : !IsFolderName(name) && NameMatches(name, inside);
              });
        if (!named && inside.contains(u'/'))
            problems.insert(
                QStringLiteral("the row for %1 names neither %2/ nor has %3 a row of its own")
                    .arg(row->folder, inside.section(u'/', 0, 0),
                         path.section(u'/', 0, -2) + u'/'));
        else if (!named)
            problems.insert(
                QStringLiteral("the row for %1 does not name %2").arg(row->folder, inside));
    }

    for (const Row& row : rows) {
        if (std::none_of(files.begin(), files.end(),
                         [&](const QString& path) { return path.startsWith(row.folder); })) {
            problems.insert(QStringLiteral("the row for %1: no such folder").arg(row.folder));
            continue;
        }
        for (const QString& name : row.names) {
            if (!MustMatch(name))
                continue;
            const bool found = std::any_of(files.begin(), files.end(), [&](const QString& path) {
                if (!path.startsWith(row.folder))
                    return false;
                const QString inside = path.mid(row.folder.size());
                return IsFolderName(name) ? inside.startsWith(name)
                                          : !inside.contains(u'/') && NameMatches(name, inside);
            });
            if (!found)
                problems.insert(
                    QStringLiteral("the row for %1 names %2: nothing there").arg(row.folder, name));
        }
    }
    return problems;
}

// A heading's anchor as the hosting sites make it: lower case, spaces to
// hyphens, other punctuation dropped ("Two commands" -> "two-commands").
QString Anchor(const QString& heading)
{
    QString anchor;
    for (const QChar c : heading.trimmed().toLower()) {
        if (c.isLetterOrNumber() || c == u'-' || c == u'_')
            anchor += c;
        else if (c == u' ')
            anchor += u'-';
    }
    return anchor;
}

// The lines of Markdown outside its fenced blocks.
QStringList Unfenced(const QString& markdown)
{
    QStringList kept;
    bool fenced = false;
    for (const QString& line : markdown.split(u'\n')) {
        if (line.trimmed().startsWith(QLatin1StringView("```")))
            fenced = !fenced;
        else if (!fenced)
            kept << line;
    }
    return kept;
}

QStringList Anchors(const QString& markdown)
{
    QStringList anchors;
    for (const QString& line : Unfenced(markdown)) {
        if (line.startsWith(u'#'))
            anchors << Anchor(line.section(u' ', 1));
    }
    return anchors;
}

// Each relative link of the Markdown file at path (from the top of the
// tree) that leads nowhere: no such file, or no such heading in it.
QStringList BrokenLinks(const QString& path, const QString& markdown)
{
    static const QRegularExpression link(QStringLiteral(R"(\]\(([^)\s]+)\))"));
    static const QRegularExpression scheme(QStringLiteral("^[a-z][a-z0-9+.-]*:"));
    // Brackets in code are not links.
    static const QRegularExpression span(QStringLiteral("`[^`\n]*`"));
    const QString prose = Unfenced(markdown).join(u'\n').remove(span);
    const QDir here = QFileInfo(QDir(kSource).filePath(path)).dir();
    QStringList broken;
    for (const QRegularExpressionMatch& match : link.globalMatch(prose)) {
        const QString target = match.captured(1);
        if (scheme.match(target).hasMatch())
            continue;
        const QString file = target.section(u'#', 0, 0);
        const QString anchor = target.section(u'#', 1);
        const QString resolved = here.filePath(file);
        if (!file.isEmpty() && !QFileInfo::exists(resolved)) {
            broken << QStringLiteral("%1: %2 (no such file)").arg(path, target);
            continue;
        }
        if (!anchor.isEmpty()
            && !Anchors(file.isEmpty() ? markdown : Text(resolved)).contains(anchor))
            broken << QStringLiteral("%1: %2 (no such heading)").arg(path, target);
    }
    return broken;
}

// Every file of the tree as git knows it, tracked or new but not ignored,
// that is still there; empty when the tree is not a git checkout.
QStringList TreeFiles()
{
    QProcess git;
    git.start(QStringLiteral("git"),
              {QStringLiteral("-C"), kSource, QStringLiteral("ls-files"), QStringLiteral("-z"),
               QStringLiteral("--cached"), QStringLiteral("--others"),
               QStringLiteral("--exclude-standard")});
    if (!git.waitForFinished(30000) || git.exitStatus() != QProcess::NormalExit
        || git.exitCode() != 0)
        return {};
    QStringList files;
    for (const QByteArray& path : git.readAllStandardOutput().split('\0')) {
        if (!path.isEmpty() && QFileInfo::exists(QDir(kSource).filePath(QString::fromUtf8(path))))
            files << QString::fromUtf8(path);
    }
    files.removeDuplicates(); // a file with unmerged changes is listed once per stage
    return files;
}

QString Lines(const std::set<QString>& problems)
{
    QString text;
    for (const QString& problem : problems)
        text += problem + u'\n';
    return text;
}

// The checker itself, on a small tree: what it must find and what it must let be.
TEST(WhatIsWhere, TheCheckFindsWhatTheTableMisses)
{
    const QString table = QStringLiteral(
        "# Guide\n\n## What is where\n\n| folder | what |\n|---|---|\n"
        "| `app/` | the entry (`main.cpp`) |\n"
        "| `lib/` | a module (`a.*`), the system's (`sys*`), `run`, `penrova-cli`, and `data/` |\n"
        "| `lib/deep/` | `x.h` |\n\n## Elsewhere\n\n| `gone/` | not part of the table |\n");
    const QStringList tree{
        "README.md",         "app/main.cpp", "app/CMakeLists.txt",    "lib/a.cpp",   "lib/a.h",
        "lib/sys_posix.cpp", "lib/run",      "lib/data/any/file.bin", "lib/deep/x.h"};
    ASSERT_EQ(ReadTable(table).size(), 3);
    EXPECT_EQ(Lines(TableProblems(ReadTable(table), tree)), QString());

    const struct {
        const char* what;
        QStringList tree;
        QString problem;
    } cases[] = {
        {"a file no name matches", tree + QStringList{"lib/b.cpp"},
         "the row for lib/ does not name b.cpp"},
        {"a folder without a row", tree + QStringList{"tools/sim/main.cpp"},
         "no row for tools/sim/ (tools/sim/main.cpp)"},
        {"a subfolder the row does not name", tree + QStringList{"lib/other/y.cpp"},
         "the row for lib/ names neither other/ nor has lib/other/ a row of its own"},
        {"a name that matches nothing",
         QStringList(tree).filter(QRegularExpression("^(?!lib/a\\.)")),
         "the row for lib/ names a.*: nothing there"},
        {"a subfolder name that matches nothing",
         QStringList(tree).filter(QRegularExpression("^(?!lib/data/)")),
         "the row for lib/ names data/: nothing there"},
        {"a row for a folder that is gone",
         QStringList(tree).filter(QRegularExpression("^(?!app/)")),
         "the row for app/: no such folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::set<QString> problems = TableProblems(ReadTable(table), c.tree);
        EXPECT_EQ(problems.count(c.problem), 1u) << Lines(problems).toStdString();
        EXPECT_EQ(problems.size(), 1u) << Lines(problems).toStdString();
    }
}

TEST(WhatIsWhere, TheTableNamesTheTreeAsItIs)
{
    const QStringList files = TreeFiles();
    if (files.isEmpty())
        GTEST_SKIP() << kSource.toStdString() << " is not a git checkout: no list of its files";
    const QList<Row> rows = ReadTable(Text(QDir(kSource).filePath(kGuide)));
    ASSERT_FALSE(rows.isEmpty()) << "no \"What is where\" table in " << kGuide.toStdString();
    const std::set<QString> problems = TableProblems(rows, files);
    EXPECT_TRUE(problems.empty()) << kGuide.toStdString() << ", What is where:\n"
                                  << Lines(problems).toStdString();
}

TEST(DocumentLinks, EveryRelativeLinkLeadsSomewhere)
{
    const auto broken = [](const QString& path, const QString& markdown) {
        return BrokenLinks(path, markdown).join(u'\n').toStdString();
    };
    EXPECT_EQ(broken("guide.md",
                     "[a](#two-commands) [b](https://example.invalid/x) `[c](nowhere)`\n"
                     "## Two `commands`\n"),
              "");
    EXPECT_EQ(broken("docs/guide.md", "[a](../README.md#no-such-part) [b](nowhere.md)\n"),
              "docs/guide.md: ../README.md#no-such-part (no such heading)\n"
              "docs/guide.md: nowhere.md (no such file)");

    const QStringList files = TreeFiles();
    if (files.isEmpty())
        GTEST_SKIP() << kSource.toStdString() << " is not a git checkout: no list of its files";
    int documents = 0;
    for (const QString& path : files) {
        if (!path.endsWith(QLatin1StringView(".md")))
            continue;
        ++documents;
        EXPECT_EQ(broken(path, Text(QDir(kSource).filePath(path))), "");
    }
    EXPECT_GE(documents, 4); // the README, both guides, the Ansible example's
}

} // namespace
} // namespace penrova::test
