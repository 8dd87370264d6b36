#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace penrova::test {

// The device simulator, a Linux program, running for one test. On Linux the
// test starts it itself; under Wine, which cannot start a Linux program, the
// test asks the bridge that tests/windows/wine-run started beside it.
class SimProcess {
public:
    SimProcess();
    ~SimProcess(); // stops the simulator
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts it with these arguments and "--record DIR", and returns its first
    // `lines` stdout lines; fewer when it stopped or printed nothing in time.
    QStringList start(const QStringList& arguments, int lines);
    // DIR, as this test reads it.
    QString recordDir() const;
    // What it printed to stdout since, waiting briefly for more.
    QString readOutput();
    // What it printed to stderr, for failure messages.
    QString readErrors();
    // Sends it SIGUSR1, which it answers in its recording folder; false when it has
    // stopped or cannot be reached.
    bool askForIntake();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace penrova::test
