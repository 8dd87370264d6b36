#include "bench/bench_support.h"

#include "bench/bench_clock.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace penrova::bench {

ProcessRun RunProcess(const std::vector<std::string>& argv,
                      const std::vector<std::string>& extraEnv, bool stampSpawn)
{
    std::vector<std::string> env(extraEnv);
    for (char** entry = environ; *entry; ++entry)
        env.emplace_back(*entry);
    if (stampSpawn)
        env.emplace_back(); // filled at the last moment
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // An unnamed file: nothing left behind, whatever ends this process.
    const int err = open(P_tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (err < 0) {
        close(out[0]);
        close(out[1]);
        throw std::runtime_error("no temporary file for standard error");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);

    ProcessRun run;
    const std::int64_t start = NowNs();
    if (stampSpawn) {
        env.back() = std::string(kSpawnTimeVariable) + '=' + std::to_string(start);
        envp[env.size() - 1] = env.back().data();
    }
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        close(err);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            run.out.append(buffer, size_t(n));
        else if (errno != EINTR)
            break;
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) { }
    run.ns = NowNs() - start;
    run.maxRssKb = usage.ru_maxrss;
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                     + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    for (ssize_t n; (n = pread(err, buffer, sizeof buffer, off_t(run.err.size()))) != 0;) {
        if (n > 0)
            run.err.append(buffer, size_t(n));
        else if (errno != EINTR)
            break;
    }
    close(err);
    return run;
}

SimProcess::SimProcess(const QString& program, const QByteArray& user, const QByteArray& password,
                       int cpu, const QString& recordDir, int count, int hosts,
                       const QStringList& listen, const QStringList& extra)
{
    QStringList arguments{QStringLiteral("--quiet"), QStringLiteral("--user"),
                          QString::fromLatin1(user), QStringLiteral("--password"),
                          QString::fromLatin1(password)};
    if (listen.isEmpty()) {
        arguments << QStringLiteral("--listen") << QStringLiteral("127.0.0.1:0")
                  << QStringLiteral("--count") << QString::number(count);
    }
    for (const QString& address : listen)
        arguments << QStringLiteral("--listen") << address;
    if (!listen.isEmpty())
        count = int(listen.size());
    if (!recordDir.isEmpty())
        arguments << QStringLiteral("--record") << recordDir;
    if (hosts > 1)
        arguments << QStringLiteral("--hosts") << QString::number(hosts);
    arguments << extra;
    // Its stdout goes to a file, not a pipe nobody drains: a simulator that
    // prints after all can never block on it.
    if (!outputDir_.isValid())
        throw std::runtime_error("no temporary directory");
    QFile output(outputDir_.filePath(QStringLiteral("sim.out")));
    process_.setStandardOutputFile(output.fileName());
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(program, arguments);
    const std::int64_t deadline = NowNs() + 60'000'000'000;
    QString line;
    while (addresses_.size() < count && process_.waitForStarted(5000)
           && process_.state() == QProcess::Running && NowNs() < deadline) {
        if (output.isOpen() || output.open(QIODevice::ReadOnly)) {
            line += QString::fromLatin1(output.readLine());
            if (line.endsWith(QLatin1Char('\n'))) {
                addresses_.append(line.trimmed());
                line.clear();
                continue;
            }
        }
        usleep(10'000);
    }
    if (addresses_.size() < count || !addresses_.front().startsWith(QLatin1String("127.")))
        throw std::runtime_error("the device simulator printed no address");
    if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        if (sched_setaffinity(pid_t(process_.processId()), sizeof set, &set) != 0)
            throw std::runtime_error("cannot keep the simulator to one processor");
    }
}

double SimProcess::cpuSeconds() const
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(process_.processId()));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // After the name in parentheses: fields 14 and 15 of the line are utime and stime.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return fields.size() > 12 ? (fields[11].toDouble() + fields[12].toDouble()) / ticks : 0;
}

bool SimProcess::setNice(int nice)
{
    return setpriority(PRIO_PROCESS, id_t(process_.processId()), nice) == 0;
}

SimProcess::~SimProcess()
{
    process_.kill();
    process_.waitForFinished(2000);
}

namespace {

bool ReplyComplete(const QByteArray& reply)
{
    const qsizetype headEnd = reply.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    static const QByteArray kLength = "\r\ncontent-length:";
    const qsizetype at = reply.left(headEnd).toLower().indexOf(kLength);
    if (at < 0)
        return false; // ends when the peer closes
    const qsizetype lineEnd = reply.indexOf("\r\n", at + kLength.size());
    const qsizetype length
        = reply.mid(at + kLength.size(), lineEnd - at - kLength.size()).trimmed().toLongLong();
    return reply.size() >= headEnd + 4 + length;
}

} // namespace

QByteArray RawExchange(const QString& address, const QByteArray& request)
{
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(quint16(address.mid(colon + 1).toUInt()));
    inet_pton(AF_INET, address.left(colon).toLatin1().constData(), &peer.sin_addr);

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QByteArray reply;
    if (fd < 0)
        return reply;
    timeval bound{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0
        && send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL)
               == ssize_t(request.size())) {
        // Like any client that reads Content-Length, stop at the body's end
        // rather than wait for the peer to close.
        char buffer[4096];
        for (ssize_t n; !ReplyComplete(reply) && (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
            reply.append(buffer, n);
    }
    close(fd);
    return reply;
}

QByteArray Canonical(const QByteArray& request)
{
    const qsizetype end = request.indexOf("\r\n\r\n");
    if (end < 0)
        return request;
    QList<QByteArray> lines = request.left(end).split('\n');
    for (QByteArray& line : lines)
        line = line.trimmed();
    std::sort(lines.begin() + 1, lines.end()); // the request line stays first
    return lines.join('\n') + "\n\n" + request.mid(end + 4);
}

CoreSplit SplitCores()
{
    CoreSplit split;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return split;
    split.clients = CPU_COUNT(&set);
    if (split.clients < 2)
        return split;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
        if (CPU_ISSET(cpu, &set)) {
            split.simulator = cpu;
            break;
        }
    }
    CPU_CLR(split.simulator, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0)
        return {-1, split.clients};
    --split.clients;
    return split;
}

Spread SpreadOf(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    const double median
        = values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    // The k-th smallest and k-th largest bound the median with 95 %
    // confidence for the largest k whose binomial tail P(X < k), X ~ B(n, 1/2),
    // stays within 2.5 %.
    const size_t n = values.size();
    double tail = std::ldexp(1.0, -int(n)); // P(X = 0)
    double term = tail;
    size_t k = 0;
    for (size_t i = 1; tail <= 0.025 && i <= n / 2; ++i) {
        k = i;
        term *= double(n - i + 1) / double(i);
        tail += term;
    }
    const size_t rank = std::max<size_t>(k, 1);
    return {median, values.front(), values.back(), values[rank - 1], values[n - rank]};
}

} // namespace penrova::bench
