#include "server.h"

#include "config.h"
#include "device.h"
#include "faults.h"
#include "http.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr qsizetype kRequestLimit = 1 << 20; // head and body together
// Filler is topped up to this much unsent data, so a huge body is never held whole.
constexpr qint64 kFillerWindow = 1 << 20;

// One client connection: reads requests, lets faults and the device answer.
class Connection : public QObject {
public:
    Connection(QTcpSocket* socket, Server& server);

private:
    void readIncoming();
    void refuse(RequestReader::Status status);
    void send(const Reply& reply, bool headOnly, bool linger = false);
    void writeFiller();
    void trickle();
    void resetSoon();
    void say(const QByteArray& line) const { server_.device().say(line); }

    QTcpSocket* socket_;
    Server& server_;
    RequestReader reader_{kRequestLimit};
    bool done_ = false;       // closing or silenced: later bytes are dropped unread
    qint64 filler_ = 0;       // filler bytes still to write
    QByteArray trickle_;      // bytes still to send one a second
    bool closeAfter_ = false; // once the filler or trickle is out
};

Connection::Connection(QTcpSocket* socket, Server& server)
    : QObject(&server)
    , socket_(socket)
    , server_(server)
{
    socket_->setParent(this);
    connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(socket_, &QTcpSocket::readyRead, this, &Connection::readIncoming);
    connect(socket_, &QTcpSocket::bytesWritten, this, &Connection::writeFiller);

    FaultContext context;
    const QByteArray notes = server_.faults().apply(Stage::Accept, context);
    if (context.action == FaultContext::Action::Drop) {
        say("connection: closed at once" + notes);
        done_ = true;
        socket_->disconnectFromHost();
    }
}

void Connection::readIncoming()
{
    const QByteArray bytes = socket_->readAll();
    if (done_)
        return;
    reader_.feed(bytes);

    while (!done_) {
        Request request;
        const RequestReader::Status status = reader_.next(request);
        if (status == RequestReader::Status::NeedMore)
            return;
        if (status != RequestReader::Status::Ready) {
            refuse(status);
            return;
        }

        // Recorded before any reply, so a client that got its answer finds the file.
        server_.record(request.raw);
        FaultContext context;
        context.request = &request;
        const QByteArray notes = server_.faults().apply(Stage::Request, context);
        if (context.action == FaultContext::Action::Ignore) {
            say("request: " + printable(request.method + ' ' + request.target.left(200))
                + " not answered" + notes);
            continue;
        }
        Reply reply = server_.device().handle(request);
        FaultContext replyContext;
        replyContext.request = &request;
        replyContext.reply = &reply;
        if (const QByteArray replyNotes = server_.faults().apply(Stage::Reply, replyContext);
            !replyNotes.isEmpty())
            say("  reply " + QByteArray::number(reply.status) + ':' + replyNotes);
        reply.close = reply.close || request.wantsClose();
        send(reply, request.method == "HEAD");
    }
}

void Connection::refuse(RequestReader::Status status)
{
    FaultContext context;
    const QByteArray notes = server_.faults().apply(Stage::Request, context);
    done_ = true;
    if (context.action == FaultContext::Action::Ignore) {
        say("request: unreadable, not answered (" + reader_.error() + ")" + notes);
        return;
    }

    const int code = status == RequestReader::Status::TooLarge      ? 413
                     : status == RequestReader::Status::Unsupported ? 501
                                                                    : 400;
    say(QByteArray::number(code) + ": " + reader_.error() + ", closing");
    Reply reply = textReply(code, "text/plain", reader_.error() + '\n');
    reply.close = true;
    send(reply, false, true);
}

void Connection::send(const Reply& reply, bool headOnly, bool linger)
{
    QByteArray bytes = reply.raw ? *reply.raw : reply.head();
    const qsizetype bodyStart = bytes.size();
    if (!headOnly && !reply.raw)
        bytes += reply.body;
    const qsizetype cut
        = (reply.delivery.from == Delivery::From::Body ? bodyStart : 0) + reply.delivery.offset;

    switch (reply.delivery.kind) {
    case Delivery::Kind::Whole:
        break;
    case Delivery::Kind::CloseAt:
        socket_->write(bytes.left(cut));
        done_ = true;
        socket_->disconnectFromHost();
        return;
    case Delivery::Kind::ResetAt:
        socket_->write(bytes.left(cut));
        done_ = true;
        resetSoon();
        return;
    case Delivery::Kind::StallAt:
        socket_->write(bytes.left(cut));
        done_ = true; // the client has to give up by itself
        return;
    case Delivery::Kind::Trickle: {
        done_ = true;
        trickle_ = bytes;
        closeAfter_ = reply.close;
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &Connection::trickle);
        timer->start(1000);
        trickle();
        return;
    }
    }

    socket_->write(bytes);
    if (reply.filler > 0 && !headOnly) {
        // Nothing else goes on this connection while the filler streams.
        done_ = true;
        filler_ = reply.filler;
        closeAfter_ = true;
        writeFiller();
        return;
    }
    if (!reply.close)
        return;
    done_ = true;
    if (linger) {
        // The client may still be sending; closing on unread input makes the kernel
        // reset the connection, which can destroy the reply in flight.
        QTimer::singleShot(500, socket_, &QTcpSocket::disconnectFromHost);
    } else {
        socket_->disconnectFromHost();
    }
}

void Connection::writeFiller()
{
    static const QByteArray chunk(64 * 1024, ' ');
    while (filler_ > 0 && socket_->bytesToWrite() < kFillerWindow
           && socket_->state() == QAbstractSocket::ConnectedState) {
        const qint64 size = qMin(filler_, qint64(chunk.size()));
        socket_->write(chunk.constData(), size);
        filler_ -= size;
    }
    if (filler_ == 0 && closeAfter_ && trickle_.isEmpty()) {
        closeAfter_ = false;
        socket_->disconnectFromHost();
    }
}

void Connection::trickle()
{
    if (trickle_.isEmpty())
        return;
    socket_->write(trickle_.left(1));
    trickle_.remove(0, 1);
    if (trickle_.isEmpty() && std::exchange(closeAfter_, false))
        socket_->disconnectFromHost();
}

void Connection::resetSoon()
{
    // Let the client read what was sent first, so the reset lands where the fault says.
    socket_->flush();
    QTimer::singleShot(100, socket_, [socket = socket_] {
        const linger abortive{1, 0};
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                     sizeof abortive);
        socket->abort();
    });
}

} // namespace

Server::Server(Device& device)
    : device_(device)
{
}

Server::~Server()
{
    if (fd_ >= 0)
        ::close(fd_);
}

const Faults& Server::faults() const
{
    return device_.setup().faults;
}

bool Server::listen(QString& error)
{
    const DeviceSetup& setup = device_.setup();
    if (!setup.recordDir.isEmpty() && !QDir().mkpath(setup.recordDir)) {
        error = QStringLiteral("cannot create %1").arg(setup.recordDir);
        return false;
    }

    sockaddr_storage storage{};
    socklen_t length = 0;
    if (setup.address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(setup.port);
        in->sin_addr.s_addr = htonl(setup.address.toIPv4Address());
        length = sizeof *in;
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(setup.port);
        const Q_IPV6ADDR v6 = setup.address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, v6.c, sizeof v6.c);
        length = sizeof *in6;
    }

    const auto fail = [&](const char* what) {
        error = QStringLiteral("cannot %1 %2 port %3: %4")
                    .arg(QLatin1StringView(what), setup.address.toString())
                    .arg(setup.port)
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    };
    fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return fail("open a socket for");
    // As QTcpServer does: a restarted simulator gets its port back at once.
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&storage), length) != 0)
        return fail("listen on");
    if (::listen(fd_, SOMAXCONN) != 0)
        return fail("listen on");

    length = sizeof storage;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return fail("read the port of");
    boundAddress_.setAddress(reinterpret_cast<const sockaddr*>(&storage));
    boundPort_ = ntohs(storage.ss_family == AF_INET
                           ? reinterpret_cast<const sockaddr_in*>(&storage)->sin_port
                           : reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    return true;
}

QByteArray Server::addressLine() const
{
    const QByteArray host = boundAddress_.toString().toLatin1();
    const QByteArray port = QByteArray::number(boundPort_);
    return boundAddress_.protocol() == QAbstractSocket::IPv6Protocol ? '[' + host + "]:" + port
                                                                     : host + ':' + port;
}

void Server::record(const QByteArray& raw)
{
    const QString& dir = device_.setup().recordDir;
    if (dir.isEmpty())
        return;
    // Written under a hidden name, then renamed into place, so a watcher never sees a
    // half-written file. No fsync: the files only have to outlive the reader's look.
    const QString name = QStringLiteral("%1.http").arg(++recorded_, 4, 10, QLatin1Char('0'));
    const QString path = dir + u'/' + name;
    const QString partial = dir + QStringLiteral("/.") + name + QStringLiteral(".part");
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(raw) != raw.size()
        || !file.flush()) {
        std::fprintf(stderr, "penrova-device-sim: cannot record %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        file.remove();
        return;
    }
    file.close();
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData())
        != 0)
        std::fprintf(stderr, "penrova-device-sim: cannot record %s: %s\n", qPrintable(path),
                     std::strerror(errno));
}

bool Server::acceptPending()
{
    for (;;) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::fprintf(stderr, "penrova-device-sim: cannot accept on %s: %s\n",
                             addressLine().constData(), std::strerror(errno));
                return false;
            }
            return true; // EAGAIN: nothing more waiting
        }
        auto* socket = new QTcpSocket;
        if (!socket->setSocketDescriptor(fd)) {
            delete socket;
            ::close(fd);
            continue;
        }
        new Connection(socket, *this);
    }
}

Listeners::Listeners()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC))
{
    if (epoll_ < 0)
        return;
    notifier_ = new QSocketNotifier(epoll_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &Listeners::acceptReady);
}

Listeners::~Listeners()
{
    delete notifier_;
    if (epoll_ >= 0)
        ::close(epoll_);
}

bool Listeners::add(Server& server, QString& error)
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &server;
    if (epoll_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, server.descriptor(), &event) != 0) {
        error = QStringLiteral("cannot watch %1: %2")
                    .arg(QString::fromLatin1(server.addressLine()),
                         QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

void Listeners::acceptReady()
{
    epoll_event events[64];
    const int ready = ::epoll_wait(epoll_, events, int(std::size(events)), 0);
    for (int i = 0; i < ready; ++i) {
        if (!static_cast<Server*>(events[i].data.ptr)->acceptPending()) {
            // Out of descriptors: the waiting connection stays ready, so rather than
            // spin on it, look again once some connections have closed.
            notifier_->setEnabled(false);
            QTimer::singleShot(100, notifier_,
                               [notifier = notifier_] { notifier->setEnabled(true); });
            return;
        }
    }
}

void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}
