#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QSslConfiguration>
#include <QStringList>

class QTcpServer;
class QTcpSocket;

// A scripted HTTP/1.1 responder on a loopback address (127.0.0.1 unless
// told) for the update tests: each path answers with a status, a body sent
// in paced chunks, and optionally a wrong or missing length, a cut or a
// stall. With a TLS configuration it serves https.
class HttpResponder : public QObject {
    Q_OBJECT
public:
    struct Response {
        Response() = default;
        Response(int s, QByteArray b)
            : status(s)
            , body(std::move(b))
        {
        }
        int status = 200;
        QByteArray body;
        bool sendLength = true;
        int chunkSize = 0;     // 0: the whole body at once
        int chunkIntervalMs = 0;
        qint64 cutAfter = -1;  // close the connection after this many body bytes
        qint64 stallAfter = -1; // stop sending (keep the connection) after this many body bytes; 0 stalls before the headers
        QByteArray location;   // for redirects
    };

    explicit HttpResponder(const QSslConfiguration& tls = QSslConfiguration(),
                           const QHostAddress& address = QHostAddress(QHostAddress::LocalHost),
                           QObject* parent = nullptr);
    ~HttpResponder() override;

    bool isListening() const;
    quint16 port() const;
    QString url(const QString& path) const;

    void setResponse(const QString& path, const Response& response);
    QStringList requests() const { return _requests; }

private:
    void serve(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const QString& path);

    QTcpServer* _server = nullptr;
    bool _tls = false;
    QMap<QString, Response> _responses;
    QStringList _requests;
};
