#include "server.h"

#include "config.h"
#include "device.h"
#include "http.h"

#include <QDir>
#include <QSaveFile>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <sys/socket.h>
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
    const QByteArray notes = server_.config().faults.apply(Stage::Accept, context);
    if (context.action == FaultContext::Action::Drop) {
        report("connection: closed at once" + notes);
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
        const QByteArray notes = server_.config().faults.apply(Stage::Request, context);
        if (context.action == FaultContext::Action::Ignore) {
            report("request: " + printable(request.method + ' ' + request.target.left(200))
                   + " not answered" + notes);
            continue;
        }
        Reply reply = server_.device().handle(request);
        FaultContext replyContext;
        replyContext.request = &request;
        replyContext.reply = &reply;
        if (const QByteArray replyNotes = server_.config().faults.apply(Stage::Reply, replyContext);
            !replyNotes.isEmpty())
            report("  reply " + QByteArray::number(reply.status) + ':' + replyNotes);
        reply.close = reply.close || request.wantsClose();
        send(reply, request.method == "HEAD");
    }
}

void Connection::refuse(RequestReader::Status status)
{
    FaultContext context;
    const QByteArray notes = server_.config().faults.apply(Stage::Request, context);
    done_ = true;
    if (context.action == FaultContext::Action::Ignore) {
        report("request: unreadable, not answered (" + reader_.error() + ")" + notes);
        return;
    }

    const int code = status == RequestReader::Status::TooLarge      ? 413
                     : status == RequestReader::Status::Unsupported ? 501
                                                                    : 400;
    report(QByteArray::number(code) + ": " + reader_.error() + ", closing");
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

Server::Server(const Config& config, Device& device)
    : config_(config)
    , device_(device)
{
    connect(&tcp_, &QTcpServer::newConnection, this, &Server::acceptPending);
}

bool Server::listen(QString& error)
{
    if (!config_.recordDir.isEmpty() && !QDir().mkpath(config_.recordDir)) {
        error = QStringLiteral("cannot create %1").arg(config_.recordDir);
        return false;
    }
    if (!tcp_.listen(config_.address, config_.port)) {
        error = tcp_.errorString();
        return false;
    }
    return true;
}

QByteArray Server::addressLine() const
{
    const QHostAddress address = tcp_.serverAddress();
    const QByteArray host = address.toString().toLatin1();
    const QByteArray port = QByteArray::number(tcp_.serverPort());
    return address.protocol() == QAbstractSocket::IPv6Protocol ? '[' + host + "]:" + port
                                                               : host + ':' + port;
}

void Server::record(const QByteArray& raw)
{
    if (config_.recordDir.isEmpty())
        return;
    // QSaveFile renames into place, so a watcher never sees a half-written file.
    const QString name = QStringLiteral("%1.http").arg(++recorded_, 4, 10, QLatin1Char('0'));
    QSaveFile file(QDir(config_.recordDir).filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(raw) != raw.size() || !file.commit())
        std::fprintf(stderr, "penrova-device-sim: cannot record %s: %s\n",
                     qPrintable(file.fileName()), qPrintable(file.errorString()));
}

void Server::acceptPending()
{
    while (QTcpSocket* socket = tcp_.nextPendingConnection())
        new Connection(socket, *this);
}
