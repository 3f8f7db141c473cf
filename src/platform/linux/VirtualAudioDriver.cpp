/*
 * Creates and removes a virtual microphone on the user's PulseAudio-compatible sound server: a
 * null sink, plus a mono source remapped from that sink's monitor, both loaded through libpulse.
 * It also makes them survive server restarts by writing user configuration. install connects a
 * PulseSession and loads each module only when no device of that name exists, then persists either
 * as a PipeWire pulse drop-in or as a marked block in the user's default.pa. uninstall removes the
 * persisted configuration first, then unloads matching modules, source before sink. Every server
 * request is waited on through the session, so each call here is synchronous and limited by the
 * session's timeout.
 */
#include "platform/linux/VirtualAudioDriver.h"

#include "platform/linux/PulseSession.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <functional>

namespace platform::lnx {

namespace {

// These markers are matched against whole lines of default.pa, so they must stay byte for byte as
// already written into users' files, or old blocks stop being recognised.
const char* const kBlockBegin = "### TessaryControl virtual microphone: begin";
const char* const kBlockEnd = "### TessaryControl virtual microphone: end";
// Marks a file this code created; withoutBlock strips the line and reports it, which lets
// forgetPersisted delete the file instead of leaving a stub.
const char* const kCreatedMark = "### Created by TessaryControl for its virtual microphone";
const char* const kSystemDefaultPa = "/etc/pulse/default.pa";

// Whether an operation ran to its end within the session's time.
bool succeeded(PulseSession& session, pa_operation* op)
{
    return session.wait(op) == 0;
}

struct Module {
    uint32_t index;
    QString name;
    QStringList arguments;
};

bool listModules(PulseSession& session, QList<Module>& modules)
{
    // Called once per module and once more with eol set and no info, which is skipped. Arguments
    // are split on single spaces, so a quoted property with spaces falls apart, but the bare
    // sink_name=/source_name= tokens that uninstall looks for survive intact.
    auto collect = [](pa_context*, const pa_module_info* info, int eol, void* userdata) {
        if (eol != 0 || !info)
            return;
        const QString args = QString::fromUtf8(info->argument ? info->argument : "");
        static_cast<QList<Module>*>(userdata)->append(
            {info->index, QString::fromUtf8(info->name), args.split(QLatin1Char(' '), Qt::SkipEmptyParts)});
    };
    return succeeded(session, pa_context_get_module_info_list(session.context(), collect, &modules));
}

// A false return means the query did not complete; true with found still false means the server
// has no object of that name, so the two cases stay apart.
template <typename Info>
bool exists(PulseSession& session, pa_operation* (*query)(pa_context*, const char*, void (*)(pa_context*, const Info*, int, void*), void*),
            const char* name, bool& found)
{
    found = false;
    auto seen = [](pa_context*, const Info* info, int eol, void* userdata) {
        if (eol == 0 && info)
            *static_cast<bool*>(userdata) = true;
    };
    return succeeded(session, query(session.context(), name, seen, &found));
}

bool loadModule(PulseSession& session, const char* name, const QString& arguments)
{
    // Starting at the invalid index makes a load that never calls back, or that the server answers
    // with the invalid index, count as failure.
    uint32_t index = PA_INVALID_INDEX;
    auto loaded = [](pa_context*, uint32_t idx, void* userdata) { *static_cast<uint32_t*>(userdata) = idx; };
    const QByteArray args = arguments.toUtf8();
    return succeeded(session, pa_context_load_module(session.context(), name, args.constData(), loaded, &index))
        && index != PA_INVALID_INDEX;
}

bool unloadModule(PulseSession& session, uint32_t index)
{
    // ok starts at 0, so success needs both a finished operation and the server's own success flag
    // in the callback.
    int ok = 0;
    auto done = [](pa_context*, int success, void* userdata) { *static_cast<int*>(userdata) = success; };
    return succeeded(session, pa_context_unload_module(session.context(), index, done, &ok)) && ok;
}

QString configDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

bool writeFile(const QString& path, const QByteArray& content)
{
    // Missing parent folders such as pulse/ or pipewire/pipewire-pulse.conf.d/ are created first;
    // QSaveFile replaces the target only on commit, so an interrupted write leaves the previous
    // file as it was.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(content);
    return file.commit();
}

// default.pa without our block; `created` tells whether we made the file.
// A block whose end marker is missing (edited by hand, or a write cut short)
// is not ours to drop: its lines stay.
QByteArray withoutBlock(const QByteArray& content, bool& created)
{
    created = false;
    QList<QByteArray> kept;
    QList<QByteArray> block;
    bool inBlock = false;
    // Lines outside a block pass through; a begin line holds the lines that follow as pending, and
    // the end line discards them. A second begin before an end flushes the earlier pending lines
    // into kept. Example: "a, BEGIN, x, END, b" yields "a\nb\n", while "a, BEGIN, x" keeps all
    // three lines because the pending block is flushed after the loop.
    for (const QByteArray& line : content.split('\n')) {
        if (line == kCreatedMark) {
            created = true;
            continue;
        }
        if (line == kBlockBegin) {
            kept << block;
            block = {line};
            inBlock = true;
            continue;
        }
        if (!inBlock) {
            kept << line;
            continue;
        }
        block << line;
        if (line == kBlockEnd) {
            block.clear();
            inBlock = false;
        }
    }
    kept << block;
    // Trailing empty lines, including the one split() yields after a final newline, go, so
    // repeated installs do not pile up blank lines; nothing left gives an empty result, not a lone
    // newline.
    while (!kept.isEmpty() && kept.last().isEmpty())
        kept.removeLast();
    return kept.isEmpty() ? QByteArray() : kept.join('\n') + '\n';
}

QByteArray includeOfSystemDefault()
{
    // forgetPersisted compares the remaining file against this exact text to recognise a created
    // file that holds nothing of the user's.
    return QByteArray(".nofail\n.include ") + kSystemDefaultPa + "\n.fail\n";
}

bool persistForPulseAudio(QString* error)
{
    // An existing file keeps its lines minus any earlier block, so reinstalling replaces the block
    // rather than duplicating it; with no user file, a new marked one that includes the system
    // file is built. The block is appended last, after everything else in the file.
    const QString path = VirtualAudioDriver::pulseDefaultPaPath();
    QByteArray content;
    bool created = false;
    QFile existing(path);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly)) {
            if (error)
                *error = QStringLiteral("cannot read %1").arg(path);
            return false;
        }
        content = withoutBlock(existing.readAll(), created);
    } else if (!QFile::exists(QString::fromLatin1(kSystemDefaultPa))) {
        // A user default.pa replaces the system one: without one to include,
        // the server would start with nothing.
        if (error)
            *error = QStringLiteral("no %1 to build on").arg(QString::fromLatin1(kSystemDefaultPa));
        return false;
    } else {
        created = true;
        content = includeOfSystemDefault();
    }
    // created is true both for a fresh file and for one whose mark withoutBlock removed, so the
    // mark is put back as the first line in either case.
    if (created)
        content.prepend(QByteArray(kCreatedMark) + '\n');
    // .nofail: a module that cannot load must not stop the server starting.
    content += QByteArray(kBlockBegin) + "\n.nofail\nload-module module-null-sink "
        + VirtualAudioDriver::sinkArguments().toUtf8() + "\nload-module module-remap-source "
        + VirtualAudioDriver::sourceArguments().toUtf8() + "\n.fail\n" + kBlockEnd + '\n';
    if (!writeFile(path, content)) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

// Only double quotes and backslashes are escaped; the module arguments contain double quotes
// around the description, so device.description="..." is written as device.description=\"...\".
QByteArray quotedForSpaJson(const QString& text)
{
    QByteArray out = "\"";
    for (const char c : text.toUtf8()) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

bool persistForPipeWire(QString* error)
{
    const QString path = VirtualAudioDriver::pipeWireDropInPath();
    // The drop-in holds nothing else, so it is rewritten whole on every install and needs no block
    // markers; the nofail flags play the role of .nofail in default.pa.
    const QByteArray content = QByteArray(kCreatedMark) + "\npulse.cmd = [\n"
        + "    { cmd = \"load-module\" args = "
        + quotedForSpaJson(QStringLiteral("module-null-sink ") + VirtualAudioDriver::sinkArguments())
        + " flags = [ \"nofail\" ] }\n"
        + "    { cmd = \"load-module\" args = "
        + quotedForSpaJson(QStringLiteral("module-remap-source ") + VirtualAudioDriver::sourceArguments())
        + " flags = [ \"nofail\" ] }\n]\n";
    if (!writeFile(path, content)) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

// Both forms are cleaned whichever server is running now. A failed drop-in removal is recorded in
// ok, but the default.pa cleanup still runs.
bool forgetPersisted()
{
    bool ok = true;
    const QString dropIn = VirtualAudioDriver::pipeWireDropInPath();
    if (QFile::exists(dropIn))
        ok = QFile::remove(dropIn) && ok;

    const QString path = VirtualAudioDriver::pulseDefaultPaPath();
    QFile file(path);
    if (!file.exists())
        return ok;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool created = false;
    const QByteArray rest = withoutBlock(file.readAll(), created);
    file.close();
    // A created file is deleted when nothing, or only the generated include, remains; otherwise
    // the rest is written back, with its mark when created, so anything else in it stays.
    if (created && (rest.isEmpty() || rest == includeOfSystemDefault()))
        return QFile::remove(path) && ok;
    return writeFile(path, (created ? QByteArray(kCreatedMark) + '\n' : QByteArray()) + rest) && ok;
}

} // namespace

VirtualAudioDriver::VirtualAudioDriver(int timeoutMs)
    : _timeoutMs(timeoutMs)
{
}

QString VirtualAudioDriver::sinkArguments()
{
    // The description sits in double quotes inside single quotes so it stays one property value
    // despite its space.
    return QStringLiteral("sink_name=%1 rate=48000 channels=1 format=s16le "
                          "sink_properties='device.description=\"%2\"'")
        .arg(QLatin1String(kSinkName), QLatin1String(kDescription));
}

QString VirtualAudioDriver::sourceArguments()
{
    // Mono like its master: without a channel count PipeWire makes the source
    // stereo, and a program recording in mono then hears the copied channel
    // twice, 3 dB too loud and clipped above -3 dBFS.
    return QStringLiteral("source_name=%1 master=%2.monitor channels=1 channel_map=mono "
                          "source_properties='device.description=\"%3\"'")
        .arg(QLatin1String(kSourceName), QLatin1String(kSinkName), QLatin1String(kDescription));
}

QString VirtualAudioDriver::pipeWireDropInPath()
{
    return configDir() + QStringLiteral("/pipewire/pipewire-pulse.conf.d/tessary-vmic.conf");
}

QString VirtualAudioDriver::pulseDefaultPaPath()
{
    return configDir() + QStringLiteral("/pulse/default.pa");
}

bool VirtualAudioDriver::install(QString* error)
{
    PulseSession session(_timeoutMs);
    if (session.connect() != 0) {
        if (error)
            *error = QStringLiteral("no sound server: %1").arg(session.errorText());
        return false;
    }
    bool haveSink = false;
    bool haveSource = false;
    // The sink is handled first because the source's master is the sink's monitor. Each module
    // loads only when its device is absent, so repeated installs add nothing to the server, though
    // persistence is rewritten each time.
    if (!exists<pa_sink_info>(session, pa_context_get_sink_info_by_name, kSinkName, haveSink)
        || (!haveSink && !loadModule(session, "module-null-sink", sinkArguments()))) {
        if (error)
            *error = QStringLiteral("cannot create the output device: %1").arg(session.errorText());
        return false;
    }
    if (!exists<pa_source_info>(session, pa_context_get_source_info_by_name, kSourceName, haveSource)
        || (!haveSource && !loadModule(session, "module-remap-source", sourceArguments()))) {
        if (error)
            *error = QStringLiteral("cannot create the input device: %1").arg(session.errorText());
        return false;
    }
    // The device works now; it comes back after a restart only when persisted.
    QString persistError;
    // A persistence failure returns false even though both devices are already loaded and usable
    // for this server session.
    const bool persisted = isPipeWire(session) ? persistForPipeWire(&persistError) : persistForPulseAudio(&persistError);
    if (!persisted) {
        qWarning().noquote() << "The virtual audio device will not survive a restart of the sound server:"
                             << persistError;
        if (error)
            *error = persistError;
        return false;
    }
    return true;
}

bool VirtualAudioDriver::isInstalled() const
{
    PulseSession session(_timeoutMs);
    if (session.connect() != 0)
        return false;
    bool haveSink = false;
    bool haveSource = false;
    // Devices are matched by name only, whoever loaded them; short-circuiting skips the source
    // query when the sink is missing.
    return exists<pa_sink_info>(session, pa_context_get_sink_info_by_name, kSinkName, haveSink) && haveSink
        && exists<pa_source_info>(session, pa_context_get_source_info_by_name, kSourceName, haveSource) && haveSource;
}

bool VirtualAudioDriver::uninstall(QString* error)
{
    // Persisted configuration goes before connecting, so it is removed even with no server
    // running; false is still returned then.
    const bool forgotten = forgetPersisted();
    PulseSession session(_timeoutMs);
    if (session.connect() != 0) {
        if (error)
            *error = QStringLiteral("no sound server: %1").arg(session.errorText());
        return false;
    }
    QList<Module> modules;
    if (!listModules(session, modules)) {
        if (error)
            *error = QStringLiteral("cannot list the sound server's modules: %1").arg(session.errorText());
        return false;
    }
    const QString sinkMark = QStringLiteral("sink_name=%1").arg(QLatin1String(kSinkName));
    const QString sourceMark = QStringLiteral("source_name=%1").arg(QLatin1String(kSourceName));
    bool ok = forgotten;
    // The remapped source first: it depends on the sink's monitor.
    for (const auto& [name, mark] : {std::pair{QStringLiteral("module-remap-source"), sourceMark},
                                     std::pair{QStringLiteral("module-null-sink"), sinkMark}}) {
        for (const Module& module : std::as_const(modules)) {
            if (module.name == name && module.arguments.contains(mark))
                ok = unloadModule(session, module.index) && ok;
        }
    }
    if (!ok && error)
        *error = QStringLiteral("the virtual audio device could not be removed completely");
    return ok;
}

} // namespace platform::lnx
