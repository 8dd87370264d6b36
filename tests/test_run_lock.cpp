// The locks that keep two programs off one device: one holder at a time,
// even while holders remove the lock's file as they let go, and the same
// folder whatever the environment says.
#include "device/device_lock.h"
#include "platform/run_lock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace penrova::test {
namespace {

using platform::RunLock;

TEST(RunLock, OneHolderAtATimeWhileEachRemovesTheFileAsItLetsGo)
{
    QTemporaryDir folder;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> taken{0};
    std::vector<std::thread> takers;
    for (int t = 0; t < 8; ++t) {
        takers.emplace_back([&] {
            for (int round = 0; round < 1000; ++round) {
                RunLock lock;
                while (lock.Take(folder.path(), QStringLiteral("127.0.0.1:8080"))
                       != RunLock::Result::Taken)
                    std::this_thread::yield();
                if (inside.fetch_add(1) != 0)
                    ++overlaps;
                ++taken;
                std::this_thread::yield();
                inside.fetch_sub(1);
                lock.Release();
            }
        });
    }
    for (std::thread& taker : takers)
        taker.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(taken.load(), 8 * 1000);
    EXPECT_TRUE(QDir(folder.path()).isEmpty()) << "the lock's file stayed";
}

TEST(RunLock, ABusyLockNamesItsHolderAndItsFileGoesWithIt)
{
    QTemporaryDir folder;
    RunLock first;
    ASSERT_EQ(first.Take(folder.path(), QStringLiteral("[::1]:80")), RunLock::Result::Taken);
    const QString file = folder.filePath(QStringLiteral("___1__80.lock"));
    EXPECT_TRUE(QFile::exists(file));
    RunLock second;
    EXPECT_EQ(second.Take(folder.path(), QStringLiteral("[::1]:80")), RunLock::Result::Busy);
#ifndef _WIN32
    EXPECT_EQ(second.holder(), qint64(::getpid()));
#endif
    first.Release();
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(second.Take(folder.path(), QStringLiteral("[::1]:80")), RunLock::Result::Taken);
}

#ifndef _WIN32
// Cron has no XDG_RUNTIME_DIR, sudo keeps the caller's HOME: neither moves the folder.
TEST(RunLock, TheFolderIsTheSameWhateverTheEnvironmentSays)
{
    QString error;
    const QString folder = RunLock::Folder(error);
    ASSERT_FALSE(folder.isEmpty()) << error.toStdString();
    QTemporaryDir elsewhere;
    const QByteArray home = qgetenv("HOME");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    for (const auto& [name, value] : {std::pair{"HOME", elsewhere.path().toUtf8()},
                                      std::pair{"XDG_RUNTIME_DIR", elsewhere.path().toUtf8()}}) {
        ::setenv(name, value.constData(), 1);
        EXPECT_EQ(RunLock::Folder(error), folder) << name;
    }
    ::unsetenv("HOME");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(RunLock::Folder(error), folder);
    for (const auto& [name, value] :
         {std::pair{"HOME", home}, std::pair{"XDG_RUNTIME_DIR", runtime}}) {
        if (!value.isNull())
            ::setenv(name, value.constData(), 1);
    }
}
#endif

TEST(DeviceLock, EveryProgramNamesAnEndpointAlike)
{
    EXPECT_EQ(device::EndpointName("127.0.0.1", "8080"), "127.0.0.1:8080");
    EXPECT_EQ(device::EndpointName("::1", "80"), "[::1]:80");
}

} // namespace
} // namespace penrova::test
