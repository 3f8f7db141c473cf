/*
 * Serves scripted HTTP replies to test clients over plain TCP or TLS. The constructor drains each
 * pending connection into serve. serve buffers incoming bytes until a blank line ends the headers,
 * records the request path and passes it to respond. respond looks the path up among the replies
 * stored by setResponse and writes a status line, headers and a body trimmed by cutAfter and
 * stallAfter. The body goes out at once or in timed chunks, and the connection is closed
 * afterwards unless the reply is meant to stall.
 */
#include "HttpResponder.h"

#include <QPointer>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

HttpResponder::HttpResponder(const QSslConfiguration& tls, const QHostAddress& address, QObject* parent)
    : QObject(parent)
    , _tls(!tls.localCertificate().isNull())
{
    if (_tls) {
        auto* server = new QSslServer(this);
        server->setSslConfiguration(tls);
        _server = server;
    } else {
        _server = new QTcpServer(this);
    }
    connect(_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = _server->nextPendingConnection())
            serve(socket);
    });
    // Port 0 lets the system choose a free port, which port() and url() read back. A failed listen
    // shows only through isListening().
    _server->listen(address, 0);
}

HttpResponder::~HttpResponder() = default;

bool HttpResponder::isListening() const
{
    return _server->isListening();
}

quint16 HttpResponder::port() const
{
    return _server->serverPort();
}

QString HttpResponder::url(const QString& path) const
{
    return QStringLiteral("%1://%2:%3%4")
        .arg(_tls ? QStringLiteral("https") : QStringLiteral("http"), _server->serverAddress().toString())
        .arg(port())
        .arg(path);
}

void HttpResponder::setResponse(const QString& path, const Response& response)
{
    _responses.insert(path, response);
}

void HttpResponder::serve(QTcpSocket* socket)
{
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // The buffer is shared by the lambda's copies, so bytes from several readyRead signals add up
    // until the header block is complete.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        *buffer += socket->readAll();
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Only the first line is parsed: for "GET /a HTTP/1.1" the second field, "/a", is the
        // path. Clearing the buffer lets a later request on the same socket start fresh.
        const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
        buffer->clear();
        const QString path = requestLine.size() >= 2 ? QString::fromLatin1(requestLine.at(1)) : QString();
        _requests << path;
        respond(socket, path);
    });
}

void HttpResponder::respond(QTcpSocket* socket, const QString& path)
{
    // Unknown paths answer 404 with the body "not found". A stallAfter of 0 sends nothing at all
    // and leaves the connection open.
    const Response r = _responses.value(path, Response{404, "not found"});
    if (r.stallAfter == 0)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + " X\r\n";
    if (r.sendLength)
        head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
    if (!r.location.isEmpty())
        head += "Location: " + r.location + "\r\n";
    head += "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    socket->write(head);

    qint64 limit = r.body.size();
    // For a 100-byte body, cutAfter 40 sends 40 bytes and then closes. stallAfter 30 sends 30
    // bytes and keeps the socket open.
    if (r.cutAfter >= 0)
        limit = std::min(limit, r.cutAfter);
    if (r.stallAfter > 0)
        limit = std::min(limit, r.stallAfter);
    const QByteArray body = r.body.left(limit);
    auto finish = [socket, r] {
        if (r.stallAfter > 0)
            return;
        socket->flush();
        socket->disconnectFromHost();
    };
    if (r.chunkSize <= 0) {
        socket->write(body);
        finish();
        return;
    }
    // The shared counter lets each tick carry on where the last one stopped. The timer is a child
    // of the socket, so it goes away with the socket.
    auto sent = std::make_shared<qint64>(0);
    auto* timer = new QTimer(socket);
    timer->setInterval(r.chunkIntervalMs);
    connect(timer, &QTimer::timeout, socket, [socket, body, r, sent, timer, finish] {
        const QByteArray piece = body.mid(*sent, r.chunkSize);
        socket->write(piece);
        *sent += piece.size();
        if (*sent >= body.size()) {
            timer->stop();
            finish();
        }
    });
    timer->start();
}
