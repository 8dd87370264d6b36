#include "server.h"

#include "config.h"
#include "device.h"
#include "faults.h"
#include "http.h"

#include <QDir>
#include <QFile>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr qsizetype kRequestLimit = 1 << 20; // head and body together
constexpr std::size_t kChunk = 64 * 1024;
// Edge-triggered: each readiness is reported once, so no epoll_ctl is needed as a
// connection moves between reading and writing.
constexpr std::uint32_t kConnectionEvents = EPOLLIN | EPOLLRDHUP | EPOLLET;

// One thread: every connection reads through the same buffer.
char readBuffer[kChunk];

// What a TLS server sends for bytes that are no TLS handshake: a fatal
// protocol_version alert record.
constexpr char kTlsAlert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x46};

const char* spaces()
{
    static const QByteArray chunk(kChunk, ' ');
    return chunk.constData();
}

// Written under a hidden name, then renamed into place, so a watcher never sees a
// half-written file. No fsync: the files only have to outlive the reader's look.
void writeFile(const QByteArray& dir, const QByteArray& name, const QByteArray& bytes)
{
    const QByteArray path = dir + '/' + name;
    const QByteArray partial = dir + "/." + name + ".part";
    const auto fail = [&](const char* why) {
        std::fprintf(stderr, "penrova-device-sim: cannot record %s: %s\n", path.constData(), why);
        ::unlink(partial.constData());
    };
    Fd file(::open(partial.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file)
        return fail(std::strerror(errno));
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t n
            = ::write(file.get(), bytes.constData() + written, std::size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? std::strerror(errno) : "short write");
        written += n;
    }
    file.reset();
    if (std::rename(partial.constData(), path.constData()) != 0)
        fail(std::strerror(errno));
}

} // namespace

// One client connection: reads requests, lets faults and the device answer.
class Connection final : public Watcher {
public:
    Connection(Server& server, int fd)
        : server_(server)
        , fd_(fd)
        , timer_(server.loop())
    {
    }

    void start();
    void ready(std::uint32_t events) override;
    // Closed by the device, whatever it was doing.
    void drop() { close(); }
    // No more requests; closed once what is queued is out.
    void finish();

    Connection* prev_ = nullptr;
    Connection* next_ = nullptr;

private:
    void readIncoming(bool toEnd);
    void process();
    void answerTls();
    void refuse(RequestReader::Status status);
    void send(const Reply& reply, bool headOnly, bool linger = false);
    void holdBack(Reply&& reply, bool headOnly, bool linger);
    void transmit(const Reply& reply, bool headOnly, bool linger);
    void write(const char* data, qsizetype size, int flags = 0);
    void flush();
    void pumpFiller();
    void trickle();
    void resetSoon();
    void closeWhenSent();
    void closeIfSent();
    void wantWrite();
    void close();
    bool closed() const { return !fd_; }
    bool sending() const { return outSent_ < out_.size() || filler_ > 0 || !trickle_.isEmpty(); }
    void say(const QByteArray& line) const { server_.device().say(line); }

    Server& server_;
    Fd fd_;
    RequestReader reader_{kRequestLimit};
    QByteArray out_; // bytes the socket did not take yet, from outSent_ on
    qsizetype outSent_ = 0;
    qint64 filler_ = 0;  // filler bytes still to write
    QByteArray trickle_; // bytes still to send one a second
    Timer timer_;        // trickle, reset, linger, a held-back reply
    struct Held {
        Reply reply;
        bool headOnly;
        bool linger;
    };
    std::optional<Held> held_; // a reply sent when due
    std::int64_t readAt_ = 0;  // when the request being answered was taken in
    QByteArray tlsNotes_;      // set: the port speaks TLS, see answerTls
    bool tls_ = false;         //
    bool done_ = false;        // closing or silenced: later bytes are read and dropped
    bool closeAfter_ = false;  // once the queued bytes, filler or trickle are out
    bool peerClosed_ = false;
    bool watched_ = false;
    bool writeWatched_ = false;
};

void Connection::start()
{
    FaultContext context;
    const QByteArray notes = server_.faults().apply(Stage::Accept, context);
    if (context.action == FaultContext::Action::Drop) {
        say("connection: closed at once" + notes);
        done_ = true;
        close();
        return;
    }
    if (context.action == FaultContext::Action::TlsAlert) {
        tls_ = true;
        tlsNotes_ = notes;
    }
    // The request is often here already: then it is answered, and mostly closed, without
    // the connection ever being watched.
    ready(EPOLLIN);
    if (!closed() && !watched_) {
        watched_ = true;
        if (!server_.loop().watch(fd_.get(), kConnectionEvents, this))
            close();
    }
}

void Connection::ready(std::uint32_t events)
{
    if (closed())
        return;
    if (events & EPOLLERR) {
        close();
        return;
    }
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP)) {
        readIncoming(events & (EPOLLRDHUP | EPOLLHUP));
        if (closed())
            return;
        process();
        if (closed())
            return;
        if (peerClosed_) {
            // What was being answered later (held back, trickled, streamed) goes with the
            // client; bytes already queued still go out.
            timer_.stop();
            held_.reset();
            trickle_.clear();
            filler_ = 0;
            done_ = true;
            closeWhenSent();
            return;
        }
    }
    if (events & EPOLLOUT)
        flush();
}

void Connection::readIncoming(bool toEnd)
{
    for (;;) {
        const ssize_t got = ::recv(fd_.get(), readBuffer, sizeof readBuffer, 0);
        if (got > 0) {
            if (!done_)
                reader_.feed(readBuffer, got);
            // A short read emptied the socket; edge-triggered, what comes next is reported
            // anew. Only a close that was reported with the data needs reading to the end.
            if (std::size_t(got) < sizeof readBuffer && !toEnd)
                return;
            continue;
        }
        if (got == 0) {
            peerClosed_ = true;
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            close();
        return;
    }
}

void Connection::process()
{
    if (tls_) {
        answerTls();
        return;
    }
    while (!done_ && !held_ && !closed()) {
        Request request;
        const RequestReader::Status status = reader_.next(request);
        if (status == RequestReader::Status::NeedMore)
            return;
        server_.countRequest();
        readAt_ = EventLoop::now();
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
        if (reply.delivery.delayMs == 0) // a fault's own delay comes first
            reply.delivery.delayMs = server_.device().setup().latencyMs;
        reply.close = reply.close || request.wantsClose();
        send(reply, request.method == "HEAD");
    }
}

void Connection::answerTls()
{
    const QByteArray bytes = reader_.takeAll();
    if (bytes.isEmpty() || done_)
        return;
    server_.countRequest();
    server_.record(bytes);
    say("connection: " + QByteArray::number(bytes.size())
        + " bytes of plain text, TLS alert sent, closing" + tlsNotes_);
    done_ = true;
    write(kTlsAlert, sizeof kTlsAlert);
    closeWhenSent();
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
    reply.delivery.delayMs = server_.device().setup().latencyMs;
    send(reply, false, true);
}

void Connection::send(const Reply& reply, bool headOnly, bool linger)
{
    if (reply.delivery.delayMs > 0) {
        holdBack(Reply(reply), headOnly, linger);
        return;
    }
    // Gone before the reply leaves: a client quick to connect again once it
    // has the reply must find nothing listening.
    if (reply.goAway)
        server_.goAway(this);
    transmit(reply, headOnly, linger);
    if (reply.goAway)
        finish();
}

// Counted from when the request was taken in, so the time spent answering it is part of the
// delay. Nothing more is read out of the buffer until this one is out, so replies keep
// their order.
void Connection::holdBack(Reply&& reply, bool headOnly, bool linger)
{
    const std::int64_t due = readAt_ + std::int64_t(reply.delivery.delayMs) * 1'000'000;
    reply.delivery.delayMs = 0;
    held_.emplace(Held{std::move(reply), headOnly, linger});
    timer_.startAt(due, [this] {
        const Held out = std::move(*held_);
        held_.reset();
        send(out.reply, out.headOnly, out.linger);
        if (!closed())
            process();
    });
}

void Connection::transmit(const Reply& reply, bool headOnly, bool linger)
{
    QByteArray bytes = reply.raw ? *reply.raw : reply.head();
    const qsizetype bodyStart = bytes.size();
    if (!headOnly && !reply.raw)
        bytes += reply.body;
    const qsizetype cut
        = qMin(bytes.size(), (reply.delivery.from == Delivery::From::Body ? bodyStart : 0)
                                 + reply.delivery.offset);

    switch (reply.delivery.kind) {
    case Delivery::Kind::Whole:
        break;
    case Delivery::Kind::CloseAt:
        write(bytes.constData(), cut);
        done_ = true;
        closeWhenSent();
        return;
    case Delivery::Kind::ResetAt:
        write(bytes.constData(), cut);
        done_ = true;
        resetSoon();
        return;
    case Delivery::Kind::StallAt:
        write(bytes.constData(), cut);
        done_ = true; // the client has to give up by itself
        return;
    case Delivery::Kind::Trickle:
        done_ = true;
        trickle_ = bytes;
        closeAfter_ = reply.close;
        trickle();
        return;
    }

    // A reply the connection closes after at once is held back by MSG_MORE until close()
    // sends it with the FIN in one segment: one delivery, one wake-up of the client
    // instead of two.
    const bool closeNow = reply.close && !linger && (reply.filler == 0 || headOnly);
    write(bytes.constData(), bytes.size(), closeNow ? MSG_MORE : 0);
    if (reply.filler > 0 && !headOnly) {
        // Nothing else goes on this connection while the filler streams.
        done_ = true;
        filler_ = reply.filler;
        closeAfter_ = true;
        pumpFiller();
        return;
    }
    if (!reply.close)
        return;
    done_ = true;
    if (linger) {
        // The client may still be sending; closing on unread input makes the kernel
        // reset the connection, which can destroy the reply in flight.
        timer_.start(500, [this] { closeWhenSent(); });
    } else {
        closeWhenSent();
    }
}

void Connection::write(const char* data, qsizetype size, int flags)
{
    if (closed() || size <= 0)
        return;
    if (outSent_ < out_.size()) {
        out_.append(data, size);
        return;
    }
    while (size > 0) {
        const ssize_t sent = ::send(fd_.get(), data, std::size_t(size), MSG_NOSIGNAL | flags);
        if (sent > 0) {
            data += sent;
            size -= sent;
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        close(); // the client is gone
        return;
    }
    if (size == 0)
        return;
    out_ = QByteArray(data, size);
    outSent_ = 0;
    wantWrite();
}

void Connection::flush()
{
    while (outSent_ < out_.size()) {
        const ssize_t sent = ::send(fd_.get(), out_.constData() + outSent_,
                                    std::size_t(out_.size() - outSent_), MSG_NOSIGNAL);
        if (sent > 0) {
            outSent_ += sent;
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        close();
        return;
    }
    out_.clear();
    outSent_ = 0;
    pumpFiller();
}

// Spaces after the body, written as the socket takes them and never held whole.
void Connection::pumpFiller()
{
    while (filler_ > 0 && !closed()) {
        const std::size_t size = std::size_t(qMin<qint64>(filler_, kChunk));
        const ssize_t sent = ::send(fd_.get(), spaces(), size, MSG_NOSIGNAL);
        if (sent > 0) {
            filler_ -= sent;
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wantWrite();
            return;
        }
        close();
        return;
    }
    closeIfSent();
}

void Connection::trickle()
{
    if (trickle_.isEmpty() || closed())
        return;
    write(trickle_.constData(), 1);
    trickle_.remove(0, 1);
    if (!trickle_.isEmpty())
        timer_.start(1000, [this] { trickle(); });
    else
        closeIfSent();
}

void Connection::resetSoon()
{
    // Let the client read what was sent first, so the reset lands where the fault says.
    timer_.start(100, [this] {
        const linger abortive{1, 0};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        close();
    });
}

void Connection::finish()
{
    done_ = true;
    closeWhenSent();
}

// Closes gracefully once every queued byte is out. The device closes first, so the
// TIME_WAIT that follows is on its side. That is kept: on loopback it costs a small
// kernel object and blocks no client port (a client's new SYN with a later timestamp
// takes the old pair over), and when the system's table is full the kernel just skips
// TIME_WAIT for further closes. Avoiding it would take an abortive close, whose reset
// can cost the client a reply it has not read yet, where a real device closes cleanly;
// only the reset faults may do that.
void Connection::closeWhenSent()
{
    if (closed())
        return;
    closeAfter_ = true;
    closeIfSent();
}

void Connection::closeIfSent()
{
    if (closeAfter_ && !sending())
        close();
}

void Connection::wantWrite()
{
    if (closed() || writeWatched_)
        return;
    writeWatched_ = true;
    const std::uint32_t events = kConnectionEvents | EPOLLOUT;
    const bool ok = watched_ ? server_.loop().rewatch(fd_.get(), events, this)
                             : server_.loop().watch(fd_.get(), events, this);
    watched_ = true;
    if (!ok)
        close();
}

void Connection::close()
{
    if (closed())
        return;
    fd_.reset(); // which also takes it out of the epoll set
    timer_.stop();
    server_.release(this);
    server_.loop().discard(std::unique_ptr<Watcher>(this));
}

void AcceptPause::start()
{
    timer_.start(100, [this] {
        for (Server* server : std::exchange(held_, {}))
            server->resumeAccepting();
    });
}

Server::Server(EventLoop& loop, AcceptPause& pause, Device& device)
    : loop_(loop)
    , pause_(pause)
    , device_(device)
{
}

Server::~Server()
{
    while (connections_) {
        Connection* connection = connections_;
        release(connection);
        delete connection;
    }
}

const Faults& Server::faults() const
{
    return device_.setup().faults;
}

bool Server::listen(QString& error)
{
    const DeviceSetup& setup = device_.setup();
    if (!setup.recordDir.isEmpty()) {
        if (!QDir().mkpath(setup.recordDir)) {
            error = QStringLiteral("cannot create %1").arg(setup.recordDir);
            return false;
        }
        recordDir_ = QFile::encodeName(setup.recordDir);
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
    fd_.reset(::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd_)
        return fail("open a socket for");
    // As QTcpServer does: a restarted simulator gets its port back at once.
    const int one = 1;
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&storage), length) != 0)
        return fail("listen on");
    const bool fullQueue = setup.faults.enabled("full-accept-queue");
    // A backlog of 0 queues one connection; the device's own then fills it.
    if (::listen(fd_.get(), fullQueue ? 0 : SOMAXCONN) != 0)
        return fail("listen on");

    length = sizeof storage;
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return fail("read the port of");
    char host[INET6_ADDRSTRLEN] = {};
    const bool v4 = storage.ss_family == AF_INET;
    const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    ::inet_ntop(storage.ss_family, v4 ? static_cast<const void*>(&in->sin_addr) : &in6->sin6_addr,
                host, sizeof host);
    const QByteArray port = QByteArray::number(ntohs(v4 ? in->sin_port : in6->sin6_port));
    addressLine_ = v4 ? host + (':' + port) : '[' + QByteArray(host) + "]:" + port;

    if (fullQueue)
        return fillAcceptQueue(reinterpret_cast<const sockaddr*>(&storage), length, error);
    if (!loop_.watch(fd_.get(), EPOLLIN, this)) {
        error = QStringLiteral("cannot watch %1: %2")
                    .arg(QString::fromLatin1(addressLine_),
                         QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

// Never accepted and never watched: once our own connection sits in the queue, the kernel
// drops every further SYN, so a client's connect can only time out.
bool Server::fillAcceptQueue(const sockaddr* address, socklen_t length, QString& error)
{
    queueFiller_.reset(::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    pollfd queued{fd_.get(), POLLIN, 0};
    if (!queueFiller_ || ::connect(queueFiller_.get(), address, length) != 0
        || ::poll(&queued, 1, 5000) != 1) {
        error = QStringLiteral("cannot fill the accept queue of %1: %2")
                    .arg(QString::fromLatin1(addressLine_),
                         QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

void Server::record(const QByteArray& raw)
{
    if (recordDir_.isEmpty())
        return;
    ++recorded_;
    writeFile(recordDir_, QByteArray::number(recorded_).rightJustified(4, '0') + ".http", raw);
}

void Server::ready(std::uint32_t)
{
    if (!fd_)
        return;
    if (pause_.active()) {
        // Another device ran out of descriptors: wait with it.
        loop_.rewatch(fd_.get(), 0, this);
        pause_.hold(this);
        return;
    }
    // One a wake: the listener is level-triggered, so the next one waiting is reported
    // again, and a lone connection costs no accept that finds nothing.
    acceptOne();
}

// False when none was taken: none waits, or descriptors ran out and accepting pauses.
bool Server::acceptOne()
{
    const int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            std::fprintf(stderr, "penrova-device-sim: cannot accept on %s: %s\n",
                         addressLine_.constData(), std::strerror(errno));
            // The waiting connection stays ready, so rather than spin on it, look again
            // once some connections have closed.
            loop_.rewatch(fd_.get(), 0, this);
            pause_.hold(this);
            pause_.start();
        }
        return false; // EAGAIN, or a connection that went before it was taken
    }
    ++accepted_;
    auto* connection = new Connection(*this, fd);
    adopt(connection);
    connection->start();
    return true;
}

void Server::takeInAll()
{
    // The open ones first: each accepted below reads what it has as it starts. A connection
    // may close, or drop the others as its device goes away; those stay allocated, closed
    // and unlinked, until the loop's turn ends.
    for (Connection* connection = connections_; connection;) {
        Connection* next = connection->next_;
        connection->ready(EPOLLIN);
        connection = next;
    }
    // full-accept-queue keeps its queue full; out of descriptors, the pause goes on.
    if (!fd_ || queueFiller_ || pause_.active())
        return;
    while (acceptOne()) { }
}

void Server::reportIntake() const
{
    if (recordDir_.isEmpty()) {
        std::fprintf(stderr,
                     "penrova-device-sim: %s: %llu connections accepted, %llu requests read\n",
                     addressLine_.constData(), static_cast<unsigned long long>(accepted_),
                     static_cast<unsigned long long>(requests_));
        return;
    }
    // Renamed over the last answer, the new one would be written out to the disk at once on
    // ext4 (auto_da_alloc), which costs an answer milliseconds; removed first, it is not.
    ::unlink((recordDir_ + "/intake").constData());
    writeFile(recordDir_, "intake",
              "connections " + QByteArray::number(accepted_) + "\nrequests "
                  + QByteArray::number(requests_) + '\n');
}

void Server::resumeAccepting()
{
    if (fd_)
        loop_.rewatch(fd_.get(), EPOLLIN, this);
}

void Server::adopt(Connection* connection)
{
    connection->next_ = connections_;
    if (connections_)
        connections_->prev_ = connection;
    connections_ = connection;
}

void Server::release(Connection* connection)
{
    if (connection->prev_)
        connection->prev_->next_ = connection->next_;
    else if (connections_ == connection)
        connections_ = connection->next_;
    if (connection->next_)
        connection->next_->prev_ = connection->prev_;
    connection->prev_ = connection->next_ = nullptr;
}

void Server::goAway(Connection* keep)
{
    if (!fd_)
        return;
    fd_.reset();
    queueFiller_.reset();
    int dropped = 0;
    for (Connection* connection = connections_; connection;) {
        Connection* next = connection->next_;
        if (connection != keep) {
            connection->drop();
            ++dropped;
        }
        connection = next;
    }
    device_.say("gone: no longer listening, " + QByteArray::number(dropped)
                + (dropped == 1 ? " other connection" : " other connections") + " dropped");
}

void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}
