/*
 * Builds the keys, certificates and packages that tests check, all by running the openssl and tar
 * tools through runTool inside the private folder `_dir`. The constructor first makes two
 * authorities and three signers; any step that fails stops the chain, leaves `_valid` false and
 * leaves the tool's output in `_error`. Packages then go folder, archive, signed container:
 * makeInstallFolder writes the files and their manifest, makeArchive tars them and sign wraps the
 * tar, with makePackage running all three in order. Each output is named by a stem inside `_dir`,
 * so reusing a name overwrites the earlier files.
 */
#include "PackageFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {
// Every request makes a fresh P-256 key without a passphrase (-nodes), so later openssl steps can
// read the key files unprompted.
const QStringList kEcKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
}

PackageFixture::PackageFixture()
{
    // Both authorities must exist before any signer, because each signer is issued from its
    // authority's .pem and .key. "team" and "untrusted" carry the same team id but chain to
    // different authorities, while "other" chains to the trusted one under a different id.
    _valid = _dir.isValid() && makeCa(QStringLiteral("ca")) && makeCa(QStringLiteral("rogue-ca"))
        && makeSigner(QStringLiteral("team"), QStringLiteral(TESSARY_TEST_TEAM_ID), QStringLiteral("ca"))
        && makeSigner(QStringLiteral("other"), QStringLiteral("OTHERTEAM"), QStringLiteral("ca"))
        && makeSigner(QStringLiteral("untrusted"), QStringLiteral(TESSARY_TEST_TEAM_ID), QStringLiteral("rogue-ca"));
}

QString PackageFixture::trustAnchor() const
{
    return _dir.filePath(QStringLiteral("ca.pem"));
}

bool PackageFixture::runTool(const QString& program, const QStringList& args, QString* error)
{
    QProcess p;
    // Merging the channels puts the tool's standard error into the error text that readAll
    // returns.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // A timeout, a crash and a non-zero exit code all count as failure.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        // The error text is written only on failure, so text from an earlier failure stays until
        // another failure replaces it.
        if (error)
            *error = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(": ")
                + QString::fromUtf8(p.readAll());
        return false;
    }
    return true;
}

bool PackageFixture::makeCa(const QString& name)
{
    // Writes a self-signed certificate, valid for two days, to <name>.pem and its key to
    // <name>.key.
    return runTool(QStringLiteral("openssl"),
                   QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + kEcKey
                       + QStringList{QStringLiteral("-keyout"), _dir.filePath(name + QStringLiteral(".key")),
                                     QStringLiteral("-out"), _dir.filePath(name + QStringLiteral(".pem")),
                                     QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                     QStringLiteral("/CN=%1 test authority").arg(name)},
                   &_error);
}

bool PackageFixture::makeSigner(const QString& name, const QString& ou, const QString& ca)
{
    const QString key = _dir.filePath(name + QStringLiteral(".key"));
    const QString csr = _dir.filePath(name + QStringLiteral(".csr"));
    // Two steps: a request with a new key, then issuance by the authority `ca`. The OU field
    // carries the team id, and -CAcreateserial makes the serial file the authority needs.
    return runTool(QStringLiteral("openssl"),
                   QStringList{QStringLiteral("req"), QStringLiteral("-new")} + kEcKey
                       + QStringList{QStringLiteral("-keyout"), key, QStringLiteral("-out"), csr,
                                     QStringLiteral("-subj"), QStringLiteral("/CN=%1 signer/OU=%2").arg(name, ou)},
                   &_error)
        && runTool(QStringLiteral("openssl"),
                   {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr, QStringLiteral("-CA"),
                    _dir.filePath(ca + QStringLiteral(".pem")), QStringLiteral("-CAkey"),
                    _dir.filePath(ca + QStringLiteral(".key")), QStringLiteral("-CAcreateserial"),
                    QStringLiteral("-out"), _dir.filePath(name + QStringLiteral(".pem")), QStringLiteral("-days"),
                    QStringLiteral("2")},
                   &_error);
}

QString PackageFixture::makeInstallFolder(const QString& name, const QString& version,
                                          const QMap<QString, QByteArray>& extra, bool withExecutable)
{
    const QString root = _dir.filePath(name);
    QDir().mkpath(root + QStringLiteral("/lib"));
    // Creates parent folders so that extra files with nested paths work. A file that cannot be
    // opened is skipped without any report, and permissions are set only after the content is
    // written.
    auto write = [&root](const QString& rel, const QByteArray& data, QFile::Permissions perms) {
        QFile f(root + QLatin1Char('/') + rel);
        QDir().mkpath(QFileInfo(f).absolutePath());
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            f.write(data);
            f.close();
            f.setPermissions(perms);
        }
    };
    const QFile::Permissions rw = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (withExecutable)
        write(QStringLiteral("TessaryControl"), "#!/bin/sh\necho " + version.toUtf8() + "\n",
              rw | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    write(QStringLiteral("VERSION"), version.toUtf8() + "\n", rw);
    // The library's content depends on the version: for "1.2" it is 3000 'x' bytes followed by
    // "1.2", 3003 bytes in all.
    write(QStringLiteral("lib/libtessary.so"), QByteArray(3000, 'x') + version.toUtf8(), rw);
    QStringList owned{QStringLiteral("VERSION"), QStringLiteral("lib/libtessary.so")};
    // Manifest order is TessaryControl first when present, then VERSION and the library, then the
    // extras in QMap key order. The manifest does not list itself.
    if (withExecutable)
        owned.prepend(QStringLiteral("TessaryControl"));
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        write(it.key(), it.value(), rw);
        owned << it.key();
    }
    writeManifest(root, owned);
    return root;
}

void PackageFixture::writeManifest(const QString& folder, const QStringList& entries)
{
    // The manifest is a header line followed by one entry per line. For entries {"VERSION"} it
    // reads "TessaryControl bundle 1\nVERSION\n". If the file cannot be opened, no manifest is
    // written and nothing is reported.
    QFile f(folder + QStringLiteral("/TessaryControl.bundle"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write("TessaryControl bundle 1\n" + entries.join(QLatin1Char('\n')).toUtf8() + "\n");
}

QString PackageFixture::makeArchive(const QString& folder, const QString& name)
{
    const QString out = _dir.filePath(name);
    // Removing the old file first means a failed run cannot leave an earlier archive under this
    // name.
    QFile::remove(out);
    // With -C folder and ".", the archive holds the folder's contents under "./" paths, not the
    // folder itself.
    if (!runTool(QStringLiteral("tar"),
                 {QStringLiteral("--format=ustar"), QStringLiteral("-cf"), out, QStringLiteral("-C"), folder,
                  QStringLiteral(".")},
                 &_error))
        return QString();
    return out;
}

QString PackageFixture::sign(const QString& archive, Signer signer, const QString& name)
{
    const QString who = signer == Signer::Team ? QStringLiteral("team")
        : signer == Signer::OtherTeam          ? QStringLiteral("other")
                                               : QStringLiteral("untrusted");
    const QString out = _dir.filePath(name);
    QFile::remove(out);
    // -nodetach embeds the archive in the DER signature, so the output file is the whole package.
    if (!runTool(QStringLiteral("openssl"),
                 {QStringLiteral("cms"), QStringLiteral("-sign"), QStringLiteral("-binary"), QStringLiteral("-nodetach"),
                  QStringLiteral("-outform"), QStringLiteral("DER"), QStringLiteral("-in"), archive,
                  QStringLiteral("-signer"), _dir.filePath(who + QStringLiteral(".pem")), QStringLiteral("-inkey"),
                  _dir.filePath(who + QStringLiteral(".key")), QStringLiteral("-out"), out},
                 &_error))
        return QString();
    return out;
}

QString PackageFixture::makePackage(const QString& name, const QString& version, Signer signer, bool withExecutable)
{
    // For the name "pkg" this writes the folder pkg.d, the archive pkg.tar and the signed package
    // pkg.
    const QString folder = makeInstallFolder(name + QStringLiteral(".d"), version, {}, withExecutable);
    const QString tar = makeArchive(folder, name + QStringLiteral(".tar"));
    // An empty archive path means tar failed, so signing is skipped.
    return tar.isEmpty() ? QString() : sign(tar, signer, name);
}

QString PackageFixture::rogueAuthority() const
{
    return _dir.filePath(QStringLiteral("rogue-ca.pem"));
}

QString PackageFixture::makeServerCertificate(const QString& name, bool trusted, const QStringList& addresses)
{
    const QString ext = _dir.filePath(name + QStringLiteral(".ext"));
    {
        QFile f(ext);
        if (!f.open(QIODevice::WriteOnly))
            return QString();
        QStringList names;
        for (const QString& a : addresses)
            names << QStringLiteral("IP:") + a;
        f.write("subjectAltName=" + names.join(QLatin1Char(',')).toLatin1() + "\nextendedKeyUsage=serverAuth\n");
    }
    const QString key = _dir.filePath(name + QStringLiteral(".key"));
    const QString csr = _dir.filePath(name + QStringLiteral(".csr"));
    const QString pem = _dir.filePath(name + QStringLiteral(".pem"));
    const QString ca = trusted ? QStringLiteral("ca") : QStringLiteral("rogue-ca");
    const bool ok = runTool(QStringLiteral("openssl"),
                            QStringList{QStringLiteral("req"), QStringLiteral("-new")} + kEcKey
                                + QStringList{QStringLiteral("-keyout"), key, QStringLiteral("-out"), csr,
                                              QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")},
                            &_error)
        && runTool(QStringLiteral("openssl"),
                   {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr, QStringLiteral("-CA"),
                    _dir.filePath(ca + QStringLiteral(".pem")), QStringLiteral("-CAkey"),
                    _dir.filePath(ca + QStringLiteral(".key")), QStringLiteral("-CAcreateserial"),
                    QStringLiteral("-extfile"), ext, QStringLiteral("-out"), pem, QStringLiteral("-days"),
                    QStringLiteral("2")},
                   &_error);
    return ok ? pem : QString();
}
