#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

// Keys, certificates and signed packages made with the openssl and tar
// command-line tools in a private folder; nothing is kept after the test.
class PackageFixture {
public:
    enum class Signer { Team, OtherTeam, Untrusted };

    PackageFixture();
    bool isValid() const { return _valid; }
    QString error() const { return _error; }

    QString folder() const { return _dir.path(); }
    // The certificate packages must chain to.
    QString trustAnchor() const;

    // A folder laid out like the install folder: an executable TessaryControl,
    // a library and VERSION, plus extra files, all named in its bundle manifest.
    QString makeInstallFolder(const QString& name, const QString& version,
                              const QMap<QString, QByteArray>& extra = {}, bool withExecutable = true);
    // Writes the folder's bundle manifest naming entries.
    static void writeManifest(const QString& folder, const QStringList& entries);
    // A ustar archive of a folder's contents.
    QString makeArchive(const QString& folder, const QString& name);
    // The archive in a signed container (DER CMS, content attached).
    QString sign(const QString& archive, Signer signer, const QString& name);
    // Shortcut: a signed package of a fresh install folder of that version.
    QString makePackage(const QString& name, const QString& version, Signer signer = Signer::Team,
                        bool withExecutable = true);

    // A TLS server certificate for the given addresses issued by "ca"
    // (trusted) or "rogue-ca"; writes <name>.pem and <name>.key and returns
    // the .pem path.
    QString makeServerCertificate(const QString& name, bool trusted,
                                  const QStringList& addresses = {QStringLiteral("127.0.0.1")});
    // The certificate of the authority that is not the trust anchor.
    QString rogueAuthority() const;

    static bool runTool(const QString& program, const QStringList& args, QString* error = nullptr);

private:
    bool makeSigner(const QString& name, const QString& ou, const QString& ca);
    bool makeCa(const QString& name);

    QTemporaryDir _dir;
    bool _valid = false;
    QString _error;
};
